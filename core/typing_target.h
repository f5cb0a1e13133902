#pragma once

#include "core/focus_give_back.h"
#include "platform/keyboard.h"

#include <QString>

#include <functional>
#include <optional>

namespace Mirovant::Core {

class TypingInterrupt;

// Where typed codes go: only into another program's window. A key typed while one of our own
// windows has the focus would fill in and answer our dialogs, or vanish into the main window, and
// one typed while no application's window has it (a window manager's own window) is lost; so the
// typing waits, before every key, for another program's window. After a question of ours the
// focus is given back to the window that had it, for as long as the window manager or the
// toolkit may still hand it to one of ours.
//
// One per typing thread: it remembers the window the keys go to, so that a key costs a single
// look at the focus while nothing changes.
class TypingTarget
{
public:
    // The application window that has the focus, 0 when none has.
    static Platform::WindowHandle Foreground();
    // Whether the window belongs to this process.
    static bool IsOwn(Platform::WindowHandle window);

    // `waiting` hears when the typing starts and stops waiting for the focus.
    explicit TypingTarget(TypingInterrupt& interrupt, std::function<void(bool waiting)> waiting = {});

    // Returns once another program's window has the focus and gets the keys as given (no other
    // client holds the keyboard grabbed, no modifier key is held down), at once when the window of
    // the last key may still have it (that key's own look tells). Logs once per wait and reason.
    // False when typing was stopped meanwhile.
    bool WaitForAnotherProgram();
    // The window the next key is for; 0 before the first wait.
    Platform::WindowHandle Window() const { return _window; }
    // The focus has left Window(), or a new code begins: the next wait looks again.
    void Lost() { _window = 0; }

    // A question of ours has closed; `previous` had the focus when it was asked. The focus goes
    // back to it (see FocusGiveBack). Nothing when `previous` is null or ours.
    // `pressesBefore`: the user's presses counted when the question was answered.
    void GiveBack(Platform::WindowHandle previous, unsigned pressesBefore);
    // Whether that give-back is still in force; while it is, KeepGivingBack() asks again.
    bool GivingBack() const;
    void KeepGivingBack();

private:
    // One look of the give-back in force, `now` having the focus.
    void GiveBackFrom(Platform::WindowHandle now);
    // Why keys would not reach the focused window as given, as a log line; empty when they would.
    static QString HeldBackReason();
    // IsOwn, remembered for the window looked at last.
    bool IsOwnRemembered(Platform::WindowHandle window);

    TypingInterrupt& _interrupt;
    std::function<void(bool)> _waiting;
    Platform::WindowHandle _window = 0;
    Platform::WindowHandle _lastLooked = 0;
    bool _lastLookedOwn = false;
    std::optional<FocusGiveBack> _giveBack;
};

}  // namespace Mirovant::Core
