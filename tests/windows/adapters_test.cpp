/*
 * Checks the platform layer's adapter list against the host. Fetch reads the list the two-call
 * way: a size probe with a null buffer, then a read into a buffer of that size. HostMacs reads the
 * host's expected MACs from the registry fixture, and an empty set means the host has no adapters,
 * so each test then expects an empty list or stops early. The tests pin down the size replies,
 * walk the returned chain alongside the system's own GetAdaptersInfo list, and tie the fixture's
 * network-class entry to a listed adapter.
 */
#include "registry_read.h"
#include "win_test.h"

#include "platform/adapters.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>
#include <vector>

using namespace Mirovant::Platform;

namespace {

// The tests compare platform statuses with Win32 codes interchangeably, so any mismatch stops the
// build instead of failing a check at run time.
static_assert(ErrorSuccess == ERROR_SUCCESS && ErrorBufferOverflow == ERROR_BUFFER_OVERFLOW
              && ErrorNoData == ERROR_NO_DATA);

// Device-class key whose numbered subkeys, such as 0000 and 0001, describe network adapters; the
// last test reads the fixture's entries under it.
const std::u16string NetClassKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";

// Two lower-case hex digits per byte, clamped to the array size so a large AddressLength cannot
// read past it; bytes 0a ff give "0aff", and a 6-byte address gives 12 digits.
std::string MacText(const AdapterInfo& record)
{
    std::string text;
    char digits[3];
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(record.AddressLength, sizeof record.Address); ++i) {
        std::snprintf(digits, sizeof digits, "%02x", record.Address[i]);
        text += digits;
    }
    return text;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Accepts only the 38-character form with braces at 0 and 37, hyphens at 9, 14, 19 and 24, and hex
// digits of either case everywhere else.
bool IsGuidInBraces(const std::string& name)
{
    if (name.size() != 38 || name.front() != '{' || name.back() != '}')
        return false;
    for (std::size_t i = 1; i < 37; ++i) {
        const bool hyphen = i == 9 || i == 14 || i == 19 || i == 24;
        if (hyphen ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    }
    return true;
}

// The whole list in one buffer of the size the first call asks for, as the machine identity reads it.
struct Fetched {
    // Stays -1 when the probe reports size 0, because Fetch then skips the second call; callers
    // test for ErrorSuccess before walking First().
    Status status = -1;
    std::uint32_t size = 0;
    std::vector<std::uint8_t> buffer;
    const AdapterInfo* First() const { return reinterpret_cast<const AdapterInfo*>(buffer.data()); }
};

Fetched Fetch(AdapterList& adapters)
{
    Fetched fetched;
    adapters.GetAdaptersInfo(nullptr, &fetched.size);
    fetched.buffer.resize(fetched.size);
    // With no adapters the size is 0 and the buffer is empty, so the read is skipped.
    if (fetched.size > 0)
        fetched.status = adapters.GetAdaptersInfo(reinterpret_cast<AdapterInfo*>(fetched.buffer.data()), &fetched.size);
    return fetched;
}

// A missing value reads as empty text, giving an empty set.
std::set<std::string> HostMacs()
{
    const auto registry = CreateSystemRegistry();
    std::istringstream words(WinTest::ReadAscii(*registry, u"HostMacs"));
    std::set<std::string> macs;
    for (std::string mac; words >> mac;)
        macs.insert(mac);
    return macs;
}

}  // namespace

// For the registry fixture: "{GUID} mac" per adapter with a 6-byte address.
WIN_TEST_MODE(PrintAdapters, L"--adapters")
{
    (void)argc;
    (void)argv;
    const auto adapters = CreateSystemAdapterList();
    const Fetched fetched = Fetch(*adapters);
    if (fetched.status != ErrorSuccess)
        return 0;
    for (const AdapterInfo* a = fetched.First(); a; a = a->Next)
        if (a->AddressLength == 6)
            std::printf("%s %s\n", a->AdapterName, MacText(*a).c_str());
    return 0;
}

TEST(AdapterListSizeProtocol)
{
    const auto adapters = CreateSystemAdapterList();
    // Decided from the fixture, not from the list under test, so an empty list on a host with
    // adapters fails.
    const bool hostHasAdapters = !HostMacs().empty();

    std::uint32_t needed = 0;
    const Status probe = adapters->GetAdaptersInfo(nullptr, &needed);
    if (!hostHasAdapters) {
        CHECK_EQ(probe, ErrorNoData);
        CHECK_EQ(needed, 0u);
        return;
    }
    CHECK_EQ(probe, ErrorBufferOverflow);
    // Each adapter takes one whole record, so the size is a non-zero multiple of the record size.
    CHECK(needed >= sizeof(AdapterInfo));
    CHECK_EQ(needed % sizeof(AdapterInfo), 0u);

    // A null buffer fails whatever size is claimed.
    std::uint32_t claimed = needed;
    CHECK_EQ(adapters->GetAdaptersInfo(nullptr, &claimed), ErrorBufferOverflow);
    CHECK_EQ(claimed, needed);

    // One byte short: nothing is written, the size needed comes back.
    std::vector<std::uint8_t> buffer(needed + sizeof(AdapterInfo), 0xAB);
    std::uint32_t size = needed - 1;
    CHECK_EQ(adapters->GetAdaptersInfo(reinterpret_cast<AdapterInfo*>(buffer.data()), &size), ErrorBufferOverflow);
    CHECK_EQ(size, needed);
    CHECK(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xAB; }));

    // Exactly the size asked for, then more than that: the same list, the same size reported.
    size = needed;
    CHECK_EQ(adapters->GetAdaptersInfo(reinterpret_cast<AdapterInfo*>(buffer.data()), &size), ErrorSuccess);
    CHECK_EQ(size, needed);
    CHECK(std::all_of(buffer.begin() + needed, buffer.end(), [](std::uint8_t b) { return b == 0xAB; }));
    std::uint32_t roomy = static_cast<std::uint32_t>(buffer.size());
    CHECK_EQ(adapters->GetAdaptersInfo(reinterpret_cast<AdapterInfo*>(buffer.data()), &roomy), ErrorSuccess);
    CHECK_EQ(roomy, needed);
}

TEST(AdapterListIsWhatWineReports)
{
    const auto adapters = CreateSystemAdapterList();
    const std::set<std::string> hostMacs = HostMacs();
    const Fetched fetched = Fetch(*adapters);
    if (hostMacs.empty()) {
        CHECK_EQ(fetched.size, 0u);
        return;
    }
    CHECK_EQ(fetched.status, ErrorSuccess);
    // The walk below needs a filled buffer, so a failed read stops here.
    if (fetched.status != ErrorSuccess)
        return;

    // The system's own list, for comparison record by record.
    ULONG systemSize = 0;
    CHECK_EQ(::GetAdaptersInfo(nullptr, &systemSize), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
    std::vector<std::uint8_t> systemBuffer(systemSize);
    auto* system = reinterpret_cast<IP_ADAPTER_INFO*>(systemBuffer.data());
    CHECK_EQ(::GetAdaptersInfo(system, &systemSize), static_cast<ULONG>(ERROR_SUCCESS));

    const auto* records = fetched.First();
    // Records are contiguous, so the buffer size bounds how many records the chain may visit.
    const std::size_t count = fetched.size / sizeof(AdapterInfo);
    std::size_t seen = 0;
    std::set<std::string> listed;
    // Walks both chains in step; the system pointer advances only while non-null, so a shorter
    // system list fails a check instead of crashing.
    for (const AdapterInfo* a = records; a; a = a->Next, system = system ? system->Next : nullptr, ++seen) {
        // A Next pointer that loops or leaves the buffer would otherwise walk forever or read
        // other memory; count bounds the walk.
        if (seen >= count) {
            WinTest::Fail(__FILE__, __LINE__, "the chain runs past the buffer");
            break;
        }
        CHECK(a == records + seen);  // the records follow each other in the caller's buffer
        // strnlen bounds the name by its array, so a name without a NUL cannot run past it.
        const std::string name(a->AdapterName, strnlen(a->AdapterName, sizeof a->AdapterName));
        CHECK(IsGuidInBraces(name));
        CHECK(system != nullptr);
        if (system) {
            CHECK_EQ(name, std::string(system->AdapterName));
            CHECK_EQ(a->AddressLength, static_cast<std::uint32_t>(system->AddressLength));
            CHECK(std::memcmp(a->Address, system->Address, sizeof a->Address) == 0);
        }
        CHECK_EQ(a->AddressLength, 6u);
        const std::string mac = MacText(*a);
        CHECK(hostMacs.count(mac) == 1);
        listed.insert(mac);
    }
    // Both chains must end together, with every record in the buffer visited.
    CHECK_EQ(seen, count);
    CHECK(system == nullptr);
    CHECK(!listed.empty());
}

// The network-class entry that the fixture wrote for the first adapter names it by its GUID in
// lower case: the registry text, freed of braces, finds the adapter ignoring case.
TEST(NetClassEntryNamesALiveAdapter)
{
    const auto registry = CreateSystemRegistry();
    const auto adapters = CreateSystemAdapterList();
    const Fetched fetched = Fetch(*adapters);
    // Without host adapters there is nothing to match, so the test stops.
    if (HostMacs().empty())
        return;

    RegistryKey key = nullptr;
    CHECK_EQ(registry->OpenKey(NetClassKey, 0, RegistryAccess::KeyRead, &key), ErrorSuccess);
    std::vector<std::u16string> names;
    char16_t name[256];
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t length = 256;
        if (registry->EnumKey(key, index, name, &length) != ErrorSuccess)
            break;
        names.emplace_back(name, length);
    }
    CHECK_EQ(registry->CloseKey(key), ErrorSuccess);
    for (const char16_t* expected : {u"0000", u"0001", u"Properties"})
        CHECK(std::find(names.begin(), names.end(), expected) != names.end());

    const std::u16string entry = NetClassKey + u"\\0000";
    const WinTest::RegistryValue device = WinTest::ReadValue(*registry, entry, u"MatchingDeviceId");
    CHECK_EQ(device.type, RegistryType::Sz);
    // Text keeps the stored terminating NUL, so the expected string carries one too.
    CHECK(device.Text() == std::u16string(u"PCI\\VEN_8086&DEV_100E") + u'\0');
    const WinTest::RegistryValue instance = WinTest::ReadValue(*registry, entry, u"NetCfgInstanceId");
    CHECK_EQ(instance.status, ErrorSuccess);
    std::string guid;
    // Strips braces and NULs so only the 36-character GUID body remains.
    for (char16_t c : instance.Text())
        if (c != u'{' && c != u'}' && c != u'\0')
            guid.push_back(static_cast<char>(c));
    CHECK_EQ(guid.size(), 36u);
    CHECK_EQ(fetched.status, ErrorSuccess);

    const AdapterInfo* match = nullptr;
    // The status check keeps the loop off an unfilled buffer; the last adapter whose brace-free
    // name matches case-insensitively wins.
    for (const AdapterInfo* a = fetched.First(); fetched.status == ErrorSuccess && a; a = a->Next) {
        std::string listedGuid(a->AdapterName);
        listedGuid.erase(std::remove_if(listedGuid.begin(), listedGuid.end(), [](char c) { return c == '{' || c == '}'; }),
                         listedGuid.end());
        if (Lower(listedGuid) == Lower(guid))
            match = a;
    }
    CHECK(match != nullptr);
    if (match)
        CHECK(HostMacs().count(MacText(*match)) == 1);
}
