#include "win_test.h"

#include "platform/keyboard.h"
#include "platform/process.h"

#include <windows.h>

#include <string>
#include <vector>

using namespace Mirovant::Platform;
namespace Platform = Mirovant::Platform;

namespace {

constexpr DWORD WaitMs = 5000;  // for the window to come forward, and for the keys to arrive

// A top-level window of this test that records every WM_CHAR it receives. One for all tests: wine
// without a window manager takes seconds to destroy a window, so it lives until the process ends.
class KeyTarget
{
public:
    // The window with the given title, in the foreground, with nothing received yet.
    static KeyTarget& Foreground(const wchar_t* title)
    {
        static KeyTarget* target = new KeyTarget;
        CHECK(target->_window != nullptr);
        SetWindowTextW(target->_window, title);
        SetForegroundWindow(target->_window);
        SetFocus(target->_window);
        CHECK(target->PumpUntil([&] { return ::GetForegroundWindow() == target->_window && GetFocus() == target->_window; }));
        target->PumpUntil([] { return false; }, 50);  // keys still on their way from an earlier test
        target->_received.clear();
        return *target;
    }

    HWND Window() const { return _window; }
    const std::u16string& Received() const { return _received; }

    // Handles messages until the condition holds or the time is up; returns the condition.
    template <class Condition>
    bool PumpUntil(Condition done, DWORD timeoutMs = WaitMs)
    {
        const ULONGLONG deadline = GetTickCount64() + timeoutMs;
        for (;;) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            if (done())
                return true;
            const ULONGLONG now = GetTickCount64();
            if (now >= deadline)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50)),
                                      QS_ALLINPUT);
        }
    }

    bool WaitForText(std::size_t units) { return PumpUntil([&] { return _received.size() >= units; }); }

private:
    KeyTarget()
    {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &KeyTarget::Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"MirovantKeyTarget";
        RegisterClassW(&windowClass);
        _window = CreateWindowExW(0, L"MirovantKeyTarget", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 400, 200,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_CHAR) {
            auto* self = reinterpret_cast<KeyTarget*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self)
                self->_received.push_back(static_cast<char16_t>(wParam));
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND _window = nullptr;
    std::u16string _received;
};

void FillKey(Platform::INPUT& record, std::uint16_t vk, std::uint16_t scan, std::uint32_t flags)
{
    record = {};
    record.type = InputKeyboard;
    record.u.ki.wVk = vk;
    record.u.ki.wScan = scan;
    record.u.ki.dwFlags = flags;
}

// One key down and up in one call, the last error cleared before and read after, as the keyboard
// output sends every key.
struct Sent {
    std::uint32_t inserted;
    std::uint32_t lastError;
};

Sent SendPair(const Platform::INPUT (&records)[2])
{
    Keyboard& keyboard = SystemKeyboard();
    keyboard.SetLastError(0);
    const std::uint32_t inserted = keyboard.SendInput(2, records, static_cast<int>(sizeof(Platform::INPUT)));
    return {inserted, keyboard.GetLastError()};
}

Sent SendUnit(char16_t unit)
{
    Platform::INPUT records[2];
    FillKey(records[0], 0, unit, KeyEventUnicode);
    FillKey(records[1], 0, unit, KeyEventUnicode | KeyEventKeyUp);
    return SendPair(records);
}

Sent PressVk(std::uint16_t vk)
{
    const auto scan = static_cast<std::uint16_t>(SystemKeyboard().MapVirtualKeyA(vk, MapVkToScanCode));
    Platform::INPUT records[2];
    FillKey(records[0], vk, scan, 0);
    FillKey(records[1], vk, scan, KeyEventKeyUp);
    return SendPair(records);
}

// The keys of the next-order command (G O N E X T, then Enter) with the set-1 scan codes that the
// X11 backend's fixed table gives them.
struct CommandKey {
    std::uint16_t vk;
    std::uint32_t scan;
};
constexpr CommandKey CommandKeys[] = {{'G', 0x22}, {'O', 0x18}, {'N', 0x31}, {'E', 0x12},
                                      {'X', 0x2D}, {'T', 0x14}, {13, 0x1C}};

}  // namespace

TEST(KeyboardTypesEveryUnitIntoTheForegroundWindow)
{
    KeyTarget& target = KeyTarget::Foreground(L"Mirovant key target");
    // Cyrillic letters, a GS separator, a character beyond the BMP (two surrogate units).
    const std::u16string code = u"\u041A\u0418\u0417-\u0401\u0436\u001D0104\U0001F600\u044F";
    CHECK_EQ(code.size(), 14u);
    for (char16_t unit : code + u'\r') {
        const Sent sent = SendUnit(unit);
        CHECK_EQ(sent.inserted, 2u);
        CHECK_EQ(sent.lastError, 0u);
        Sleep(5);  // the pause the program leaves between units
    }
    CHECK(target.WaitForText(code.size() + 1));
    CHECK_EQ(target.Received(), code + u'\r');
    target.PumpUntil([] { return false; }, 200);  // nothing more comes
    CHECK_EQ(target.Received().size(), code.size() + 1);
}

TEST(KeyboardScanCodesAreTheFixedTable)
{
    for (const CommandKey& key : CommandKeys)
        CHECK_EQ(SystemKeyboard().MapVirtualKeyA(key.vk, MapVkToScanCode), key.scan);
}

TEST(KeyboardNextOrderKeysArriveAsLetters)
{
    KeyTarget& target = KeyTarget::Foreground(L"Mirovant next order");
    // The command's virtual keys without Shift, then Enter.
    for (const CommandKey& key : CommandKeys) {
        const Sent sent = PressVk(key.vk);
        CHECK_EQ(sent.inserted, 2u);
        CHECK_EQ(sent.lastError, 0u);
        Sleep(15);
    }
    CHECK(target.WaitForText(7));
    CHECK_EQ(target.Received(), std::u16string(u"gonext\r"));
}

TEST(KeyboardNamesTheForegroundWindow)
{
    const wchar_t* title = L"\u041E\u043A\u043D\u043E Mirovant";  // "Окно Mirovant"
    KeyTarget& target = KeyTarget::Foreground(title);
    Keyboard& keyboard = SystemKeyboard();
    const WindowHandle foreground = keyboard.GetForegroundWindow();
    CHECK(foreground == reinterpret_cast<WindowHandle>(target.Window()));

    char16_t buffer[256];
    CHECK_EQ(keyboard.GetWindowTextW(foreground, buffer, 256), 13);
    CHECK_EQ(std::u16string(buffer), std::u16string(u"\u041E\u043A\u043D\u043E Mirovant"));

    // A longer title is cut to 255 units and a terminating zero.
    const std::wstring longTitle(300, L'x');
    SetWindowTextW(target.Window(), longTitle.c_str());
    std::fill(std::begin(buffer), std::end(buffer), u'?');
    CHECK_EQ(keyboard.GetWindowTextW(foreground, buffer, 256), 255);
    CHECK_EQ(std::u16string(buffer), std::u16string(255, u'x'));
}

TEST(KeyboardRefusesAnotherRecordSize)
{
    Platform::INPUT records[2];
    FillKey(records[0], 0, u'a', KeyEventUnicode);
    FillKey(records[1], 0, u'a', KeyEventUnicode | KeyEventKeyUp);
    Keyboard& keyboard = SystemKeyboard();
    keyboard.SetLastError(0);
    CHECK_EQ(keyboard.SendInput(2, records, 28), 0u);  // the 32-bit record's size
    CHECK_EQ(keyboard.GetLastError(), static_cast<std::uint32_t>(ErrorInvalidParameter));
}

// Whose window it is, and bringing a window of ours forward again as the typing does after a
// question: a window of this test is this process's, a destroyed one has no owner and cannot come
// forward.
TEST(KeyboardTellsTheOwnerAndBringsAWindowForward)
{
    KeyTarget& target = KeyTarget::Foreground(L"Mirovant owner");
    Keyboard& keyboard = SystemKeyboard();
    std::uint32_t process = 0;
    CHECK(keyboard.GetWindowThreadProcessId(reinterpret_cast<WindowHandle>(target.Window()), &process) != 0);
    CHECK_EQ(process, Platform::GetCurrentProcessId());
    CHECK_EQ(process, static_cast<std::uint32_t>(::GetCurrentProcessId()));

    HWND other = CreateWindowExW(0, L"STATIC", L"Mirovant other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 80, 80, 300, 150,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    CHECK(other != nullptr);
    CHECK(keyboard.SetForegroundWindow(reinterpret_cast<WindowHandle>(other)));
    CHECK(target.PumpUntil([&] { return ::GetForegroundWindow() == other; }));
    CHECK(keyboard.SetForegroundWindow(reinterpret_cast<WindowHandle>(target.Window())));
    CHECK(target.PumpUntil([&] { return keyboard.GetForegroundWindow() == reinterpret_cast<WindowHandle>(target.Window()); }));
    SetFocus(target.Window());
    for (char16_t unit : std::u16string(u"ok\r"))
        CHECK_EQ(SendUnit(unit).inserted, 2u);
    CHECK(target.WaitForText(3));
    CHECK_EQ(target.Received(), std::u16string(u"ok\r"));

    DestroyWindow(other);
    process = 77;
    CHECK_EQ(keyboard.GetWindowThreadProcessId(reinterpret_cast<WindowHandle>(other), &process), 0u);
    CHECK_EQ(process, 0u);
    CHECK(!keyboard.SetForegroundWindow(reinterpret_cast<WindowHandle>(other)));
}
