#pragma once

// Reading the values that registry_fixture.sh writes, through the platform layer and the way the
// machine identity reads them: open, ask for the size, read into a buffer of that size, close.

#include "platform/registry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace WinTest {

// The key under HKEY_LOCAL_MACHINE that holds the fixture's values.
inline const std::u16string FixtureKey = u"SOFTWARE\\Mirovant Test";

struct RegistryValue {
    Mirovant::Platform::Status status = -1;  // of the first failing step, or success
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;

    // The bytes as UTF-16LE, NULs included.
    std::u16string Text() const
    {
        std::u16string text;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
        return text;
    }
};

inline RegistryValue ReadValue(Mirovant::Platform::Registry& registry, const std::u16string& subKey,
                               const std::u16string& name)
{
    using namespace Mirovant::Platform;
    RegistryValue value;
    RegistryKey key = nullptr;
    value.status = registry.OpenKey(subKey, 0, RegistryAccess::KeyRead, &key);
    if (value.status != ErrorSuccess)
        return value;
    std::uint32_t size = 0;
    value.status = registry.QueryValue(key, name, &value.type, nullptr, &size);
    if (value.status == ErrorSuccess) {
        value.bytes.resize(size);
        value.status = registry.QueryValue(key, name, &value.type, value.bytes.data(), &size);
        value.bytes.resize(size);
    }
    registry.CloseKey(key);
    return value;
}

// Narrow text of an ASCII value (the fixture's host facts), without its terminating NULs.
inline std::string ReadAscii(Mirovant::Platform::Registry& registry, const std::u16string& name)
{
    std::string text;
    for (char16_t c : ReadValue(registry, FixtureKey, name).Text())
        text.push_back(static_cast<char>(c));
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

}  // namespace WinTest
