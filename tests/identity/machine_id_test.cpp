/*
 * Checks MachineId::Read, which takes the manufacturer and product from BIOS values in a registry.
 * It also checks MachineId::BuildIdentity, which picks built-in network adapters from the
 * registry's network class key, finds their addresses in an adapter list and hashes the sorted
 * addresses. Every case builds a fresh FakeRegistry and FakeAdapterList and scripts values,
 * refusals or failures on them. It then checks both the result and that no registry handle is left
 * open. The last test runs the real backend and compares it with an identity worked out from /sys
 * by HostBuiltInMacs and IdentityOf.
 */
#include "core/machine_id.h"
#include "tests/fakes/fake_platform.h"
#include "tests/fakes/host_machine.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

#include <variant>

using Mirovant::Core::HwInfo;
using Mirovant::Core::MachineId;
using namespace Mirovant::Test;

namespace {

// The identity of "00aa11bb22cc,0a1b2c3d4e5f", worked out once by hand.
const QString PinnedPairIdentity = QStringLiteral("f7c24fc17dffc669c2f81de37dc0accb");

// Works out an expected identity without MachineId: the SHA-256 of the comma-joined text, cut to
// 16 bytes and written as 32 hex characters, the same formula as IdentityOf.
QString DigestOf(const char* joined)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray(joined), QCryptographicHash::Sha256).left(16).toHex());
}

// A BIOS value as the test stores it.
struct Absent {};
// terminators is how many NUL units follow the text; type lets the same text be stored under
// another registry type.
struct Sz {
    std::u16string text;
    int terminators = 1;
    std::uint32_t type = RegistryType::Sz;
};
// Bytes stored exactly as given, for values that are not a well-formed string, such as a DWORD or
// an odd byte count.
struct Raw {
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
};
using Stored = std::variant<Absent, Sz, Raw>;

// Absent stores nothing, so the value name does not exist in the key.
void Store(FakeRegistry& registry, const std::u16string& name, const Stored& value)
{
    if (auto* sz = std::get_if<Sz>(&value))
        registry.SetString(BiosKey, name, sz->text, sz->terminators, sz->type);
    else if (auto* raw = std::get_if<Raw>(&value))
        registry.SetValue(BiosKey, name, raw->type, raw->bytes);
}

// Each value is stored under both the manufacturer and the product names, so one case checks both
// fields.
struct BiosCase {
    const char* what;
    Stored board;
    Stored system;
    QString expected;
};

}  // namespace

TEST(MachineIdRead, BoardValueWithFallbackToSystemValue)
{
    // The rows pin down these rules. A board value is used unless it is missing, blank, of a type
    // other than REG_SZ or REG_EXPAND_SZ, or contains "default" in any case; otherwise the system
    // value is taken as stored, unchecked. Trailing NULs go, inner ones stay, nothing is trimmed,
    // and expansion strings are not expanded. In the odd-count row the bytes 0x41 0 make "A" and
    // the lone 0x42 becomes U+FFFD.
    const BiosCase cases[] = {
        {"board value used", Sz{u"ASUSTeK COMPUTER INC."}, Sz{u"System"}, QStringLiteral("ASUSTeK COMPUTER INC.")},
        {"placeholder with default", Sz{u"Default string"}, Sz{u"LENOVO"}, QStringLiteral("LENOVO")},
        {"DEFAULT alone, empty system", Sz{u"DEFAULT"}, Sz{u""}, QString()},
        {"default inside a word", Sz{u"xdEfAuLtx"}, Sz{u"Sys"}, QStringLiteral("Sys")},
        {"system value not tested", Sz{u"Default string"}, Sz{u"Default string"}, QStringLiteral("Default string")},
        {"O.E.M. placeholder kept", Sz{u"To be filled by O.E.M."}, Sz{u"Sys"}, QStringLiteral("To be filled by O.E.M.")},
        {"white space only", Sz{u" \t "}, Sz{u"Sys"}, QStringLiteral("Sys")},
        {"board absent", Absent{}, Sz{u"Sys"}, QStringLiteral("Sys")},
        {"both absent", Absent{}, Absent{}, QString()},
        {"two NULs, full stop survives", Sz{u"Dell Inc.", 2}, Absent{}, QStringLiteral("Dell Inc.")},
        {"no terminator, last letter survives", Sz{u"Acme", 0}, Absent{}, QStringLiteral("Acme")},
        {"inner NUL stays", Sz{std::u16string(u"A\0B", 3)}, Absent{}, QString(QStringLiteral("A")) + QChar(0) + u'B'},
        {"not trimmed", Sz{u" Acme "}, Absent{}, QStringLiteral(" Acme ")},
        {"REG_EXPAND_SZ as stored", Sz{u"%Vendor%", 1, RegistryType::ExpandSz}, Absent{}, QStringLiteral("%Vendor%")},
        {"REG_DWORD board", Raw{RegistryType::Dword, {1, 0, 0, 0}}, Sz{u"Sys"}, QStringLiteral("Sys")},
        {"REG_BINARY board", Raw{RegistryType::Binary, {0x41, 0, 0x42, 0}}, Sz{u"Sys"}, QStringLiteral("Sys")},
        {"REG_MULTI_SZ board", Sz{u"Acme", 2, RegistryType::MultiSz}, Sz{u"Sys"}, QStringLiteral("Sys")},
        {"REG_DWORD system", Sz{u"Default string"}, Raw{RegistryType::Dword, {1, 0, 0, 0}}, QString()},
        {"zero-size value", Raw{RegistryType::Sz, {}}, Sz{u"Sys"}, QStringLiteral("Sys")},
        {"odd byte count", Raw{RegistryType::Sz, {0x41, 0, 0x42}}, Absent{}, QStringLiteral("A\uFFFD")},
    };
    for (const BiosCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Manufacturer and product take the same path through their own value names.
        FakeRegistry registry;
        // Referenced before storing, so the key exists even where both values are Absent, unlike
        // the empty registry of the missing-key test.
        registry.At(BiosKey);
        Store(registry, u"BaseBoardManufacturer", c.board);
        Store(registry, u"SystemManufacturer", c.system);
        Store(registry, u"BaseBoardProduct", c.board);
        Store(registry, u"SystemProductName", c.system);
        const HwInfo hw = MachineId::Read(registry);
        // Both fields are present even when the expected text is empty: Read gives an unusable
        // value as an empty string, not as nullopt.
        ASSERT_TRUE(hw.manufacturer && hw.product);
        EXPECT_EQ(*hw.manufacturer, c.expected);
        EXPECT_EQ(*hw.product, c.expected);
        EXPECT_EQ(registry.OpenHandles(), 0u);
    }
}

// Each field chooses on its own: the manufacturer falls back to the system value while the product
// keeps the board value.
TEST(MachineIdRead, ManufacturerAndProductReadTheirOwnValues)
{
    FakeRegistry registry;
    registry.SetString(BiosKey, u"BaseBoardManufacturer", u"Default string");
    registry.SetString(BiosKey, u"SystemManufacturer", u"Micro-Star");
    registry.SetString(BiosKey, u"BaseBoardProduct", u"B450M");
    registry.SetString(BiosKey, u"SystemProductName", u"MS-7A38");
    const HwInfo hw = MachineId::Read(registry);
    EXPECT_EQ(hw.manufacturer, QStringLiteral("Micro-Star"));
    EXPECT_EQ(hw.product, QStringLiteral("B450M"));
}

TEST(MachineIdRead, MissingKeyOrGrowingValueGivesEmptyTexts)
{
    FakeRegistry none;
    HwInfo hw = MachineId::Read(none);
    EXPECT_EQ(hw.manufacturer, QString());
    EXPECT_EQ(hw.product, QString());

    FakeRegistry growing;
    growing.SetString(BiosKey, u"BaseBoardManufacturer", u"Acme");
    // The value grows between the size query and the data query; the expected outcome is an empty
    // text with every handle closed.
    growing.growBeforeSecondQuery = true;
    hw = MachineId::Read(growing);
    EXPECT_EQ(hw.manufacturer, QString());
    EXPECT_EQ(growing.OpenHandles(), 0u);
}

TEST(MachineIdRead, FallsBackToTheQueryOnlyAccessMask)
{
    FakeRegistry registry;
    registry.SetString(BiosKey, u"BaseBoardManufacturer", u"Acme");
    // The first open is refused, so Read must retry. opens records each open's access mask in
    // .second, and the expected masks are 0x20019 first, then 0x20001.
    registry.At(BiosKey).refuseKeyRead = true;
    const HwInfo hw = MachineId::Read(registry);
    EXPECT_EQ(hw.manufacturer, QStringLiteral("Acme"));
    ASSERT_GE(registry.opens.size(), 2u);
    EXPECT_EQ(registry.opens[0].second, 0x20019u);
    EXPECT_EQ(registry.opens[1].second, 0x20001u);
    EXPECT_EQ(registry.OpenHandles(), 0u);
}

TEST(MachineIdIdentity, PairOfBuiltInMacsInEitherOrder)
{
    // Checked against the pinned constant, so a change in the hash formula fails here and not only
    // inside MachineId.
    const QString expected = DigestOf("00aa11bb22cc,0a1b2c3d4e5f");
    EXPECT_EQ(expected, PinnedPairIdentity);
    // Both orders give the same identity and Macs list, because the addresses are sorted before
    // they are joined.
    for (const auto& order : {std::vector<std::string>{"0a1b2c3d4e5f", "00aa11bb22cc"},
                              std::vector<std::string>{"00aa11bb22cc", "0a1b2c3d4e5f"}}) {
        FakeRegistry registry;
        FakeAdapterList adapters;
        AddBuiltInAdapters(registry, adapters, order);
        HwInfo hw;
        hw.manufacturer = QStringLiteral("M");
        // A missing product comes back as an empty string, while the given manufacturer is copied
        // into the identity.
        hw.product = std::nullopt;
        const MachineId::Identity id = MachineId::BuildIdentity(&hw, registry, adapters);
        EXPECT_EQ(id.Id, PinnedPairIdentity);
        EXPECT_EQ(id.Macs, (QStringList{"00aa11bb22cc", "0a1b2c3d4e5f"}));
        EXPECT_EQ(id.Manufacturer, QStringLiteral("M"));
        EXPECT_EQ(id.Product, QString());
        EXPECT_EQ(adapters.calls, 2);  // size, then data
        EXPECT_EQ(registry.OpenHandles(), 0u);
    }
}

TEST(MachineIdIdentity, WhichAdaptersCount)
{
    struct Entry {
        std::optional<std::u16string> deviceId;
        std::optional<std::u16string> guid;     // NetCfgInstanceId
        std::string adapterName;                // as the adapter list reports it; empty: not reported
        std::string mac;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        QStringList macs;
    };
    const std::string g1 = "11111111-2222-3333-4444-555555555555";
    const std::u16string w1 = Wide(g1);
    const std::string g2 = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
    const std::u16string w2lower = u"aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    const Case cases[] = {
        {"USB only", {{u"USB\\VID_0BDA&PID_8153", u"{" + w1 + u"}", "{" + g1 + "}", "0a1b2c3d4e5f"}}, {}},
        {"ROOT and SWD", {{u"ROOT\\NET\\0000", u"{" + w1 + u"}", "{" + g1 + "}", "0a1b2c3d4e5f"},
                          {u"SWD\\MSRRAS\\MS_NDISWANIP", u"{" + Wide(g2) + u"}", "{" + g2 + "}", "00aa11bb22cc"}}, {}},
        {"acpi without backslash", {{u"acpi", u"{" + w1 + u"}", "{" + g1 + "}", "0a1b2c3d4e5f"}}, {}},
        {"no device id", {{std::nullopt, u"{" + w1 + u"}", "{" + g1 + "}", "0a1b2c3d4e5f"}}, {}},
        {"pci any case", {{u"pCi\\ven_8086&dev_15b8", u"{" + w1 + u"}", "{" + g1 + "}", "0a1b2c3d4e5f"}}, {"0a1b2c3d4e5f"}},
        {"ACPI", {{u"ACPI\\VEN_QCOM&DEV_0001", u"{" + w1 + u"}", "{" + g1 + "}", "0a1b2c3d4e5f"}}, {"0a1b2c3d4e5f"}},
        {"lower-case GUID finds capitals", {{u"PCI\\VEN_1", u"{" + w2lower + u"}", "{" + g2 + "}", "00aa11bb22cc"}}, {"00aa11bb22cc"}},
        {"GUID with blanks and no braces", {{u"PCI\\VEN_1", u"  " + w1 + u" ", "{" + g1 + "}", "0a1b2c3d4e5f"}}, {"0a1b2c3d4e5f"}},
        {"GUID longer than 36 is cut", {{u"PCI\\VEN_1", u"{" + w1 + u"}XYZ", "{" + g1 + "}", "0a1b2c3d4e5f"}}, {"0a1b2c3d4e5f"}},
        {"not a GUID", {{u"PCI\\VEN_1", u"{11111111x2222-3333-4444-555555555555}", "{11111111x2222-3333-4444-555555555555}", "0a1b2c3d4e5f"}}, {}},
        {"GUID missing", {{u"PCI\\VEN_1", std::nullopt, "{" + g1 + "}", "0a1b2c3d4e5f"}}, {}},
        {"installed but not reported", {{u"PCI\\VEN_1", u"{" + w1 + u"}", "", ""}}, {}},
        {"adapter name without braces", {{u"PCI\\VEN_1", u"{" + w1 + u"}", g1, "0a1b2c3d4e5f"}}, {"0a1b2c3d4e5f"}},
        {"same MAC twice", {{u"PCI\\VEN_1", u"{" + w1 + u"}", "{" + g1 + "}", "0a1b2c3d4e5f"},
                            {u"PCI\\VEN_2", u"{" + Wide(g2) + u"}", "{" + g2 + "}", "0a1b2c3d4e5f"}}, {"0a1b2c3d4e5f"}},
        {"same GUID twice", {{u"PCI\\VEN_1", u"{" + w1 + u"}", "{" + g1 + "}", "0a1b2c3d4e5f"},
                             {u"PCI\\VEN_2", u"{" + w1 + u"}", "", ""}}, {"0a1b2c3d4e5f"}},
        {"mixed built-in and USB", {{u"USB\\VID_1", u"{" + w1 + u"}", "{" + g1 + "}", "0a1b2c3d4e5f"},
                                    {u"PCI\\VEN_2", u"{" + Wide(g2) + u"}", "{" + g2 + "}", "00aa11bb22cc"}}, {"00aa11bb22cc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRegistry registry;
        FakeAdapterList adapters;
        int n = 0;
        for (const Entry& e : c.entries) {
            // Subkeys are named 0000, 0001 and so on, in the order of the entries.
            registry.AddNetAdapter(u"000" + Wide(std::to_string(n++)), e.deviceId, e.guid);
            // An empty adapterName leaves the adapter out of the list, modelling one that is
            // installed but not reported.
            if (!e.adapterName.empty())
                adapters.Add(e.adapterName, e.mac);
        }
        const MachineId::Identity id = MachineId::BuildIdentity(nullptr, registry, adapters);
        EXPECT_EQ(id.Macs, c.macs);
        // The identity is empty exactly when no address counts.
        EXPECT_EQ(id.Id.isEmpty(), c.macs.isEmpty());
        EXPECT_EQ(registry.OpenHandles(), 0u);
    }
}

TEST(MachineIdIdentity, OnlySixByteAddressesCount)
{
    for (std::uint32_t length : {0u, 5u, 6u, 7u, 8u, 20u}) {
        SCOPED_TRACE(length);
        FakeRegistry registry;
        FakeAdapterList adapters;
        AddBuiltInAdapters(registry, adapters, {"0a1b2c3d4e5f"});
        // The buffer holds 8 bytes, but only a length of exactly 6 counts; 7 or 8 drop the adapter
        // rather than keeping its first six bytes.
        adapters.adapters[0].addressLength = length;
        adapters.adapters[0].address = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f, 0x60, 0x70};
        const MachineId::Identity id = MachineId::BuildIdentity(nullptr, registry, adapters);
        if (length == 6) {
            EXPECT_EQ(id.Macs, QStringList{"0a1b2c3d4e5f"});
            EXPECT_EQ(id.Id, DigestOf("0a1b2c3d4e5f"));
        } else {
            EXPECT_TRUE(id.Macs.isEmpty());
            EXPECT_TRUE(id.Id.isEmpty());
        }
    }
}

TEST(MachineIdIdentity, FailuresGiveAnEmptyIdentity)
{
    {
        SCOPED_TRACE("adapter list fails on the data call");
        FakeRegistry registry;
        FakeAdapterList adapters;
        AddBuiltInAdapters(registry, adapters, {"0a1b2c3d4e5f"});
        // The size call succeeds and the data call fails; the expected result is an empty identity
        // after exactly two calls, with no retry.
        adapters.failDataCall = ErrorBufferOverflow;
        const MachineId::Identity id = MachineId::BuildIdentity(nullptr, registry, adapters);
        EXPECT_TRUE(id.Id.isEmpty());
        EXPECT_EQ(adapters.calls, 2);
    }
    {
        SCOPED_TRACE("no built-in GUID: the adapter list is not asked");
        FakeRegistry registry;
        FakeAdapterList adapters;
        adapters.Add("{11111111-2222-3333-4444-555555555555}", "0a1b2c3d4e5f");
        registry.AddNetAdapter(u"0000", u"USB\\VID_1", u"{11111111-2222-3333-4444-555555555555}");
        EXPECT_TRUE(MachineId::BuildIdentity(nullptr, registry, adapters).Id.isEmpty());
        // With no PCI or ACPI adapter in the registry, BuildIdentity returns before asking the
        // adapter list.
        EXPECT_EQ(adapters.calls, 0);
    }
    {
        // Values stay readable with the lesser mask, but listing the subkeys needs KEY_READ.
        SCOPED_TRACE("class key that only opens without the right to list");
        FakeRegistry registry;
        FakeAdapterList adapters;
        AddBuiltInAdapters(registry, adapters, {"0a1b2c3d4e5f"});
        registry.At(NetClassKey).refuseKeyRead = true;
        EXPECT_TRUE(MachineId::BuildIdentity(nullptr, registry, adapters).Id.isEmpty());
        EXPECT_EQ(registry.OpenHandles(), 0u);
    }
    {
        SCOPED_TRACE("a subkey name too long ends the listing with the names found so far");
        FakeRegistry registry;
        FakeAdapterList adapters;
        AddBuiltInAdapters(registry, adapters, {"0a1b2c3d4e5f", "00aa11bb22cc"});
        auto& subKeys = registry.At(NetClassKey).subKeys;
        // The 300-unit name sits second, between the two adapters' subkeys, so only the first
        // adapter is listed and its address alone remains.
        subKeys.insert(subKeys.begin() + 1, std::u16string(300, u'x'));
        const MachineId::Identity id = MachineId::BuildIdentity(nullptr, registry, adapters);
        EXPECT_EQ(id.Macs, QStringList{"0a1b2c3d4e5f"});
    }
    {
        SCOPED_TRACE("no network class key");
        FakeRegistry registry;
        FakeAdapterList adapters;
        // The adapter list has an entry, but without the network class key no adapter is built-in,
        // so both fields stay empty.
        adapters.Add("{11111111-2222-3333-4444-555555555555}", "0a1b2c3d4e5f");
        const MachineId::Identity id = MachineId::BuildIdentity(nullptr, registry, adapters);
        EXPECT_TRUE(id.Id.isEmpty());
        EXPECT_TRUE(id.Macs.isEmpty());
    }
}

// The real machine through the Linux backend: its built-in adapters, as /sys shows them.
TEST(MachineIdHost, IdentityOfThisMachinesBuiltInAdapters)
{
    // Worked out from /sys alone, so the Linux backend is compared against an independent reading
    // of the same machine.
    const QStringList expected = HostBuiltInMacs();
    if (expected.isEmpty())
        GTEST_SKIP() << "no built-in network adapter under /sys/class/net";
    // The one-argument call goes to the real platform instead of the fakes.
    const MachineId::Identity id = MachineId::BuildIdentity(nullptr);
    EXPECT_EQ(id.Macs, expected);
    EXPECT_EQ(id.Id, IdentityOf(expected));
    // 32 characters are the 16 hash bytes in hex.
    EXPECT_EQ(id.Id.size(), 32);
    EXPECT_FALSE(id.Id.isEmpty());
}
