/*
 * Opens a file with the program the Windows shell associates with it. On failure, ShellStart
 * writes the system's message for the error into error, as UTF-8, and returns false. On success it
 * leaves error unchanged.
 */
#include "platform/shell_start.h"

#include <windows.h>
#include <shellapi.h>

namespace Mirovant::Platform {

namespace {
std::string ErrorText(DWORD code)
{
    wchar_t* text = nullptr;
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate text, which is why it must be
    // released with LocalFree below. n is the message length in wide characters, and 0 means no
    // message was found.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    std::string result;
    if (n && text) {
        // The first call only measures the UTF-8 size in bytes; the second call fills the resized
        // string.
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        result.resize(bytes);
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), result.data(), bytes, nullptr, nullptr);
        // System messages end with a line break, which is trimmed along with any trailing blanks.
        while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == ' '))
            result.pop_back();
    }
    LocalFree(text);
    // With no message text, the result falls back to the bare code, for example "ошибка 2".
    return result.empty() ? "ошибка " + std::to_string(code) : result;
}
}  // namespace

bool ShellStart(const std::filesystem::path& file, std::string& error)
{
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NOASYNC makes the call finish before it returns. FLAG_NO_UI stops the shell from showing its
    // own error box, so the failure reaches the caller only through GetLastError.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) {
        error = ErrorText(GetLastError());
        return false;
    }
    return true;
}

}  // namespace Mirovant::Platform
