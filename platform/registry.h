#pragma once

#include "platform/status.h"

#include <cstdint>
#include <memory>
#include <string>

// Read-only access to HKEY_LOCAL_MACHINE in the shape of the Win32 registry calls
// (RegOpenKeyExW, RegQueryValueExW, RegEnumKeyExW, RegCloseKey). Texts are UTF-16.
namespace Mirovant::Platform {

// An open key; null when none is open.
using RegistryKey = void*;

namespace RegistryAccess {
inline constexpr std::uint32_t KeyQueryValue = 0x0001;
inline constexpr std::uint32_t KeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t KeyNotify = 0x0010;
inline constexpr std::uint32_t ReadControl = 0x20000;
inline constexpr std::uint32_t KeyRead = 0x20019;  // ReadControl | query | enumerate | notify
}  // namespace RegistryAccess

namespace RegistryType {
inline constexpr std::uint32_t None = 0;
inline constexpr std::uint32_t Sz = 1;
inline constexpr std::uint32_t ExpandSz = 2;
inline constexpr std::uint32_t Binary = 3;
inline constexpr std::uint32_t Dword = 4;
inline constexpr std::uint32_t MultiSz = 7;
inline constexpr std::uint32_t Qword = 11;
}  // namespace RegistryType

class Registry
{
public:
    virtual ~Registry() = default;

    // Opens a subkey of HKEY_LOCAL_MACHINE; *key is set on success only.
    virtual Status OpenKey(const std::u16string& subKey, std::uint32_t options, std::uint32_t access,
                           RegistryKey* key) = 0;

    // Sizes in bytes. With data null only the type and the size are reported; with a buffer too
    // small the call fails with ErrorMoreData and reports the size needed. type may be null.
    virtual Status QueryValue(RegistryKey key, const std::u16string& valueName, std::uint32_t* type,
                              std::uint8_t* data, std::uint32_t* size) = 0;

    // The subkey at index. *nameLength holds the buffer's capacity in characters on entry and the
    // name's length without its terminating zero on success; ErrorNoMoreItems past the last one.
    virtual Status EnumKey(RegistryKey key, std::uint32_t index, char16_t* name,
                           std::uint32_t* nameLength) = 0;

    virtual Status CloseKey(RegistryKey key) = 0;
};

// The machine's own registry (on Linux: the equivalent values taken from /sys).
std::unique_ptr<Registry> CreateSystemRegistry();

}  // namespace Mirovant::Platform
