#pragma once

#include "platform/keyboard.h"

#include <atomic>
#include <chrono>

namespace Mirovant::Core {

// Gives the keyboard focus back to another program's window after one of ours took it without
// the user asking: closing a question activates its owner, and a window manager may focus a window
// it shows, or one of its own, late on a busy machine. For a short while the focus is asked back
// whenever ours or no window takes it. The user decides, though: going on to another program, or
// a press of a mouse button or a key in one of our windows, ends the give-back.
class FocusGiveBack
{
public:
    // The user pressed a mouse button or a key in one of our windows. From any thread.
    static void UserPressed();
    // How many such presses there have been.
    static unsigned UserPresses();

    // Gives the focus back to `window`, another program's; a press after the first
    // `pressesBefore` ends it (the count when the need arose: a question answered on the UI
    // thread may be given back a little later on another).
    explicit FocusGiveBack(Platform::WindowHandle window, unsigned pressesBefore = UserPresses());

    // One look, `now` being the window that has the focus: asks for the window again when ours or
    // no window has it. False once the give-back is over: its time has run out, the user has gone
    // on to another program or pressed something in ours, or the window has gone.
    bool Look(Platform::WindowHandle now);
    // Its time has not run out and nothing has ended it yet.
    bool InForce() const;

private:
    using Clock = std::chrono::steady_clock;

    Platform::WindowHandle _window;
    Clock::time_point _until;
    unsigned _pressesAtStart;
    bool _over = false;
    // When one of our windows was first seen with the focus: it is asked back only once the
    // user's press that may have focused it has had time to be heard.
    Clock::time_point _ownSince{};
    bool _ownSeen = false;
};

}  // namespace Mirovant::Core
