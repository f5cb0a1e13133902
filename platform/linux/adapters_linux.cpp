#include "platform/linux/sysfs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace Mirovant::Platform {
namespace Sysfs {
namespace {

// "02:fc:00:00:00:01" as bytes; empty when the text is not such a list.
std::vector<std::uint8_t> ParseAddress(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    std::size_t i = 0;
    while (i + 2 <= text.size()) {
        const std::string pair = text.substr(i, 2);
        char* end = nullptr;
        const unsigned long value = std::strtoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2)
            return {};
        bytes.push_back(static_cast<std::uint8_t>(value));
        i += 2;
        if (i == text.size())
            return bytes;
        if (text[i] != ':')
            return {};
        ++i;
    }
    return text.empty() ? bytes : std::vector<std::uint8_t>{};
}

class SysfsAdapterList final : public AdapterList
{
public:
    explicit SysfsAdapterList(fs::path root) : _root(std::move(root)) {}

    Status GetAdaptersInfo(AdapterInfo* adapterInfo, std::uint32_t* size) override
    {
        const std::vector<std::string> names = NetInterfaces(_root);
        if (names.empty()) {
            *size = 0;
            return ErrorNoData;
        }
        const auto needed = static_cast<std::uint32_t>(names.size() * sizeof(AdapterInfo));
        if (!adapterInfo || *size < needed) {
            *size = needed;
            return ErrorBufferOverflow;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            AdapterInfo& record = adapterInfo[i];
            std::memset(&record, 0, sizeof record);
            record.Next = i + 1 < names.size() ? &adapterInfo[i + 1] : nullptr;
            const std::string name = "{" + InterfaceGuid(names[i]) + "}";
            std::memcpy(record.AdapterName, name.c_str(), name.size() + 1);
            std::ifstream in(_root / "class" / "net" / names[i] / "address");
            std::string text;
            std::getline(in, text);
            const std::vector<std::uint8_t> address = ParseAddress(text);
            const std::size_t length = std::min(address.size(), sizeof record.Address);
            record.AddressLength = static_cast<std::uint32_t>(length);
            if (length)
                std::memcpy(record.Address, address.data(), length);
        }
        *size = needed;
        return ErrorSuccess;
    }

private:
    const fs::path _root;
};

}  // namespace

std::unique_ptr<AdapterList> CreateAdapterList(fs::path sysRoot)
{
    return std::make_unique<SysfsAdapterList>(std::move(sysRoot));
}

}  // namespace Sysfs

std::unique_ptr<AdapterList> CreateSystemAdapterList()
{
    return Sysfs::CreateAdapterList("/sys");
}

}  // namespace Mirovant::Platform
