#include "platform/registry.h"

#include <windows.h>

namespace Mirovant::Platform {
namespace {

const wchar_t* Wide(const std::u16string& text)
{
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

class Win32Registry final : public Registry
{
public:
    Status OpenKey(const std::u16string& subKey, std::uint32_t options, std::uint32_t access,
                   RegistryKey* key) override
    {
        HKEY opened = nullptr;
        const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Wide(subKey), options, access, &opened);
        if (status == ERROR_SUCCESS)
            *key = opened;
        return status;
    }

    Status QueryValue(RegistryKey key, const std::u16string& valueName, std::uint32_t* type,
                      std::uint8_t* data, std::uint32_t* size) override
    {
        DWORD valueType = 0;
        DWORD bytes = *size;
        const LSTATUS status = RegQueryValueExW(static_cast<HKEY>(key), Wide(valueName), nullptr,
                                                &valueType, data, &bytes);
        if (type)
            *type = valueType;
        *size = bytes;
        return status;
    }

    Status EnumKey(RegistryKey key, std::uint32_t index, char16_t* name, std::uint32_t* nameLength) override
    {
        DWORD length = *nameLength;
        const LSTATUS status = RegEnumKeyExW(static_cast<HKEY>(key), index, reinterpret_cast<wchar_t*>(name),
                                             &length, nullptr, nullptr, nullptr, nullptr);
        *nameLength = length;
        return status;
    }

    Status CloseKey(RegistryKey key) override { return RegCloseKey(static_cast<HKEY>(key)); }
};

}  // namespace

std::unique_ptr<Registry> CreateSystemRegistry()
{
    return std::make_unique<Win32Registry>();
}

}  // namespace Mirovant::Platform
