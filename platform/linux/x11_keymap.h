#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

// Which key types which character, as the X server's keyboard stands right now; and the few
// free keycodes that carry, for a while, the characters the layout lacks.
//
// Every keymap change is broadcast to every X client, and each one rebuilds its keymap on it;
// a client that reads its events late also resolves them against the newest keymap. So a
// character the current group carries is typed on its own key (with Shift where it sits on the
// second level, as a keyboard-wedge scanner does): the key event carries its own modifier state,
// nothing is changed. The rest go onto free keycodes in one change per code, and a keycode is
// not given another character while its last press may still be unread.
namespace Mirovant::Platform::X11 {

using Clock = std::chrono::steady_clock;

// A key press that types one character: the keycode, with Shift held or not, in the current
// group or, for a character only another group of the layout carries, with that group locked
// for the press.
struct KeyStroke
{
    KeyCode code = 0;
    bool shift = false;
    int group = -1;  // -1: the current group
};

// The keysym a character is put on a free keycode with. Controls get the keysyms that
// applications treat as keys; other controls their Unicode keysym, so a terminal still receives
// the byte (U+001D arrives as GS).
KeySym KeysymFor(char32_t cp);

// Called by the display's error handler with the serial of a request the server refused.
void NoteFailedRequest(unsigned long serial);

class Keymap
{
public:
    Keymap() = default;
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;
    ~Keymap();

    // Forgets the server's keymap, what we placed and every press (the connection is gone).
    void Reset();

    // Reads the server's keymap again; what we placed and no longer find there is forgotten.
    bool Load(Display* display);
    bool Loaded() const { return _xkb != nullptr; }
    // The group and the locked and latched modifiers that the next keys are typed in.
    void SetState(int group, unsigned mods);

    // How the character is typed right now, if the keymap has it.
    std::optional<KeyStroke> Find(char32_t cp) const;
    KeyCode ShiftKey() const { return _shiftKey; }

    // Puts as many of the characters as it can onto keycodes that are free, or that carry a
    // character of ours outside `keep` and were last pressed at least `reuseAfter` ago, in one
    // keymap change. Returns how many it placed.
    std::size_t Place(Display* display, const std::vector<char32_t>& chars, const std::vector<char32_t>& keep,
                      Clock::time_point now, Clock::duration reuseAfter);
    // When the earliest keycode that Place could take becomes free to take; nullopt when none ever will.
    std::optional<Clock::time_point> NextReusable(const std::vector<char32_t>& keep, Clock::duration reuseAfter) const;
    // Empties every keycode we placed a character on, in one change.
    void Restore(Display* display);
    bool HasPlaced() const { return !_placed.empty(); }

    void NotePress(KeyCode code, Clock::time_point at) { _lastPress[code] = at; }

private:
    void Rebuild();
    std::vector<KeyCode> Candidates(const std::vector<char32_t>& keep) const;
    bool IsOurs(KeyCode code, char32_t cp) const;
    void AddStrokes(int group, bool otherGroup);

    XkbDescPtr _xkb = nullptr;
    int _group = 0;
    unsigned _mods = 0;
    KeyCode _shiftKey = 0;
    std::unordered_map<char32_t, KeyStroke> _strokes;
    std::vector<KeyCode> _free;                 // keycodes without symbols, highest first
    std::map<KeyCode, char32_t> _placed;        // what we put where
    std::array<Clock::time_point, 256> _lastPress{};
    std::array<unsigned char, 256> _explicitBefore{};  // of a keycode before we took it
};

}  // namespace Mirovant::Platform::X11
