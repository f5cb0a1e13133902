/*
 * In-memory implementations of the platform Registry and AdapterList interfaces that tests fill
 * with keys, values and adapters and then hand to the code under test. Tests build keys through
 * At, SetString, SetValue and AddNetAdapter, and adapters through Add or AddBuiltInAdapters.
 * Afterwards they read the opens, queries and calls counters and OpenHandles. OpenKey hands out
 * heap Handle objects kept in a set; QueryValue, EnumKey and CloseKey accept a key only while it
 * is still in that set. Key paths match with ASCII letters folded to upper case, while value names
 * must match exactly.
 */
#pragma once

#include "platform/adapters.h"
#include "platform/registry.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Scriptable stand-ins for the registry and the adapter list: every edge the machine identity
// must survive (odd value types, missing terminators, refused access masks, failing calls).
namespace Mirovant::Test {

using namespace Mirovant::Platform;

inline const std::u16string BiosKey = u"HARDWARE\\DESCRIPTION\\System\\BIOS";
inline const std::u16string NetClassKey =
    u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";

// ASCII text as UTF-16.
inline std::u16string Wide(const std::string& ascii)
{
    // Each char is widened by its value, so the text is expected to be plain ASCII.
    return std::u16string(ascii.begin(), ascii.end());
}

// The registry's stored form of a string: UTF-16LE followed by `terminators` zero characters.
inline std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text, int terminators = 1)
{
    // Each character goes low byte first, so u'A' becomes 0x41, 0x00; "AB" with one terminator
    // gives 6 bytes, with none gives 4 and with two gives 8.
    std::vector<std::uint8_t> bytes;
    for (char16_t c : text) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    for (int i = 0; i < terminators; ++i)
        bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

class FakeRegistry final : public Registry
{
public:
    struct Value {
        std::uint32_t type = RegistryType::Sz;
        std::vector<std::uint8_t> bytes;
    };
    struct Key {
        std::map<std::u16string, Value> values;  // names as written by the test
        std::vector<std::u16string> subKeys;
        bool refuseKeyRead = false;  // only READ_CONTROL | KEY_QUERY_VALUE opens it
        // Makes every open fail with access denied, whatever mask is asked for.
        bool refuseAll = false;
    };

    // The map's operator[] creates the key on first use, so setting any value under a path also
    // makes that path openable.
    Key& At(const std::u16string& path) { return _keys[Fold(path)]; }

    void SetString(const std::u16string& path, const std::u16string& name, const std::u16string& text,
                   int terminators = 1, std::uint32_t type = RegistryType::Sz)
    {
        // A second call with the same name replaces the earlier value.
        At(path).values[name] = Value{type, Utf16Bytes(text, terminators)};
    }
    void SetValue(const std::u16string& path, const std::u16string& name, std::uint32_t type,
                  std::vector<std::uint8_t> bytes)
    {
        At(path).values[name] = Value{type, std::move(bytes)};
    }

    // One subkey of the network adapter class; a value left out is absent.
    void AddNetAdapter(const std::u16string& subKey, std::optional<std::u16string> matchingDeviceId,
                       std::optional<std::u16string> netCfgInstanceId)
    {
        // The order of subKeys is the index order EnumKey reports; duplicates are kept.
        At(NetClassKey).subKeys.push_back(subKey);
        Key& key = At(NetClassKey + u"\\" + subKey);
        if (matchingDeviceId)
            key.values[u"MatchingDeviceId"] = Value{RegistryType::Sz, Utf16Bytes(*matchingDeviceId)};
        if (netCfgInstanceId)
            key.values[u"NetCfgInstanceId"] = Value{RegistryType::Sz, Utf16Bytes(*netCfgInstanceId)};
    }

    // The attempt is recorded before the lookup, so failed opens show in opens too. refuseKeyRead
    // denies only an exact KeyRead mask, so any other mask opens the key. The handle stores the
    // folded path, which is the map key.
    Status OpenKey(const std::u16string& subKey, std::uint32_t, std::uint32_t access, RegistryKey* key) override
    {
        opens.emplace_back(subKey, access);
        auto it = _keys.find(Fold(subKey));
        if (it == _keys.end())
            return ErrorFileNotFound;
        if (it->second.refuseAll || (it->second.refuseKeyRead && access == RegistryAccess::KeyRead))
            return ErrorAccessDenied;
        auto* handle = new Handle{it->first, access};
        _handles.insert(handle);
        *key = handle;
        return ErrorSuccess;
    }

    Status QueryValue(RegistryKey key, const std::u16string& valueName, std::uint32_t* type, std::uint8_t* data,
                      std::uint32_t* size) override
    {
        Handle* handle = Find(key);
        if (!handle)
            return ErrorInvalidHandle;
        if (!(handle->access & RegistryAccess::KeyQueryValue))
            return ErrorAccessDenied;
        // Counted only after the handle and access checks pass, including queries for absent
        // values.
        ++queries;
        const Key& k = _keys[handle->path];
        auto it = k.values.find(valueName);
        if (it == k.values.end())
            return ErrorFileNotFound;
        std::vector<std::uint8_t> bytes = it->second.bytes;
        // With growth on, only calls that pass a buffer see two extra bytes. So "AB" probes as 6
        // bytes, then a 6-byte data call gets ErrorMoreData with size 8, and a retry with 8
        // succeeds with 'x', 0 after the terminator.
        if (data && growBeforeSecondQuery)
            bytes.insert(bytes.end(), {'x', 0});
        const auto needed = static_cast<std::uint32_t>(bytes.size());
        if (type)
            *type = it->second.type;
        // The type is already written at this point, even when the buffer is too small; size must
        // be non-null whenever data is.
        if (data && *size < needed) {
            *size = needed;
            return ErrorMoreData;
        }
        if (data && needed)
            std::memcpy(data, bytes.data(), needed);
        *size = needed;
        return ErrorSuccess;
    }

    Status EnumKey(RegistryKey key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength) override
    {
        Handle* handle = Find(key);
        if (!handle)
            return ErrorInvalidHandle;
        if (!(handle->access & RegistryAccess::KeyEnumerateSubKeys))
            return ErrorAccessDenied;
        const Key& k = _keys[handle->path];
        if (index >= k.subKeys.size())
            return ErrorNoMoreItems;
        const std::u16string& subKey = k.subKeys[index];
        // nameLength counts characters and must leave room for the terminator: "0000" needs at
        // least 5. On success it is set to 4, and on ErrorMoreData it is left unchanged.
        if (subKey.size() + 1 > *nameLength)
            return ErrorMoreData;
        std::memcpy(name, subKey.c_str(), (subKey.size() + 1) * sizeof(char16_t));
        *nameLength = static_cast<std::uint32_t>(subKey.size());
        return ErrorSuccess;
    }

    Status CloseKey(RegistryKey key) override
    {
        Handle* handle = Find(key);
        if (!handle)
            return ErrorInvalidHandle;
        // Erasing first means a second close of the same key returns ErrorInvalidHandle.
        _handles.erase(handle);
        delete handle;
        return ErrorSuccess;
    }

    ~FakeRegistry() override
    {
        // Frees keys the code under test never closed; OpenHandles is how a test sees them.
        for (Handle* handle : _handles)
            delete handle;
    }

    std::size_t OpenHandles() const { return _handles.size(); }

    std::vector<std::pair<std::u16string, std::uint32_t>> opens;  // every attempt, in order
    int queries = 0;
    bool growBeforeSecondQuery = false;  // a value that grows between the size and the data query

private:
    struct Handle {
        std::u16string path;
        std::uint32_t access;
    };

    // Registry paths ignore letter case.
    static std::u16string Fold(std::u16string path)
    {
        for (char16_t& c : path)
            if (c >= u'a' && c <= u'z')
                c = static_cast<char16_t>(c - u'a' + u'A');
        return path;
    }

    Handle* Find(RegistryKey key)
    {
        auto* handle = static_cast<Handle*>(key);
        // The pointer is only compared against the set, never dereferenced, so closed or foreign
        // keys yield null.
        return _handles.count(handle) ? handle : nullptr;
    }

    std::map<std::u16string, Key> _keys;
    std::set<Handle*> _handles;
};

class FakeAdapterList final : public AdapterList
{
public:
    struct Adapter {
        std::string name;  // AdapterName as the system writes it, e.g. "{GUID}"
        std::uint32_t addressLength = 6;
        std::array<std::uint8_t, 8> address{};
    };

    // An adapter with a 6-byte address given as 12 hexadecimal digits.
    void Add(const std::string& name, const std::string& macHex)
    {
        Adapter a;
        a.name = name;
        // The length is half the digit count, so 12 digits give 6; at most 8 bytes are stored, and
        // std::stoul throws on a non-hexadecimal pair.
        a.addressLength = static_cast<std::uint32_t>(macHex.size() / 2);
        for (std::size_t i = 0; i < macHex.size() / 2 && i < 8; ++i)
            a.address[i] = static_cast<std::uint8_t>(std::stoul(macHex.substr(2 * i, 2), nullptr, 16));
        adapters.push_back(a);
    }

    Status GetAdaptersInfo(AdapterInfo* adapterInfo, std::uint32_t* size) override
    {
        // Every call counts, including size probes and failures.
        ++calls;
        // An empty list reports ErrorNoData with size 0 before any buffer check.
        if (adapters.empty()) {
            *size = 0;
            return ErrorNoData;
        }
        const auto needed = static_cast<std::uint32_t>(adapters.size() * sizeof(AdapterInfo));
        // A null or short buffer gets the needed size, one AdapterInfo per adapter, so the usual
        // probe-then-fetch sequence works.
        if (!adapterInfo || *size < needed) {
            *size = needed;
            return ErrorBufferOverflow;
        }
        // Checked only once the buffer is large enough, so the size probe still succeeds and only
        // the data call fails.
        if (failDataCall != ErrorSuccess)
            return failDataCall;
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            AdapterInfo& record = adapterInfo[i];
            std::memset(&record, 0, sizeof record);
            // Records are chained through Next inside the caller's buffer, and the last one ends
            // the chain with null.
            record.Next = i + 1 < adapters.size() ? &adapterInfo[i + 1] : nullptr;
            // Copying at most size minus one into a zeroed record keeps AdapterName terminated
            // even when a name is truncated.
            std::strncpy(record.AdapterName, adapters[i].name.c_str(), sizeof record.AdapterName - 1);
            record.AddressLength = adapters[i].addressLength;
            std::memcpy(record.Address, adapters[i].address.data(), sizeof record.Address);
        }
        *size = needed;
        return ErrorSuccess;
    }

    std::vector<Adapter> adapters;
    Status failDataCall = ErrorSuccess;
    int calls = 0;
};

// A machine with the given built-in (PCI) adapters, one GUID per MAC.
inline void AddBuiltInAdapters(FakeRegistry& registry, FakeAdapterList& adapters, const std::vector<std::string>& macs)
{
    int n = 0;
    for (const std::string& mac : macs) {
        char guid[37];
        // For n = 0 this gives "00001000-0000-4000-8000-000000000000" and subkey "0000"; n = 1
        // gives "...-000000000001" and "0001". The 36 characters plus terminator fill guid[37].
        std::snprintf(guid, sizeof guid, "%08X-0000-4000-8000-%012d", 0x1000 + n, n);
        char subKey[16];
        std::snprintf(subKey, sizeof subKey, "%04d", n);
        const std::string text(guid);
        // The same braced GUID becomes the registry's NetCfgInstanceId and the adapter's name,
        // which is what links each MAC to its registry entry.
        registry.AddNetAdapter(Wide(subKey), u"PCI\\VEN_8086&DEV_15B8", u"{" + Wide(text) + u"}");
        adapters.Add("{" + text + "}", mac);
        ++n;
    }
}

}  // namespace Mirovant::Test
