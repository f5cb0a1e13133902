#include "core/focus_give_back.h"

#include "core/intervals.h"
#include "core/send_input_helper.h"
#include "core/typing_target.h"

namespace Mirovant::Core {

namespace {

std::atomic<unsigned> g_userPresses{0};

}  // namespace

void FocusGiveBack::UserPressed()
{
    ++g_userPresses;
}

unsigned FocusGiveBack::UserPresses()
{
    return g_userPresses.load();
}

FocusGiveBack::FocusGiveBack(Platform::WindowHandle window, unsigned pressesBefore)
    : _window(window)
    , _until(Clock::now() + std::chrono::milliseconds(Intervals::FocusGiveBackMs.load()))
    , _pressesAtStart(pressesBefore)
{
}

bool FocusGiveBack::InForce() const
{
    return !_over && Clock::now() < _until && g_userPresses.load() == _pressesAtStart;
}

bool FocusGiveBack::Look(Platform::WindowHandle now)
{
    if (!InForce()) {
        _over = true;
        return false;
    }
    if (now == _window) {
        _ownSeen = false;
        return true;
    }
    if (now != 0 && !TypingTarget::IsOwn(now)) {
        _over = true;  // the user has gone on to another program
        return false;
    }
    if (now != 0) {
        // A click that focused our window reaches the window manager before it reaches us: the
        // press is waited for a moment before the focus is taken from a window the user chose.
        const Clock::time_point at = Clock::now();
        if (!_ownSeen) {
            _ownSeen = true;
            _ownSince = at;
        }
        if (at - _ownSince < std::chrono::milliseconds(Intervals::FocusUserPressGraceMs.load()))
            return true;
    }
    // Whatever takes our window the focus next, a click included, is given its moment again.
    _ownSeen = false;
    if (!SendInputHelper::KeyboardInUse().SetForegroundWindow(_window)) {
        _over = true;  // gone: typing waits as at any time
        return false;
    }
    return true;
}

}  // namespace Mirovant::Core
