#include "platform/process.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

namespace Mirovant::Platform {

void InitializeUiThreadApartment()
{
    // The shell's dialogs and the clipboard expect an STA main thread. A failure (already
    // initialised in another mode) leaves the thread as it is, as the runtime would.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

namespace {
std::string ToUtf8(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1)
        return {};
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}
}  // namespace

std::vector<std::string> ProcessCommandLine(int argc, char** argv)
{
    // argv is in the ANSI code page; the system's wide copy keeps every character.
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) {
        std::vector<std::string> args;
        for (int i = 0; i < argc && argv[i]; ++i)
            args.emplace_back(argv[i]);
        return args;
    }
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i)
        args.push_back(ToUtf8(wide[i]));
    LocalFree(wide);
    return args;
}

std::uint32_t GetCurrentProcessId()
{
    return ::GetCurrentProcessId();
}

}  // namespace Mirovant::Platform
