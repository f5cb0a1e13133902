#include "platform/linux/sysfs.h"
#include "platform/utf8_codec.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fs = std::filesystem;

namespace Mirovant::Platform::Sysfs {
namespace {

std::optional<std::string> ReadFirstLine(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

std::string LinkName(const fs::path& link)
{
    std::error_code ec;
    const fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

std::string WithoutHexPrefix(std::string text)
{
    if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
        text.erase(0, 2);
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The ACPI hardware id of a device directory: its own "hid" when it is an ACPI node, else that
// of its firmware node.
std::optional<std::string> AcpiHid(const fs::path& device)
{
    if (auto hid = ReadFirstLine(device / "hid"); hid && !hid->empty())
        return hid;
    if (LinkName(device / "firmware_node").empty())
        return std::nullopt;
    if (auto hid = ReadFirstLine(device / "firmware_node" / "hid"); hid && !hid->empty())
        return hid;
    return std::nullopt;
}

}  // namespace

std::vector<std::string> NetInterfaces(const fs::path& sysRoot)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(sysRoot / "class" / "net", ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::optional<std::string> MatchingDeviceId(const fs::path& sysRoot, const std::string& name)
{
    std::error_code ec;
    const fs::path interfaceDir = fs::canonical(sysRoot / "class" / "net" / name, ec);
    if (ec)
        return std::nullopt;
    const fs::path top = fs::canonical(sysRoot, ec);
    if (ec)
        return std::nullopt;

    // The devices the interface hangs from, nearest first.
    std::vector<std::pair<fs::path, std::string>> chain;
    for (fs::path p = interfaceDir.parent_path(); p != top && p != p.parent_path(); p = p.parent_path()) {
        const std::string subsystem = LinkName(p / "subsystem");
        if (!subsystem.empty())
            chain.emplace_back(p, subsystem);
    }

    const auto has = [&](const char* subsystem) {
        return std::any_of(chain.begin(), chain.end(), [&](const auto& d) { return d.second == subsystem; });
    };
    if (has("usb")) {
        for (const auto& [dir, subsystem] : chain) {
            auto vendor = ReadFirstLine(dir / "idVendor");
            auto product = ReadFirstLine(dir / "idProduct");
            if (subsystem == "usb" && vendor && product)
                return "usb\\vid_" + WithoutHexPrefix(*vendor) + "&pid_" + WithoutHexPrefix(*product);
        }
        return std::string("usb\\");
    }
    for (const auto& [dir, subsystem] : chain) {
        if (subsystem != "pci")
            continue;
        auto vendor = ReadFirstLine(dir / "vendor");
        auto device = ReadFirstLine(dir / "device");
        if (vendor && device)
            return "pci\\ven_" + WithoutHexPrefix(*vendor) + "&dev_" + WithoutHexPrefix(*device);
    }
    for (const auto& [dir, subsystem] : chain) {
        if (subsystem != "platform" && subsystem != "acpi")
            continue;
        if (auto hid = AcpiHid(dir))
            return "acpi\\" + *hid;
    }
    return std::nullopt;
}

std::string InterfaceGuid(const std::string& name)
{
    const auto fnv1a = [&](std::uint64_t hash) {
        for (unsigned char c : name) {
            hash ^= c;
            hash *= 0x100000001b3ULL;
        }
        return hash;
    };
    const std::uint64_t high = fnv1a(0xcbf29ce484222325ULL);
    const std::uint64_t low = fnv1a(high ^ 0x9e3779b97f4a7c15ULL);
    unsigned char b[16];
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<unsigned char>(high >> (56 - 8 * i));
        b[8 + i] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x80);  // version 8: a custom, name-based value
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::u16string Utf16FromUtf8(const std::string& bytes)
{
    std::u16string out;
    Utf8Codec::Decode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      [&out](char16_t unit) { out.push_back(unit); });
    return out;
}

std::string Utf8FromUtf16(const std::u16string& text)
{
    std::string out;
    Utf8Codec::Encode(text.data(), text.size(), [&out](char c) { out.push_back(c); });
    return out;
}

}  // namespace Mirovant::Platform::Sysfs
