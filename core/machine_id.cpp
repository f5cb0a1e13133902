#include "core/machine_id.h"

#include <QCryptographicHash>

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace Mirovant::Core {
namespace {

using namespace Platform;

const QString BiosKey = QStringLiteral("HARDWARE\\DESCRIPTION\\System\\BIOS");
// Its subkeys are enumerated as adapter entries by CollectBuiltInMacs.
const QString NetClassKey =
    QStringLiteral("SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}");

// KEY_READ, then READ_CONTROL | KEY_QUERY_VALUE: values readable even where listing is refused.
constexpr std::uint32_t ReadMasks[] = {RegistryAccess::KeyRead,
                                       RegistryAccess::ReadControl | RegistryAccess::KeyQueryValue};

// Buffer size, in UTF-16 units, for one subkey name; EnumKey is given it as the capacity at each
// index.
constexpr std::uint32_t SubKeyNameCapacity = 256;

// Closes the key when the routine that opened it ends, however it ends.
class KeyCloser
{
public:
    // Holds a reference, so the registry must outlive the closer; copying is deleted so the key is
    // closed exactly once.
    KeyCloser(Registry& registry, RegistryKey key) : _registry(registry), _key(key) {}
    ~KeyCloser() { _registry.CloseKey(_key); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

private:
    Registry& _registry;
    RegistryKey _key;
};

bool ContainsDefault(const QString& text)
{
    static const QString word = QStringLiteral("default");
    // Slides a seven-unit window over the text without regard to case, so "Default string" or
    // "DEFAULT" anywhere matches; a text shorter than the word never enters the loop.
    for (qsizetype i = 0; i + word.size() <= text.size(); ++i)
        if (Invariant::EqualsIgnoreCase(QStringView(text).mid(i, word.size()), word))
            return true;
    return false;
}

bool IsHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

}  // namespace

bool MachineId::TryOpenKey(Registry& registry, const QString& subKey, RegistryKey* key)
{
    *key = nullptr;
    const std::u16string path = subKey.toStdU16String();
    // The wider mask is tried first, then the narrower one; the first success wins, and *key stays
    // null when both fail.
    for (std::uint32_t mask : ReadMasks) {
        RegistryKey opened = nullptr;
        if (registry.OpenKey(path, 0, mask, &opened) == ErrorSuccess) {
            *key = opened;
            return true;
        }
    }
    return false;
}

NullableString MachineId::ReadRegistryString(Registry& registry, const QString& subKey, const QString& valueName)
{
    RegistryKey key = nullptr;
    if (!TryOpenKey(registry, subKey, &key))
        return std::nullopt;
    KeyCloser closer(registry, key);
    const std::u16string name = valueName.toStdU16String();

    std::uint32_t type = 0;
    std::uint32_t size = 0;
    // The first call passes no buffer and only asks for the size in bytes; a zero-length value
    // counts as absent.
    if (registry.QueryValue(key, name, &type, nullptr, &size) != ErrorSuccess || size == 0)
        return std::nullopt;
    std::vector<std::uint8_t> buffer(size);
    // size goes in as the buffer's capacity and comes back as the number of bytes written; the
    // clamp below keeps a larger report from reading past the buffer.
    if (registry.QueryValue(key, name, &type, buffer.data(), &size) != ErrorSuccess)
        return std::nullopt;
    // Only plain and expandable string types are accepted; an ExpandSz value is returned as
    // stored, without expansion.
    if (type != RegistryType::Sz && type != RegistryType::ExpandSz)
        return std::nullopt;

    // UTF-16LE; a lone trailing byte becomes U+FFFD.
    size = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(buffer.size()));
    QString text;
    text.reserve(size / 2 + 1);
    // Bytes pair up little-endian, so 0x41 0x00 gives 'A'; with 5 bytes, two units are read and
    // the fifth byte becomes U+FFFD.
    for (std::uint32_t i = 0; i + 1 < size; i += 2)
        text.append(QChar(static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8))));
    if (size % 2)
        text.append(QChar(0xFFFD));
    // All trailing NUL units are dropped, so a value holding only NULs becomes an empty string,
    // not nullopt.
    while (!text.isEmpty() && text.back() == QChar(0))
        text.chop(1);
    return text;
}

QStringList MachineId::EnumRegistrySubKeys(Registry& registry, const QString& subKey)
{
    QStringList names;
    RegistryKey key = nullptr;
    if (!TryOpenKey(registry, subKey, &key))
        return names;
    KeyCloser closer(registry, key);
    char16_t buffer[SubKeyNameCapacity];
    // Indexes run from 0 until EnumKey reports anything but success; any failure ends the list
    // there.
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t length = SubKeyNameCapacity;
        if (registry.EnumKey(key, index, buffer, &length) != ErrorSuccess)
            break;
        // The returned length is clamped to the buffer so a larger report cannot read past it;
        // empty names are skipped.
        length = std::min(length, SubKeyNameCapacity);
        if (length > 0)
            names.append(QString::fromUtf16(buffer, length));
    }
    return names;
}

bool MachineId::LooksLikeGuid(const QString& text)
{
    // Accepts only the 36-character form without braces, e.g.
    // 01234567-89ab-cdef-0123-456789ABCDEF: hex digits in either case, with hyphens at 8, 13, 18
    // and 23.
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphenPlace ? text[i] != u'-' : !IsHexDigit(text[i]))
            return false;
    }
    return true;
}

MachineId::MacsByGuid MachineId::CollectLiveMacs(AdapterList& adapters)
{
    MacsByGuid macs;
    std::uint32_t size = 0;
    // The first call passes no buffer and only reports the size needed in bytes; a size of 0 gives
    // an empty map.
    adapters.GetAdaptersInfo(nullptr, &size);
    if (size == 0)
        return macs;
    // A failed allocation yields null rather than an exception, and that gives an empty map.
    std::unique_ptr<std::byte[]> buffer(new (std::nothrow) std::byte[size]);
    if (!buffer)
        return macs;
    auto* first = reinterpret_cast<AdapterInfo*>(buffer.get());
    if (adapters.GetAdaptersInfo(first, &size) != ErrorSuccess)
        return macs;

    for (const AdapterInfo* record = first; record; record = record->Next) {
        QString mac;
        // Each byte becomes two lower-case hex digits, with the count clamped to the Address
        // array.
        const std::uint32_t length = std::min<std::uint32_t>(record->AddressLength, sizeof record->Address);
        for (std::uint32_t i = 0; i < length; ++i)
            mac += QStringLiteral("%1").arg(record->Address[i], 2, 16, QLatin1Char('0'));
        // Together these checks keep exactly six-byte addresses, which give 12 digits.
        if (record->AddressLength < 6 || mac.size() != 12)
            continue;
        const auto nameLength = qstrnlen(record->AdapterName, sizeof record->AdapterName);
        QString guid = QString::fromLocal8Bit(record->AdapterName, static_cast<qsizetype>(nameLength));
        // The braces are stripped to match the bare GUIDs taken from the registry; the map's keys
        // compare without regard to case.
        guid.remove(u'{').remove(u'}');
        if (guid.size() != 36)
            continue;
        // A later record with the same GUID replaces the earlier MAC.
        macs.insert_or_assign(guid, mac);
    }
    return macs;
}

QStringList MachineId::CollectBuiltInMacs(Registry& registry, AdapterList& adapters)
{
    QStringList guids;
    for (const QString& name : EnumRegistrySubKeys(registry, NetClassKey)) {
        const QString path = NetClassKey + u'\\' + name;
        const QString deviceId = ReadRegistryString(registry, path, QStringLiteral("MatchingDeviceId")).value_or(QString());
        // Entries whose device ID is missing or starts with anything else count as not built in
        // and are skipped.
        const bool builtIn = deviceId.startsWith(QLatin1String("pci\\"), Qt::CaseInsensitive)
                             || deviceId.startsWith(QLatin1String("acpi\\"), Qt::CaseInsensitive);
        if (!builtIn)
            continue;
        QString guid = ReadRegistryString(registry, path, QStringLiteral("NetCfgInstanceId")).value_or(QString());
        // Trimming on both sides of the brace removal reduces " {guid} " to the bare text;
        // anything longer is cut to 36 units and must still pass LooksLikeGuid.
        guid = Invariant::Trim(guid);
        guid.remove(u'{').remove(u'}');
        guid = Invariant::Trim(guid);
        if (guid.size() > 36)
            guid.truncate(36);
        if (guid.size() != 36 || !LooksLikeGuid(guid))
            continue;
        // Duplicates are dropped and registry order is kept.
        if (!guids.contains(guid))
            guids.append(guid);
    }

    QStringList macs;
    if (guids.isEmpty())
        return macs;
    // The adapter list is queried only when at least one built-in GUID was found.
    const MacsByGuid live = CollectLiveMacs(adapters);
    for (const QString& guid : guids) {
        const auto it = live.find(guid);
        // A built-in adapter that is absent from the live list contributes nothing.
        if (it == live.end() || it->second.size() != 12)
            continue;
        // Lower-cased and deduplicated, so two adapters sharing a MAC count once.
        const QString mac = it->second.toLower();
        if (!macs.contains(mac))
            macs.append(mac);
    }
    return macs;
}

QString MachineId::ReadBiosText(Registry& registry, const QString& boardValue, const QString& systemValue)
{
    // Boards without their own data often carry a "Default string" placeholder.
    const NullableString board = ReadRegistryString(registry, BiosKey, boardValue);
    // The board value wins unless it is missing, blank or contains "default" in any case;
    // otherwise the system value is used, or an empty string when that is missing too.
    if (board && !Invariant::IsNullOrWhiteSpace(*board) && !ContainsDefault(*board))
        return *board;
    return ReadRegistryString(registry, BiosKey, systemValue).value_or(QString());
}

HwInfo MachineId::Read(Registry& registry)
{
    HwInfo hw;
    hw.manufacturer = ReadBiosText(registry, QStringLiteral("BaseBoardManufacturer"), QStringLiteral("SystemManufacturer"));
    hw.product = ReadBiosText(registry, QStringLiteral("BaseBoardProduct"), QStringLiteral("SystemProductName"));
    return hw;
}

MachineId::Identity MachineId::BuildIdentity(const HwInfo* hw, Registry& registry, AdapterList& adapters)
{
    Identity identity;
    // A null hw leaves Manufacturer and Product empty, and the MACs are still collected.
    if (hw) {
        identity.Manufacturer = hw->manufacturer.value_or(QString());
        identity.Product = hw->product.value_or(QString());
    }
    QStringList macs = CollectBuiltInMacs(registry, adapters);
    // With no built-in MAC, both Id and Macs stay empty.
    if (macs.isEmpty())
        return identity;
    // Sorting makes the Id independent of the order in which adapters were enumerated.
    std::sort(macs.begin(), macs.end());  // by UTF-16 code unit
    identity.Macs = macs;
    // For example, "aabbccddeeff" and "001a2b3c4d5e" sort and join to "001a2b3c4d5e,aabbccddeeff";
    // that digest's first 16 bytes give 32 hex digits.
    const QByteArray joined = macs.join(u',').toLower().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(joined, QCryptographicHash::Sha256);
    identity.Id = QString::fromLatin1(digest.left(16).toHex());
    return identity;
}

HwInfo MachineId::Read()
{
    // Builds the system backends for this one call and delegates to the overload that takes them.
    const auto registry = Platform::CreateSystemRegistry();
    return Read(*registry);
}

MachineId::Identity MachineId::BuildIdentity(const HwInfo* hw)
{
    const auto registry = Platform::CreateSystemRegistry();
    const auto adapters = Platform::CreateSystemAdapterList();
    return BuildIdentity(hw, *registry, *adapters);
}

}  // namespace Mirovant::Core
