/*
 * Builds a small sysfs tree in a temporary directory and checks the Linux backend against it. Each
 * interface's device id comes from the nearest bus device above it, and each interface GUID is
 * derived from its name. The tree is then exposed through registry-style and adapter-list
 * interfaces that MachineId reads. SetUp rebuilds the tree for every test, so the six interfaces
 * eth0, enx1, end0, end1, lo and br0 are the whole set that every count and listing below depends
 * on. DMI files exist only when a test writes them with Dmi.
 */
#include "core/machine_id.h"
#include "platform/linux/sysfs.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using Mirovant::Core::HwInfo;
using Mirovant::Core::MachineId;
using namespace Mirovant::Platform;
namespace fs = std::filesystem;

namespace {

// Creates any missing parent directories first, so a file can go at any depth. The temporary
// stream is flushed and closed at the end of the statement, before anything reads the file.
void WriteFile(const fs::path& file, const std::string& content)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
}

// A small sysfs: a virtio card on a PCI function, a USB dongle behind a PCI USB controller, an
// ACPI-described platform NIC, a devicetree platform NIC, and two virtual interfaces.
class SysfsTree : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        root = fs::path(_dir.path().toStdString());

        // eth0 sits under a virtio node that has no id files, so its id has to come from the PCI
        // function above it. That function's vendor and device files keep the 0x prefix and the
        // trailing line feed.
        const fs::path pci = root / "devices/pci0000:00";
        Device(pci / "0000:00:03.0", "pci");
        WriteFile(pci / "0000:00:03.0/vendor", "0x1af4\n");
        WriteFile(pci / "0000:00:03.0/device", "0x1041\n");
        Device(pci / "0000:00:03.0/virtio2", "virtio");
        Interface("eth0", pci / "0000:00:03.0/virtio2", "0a:1b:2c:3d:4e:5f\n");

        Device(pci / "0000:00:14.0", "pci");
        WriteFile(pci / "0000:00:14.0/vendor", "0x8086\n");
        WriteFile(pci / "0000:00:14.0/device", "0xa36d\n");
        // enx1 hangs below a USB device that has idVendor and idProduct files, which in turn sits
        // below a PCI controller with ids of its own, so both buses lie on the way up.
        const fs::path hub = pci / "0000:00:14.0/usb1";
        Device(hub, "usb");
        Device(hub / "1-1", "usb");
        WriteFile(hub / "1-1/idVendor", "0bda\n");
        WriteFile(hub / "1-1/idProduct", "8153\n");
        Device(hub / "1-1/1-1:1.0", "usb");
        Interface("enx1", hub / "1-1/1-1:1.0", "11:22:33:44:55:66\n");

        const fs::path acpiNode = root / "devices/LNXSYSTM:00/ACPI0004:00";
        Device(acpiNode, "acpi");
        WriteFile(acpiNode / "hid", "NXP0001\n");
        const fs::path platformNic = root / "devices/platform/NXP0001:00";
        Device(platformNic, "platform");
        // The relative target climbs from devices/platform/NXP0001:00 to devices, so it resolves
        // to the ACPI node inside the temporary tree.
        fs::create_directory_symlink("../../LNXSYSTM:00/ACPI0004:00", platformNic / "firmware_node");
        Interface("end0", platformNic, "00:aa:11:bb:22:cc\n");

        // A platform device without firmware_node, so no hid can be reached from it.
        const fs::path dtNic = root / "devices/platform/soc/ff3f0000.ethernet";
        Device(dtNic, "platform");
        Interface("end1", dtNic, "66:55:44:33:22:11\n");

        Interface("lo", root / "devices/virtual", "00:00:00:00:00:00\n");
        Interface("br0", root / "devices/virtual", "de:ad:be:ef:00:01\n");
    }

    void Device(const fs::path& dir, const std::string& subsystem)
    {
        fs::create_directories(dir);
        // create_symlink does not need its target to exist, so the absolute /sys/bus path is
        // recorded as it stands.
        fs::create_symlink("/sys/bus/" + subsystem, dir / "subsystem");
    }

    void Interface(const std::string& name, const fs::path& parent, const std::string& address)
    {
        const fs::path dir = parent / "net" / name;
        fs::create_directories(dir);
        fs::create_symlink("/sys/class/net", dir / "subsystem");
        WriteFile(dir / "address", address);
        // class/net must exist before a link can be placed in it. The relative target, for example
        // ../../devices/virtual/net/lo for lo, keeps each link inside the temporary tree.
        fs::create_directories(root / "class/net");
        fs::create_directory_symlink(fs::relative(dir, root / "class/net"), root / "class/net" / name);
    }

    void Dmi(const std::string& file, const std::string& content) { WriteFile(root / "class/dmi/id" / file, content); }

    // Deleted together with its contents when the fixture goes, so each test starts from a fresh
    // tree.
    QTemporaryDir _dir;
    fs::path root;
};

}  // namespace

TEST_F(SysfsTree, DeviceIdComesFromTheNearestBus)
{
    using Sysfs::MatchingDeviceId;
    // Worked example: 0x1af4 and 0x1041 read from 0000:00:03.0 become ven_1af4 and dev_1041. The
    // virtio node in between adds nothing.
    EXPECT_EQ(MatchingDeviceId(root, "eth0"), "pci\\ven_1af4&dev_1041");
    EXPECT_EQ(MatchingDeviceId(root, "enx1"), "usb\\vid_0bda&pid_8153");  // USB wins over the PCI controller
    EXPECT_EQ(MatchingDeviceId(root, "end0"), "acpi\\NXP0001");
    // A devicetree platform device, a virtual interface and a name absent from class/net all yield
    // no id.
    EXPECT_EQ(MatchingDeviceId(root, "end1"), std::nullopt);
    EXPECT_EQ(MatchingDeviceId(root, "lo"), std::nullopt);
    EXPECT_EQ(MatchingDeviceId(root, "br0"), std::nullopt);
    EXPECT_EQ(MatchingDeviceId(root, "missing"), std::nullopt);
}

TEST_F(SysfsTree, GuidIsStableAndWellFormed)
{
    const QRegularExpression shape(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    // InterfaceGuid takes no root, so its value depends only on the name. The pattern requires
    // upper-case hex in 8-4-4-4-12 groups with no braces.
    const std::string eth0 = Sysfs::InterfaceGuid("eth0");
    EXPECT_TRUE(shape.match(QString::fromStdString(eth0)).hasMatch()) << eth0;
    EXPECT_EQ(eth0, Sysfs::InterfaceGuid("eth0"));
    EXPECT_NE(eth0, Sysfs::InterfaceGuid("eth1"));
}

TEST_F(SysfsTree, IdentityFromPciAndAcpiAdaptersOnly)
{
    const auto registry = Sysfs::CreateRegistry(root);
    const auto adapters = Sysfs::CreateAdapterList(root);
    // Only eth0 (PCI) and end0 (ACPI) contribute addresses. enx1 is left out even though it has a
    // USB device id.
    const MachineId::Identity id = MachineId::BuildIdentity(nullptr, *registry, *adapters);
    // Addresses appear as lower-case hex without colons; for example, 00:aa:11:bb:22:cc becomes
    // 00aa11bb22cc.
    EXPECT_EQ(id.Macs, (QStringList{"00aa11bb22cc", "0a1b2c3d4e5f"}));
    // The identity value is pinned, so any change to the tree, to the address selection or to the
    // derivation shows up here.
    EXPECT_EQ(id.Id, QStringLiteral("f7c24fc17dffc669c2f81de37dc0accb"));
}

TEST_F(SysfsTree, AdapterListFollowsTheTwoCallProtocol)
{
    const auto adapters = Sysfs::CreateAdapterList(root);
    std::uint32_t size = 0;
    // A first call without a buffer reports overflow and writes back the size needed: one
    // AdapterInfo for each of the six interfaces, virtual ones included.
    EXPECT_EQ(adapters->GetAdaptersInfo(nullptr, &size), ErrorBufferOverflow);
    ASSERT_EQ(size, 6 * sizeof(AdapterInfo));
    std::vector<AdapterInfo> records(6);
    std::uint32_t small = size - 1;
    EXPECT_EQ(adapters->GetAdaptersInfo(records.data(), &small), ErrorBufferOverflow);
    ASSERT_EQ(adapters->GetAdaptersInfo(records.data(), &size), ErrorSuccess);

    bool sawEth0 = false;
    int count = 0;
    // The records are walked through Next, so the chain has to end with a null Next after the
    // sixth record.
    for (const AdapterInfo* a = records.data(); a; a = a->Next, ++count) {
        if (std::string(a->AdapterName) == "{" + Sysfs::InterfaceGuid("eth0") + "}") {
            sawEth0 = true;
            EXPECT_EQ(a->AddressLength, 6u);
            // Bytes come from the address file in order: 0a:1b:2c:3d:4e:5f gives 0x0a first and
            // 0x5f sixth.
            EXPECT_EQ(a->Address[0], 0x0a);
            EXPECT_EQ(a->Address[5], 0x5f);
        }
    }
    EXPECT_EQ(count, 6);
    EXPECT_TRUE(sawEth0);
}

TEST_F(SysfsTree, RegistryShapeAndAccess)
{
    const auto registry = Sysfs::CreateRegistry(root);
    RegistryKey key = nullptr;
    const std::u16string classKey = u"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
    EXPECT_EQ(registry->OpenKey(classKey, 0, 0x20006, &key), ErrorAccessDenied);  // asks to write

    // Values but no listing with the query-only mask.
    ASSERT_EQ(registry->OpenKey(classKey, 0, 0x20001, &key), ErrorSuccess);
    char16_t name[256];
    std::uint32_t length = 256;
    // The query-only mask opens the key, but listing its subkeys is refused.
    EXPECT_EQ(registry->EnumKey(key, 0, name, &length), ErrorAccessDenied);
    EXPECT_EQ(registry->CloseKey(key), ErrorSuccess);

    ASSERT_EQ(registry->OpenKey(classKey, 0, RegistryAccess::KeyRead, &key), ErrorSuccess);
    std::vector<std::u16string> names;
    // length goes in as the buffer size in units and comes back as the name length without the
    // terminator. The loop ends at the first result that is not success.
    for (std::uint32_t i = 0;; ++i) {
        length = 256;
        if (registry->EnumKey(key, i, name, &length) != ErrorSuccess)
            break;
        names.emplace_back(name, length);
    }
    // One subkey per interface, in ascending order of name rather than the order they were created
    // in.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"br0", u"end0", u"end1", u"enx1", u"eth0", u"lo"}));
    length = 2;
    // br0 needs three units plus a terminator, so a buffer of two units is too small.
    EXPECT_EQ(registry->EnumKey(key, 0, name, &length), ErrorMoreData);
    EXPECT_EQ(registry->EnumKey(key, 6, name, &length), ErrorNoMoreItems);
    EXPECT_EQ(registry->CloseKey(key), ErrorSuccess);
    EXPECT_EQ(registry->CloseKey(key), ErrorInvalidHandle);

    // A virtual interface has a subkey but no device id.
    ASSERT_EQ(registry->OpenKey(classKey + u"\\lo", 0, RegistryAccess::KeyRead, &key), ErrorSuccess);
    std::uint32_t type = 0, size = 0;
    // lo has no bus, so its key has no MatchingDeviceId, while NetCfgInstanceId exists. A null
    // buffer returns only the type and the size in bytes.
    EXPECT_EQ(registry->QueryValue(key, u"MatchingDeviceId", &type, nullptr, &size), ErrorFileNotFound);
    ASSERT_EQ(registry->QueryValue(key, u"NetCfgInstanceId", &type, nullptr, &size), ErrorSuccess);
    EXPECT_EQ(type, RegistryType::Sz);
    EXPECT_EQ(size, (38u + 1u) * 2u);  // "{GUID}" and its terminator
    std::vector<std::uint8_t> bytes(size);
    // 76 bytes is one terminator short of the 78 needed.
    std::uint32_t tooSmall = size - 2;
    EXPECT_EQ(registry->QueryValue(key, u"NetCfgInstanceId", &type, bytes.data(), &tooSmall), ErrorMoreData);
    EXPECT_EQ(registry->CloseKey(key), ErrorSuccess);
    EXPECT_EQ(registry->OpenKey(classKey + u"\\nosuch", 0, RegistryAccess::KeyRead, &key), ErrorFileNotFound);
}

TEST_F(SysfsTree, BiosValuesFromDmi)
{
    Dmi("board_vendor", "Default string\n");
    Dmi("sys_vendor", "QEMU\n");
    Dmi("board_name", " X99 \n\n");  // only the one line feed the kernel adds goes
    Dmi("product_name", "Standard PC (Q35 + ICH9, 2009)\n");
    const auto registry = Sysfs::CreateRegistry(root);
    // With board_vendor holding "Default string", the manufacturer is the sys_vendor text. The
    // product comes from board_name, not product_name.
    const HwInfo hw = MachineId::Read(*registry);
    EXPECT_EQ(hw.manufacturer, QStringLiteral("QEMU"));
    EXPECT_EQ(hw.product, QStringLiteral(" X99 \n"));

    // The registry was created before these writes and the second Read still sees them, so the DMI
    // files are read at query time.
    Dmi("board_vendor", "");
    Dmi("board_name", "Caf\xC3\xA9 \xFF");
    const HwInfo second = MachineId::Read(*registry);
    EXPECT_EQ(second.manufacturer, QStringLiteral("QEMU"));  // empty board value
    // Board text is decoded as UTF-8: C3 A9 becomes é, and the invalid byte FF becomes U+FFFD.
    EXPECT_EQ(second.product, QStringLiteral("Caf\u00E9 \uFFFD"));
}

TEST_F(SysfsTree, NoDmiGivesEmptyTexts)
{
    const auto registry = Sysfs::CreateRegistry(root);
    // Without a class/dmi/id directory, both texts come back as null QStrings and no error is
    // raised.
    const HwInfo hw = MachineId::Read(*registry);
    EXPECT_EQ(hw.manufacturer, QString());
    EXPECT_EQ(hw.product, QString());
}
