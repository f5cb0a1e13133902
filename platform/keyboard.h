#pragma once

#include "platform/status.h"

#include <cstddef>
#include <cstdint>

// Keyboard injection and the foreground window, in the shape of the Windows user32 calls that the
// keyboard output relies on. Plain C++ so that every backend builds without Qt.
namespace Mirovant::Platform {

// The INPUT record of 64-bit Windows, laid out by hand so that every backend and every test sees
// the same 40 bytes. The union is as large as its mouse part.
struct MOUSEINPUT
{
    std::int32_t dx;
    std::int32_t dy;
    std::uint32_t mouseData;
    std::uint32_t dwFlags;
    std::uint32_t time;
    std::uint64_t dwExtraInfo;
};

struct KEYBDINPUT
{
    std::uint16_t wVk;
    std::uint16_t wScan;
    std::uint32_t dwFlags;
    std::uint32_t time;
    std::uint64_t dwExtraInfo;
};

struct HARDWAREINPUT
{
    std::uint32_t uMsg;
    std::uint16_t wParamL;
    std::uint16_t wParamH;
};

union InputUnion
{
    MOUSEINPUT mi;
    KEYBDINPUT ki;
    HARDWAREINPUT hi;
};

struct INPUT
{
    std::uint32_t type;
    InputUnion u;
};

static_assert(sizeof(MOUSEINPUT) == 32);
static_assert(sizeof(InputUnion) == 32);
static_assert(sizeof(INPUT) == 40);
static_assert(offsetof(INPUT, type) == 0);
static_assert(offsetof(INPUT, u) == 8);
static_assert(offsetof(INPUT, u) + offsetof(KEYBDINPUT, wVk) == 8);
static_assert(offsetof(INPUT, u) + offsetof(KEYBDINPUT, wScan) == 10);
static_assert(offsetof(INPUT, u) + offsetof(KEYBDINPUT, dwFlags) == 12);
static_assert(offsetof(INPUT, u) + offsetof(KEYBDINPUT, time) == 16);
static_assert(offsetof(INPUT, u) + offsetof(KEYBDINPUT, dwExtraInfo) == 24);

// Values of the Windows headers, under names that do not collide with their macros.
inline constexpr std::uint32_t InputKeyboard = 1;       // INPUT_KEYBOARD
inline constexpr std::uint32_t KeyEventKeyUp = 2;       // KEYEVENTF_KEYUP
inline constexpr std::uint32_t KeyEventUnicode = 4;     // KEYEVENTF_UNICODE
inline constexpr std::uint32_t MapVkToScanCode = 0;     // MAPVK_VK_TO_VSC

// SendInputTo's refusals, after which nothing was sent: application-defined codes (bit 29), as
// Windows leaves to programs.
// Another window (or none) has the focus.
inline constexpr std::uint32_t ErrorForegroundChanged = 0x20000001;
// Another client holds the keyboard grabbed away from the focused window (a screen locker, an open
// menu, a window switcher): the keys would go to it.
inline constexpr std::uint32_t ErrorKeyboardHeld = 0x20000002;
// A modifier key (Shift, Control, Alt, Super, AltGr, a group shift) is held down, or latched:
// every key would be typed with it.
inline constexpr std::uint32_t ErrorModifierHeld = 0x20000003;

inline bool IsSendRefusal(std::uint32_t error)
{
    return error == ErrorForegroundChanged || error == ErrorKeyboardHeld || error == ErrorModifierHeld;
}

// A window as the number Windows hands out (HWND); 0 is the null handle.
using WindowHandle = std::uintptr_t;

// The user32 calls behind the keyboard output. Tests put a recording fake in its place.
class Keyboard
{
public:
    virtual ~Keyboard() = default;

    // Inserts the records into the input stream in order; returns how many it inserted.
    virtual std::uint32_t SendInput(std::uint32_t count, const INPUT* inputs, int size) = 0;
    // SendInput, but only while `window` is the foreground window and the keys reach it as given:
    // otherwise nothing is sent, the result is 0 and the last error says why (ErrorForegroundChanged,
    // or what KeysHeldBack answers). Where the system allows, the look and the keys are one step, so
    // that nothing changes between them (X11 holds the server for that moment); Windows has no such
    // step and looks right before sending.
    virtual std::uint32_t SendInputTo(WindowHandle window, std::uint32_t count, const INPUT* inputs, int size)
    {
        if (GetForegroundWindow() != window) {
            SetLastError(ErrorForegroundChanged);
            return 0;
        }
        if (const std::uint32_t held = KeysHeldBack(); held != 0) {
            SetLastError(held);
            return 0;
        }
        return SendInput(count, inputs, size);
    }
    // Why keys sent to the foreground window now would not reach it as given: 0 when they would;
    // ErrorKeyboardHeld while another client holds the keyboard grabbed away from it (`holder`, when
    // not null, receives that client's top-level window, 0 when it is not known); ErrorModifierHeld
    // while a modifier key is held down. Windows answers 0: its Unicode key events carry the
    // character itself.
    virtual std::uint32_t KeysHeldBack(WindowHandle* holder = nullptr)
    {
        if (holder)
            *holder = 0;
        return 0;
    }
    // Typing is about to be asked for: a backend that follows the keyboard through the system's
    // notifications starts now, so that it knows of what happens before the first code.
    virtual void StartWatching() {}
    // ANSI form; map type 0 turns a virtual-key code into its scan code (0 when there is none).
    virtual std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) = 0;
    // The application window that receives the keys, or 0 when none does: on X11 the focus may
    // rest on a window manager's own window, the root window or nothing at all.
    virtual WindowHandle GetForegroundWindow() = 0;
    // Copies at most maxCount - 1 units of the title and a terminating zero; returns the units
    // copied, 0 when the call fails or the window has no title.
    virtual int GetWindowTextW(WindowHandle window, char16_t* buffer, int maxCount) = 0;
    // The window's owner: returns the id of the thread that created it, 0 when there is no such
    // window; `processId` (when not null) receives the id of its process, 0 when that is unknown.
    virtual std::uint32_t GetWindowThreadProcessId(WindowHandle window, std::uint32_t* processId) = 0;
    // Brings the window to the foreground with the keyboard focus; false when that could not be
    // asked for (the window is gone or not shown).
    virtual bool SetForegroundWindow(WindowHandle window) = 0;
    // Said before a code is typed: the UTF-16 units that the Unicode key events to follow will
    // carry, in order. A backend that must make the keyboard ready for some characters (X11 maps
    // the ones the layout lacks) does it here in one step; Windows needs nothing.
    virtual void PrepareText(const char16_t* units, std::size_t count)
    {
        (void)units;
        (void)count;
    }
    // Typing is being stopped (the program exits): a key that waits inside the backend gives up,
    // and nothing begun is completed later. The next code announced works as usual again.
    virtual void AbandonWaits() {}
    // The calling thread's last-error value: a code of platform/status.h (ErrorAccessDenied after
    // blocked input).
    virtual std::uint32_t GetLastError() = 0;
    virtual void SetLastError(std::uint32_t error) = 0;
};

// The system's keyboard: user32 on Windows, the X server through XTest on Linux. Lives for the
// whole process and may be used from any thread.
Keyboard& SystemKeyboard();

}  // namespace Mirovant::Platform
