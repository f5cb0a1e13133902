#include "platform/folders.h"

#include <windows.h>
#include <shlobj.h>

#include <string>

namespace Mirovant::Platform {

std::filesystem::path ExecutableFolder()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer).parent_path();
}

std::filesystem::path RoamingAppDataFolder()
{
    PWSTR path = nullptr;
    std::filesystem::path result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)))
        result = path;
    CoTaskMemFree(path);
    return result;
}

std::filesystem::path TempFolder()
{
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1)
        return {};
    return std::filesystem::path(std::wstring(buffer, n));
}

}  // namespace Mirovant::Platform
