#pragma once

#include "platform/keyboard.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

namespace Mirovant::Core {

class TypingInterrupt;
class TypingTarget;

// Types a received code into whichever window has the keyboard focus, as a keyboard-wedge
// scanner does: one Unicode key per UTF-16 unit, then a carriage return. Control characters in
// the code are left out (a carriage return inside a code would run a command in a terminal),
// except Tab and the GS1 separators GS and RS. With the next-order mode on, the keys of "goNext"
// and Enter follow each code after a set delay, in the typing order: before any later code.
class SendInputHelper
{
public:
    // The next-order delay in milliseconds, 0 while the mode is off. Written by the shell.
    static std::atomic<int> AutoNextDelayMs;
    // Next-order runs scheduled since the start; only logged.
    static std::atomic<int> AutoNextCount;

    // Puts a code's next-order run into the typing order the code was typed in, due after `delay`.
    using NextOrderSchedule = std::function<void(std::chrono::milliseconds delay)>;

    // Types the text without its left-out controls, pausing pauseMs after every unit, then the
    // carriage return. Returns the events the system accepted (2 per key), or 0 after a failure.
    // Blocks until the last key, or until `interrupt` is stopped, which ends it between two keys.
    // With a `target`, every key goes only into another program's window: when the focus moves
    // elsewhere in the middle of the code, the rest of it waits and follows from the next unit.
    // With the next-order mode on, the code's run is handed to `scheduleRun`; a caller without a
    // typing order (none given) gets no run.
    static int TypeText(const QString& text, int pauseMs, TypingInterrupt* interrupt = nullptr,
                        TypingTarget* target = nullptr, const NextOrderSchedule& scheduleRun = {});
    // Whether a unit of a code goes out as a key: everything but the C0 and C1 controls and DEL,
    // of which Tab, GS and RS are kept.
    static bool IsTyped(char16_t unit);

    // One UTF-16 unit as a Unicode key down and up; the events the system accepted.
    static std::uint32_t SendKey(char16_t unit);
    // The same, only while `window` has the focus and gets the keys as given; `refused` is set (and
    // nothing sent) when not.
    static std::uint32_t SendKeyTo(Platform::WindowHandle window, char16_t unit, bool& refused);
    // The virtual key of a letter, digit, line break or space; 0 for anything else.
    static std::uint16_t CharToVk(char16_t c);
    // Each unit as its virtual key (or a Unicode key when it has none), then Enter. With a
    // `target`, each key goes only into another program's window, waiting for one as a code does;
    // false when `interrupt` stopped it.
    static bool TypeCommand(const QString& text, TypingInterrupt* interrupt = nullptr, TypingTarget* target = nullptr);
    // The window's title, cut to 255 units; "(none)" for the null handle.
    static QString WindowTitle(Platform::WindowHandle window);
    // The next-order run that a code scheduled, once due, on the typing worker: the keys of
    // "goNext" and Enter into another program's window, as a code's keys go. A stop of
    // `interrupt` ends it before its next key.
    static void RunAutoNextAsync(TypingInterrupt& interrupt, TypingTarget& target);
    // A key that waits inside the keyboard backend gives up (typing is being stopped).
    static void AbandonKeyboardWaits();

    // Tests hand in a recording fake; null goes back to the system keyboard.
    static void SetKeyboard(Platform::Keyboard* keyboard);
    // The fake handed in, or the system keyboard.
    static Platform::Keyboard& KeyboardInUse();
};

}  // namespace Mirovant::Core
