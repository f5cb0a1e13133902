#pragma once

#include "platform/keyboard.h"

namespace Mirovant::Core {

class TypingInterrupt;

// Where typed codes go: only into another program's window. A code typed while one of our own
// windows has the focus would fill in and answer our dialogs, or vanish into the main window, so
// typing waits for the focus to move on; after a question of ours the focus is given back to the
// window that had it.
class TypingTarget
{
public:
    // The foreground window, 0 when none.
    static Platform::WindowHandle Foreground();
    // Whether the window belongs to this process.
    static bool IsOwn(Platform::WindowHandle window);

    // Returns once the foreground window is not one of ours (at once when it is not), logging
    // once when it has to wait. False when typing was stopped meanwhile.
    static bool WaitForAnotherProgram(TypingInterrupt& interrupt);

    // After our own window had the focus for a while: gives it back to `previous` (another
    // program's window, as it was when that began), again whenever our window takes it within a
    // short time. Nothing when `previous` is null, ours or gone.
    static void GiveBack(Platform::WindowHandle previous, TypingInterrupt& interrupt);
};

}  // namespace Mirovant::Core
