#include "core/typing_target.h"

#include "core/intervals.h"
#include "core/log_writer.h"
#include "core/send_input_helper.h"
#include "core/typing_interrupt.h"
#include "platform/process.h"

#include <QString>

#include <chrono>

namespace Mirovant::Core {

namespace {

using Clock = std::chrono::steady_clock;

Platform::Keyboard& Keyboard()
{
    return SendInputHelper::KeyboardInUse();
}

}  // namespace

Platform::WindowHandle TypingTarget::Foreground()
{
    return Keyboard().GetForegroundWindow();
}

bool TypingTarget::IsOwn(Platform::WindowHandle window)
{
    if (window == 0)
        return false;
    std::uint32_t process = 0;
    return Keyboard().GetWindowThreadProcessId(window, &process) != 0 && process == Platform::GetCurrentProcessId();
}

bool TypingTarget::WaitForAnotherProgram(TypingInterrupt& interrupt)
{
    bool logged = false;
    while (!interrupt.Stopped() && IsOwn(Foreground())) {
        if (!logged) {
            LogWriter::Log(QStringLiteral("typing waits: this program's window has the focus"));
            logged = true;
        }
        interrupt.Pause(Intervals::FocusPollMs.load());
    }
    return !interrupt.Stopped();
}

void TypingTarget::GiveBack(Platform::WindowHandle previous, TypingInterrupt& interrupt)
{
    if (previous == 0 || IsOwn(previous))
        return;
    // Closing a dialog activates its owner, possibly only after we have asked for the focus: so
    // it is asked for again whenever ours (or nobody) has it, until the window has kept it for
    // two looks in a row.
    const int pollMs = Intervals::FocusPollMs.load();
    const auto until = Clock::now() + std::chrono::milliseconds(Intervals::FocusGiveBackMs.load());
    int kept = 0;
    while (!interrupt.Stopped() && kept < 2 && Clock::now() < until) {
        const Platform::WindowHandle now = Foreground();
        if (now == previous) {
            ++kept;
        } else if (now == 0 || IsOwn(now)) {
            kept = 0;
            if (!Keyboard().SetForegroundWindow(previous))
                return;  // gone: typing waits for the focus like any other time
        } else {
            return;  // the user has gone on to another program
        }
        interrupt.Pause(pollMs);
    }
}

}  // namespace Mirovant::Core
