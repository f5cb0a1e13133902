#include "core/send_input_helper.h"

#include "core/intervals.h"
#include "core/log_writer.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace Mirovant::Core {

std::atomic<int> SendInputHelper::AutoNextDelayMs{0};
std::atomic<int> SendInputHelper::AutoNextCount{0};

namespace {

constexpr int TitleBufferSize = 256;
const QString CommandText = QStringLiteral("goNext");

std::atomic<Platform::Keyboard*> g_keyboard{nullptr};

// The last-error value read right after this thread's latest SendInput call.
thread_local std::uint32_t t_lastSendError = 0;

Platform::Keyboard& Keyboard()
{
    Platform::Keyboard* keyboard = g_keyboard.load();
    return keyboard ? *keyboard : Platform::SystemKeyboard();
}

std::uint32_t Send(const Platform::INPUT (&records)[2])
{
    Platform::Keyboard& keyboard = Keyboard();
    keyboard.SetLastError(0);
    const std::uint32_t inserted = keyboard.SendInput(2, records, static_cast<int>(sizeof(Platform::INPUT)));
    t_lastSendError = keyboard.GetLastError();
    return inserted;
}

void FillKey(Platform::INPUT& record, std::uint16_t vk, std::uint16_t scan, std::uint32_t flags)
{
    record = {};
    record.type = Platform::InputKeyboard;
    record.u.ki.wVk = vk;
    record.u.ki.wScan = scan;
    record.u.ki.dwFlags = flags;
    record.u.ki.time = 0;
    record.u.ki.dwExtraInfo = 0;
}

void PauseMs(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The type and the message, as the log wants a failure described.
QString Describe(const std::exception& e)
{
    QString type = QString::fromLatin1(typeid(e).name());
#if __has_include(<cxxabi.h>)
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
    if (status == 0 && name)
        type = QString::fromLatin1(name.get());
#endif
    return type + QStringLiteral(": ") + QString::fromUtf8(e.what());
}

// Next-order runs wait on detached threads, which never hold up the exit. Once the process
// exits they must keep off the log and the keyboard, whose statics exit tears down.
struct RunGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool exiting = false;
    int active = 0;  // runs past their wait, pressing keys
};

RunGate& Gate()
{
    static RunGate* gate = [] {
        auto* g = new RunGate;  // never destroyed: waiting threads still hold it at exit
        std::atexit([] {
            RunGate& gate = Gate();
            std::unique_lock lock(gate.mutex);
            gate.exiting = true;
            gate.changed.notify_all();
            gate.changed.wait_for(lock, std::chrono::seconds(1), [&] { return gate.active == 0; });
        });
        return g;
    }();
    return *gate;
}

void RunAutoNext(int delayMs)
{
    RunGate& gate = Gate();
    {
        std::unique_lock lock(gate.mutex);
        if (gate.changed.wait_for(lock, std::chrono::milliseconds(std::max(delayMs, 0)), [&] { return gate.exiting; }))
            return;
        ++gate.active;
    }
    try {
        const Platform::WindowHandle foreground = Keyboard().GetForegroundWindow();
        LogWriter::Log(QStringLiteral("autonext: sending goNext keys, fg hwnd=") + QString::number(foreground)
                       + QStringLiteral(" title=\"") + SendInputHelper::WindowTitle(foreground) + QLatin1Char('"'));
        SendInputHelper::TypeCommand(CommandText);
        LogWriter::Log(QStringLiteral("autonext: goNext keys sent"));
    } catch (const std::exception& e) {
        LogWriter::Log(QStringLiteral("autonext error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        LogWriter::Log(QStringLiteral("autonext error: unknown error"));
    }
    std::lock_guard lock(gate.mutex);
    --gate.active;
    gate.changed.notify_all();
}

}  // namespace

void SendInputHelper::SetKeyboard(Platform::Keyboard* keyboard)
{
    g_keyboard = keyboard;
}

std::uint32_t SendInputHelper::SendKey(char16_t unit)
{
    Platform::INPUT records[2];
    FillKey(records[0], 0, unit, Platform::KeyEventUnicode);
    FillKey(records[1], 0, unit, Platform::KeyEventUnicode | Platform::KeyEventKeyUp);
    return Send(records);
}

void SendInputHelper::PressVk(std::uint16_t vk)
{
    const auto scan = static_cast<std::uint16_t>(Keyboard().MapVirtualKeyA(vk, Platform::MapVkToScanCode));
    Platform::INPUT records[2];
    FillKey(records[0], vk, scan, 0);
    FillKey(records[1], vk, scan, Platform::KeyEventKeyUp);
    Send(records);
}

std::uint16_t SendInputHelper::CharToVk(char16_t c)
{
    if (c >= u'a' && c <= u'z')
        return static_cast<std::uint16_t>(c - 32);
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return c;
    if (c == u'\n' || c == u'\r')
        return 13;
    if (c == u' ')
        return 32;
    return 0;
}

void SendInputHelper::TypeCommand(const QString& text)
{
    // Shift is never pressed: the layout and Caps Lock decide what the window receives.
    for (const QChar ch : text) {
        const std::uint16_t vk = CharToVk(ch.unicode());
        if (vk != 0)
            PressVk(vk);
        else
            SendKey(ch.unicode());
        PauseMs(Intervals::NextOrderKeyPauseMs.load());
    }
    PressVk(13);
}

QString SendInputHelper::WindowTitle(Platform::WindowHandle window)
{
    if (window == 0)
        return QStringLiteral("(none)");
    char16_t buffer[TitleBufferSize] = {};
    Keyboard().GetWindowTextW(window, buffer, TitleBufferSize);
    buffer[TitleBufferSize - 1] = 0;
    return QString::fromUtf16(buffer);  // up to the terminating zero
}

void SendInputHelper::RunAutoNextAsync()
{
    Gate();  // its exit hook goes in before the thread can touch anything
    // Read here, not on the new thread: switching the mode off right after a code must not
    // turn its waiting run into an immediate one.
    const int delayMs = AutoNextDelayMs.load();
    std::thread([delayMs] { RunAutoNext(delayMs); }).detach();
}

int SendInputHelper::TypeText(const QString& text, int pauseMs)
{
    LogWriter::Log(QStringLiteral("TypeText: input size=%1, text len=%2").arg(sizeof(Platform::INPUT)).arg(text.size()));
    try {
        const Platform::WindowHandle foreground = Keyboard().GetForegroundWindow();
        LogWriter::Log(QStringLiteral("TypeText: foreground hwnd=") + QString::number(foreground) + QStringLiteral(" title=\"")
                       + WindowTitle(foreground) + QStringLiteral("\" (target=0 \"(none)\")"));

        Keyboard().PrepareText(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
        int total = 0;
        for (const QChar unit : text) {
            total += static_cast<int>(SendKey(unit.unicode()));
            PauseMs(pauseMs);
        }
        total += static_cast<int>(SendKey(u'\r'));
        const std::uint32_t lastError = t_lastSendError;
        LogWriter::Log(QStringLiteral("TypeText: SendInput returned %1/%2 lastErr=%3").arg(total).arg(text.size() + 1).arg(lastError));

        if (const int delay = AutoNextDelayMs.load(); delay > 0) {
            const int count = ++AutoNextCount;
            LogWriter::Log(QStringLiteral("autonext: schedule in %1ms (count=%2)").arg(delay).arg(count));
            RunAutoNextAsync();
        }
        return total;
    } catch (const std::exception& e) {
        LogWriter::Log(QStringLiteral("TypeText EXCEPTION: ") + Describe(e));
    } catch (...) {
        LogWriter::Log(QStringLiteral("TypeText EXCEPTION: unknown error"));
    }
    return 0;
}

}  // namespace Mirovant::Core
