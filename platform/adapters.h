#pragma once

#include "platform/status.h"

#include <cstdint>
#include <memory>

// The network adapter list in the shape of GetAdaptersInfo: a chain of records written into the
// caller's buffer, found with the two-call size protocol.
namespace Mirovant::Platform {

// The fields of IP_ADAPTER_INFO that the program reads.
struct AdapterInfo {
    AdapterInfo* Next;          // null ends the chain
    char AdapterName[260];      // "{GUID}", zero-terminated
    std::uint32_t AddressLength;
    std::uint8_t Address[8];    // the first AddressLength bytes are the physical address
};

class AdapterList
{
public:
    virtual ~AdapterList() = default;

    // *size is the buffer's size in bytes. When the buffer is null or too small the call reports
    // the size needed and fails with ErrorBufferOverflow (ErrorNoData and 0 when there are no
    // adapters).
    virtual Status GetAdaptersInfo(AdapterInfo* adapterInfo, std::uint32_t* size) = 0;
};

std::unique_ptr<AdapterList> CreateSystemAdapterList();

}  // namespace Mirovant::Platform
