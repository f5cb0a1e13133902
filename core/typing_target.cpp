#include "core/typing_target.h"

#include "core/intervals.h"
#include "core/log_writer.h"
#include "core/send_input_helper.h"
#include "core/typing_interrupt.h"
#include "platform/process.h"

#include <QString>
#include <QStringList>

#include <utility>

namespace Mirovant::Core {

namespace {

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

TypingTarget::TypingTarget(TypingInterrupt& interrupt, std::function<void(bool waiting)> waiting)
    : _interrupt(interrupt)
    , _waiting(std::move(waiting))
{
}

bool TypingTarget::WaitForAnotherProgram()
{
    if (_window != 0)
        return !_interrupt.Stopped();
    bool waiting = false;
    QStringList logged;  // once per wait and reason
    while (!_interrupt.Stopped()) {
        const Platform::WindowHandle now = Foreground();
        GiveBackFrom(now);
        const bool own = IsOwnRemembered(now);
        QString reason;
        if (now != 0 && !own) {
            reason = HeldBackReason();
            if (reason.isEmpty()) {
                _window = now;
                break;
            }
        } else if (!GivingBack()) {  // a give-back in progress is a wait of its own, not worth a line
            reason = own ? QStringLiteral("typing waits: this program's window has the focus")
                         : QStringLiteral("typing waits: no window has the focus");
        }
        if (!waiting && _waiting)
            _waiting(true);
        waiting = true;
        if (!reason.isEmpty() && !logged.contains(reason)) {
            LogWriter::Log(reason);
            logged << reason;
        }
        _interrupt.Pause(Intervals::FocusPollMs.load());
    }
    if (waiting && _waiting)
        _waiting(false);
    return !_interrupt.Stopped();
}

QString TypingTarget::HeldBackReason()
{
    Platform::WindowHandle holder = 0;
    switch (Keyboard().KeysHeldBack(&holder)) {
    case 0:
        return {};
    case Platform::ErrorKeyboardHeld:
        // Our own open menu holds it (Qt grabs the keyboard for a popup); else another client does.
        return IsOwn(holder) ? QStringLiteral("typing waits: this program's menu holds the keyboard")
                             : QStringLiteral("typing waits: another program holds the keyboard");
    case Platform::ErrorModifierHeld:
        return QStringLiteral("typing waits: a modifier key is held down");
    default:
        return QStringLiteral("typing waits: the keys do not reach the window");
    }
}

bool TypingTarget::IsOwnRemembered(Platform::WindowHandle window)
{
    if (window != _lastLooked || window == 0) {
        _lastLooked = window;
        _lastLookedOwn = IsOwn(window);
    }
    return _lastLookedOwn;
}

void TypingTarget::GiveBack(Platform::WindowHandle previous, unsigned pressesBefore)
{
    _giveBack.reset();
    if (previous == 0 || IsOwn(previous))
        return;
    _giveBack.emplace(previous, pressesBefore);
    _window = 0;  // the next key looks again
    GiveBackFrom(Foreground());
}

bool TypingTarget::GivingBack() const
{
    return _giveBack && _giveBack->InForce();
}

void TypingTarget::KeepGivingBack()
{
    if (GivingBack())
        GiveBackFrom(Foreground());
    else
        _giveBack.reset();
}

void TypingTarget::GiveBackFrom(Platform::WindowHandle now)
{
    if (_giveBack && !_giveBack->Look(now))
        _giveBack.reset();
}

}  // namespace Mirovant::Core
