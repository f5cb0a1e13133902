#pragma once

#include "platform/keyboard.h"
#include "platform/process.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Mirovant::Tests {

// A keyboard that records every SendInput call and PrepareText hint instead of typing, with
// scripted answers: a foreground window and titles, blocked input, a call that throws. Safe to
// use from several threads; the last-error value is per thread, as on Windows.
class RecordingKeyboard final : public Platform::Keyboard
{
public:
    struct Call
    {
        std::vector<Platform::INPUT> records;
        int size = 0;
        std::thread::id thread;
        std::chrono::steady_clock::time_point at;
    };

    struct Hint
    {
        std::u16string units;
        std::size_t callsBefore = 0;  // SendInput calls recorded before it
    };

    // Where the keys go unless a test says otherwise: a window of another program.
    static constexpr Platform::WindowHandle AnotherProgramsWindow = 0xA11CE;

    // Scripted behaviour.
    std::atomic<bool> blocked{false};                   // SendInput inserts nothing, last error 5
    std::atomic<bool> throwOnSend{false};               // SendInput throws std::runtime_error
    std::atomic<Platform::WindowHandle> foreground{AnotherProgramsWindow};  // what GetForegroundWindow answers
    std::map<Platform::WindowHandle, std::u16string> titles;  // set before the code under test runs
    // What KeysHeldBack answers (0, ErrorKeyboardHeld or ErrorModifierHeld), and the grab's holder.
    std::atomic<std::uint32_t> heldBack{0};
    std::atomic<Platform::WindowHandle> holder{0};
    // Called after each recorded SendInput call with the number of calls so far, on the sending
    // thread: a test moves the focus there in the middle of a code. Set before the code runs.
    std::function<void(std::size_t calls)> afterSend;

    std::uint32_t SendInput(std::uint32_t count, const Platform::INPUT* inputs, int size) override
    {
        if (throwOnSend)
            throw std::runtime_error("injected failure");
        std::size_t calls = 0;
        {
            std::lock_guard lock(_mutex);
            _calls.push_back(Call{std::vector<Platform::INPUT>(inputs, inputs + count), size,
                                  std::this_thread::get_id(), std::chrono::steady_clock::now()});
            calls = _calls.size();
        }
        if (afterSend)
            afterSend(calls);
        if (blocked) {
            t_lastError = Platform::ErrorAccessDenied;
            return 0;
        }
        return count;
    }

    // A recognisable scan code per virtual key, so tests can see where it went.
    std::uint32_t MapVirtualKeyA(std::uint32_t code, std::uint32_t mapType) override
    {
        return mapType == Platform::MapVkToScanCode ? 0x100 + code : 0;
    }

    Platform::WindowHandle GetForegroundWindow() override { return foreground; }

    std::uint32_t KeysHeldBack(Platform::WindowHandle* held) override
    {
        const std::uint32_t reason = heldBack;
        if (held)
            *held = reason == Platform::ErrorKeyboardHeld ? holder.load() : 0;
        return reason;
    }

    // Windows of this process, and windows that are gone; every other handle is another program's.
    void SetOwnWindows(std::set<Platform::WindowHandle> windows)
    {
        std::lock_guard lock(_mutex);
        _own = std::move(windows);
    }
    void SetGoneWindows(std::set<Platform::WindowHandle> windows)
    {
        std::lock_guard lock(_mutex);
        _gone = std::move(windows);
    }

    std::uint32_t GetWindowThreadProcessId(Platform::WindowHandle window, std::uint32_t* processId) override
    {
        std::lock_guard lock(_mutex);
        const bool there = window != 0 && !_gone.count(window);
        if (processId)
            *processId = !there ? 0 : _own.count(window) ? Platform::GetCurrentProcessId() : OtherProcess;
        return there ? 1 : 0;
    }

    // Moves the scripted foreground to the window, unless it is gone.
    bool SetForegroundWindow(Platform::WindowHandle window) override
    {
        std::lock_guard lock(_mutex);
        _focusRequests.push_back(window);
        if (window == 0 || _gone.count(window))
            return false;
        foreground = window;
        return true;
    }

    // Every SetForegroundWindow call, in order.
    std::vector<Platform::WindowHandle> FocusRequests() const
    {
        std::lock_guard lock(_mutex);
        return _focusRequests;
    }

    int GetWindowTextW(Platform::WindowHandle window, char16_t* buffer, int maxCount) override
    {
        if (maxCount <= 0)
            return 0;
        const auto it = titles.find(window);
        const std::u16string title = it == titles.end() ? std::u16string() : it->second;
        const int n = std::min<int>(static_cast<int>(title.size()), maxCount - 1);
        std::memcpy(buffer, title.data(), n * sizeof(char16_t));
        buffer[n] = 0;
        return n;
    }

    void PrepareText(const char16_t* units, std::size_t count) override
    {
        std::lock_guard lock(_mutex);
        _prepared.push_back(Hint{std::u16string(units, count), _calls.size()});
    }

    std::uint32_t GetLastError() override { return t_lastError; }
    void SetLastError(std::uint32_t error) override { t_lastError = error; }

    std::vector<Call> Calls() const
    {
        std::lock_guard lock(_mutex);
        return _calls;
    }

    // Every PrepareText call, in order.
    std::vector<Hint> Prepared() const
    {
        std::lock_guard lock(_mutex);
        return _prepared;
    }

    void Clear()
    {
        std::lock_guard lock(_mutex);
        _calls.clear();
        _prepared.clear();
        _focusRequests.clear();
        _own.clear();
        _gone.clear();
        afterSend = nullptr;
        heldBack = 0;
        holder = 0;
    }

private:
    mutable std::mutex _mutex;
    std::vector<Call> _calls;
    std::vector<Hint> _prepared;
    std::vector<Platform::WindowHandle> _focusRequests;
    std::set<Platform::WindowHandle> _own;
    std::set<Platform::WindowHandle> _gone;
    static constexpr std::uint32_t OtherProcess = 0x7FFF0001;
    static inline thread_local std::uint32_t t_lastError = 0;
};

}  // namespace Mirovant::Tests
