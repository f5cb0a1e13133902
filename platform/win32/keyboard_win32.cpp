#include "platform/keyboard.h"

#include <windows.h>

#include <cstddef>
#include <vector>

namespace Mirovant::Platform {

// Our record is the system's record on 64-bit Windows, field for field.
static_assert(sizeof(void*) != 8 || sizeof(::INPUT) == sizeof(Platform::INPUT));
static_assert(sizeof(void*) != 8 || offsetof(::INPUT, ki) == offsetof(Platform::INPUT, u));
static_assert(offsetof(::KEYBDINPUT, wVk) == offsetof(Platform::KEYBDINPUT, wVk));
static_assert(offsetof(::KEYBDINPUT, wScan) == offsetof(Platform::KEYBDINPUT, wScan));
static_assert(offsetof(::KEYBDINPUT, dwFlags) == offsetof(Platform::KEYBDINPUT, dwFlags));
static_assert(offsetof(::KEYBDINPUT, time) == offsetof(Platform::KEYBDINPUT, time));
static_assert(sizeof(wchar_t) == sizeof(char16_t));
static_assert(INPUT_KEYBOARD == InputKeyboard && KEYEVENTF_KEYUP == KeyEventKeyUp
              && KEYEVENTF_UNICODE == KeyEventUnicode && MAPVK_VK_TO_VSC == MapVkToScanCode);
static_assert(ERROR_ACCESS_DENIED == ErrorAccessDenied && ERROR_INVALID_PARAMETER == ErrorInvalidParameter);

namespace {

class Win32Keyboard final : public Keyboard
{
public:
    std::uint32_t SendInput(std::uint32_t count, const Platform::INPUT* inputs, int size) override
    {
        if (size != static_cast<int>(sizeof(Platform::INPUT))) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        // Copied field by field, so a 32-bit build (whose record is smaller) still works.
        std::vector<::INPUT> records(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            const Platform::INPUT& in = inputs[i];
            ::INPUT& out = records[i];
            out.type = in.type;
            if (in.type == INPUT_KEYBOARD) {
                out.ki.wVk = in.u.ki.wVk;
                out.ki.wScan = in.u.ki.wScan;
                out.ki.dwFlags = in.u.ki.dwFlags;
                out.ki.time = in.u.ki.time;
                out.ki.dwExtraInfo = static_cast<ULONG_PTR>(in.u.ki.dwExtraInfo);
            } else if (in.type == INPUT_MOUSE) {
                out.mi.dx = in.u.mi.dx;
                out.mi.dy = in.u.mi.dy;
                out.mi.mouseData = in.u.mi.mouseData;
                out.mi.dwFlags = in.u.mi.dwFlags;
                out.mi.time = in.u.mi.time;
                out.mi.dwExtraInfo = static_cast<ULONG_PTR>(in.u.mi.dwExtraInfo);
            } else {
                out.hi.uMsg = in.u.hi.uMsg;
                out.hi.wParamL = in.u.hi.wParamL;
                out.hi.wParamH = in.u.hi.wParamH;
            }
        }
        return ::SendInput(count, records.data(), static_cast<int>(sizeof(::INPUT)));
    }

    std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) override
    {
        return ::MapVirtualKeyA(code, mapType);
    }

    WindowHandle GetForegroundWindow() override
    {
        return reinterpret_cast<WindowHandle>(::GetForegroundWindow());
    }

    int GetWindowTextW(WindowHandle window, char16_t* buffer, int maxCount) override
    {
        return ::GetWindowTextW(reinterpret_cast<HWND>(window), reinterpret_cast<wchar_t*>(buffer), maxCount);
    }

    std::uint32_t GetWindowThreadProcessId(WindowHandle window, std::uint32_t* processId) override
    {
        DWORD process = 0;
        const DWORD thread = ::GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &process);
        if (processId)
            *processId = thread != 0 ? process : 0;
        return thread;
    }

    bool SetForegroundWindow(WindowHandle window) override
    {
        return ::SetForegroundWindow(reinterpret_cast<HWND>(window)) != FALSE;
    }

    std::uint32_t GetLastError() override { return ::GetLastError(); }
    void SetLastError(std::uint32_t error) override { ::SetLastError(error); }
};

}  // namespace

Keyboard& SystemKeyboard()
{
    // Never destroyed: a next-order run may still be typing while the process exits.
    static Keyboard* keyboard = new Win32Keyboard;
    return *keyboard;
}

}  // namespace Mirovant::Platform
