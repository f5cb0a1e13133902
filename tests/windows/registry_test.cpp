/*
 * Checks the platform registry reader against values the fixture wrote under the test key and
 * against the system's BIOS description. ReadValue opens, probes the size, reads into a buffer of
 * that size and closes, so most cases state only the expected type and bytes. The size, mask and
 * enumeration tests call OpenKey, QueryValue and EnumKey directly to pin down the replies for
 * null, short, exact and larger buffers. The first test writes one value itself through Win32
 * before reading.
 */
#include "registry_read.h"
#include "win_test.h"

#include "platform/registry.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Mirovant::Platform;
using WinTest::FixtureKey;
using WinTest::ReadValue;

namespace {

// The platform's access masks, value types and statuses must equal the Win32 ones, since the tests
// mix both.
static_assert(RegistryAccess::KeyQueryValue == KEY_QUERY_VALUE && RegistryAccess::KeyEnumerateSubKeys == KEY_ENUMERATE_SUB_KEYS
              && RegistryAccess::KeyNotify == KEY_NOTIFY && RegistryAccess::ReadControl == READ_CONTROL
              && RegistryAccess::KeyRead == KEY_READ);
static_assert(RegistryType::None == REG_NONE && RegistryType::Sz == REG_SZ && RegistryType::ExpandSz == REG_EXPAND_SZ
              && RegistryType::Binary == REG_BINARY && RegistryType::Dword == REG_DWORD
              && RegistryType::MultiSz == REG_MULTI_SZ && RegistryType::Qword == REG_QWORD);
static_assert(ErrorSuccess == ERROR_SUCCESS && ErrorFileNotFound == ERROR_FILE_NOT_FOUND
              && ErrorAccessDenied == ERROR_ACCESS_DENIED && ErrorInvalidHandle == ERROR_INVALID_HANDLE
              && ErrorMoreData == ERROR_MORE_DATA && ErrorNoMoreItems == ERROR_NO_MORE_ITEMS);

// The masks the machine identity opens keys with: KEY_READ, then the one that only reads values.
constexpr std::uint32_t ValuesOnly = RegistryAccess::ReadControl | RegistryAccess::KeyQueryValue;

// Text followed by the given number of NULs; Z(u"A", 1) + Z(u"B", 1) gives A, NUL, B, NUL: four
// units, eight bytes.
std::u16string Z(const char16_t* text, std::size_t nuls)
{
    return std::u16string(text) + std::u16string(nuls, u'\0');
}

// A string stored without its terminating NUL, which wine's reg import cannot write.
void WriteUnterminatedValue()
{
    HKEY key = nullptr;
    CHECK_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Mirovant Test", 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    const wchar_t text[] = {L'A', L'S', L'U', L'S'};
    // sizeof text is 8 bytes: four units with no NUL after them.
    CHECK_EQ(RegSetValueExW(key, L"NoNul", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace

TEST(RegistryValuesReadAsStored)
{
    // Rewritten on each run so the NoNul case below exists before it is read.
    WriteUnterminatedValue();
    const auto registry = CreateSystemRegistry();
    struct Case {
        const char16_t* name;
        std::uint32_t type;
        std::u16string text;  // UTF-16 with every NUL that is stored
    };
    const Case texts[] = {
        {u"Plain", RegistryType::Sz, Z(u"To be filled by O.E.M.", 1)},
        {u"OneNul", RegistryType::Sz, Z(u"Lenovo.", 1)},
        {u"TwoNuls", RegistryType::Sz, Z(u"Lenovo.", 2)},
        {u"NoNul", RegistryType::Sz, u"ASUS"},
        {u"InnerNul", RegistryType::Sz, Z(u"A", 1) + Z(u"B", 1)},
        {u"Cyrillic", RegistryType::Sz, Z(u"\u0418\u0437\u0433\u043E\u0442\u043E\u0432\u0438\u0442\u0435\u043B\u044C", 1)},
        {u"Expand", RegistryType::ExpandSz, Z(u"%SystemRoot%\\System32", 1)},  // not expanded
    };
    for (const Case& c : texts) {
        const WinTest::RegistryValue value = ReadValue(*registry, FixtureKey, c.name);
        CHECK_EQ(value.status, ErrorSuccess);
        CHECK_EQ(value.type, c.type);
        // Byte count twice the unit count: the reader neither adds a missing NUL nor trims stored
        // ones.
        CHECK_EQ(value.bytes.size(), c.text.size() * 2);
        CHECK_EQ(value.Text(), c.text);
    }

    const WinTest::RegistryValue number = ReadValue(*registry, FixtureKey, u"Number");
    CHECK_EQ(number.type, RegistryType::Dword);
    // The DWORD comes back as its four stored bytes, least significant first.
    CHECK(number.bytes == (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
    const WinTest::RegistryValue blob = ReadValue(*registry, FixtureKey, u"Blob");
    CHECK_EQ(blob.type, RegistryType::Binary);
    CHECK(blob.bytes == (std::vector<std::uint8_t>{0xDE, 0xAD, 0xBE, 0xEF}));
    CHECK_EQ(ReadValue(*registry, FixtureKey, u"Absent").status, ErrorFileNotFound);
    // For a missing key the status is OpenKey's, since ReadValue reports the first failing step.
    CHECK_EQ(ReadValue(*registry, FixtureKey + u"\\No such key", u"Plain").status, ErrorFileNotFound);
}

TEST(RegistryValueSizeProtocol)
{
    const auto registry = CreateSystemRegistry();
    RegistryKey key = nullptr;
    CHECK_EQ(registry->OpenKey(FixtureKey, 0, RegistryAccess::KeyRead, &key), ErrorSuccess);
    // Seven characters plus two NULs are 9 UTF-16 units, 9 × 2 = 18 bytes.
    const std::uint32_t stored = 18;  // "Lenovo." and two NULs

    // Without a buffer: type and size only; the type may be left out.
    std::uint32_t type = 0, size = 0;
    CHECK_EQ(registry->QueryValue(key, u"TwoNuls", &type, nullptr, &size), ErrorSuccess);
    CHECK_EQ(type, RegistryType::Sz);
    CHECK_EQ(size, stored);
    size = 0;
    CHECK_EQ(registry->QueryValue(key, u"TwoNuls", nullptr, nullptr, &size), ErrorSuccess);
    CHECK_EQ(size, stored);

    // Too small by one byte: ErrorMoreData and the size needed.
    std::vector<std::uint8_t> buffer(64, 0xAB);
    // 17 bytes is one short of 18; the reply still gives the full size for a retry.
    size = stored - 1;
    CHECK_EQ(registry->QueryValue(key, u"TwoNuls", &type, buffer.data(), &size), ErrorMoreData);
    CHECK_EQ(size, stored);

    // Exactly the size, then a larger buffer: the stored bytes and their count.
    for (std::uint32_t capacity : {stored, static_cast<std::uint32_t>(buffer.size())}) {
        std::fill(buffer.begin(), buffer.end(), 0xAB);
        size = capacity;
        CHECK_EQ(registry->QueryValue(key, u"TwoNuls", &type, buffer.data(), &size), ErrorSuccess);
        CHECK_EQ(size, stored);
        // The full stop is unit 6, at byte offset 6 × 2 = 12.
        CHECK_EQ(buffer[12], 0x2E);  // the full stop survives whole
        // Bytes 14 to 17 are the two stored NULs, both returned.
        CHECK(std::all_of(buffer.begin() + 14, buffer.begin() + stored, [](std::uint8_t b) { return b == 0; }));
        // buffer[18] keeps the sentinel even when the buffer is larger than the value.
        CHECK_EQ(buffer[stored], 0xAB);  // nothing written past the value
    }

    size = 0;
    CHECK_EQ(registry->QueryValue(key, u"Absent", &type, nullptr, &size), ErrorFileNotFound);
    CHECK_EQ(registry->CloseKey(key), ErrorSuccess);
}

TEST(RegistryOpensWithTheProgramsMasks)
{
    const auto registry = CreateSystemRegistry();
    for (std::uint32_t mask : {RegistryAccess::KeyRead, ValuesOnly}) {
        RegistryKey key = nullptr;
        CHECK_EQ(registry->OpenKey(FixtureKey, 0, mask, &key), ErrorSuccess);
        CHECK(key != nullptr);
        std::uint32_t type = 0, size = 0;
        CHECK_EQ(registry->QueryValue(key, u"Plain", &type, nullptr, &size), ErrorSuccess);
        // Twenty-two characters plus one NUL: 23 units, 46 bytes.
        CHECK_EQ(size, 46u);
        CHECK_EQ(registry->CloseKey(key), ErrorSuccess);
    }

    // The fallback mask reads values but may not list subkeys.
    RegistryKey valuesOnly = nullptr;
    CHECK_EQ(registry->OpenKey(FixtureKey + u"\\List", 0, ValuesOnly, &valuesOnly), ErrorSuccess);
    char16_t name[256];
    std::uint32_t length = 256;
    // ValuesOnly lacks KeyEnumerateSubKeys, so listing subkeys is refused.
    CHECK_EQ(registry->EnumKey(valuesOnly, 0, name, &length), ErrorAccessDenied);
    CHECK_EQ(registry->CloseKey(valuesOnly), ErrorSuccess);

    // A missing key fails and leaves the caller's handle alone.
    int marker = 0;
    // A non-null sentinel shows whether a failed open writes the handle.
    RegistryKey untouched = &marker;
    CHECK_EQ(registry->OpenKey(u"SOFTWARE\\Mirovant Test\\No such key", 0, RegistryAccess::KeyRead, &untouched),
             ErrorFileNotFound);
    CHECK(untouched == &marker);
}

TEST(RegistryEnumeratesSubKeys)
{
    const auto registry = CreateSystemRegistry();
    RegistryKey key = nullptr;
    CHECK_EQ(registry->OpenKey(FixtureKey + u"\\List", 0, RegistryAccess::KeyRead, &key), ErrorSuccess);

    // 255 units is the longest name that leaves room for its NUL in the 256-unit buffer.
    const std::u16string longName(255, u'n');
    std::vector<std::u16string> expected = {u"0000", u"0001", u"0010", u"Properties", u"\u0421\u0435\u0442\u044C", longName};
    std::vector<std::u16string> names;
    char16_t buffer[256];
    Status end = ErrorSuccess;
    // The bound of 100 stops the loop if ErrorNoMoreItems never comes.
    for (std::uint32_t index = 0; index < 100; ++index) {
        std::uint32_t length = 256;  // the capacity the machine identity passes
        end = registry->EnumKey(key, index, buffer, &length);
        if (end != ErrorSuccess)
            break;
        // The length counts units without the NUL, so it stays below the capacity.
        CHECK(length < 256);
        CHECK_EQ(buffer[std::min<std::uint32_t>(length, 255)], u'\0');
        names.emplace_back(buffer, length);
    }
    CHECK_EQ(end, ErrorNoMoreItems);
    // Enumeration order is not relied on, so both lists are sorted before comparing.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    CHECK(names == expected);

    // A name one character longer than the buffer does not fit.
    const auto at = std::find(names.begin(), names.end(), longName);
    bool refused = false;
    // With capacity 255 the 255-unit name has no room for its NUL and gets ErrorMoreData; every
    // shorter name succeeds.
    for (std::uint32_t index = 0; index < expected.size(); ++index) {
        std::uint32_t length = 255;
        const Status status = registry->EnumKey(key, index, buffer, &length);
        if (status == ErrorMoreData)
            refused = true;
        else
            CHECK_EQ(status, ErrorSuccess);
    }
    CHECK(at != names.end());
    CHECK(refused);

    CHECK_EQ(registry->CloseKey(key), ErrorSuccess);
}

// The values the hardware description is read from: strings that the two-call protocol reads.
TEST(BiosValuesAreStrings)
{
    const auto registry = CreateSystemRegistry();
    for (const char16_t* name : {u"BaseBoardManufacturer", u"BaseBoardProduct", u"SystemManufacturer", u"SystemProductName"}) {
        const WinTest::RegistryValue value = ReadValue(*registry, u"HARDWARE\\DESCRIPTION\\System\\BIOS", name);
        CHECK_EQ(value.status, ErrorSuccess);
        CHECK_EQ(value.type, RegistryType::Sz);
        // A whole number of UTF-16 units, at least one, with a NUL as the last unit.
        CHECK(value.bytes.size() >= 2 && value.bytes.size() % 2 == 0);
        CHECK(!value.Text().empty() && value.Text().back() == u'\0');
    }
}
