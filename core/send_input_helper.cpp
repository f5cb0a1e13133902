#include "core/send_input_helper.h"

#include "core/exception_text.h"
#include "core/intervals.h"
#include "core/log_writer.h"
#include "core/typing_interrupt.h"
#include "core/typing_target.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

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
    return SendInputHelper::KeyboardInUse();
}

// `window`: only while it has the focus (0: wherever the keys go).
std::uint32_t Send(const Platform::INPUT (&records)[2], Platform::WindowHandle window = 0)
{
    Platform::Keyboard& keyboard = Keyboard();
    keyboard.SetLastError(0);
    const int size = static_cast<int>(sizeof(Platform::INPUT));
    const std::uint32_t inserted = window != 0 ? keyboard.SendInputTo(window, 2, records, size)
                                               : keyboard.SendInput(2, records, size);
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

void FillUnicodeKey(Platform::INPUT (&records)[2], char16_t unit)
{
    FillKey(records[0], 0, unit, Platform::KeyEventUnicode);
    FillKey(records[1], 0, unit, Platform::KeyEventUnicode | Platform::KeyEventKeyUp);
}

// The records only while `window` has the focus and gets the keys as given; `refused` says that
// they were held back for that (the focus moved, a grab, a modifier held down).
std::uint32_t SendTo(const Platform::INPUT (&records)[2], Platform::WindowHandle window, bool& refused)
{
    const std::uint32_t inserted = Send(records, window);
    refused = inserted == 0 && Platform::IsSendRefusal(t_lastSendError);
    return inserted;
}

// One try of a key pair: with a target, once another program's window has the focus and gets
// the keys as given, and only while it still does (else `refused`, and the next try looks
// again). False when typing was stopped, before or instead of the key.
bool TryKey(const Platform::INPUT (&records)[2], TypingInterrupt& gate, TypingTarget* target, std::uint32_t& inserted,
            bool& refused)
{
    refused = false;
    if (target && !target->WaitForAnotherProgram())
        return false;
    const bool going = gate.Key([&] {
        inserted = target ? SendTo(records, target->Window(), refused) : Send(records);
        return !refused;
    });
    if (refused)
        target->Lost();
    return going;
}

void FillVirtualKey(Platform::INPUT (&records)[2], std::uint16_t vk)
{
    const auto scan = static_cast<std::uint16_t>(Keyboard().MapVirtualKeyA(vk, Platform::MapVkToScanCode));
    FillKey(records[0], vk, scan, 0);
    FillKey(records[1], vk, scan, Platform::KeyEventKeyUp);
}

}  // namespace

void SendInputHelper::SetKeyboard(Platform::Keyboard* keyboard)
{
    g_keyboard = keyboard;
}

Platform::Keyboard& SendInputHelper::KeyboardInUse()
{
    Platform::Keyboard* keyboard = g_keyboard.load();
    return keyboard ? *keyboard : Platform::SystemKeyboard();
}

std::uint32_t SendInputHelper::SendKey(char16_t unit)
{
    Platform::INPUT records[2];
    FillUnicodeKey(records, unit);
    return Send(records);
}

std::uint32_t SendInputHelper::SendKeyTo(Platform::WindowHandle window, char16_t unit, bool& refused)
{
    Platform::INPUT records[2];
    FillUnicodeKey(records, unit);
    return SendTo(records, window, refused);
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

bool SendInputHelper::TypeCommand(const QString& text, TypingInterrupt* interrupt, TypingTarget* target)
{
    TypingInterrupt never;  // for a caller that does not stop commands
    TypingInterrupt& gate = interrupt ? *interrupt : never;
    // Shift is never pressed: the layout and Caps Lock decide what the window receives.
    const auto press = [&](char16_t unit) {
        Platform::INPUT records[2];
        if (const std::uint16_t vk = CharToVk(unit); vk != 0)
            FillVirtualKey(records, vk);
        else
            FillUnicodeKey(records, unit);
        // A key refused (the focus moved, the keys held back) goes out again once another program's
        // window gets them.
        std::uint32_t inserted = 0;
        for (bool refused = true; refused;)
            if (!TryKey(records, gate, target, inserted, refused))
                return false;
        return true;
    };
    for (const QChar ch : text) {
        if (!press(ch.unicode()))
            return false;
        gate.Pause(Intervals::NextOrderKeyPauseMs.load());
    }
    return press(u'\r');  // Enter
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

void SendInputHelper::RunAutoNextAsync(TypingInterrupt& interrupt, TypingTarget& target)
{
    try {
        // Its letters and Enter go where a code would: never into a dialog of ours.
        if (!target.WaitForAnotherProgram())
            return;
        const Platform::WindowHandle foreground = target.Window();
        LogWriter::Log(QStringLiteral("autonext: sending goNext keys, fg hwnd=") + QString::number(foreground)
                       + QStringLiteral(" title=\"") + WindowTitle(foreground) + QLatin1Char('"'));
        if (TypeCommand(CommandText, &interrupt, &target))
            LogWriter::Log(QStringLiteral("autonext: goNext keys sent"));
    } catch (const std::exception& e) {
        LogWriter::Log(QStringLiteral("autonext error: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        LogWriter::Log(QStringLiteral("autonext error: unknown error"));
    }
}

void SendInputHelper::AbandonKeyboardWaits()
{
    Keyboard().AbandonWaits();
}

bool SendInputHelper::IsTyped(char16_t unit)
{
    if (unit == u'\t' || unit == 0x1D || unit == 0x1E)
        return true;
    return !(unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F));
}

int SendInputHelper::TypeText(const QString& text, int pauseMs, TypingInterrupt* interrupt, TypingTarget* target,
                              const NextOrderSchedule& scheduleRun)
{
    LogWriter::Log(QStringLiteral("TypeText: input size=%1, text len=%2").arg(sizeof(Platform::INPUT)).arg(text.size()));
    try {
        // With a target, the window it has just found is where the keys go: no second look.
        const Platform::WindowHandle foreground = target && target->Window() != 0 ? target->Window()
                                                                                   : Keyboard().GetForegroundWindow();
        LogWriter::Log(QStringLiteral("TypeText: foreground hwnd=") + QString::number(foreground) + QStringLiteral(" title=\"")
                       + WindowTitle(foreground) + QStringLiteral("\" (target=0 \"(none)\")"));

        std::u16string keys;
        keys.reserve(static_cast<std::size_t>(text.size()) + 1);
        for (const QChar unit : text)
            if (IsTyped(unit.unicode()))
                keys.push_back(unit.unicode());
        const qsizetype leftOut = text.size() - static_cast<qsizetype>(keys.size());
        keys.push_back(u'\r');
        Keyboard().PrepareText(keys.data(), keys.size());
        TypingInterrupt never;  // for a caller that does not stop codes
        TypingInterrupt& keysGate = interrupt ? *interrupt : never;
        keysGate.Begin(static_cast<int>(keys.size()));

        int total = 0;
        std::uint32_t previous = 0;  // what the key before this one added
        for (std::size_t i = 0; i < keys.size();) {
            Platform::INPUT records[2];
            FillUnicodeKey(records, keys[i]);
            std::uint32_t inserted = 0;
            bool refused = false;
            if (!TryKey(records, keysGate, target, inserted, refused))
                return total;  // stopped at exit: nothing more of this code, no next-order run
            if (refused) {
                // The keyboard holds a high surrogate until its low unit, and lets it go with a
                // refused low unit: the pair goes out again whole.
                if (i > 0 && QChar::isLowSurrogate(keys[i]) && QChar::isHighSurrogate(keys[i - 1])) {
                    --i;
                    total -= static_cast<int>(previous);
                    keysGate.Unsend();
                }
                continue;
            }
            total += static_cast<int>(inserted);
            previous = inserted;
            if (++i < keys.size())  // no pause after the carriage return
                keysGate.Pause(pauseMs);
        }
        const std::uint32_t lastError = t_lastSendError;
        QString result = QStringLiteral("TypeText: SendInput returned %1/%2 lastErr=%3").arg(total).arg(keys.size()).arg(lastError);
        if (leftOut > 0)
            result += QStringLiteral(", left out %1 control characters").arg(leftOut);
        LogWriter::Log(result);

        // A code whose last key went out as the exit came schedules no run. The delay is read
        // now: switching the mode off right after a code leaves its run as it was scheduled.
        if (const int delay = AutoNextDelayMs.load(); delay > 0 && scheduleRun && !keysGate.Stopped()) {
            const int count = ++AutoNextCount;
            LogWriter::Log(QStringLiteral("autonext: schedule in %1ms (count=%2)").arg(delay).arg(count));
            scheduleRun(std::chrono::milliseconds(delay));
        }
        return total;
    } catch (const std::exception& e) {
        LogWriter::Log(QStringLiteral("TypeText EXCEPTION: ") + ExceptionText(e));
    } catch (...) {
        LogWriter::Log(QStringLiteral("TypeText EXCEPTION: unknown error"));
    }
    return 0;
}

}  // namespace Mirovant::Core
