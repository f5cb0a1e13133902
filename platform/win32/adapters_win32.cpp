#include "platform/adapters.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

namespace Mirovant::Platform {
namespace {

static_assert(sizeof(IP_ADAPTER_INFO::AdapterName) == sizeof(AdapterInfo::AdapterName));
static_assert(sizeof(IP_ADAPTER_INFO::Address) == sizeof(AdapterInfo::Address));

// The system's records carry many more fields than ours, so each call fetches the whole system
// list and answers in our layout: sizes are counted in our records, not the system's.
class Win32AdapterList final : public AdapterList
{
public:
    Status GetAdaptersInfo(AdapterInfo* adapterInfo, std::uint32_t* size) override
    {
        std::vector<unsigned char> system;
        ULONG systemSize = 0;
        const ULONG probe = ::GetAdaptersInfo(nullptr, &systemSize);
        if (probe != ERROR_BUFFER_OVERFLOW || systemSize == 0) {
            *size = 0;
            return probe == ERROR_SUCCESS ? ERROR_NO_DATA : static_cast<Status>(probe);
        }
        system.resize(systemSize);
        auto* first = reinterpret_cast<IP_ADAPTER_INFO*>(system.data());
        const ULONG fetched = ::GetAdaptersInfo(first, &systemSize);
        if (fetched != ERROR_SUCCESS)
            return static_cast<Status>(fetched);

        std::uint32_t count = 0;
        for (const IP_ADAPTER_INFO* a = first; a; a = a->Next)
            ++count;
        const std::uint32_t needed = count * static_cast<std::uint32_t>(sizeof(AdapterInfo));
        if (!adapterInfo || *size < needed) {
            *size = needed;
            return ERROR_BUFFER_OVERFLOW;
        }
        AdapterInfo* out = adapterInfo;
        for (const IP_ADAPTER_INFO* a = first; a; a = a->Next, ++out) {
            out->Next = a->Next ? out + 1 : nullptr;
            std::memcpy(out->AdapterName, a->AdapterName, sizeof(out->AdapterName));
            out->AddressLength = a->AddressLength;
            std::memcpy(out->Address, a->Address, sizeof(out->Address));
        }
        *size = needed;
        return ERROR_SUCCESS;
    }
};

}  // namespace

std::unique_ptr<AdapterList> CreateSystemAdapterList()
{
    return std::make_unique<Win32AdapterList>();
}

}  // namespace Mirovant::Platform
