#pragma once

#include <cstdint>

// Win32 status codes as the registry and adapter-list calls return them. Callers test only for
// success; the other codes are named so that backends and fakes answer as Windows does.
namespace Mirovant::Platform {

using Status = std::int32_t;

inline constexpr Status ErrorSuccess = 0;
inline constexpr Status ErrorFileNotFound = 2;
inline constexpr Status ErrorAccessDenied = 5;
inline constexpr Status ErrorInvalidHandle = 6;
inline constexpr Status ErrorInvalidParameter = 87;
inline constexpr Status ErrorBufferOverflow = 111;
inline constexpr Status ErrorNoData = 232;
inline constexpr Status ErrorMoreData = 234;
inline constexpr Status ErrorNoMoreItems = 259;

}  // namespace Mirovant::Platform
