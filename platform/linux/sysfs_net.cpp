#include "platform/linux/sysfs.h"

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
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
            continue;
        }
        int extra = 0;
        char32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        // A maximal valid prefix of a sequence becomes one replacement character.
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < extra; ++k, ++j) {
            const unsigned char min = k == 0 ? lo : 0x80, max = k == 0 ? hi : 0xBF;
            if (j >= n || s[j] < min || s[j] > max) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (s[j] & 0x3F);
        }
        if (!ok) {
            out.push_back(u'\uFFFD');
            i = j;
            continue;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return out;
}

std::string Utf8FromUtf16(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        else if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace Mirovant::Platform::Sysfs
