#include "platform/linux/x11_keymap.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>

namespace Mirovant::Platform::X11 {

namespace {

// Our characters sit on one group of the canonical two-level ALPHABETIC type with the keysym on
// both levels: the type consumes Shift and Lock, so neither changes what the key types.
int g_alphabetic[XkbNumKbdGroups] = {XkbAlphabeticIndex, XkbAlphabeticIndex, XkbAlphabeticIndex, XkbAlphabeticIndex};

bool IsKeypad(KeySym sym)
{
    // Keypad keys can send other things than their character (a terminal's application keypad).
    return sym >= XK_KP_Space && sym <= XK_KP_Equal;
}

bool CarriesOnly(XkbDescPtr xkb, KeyCode code, KeySym sym)
{
    return XkbKeyNumGroups(xkb, code) == 1 && XkbKeyKeyTypeIndex(xkb, code, 0) == XkbAlphabeticIndex
        && XkbKeyGroupsWidth(xkb, code) == 2 && XkbKeySymEntry(xkb, code, 0, 0) == sym
        && XkbKeySymEntry(xkb, code, 1, 0) == sym;
}

// The keycodes one change covers. Kept apart from XkbMapChangesRec because Xlib's
// XkbChangeTypesOfKey widens that record's range by one too many for a key below its start,
// which runs past the last keycode and makes the server refuse the whole change.
struct KeyRange
{
    int first = 256, last = -1;
    void Add(KeyCode code)
    {
        first = std::min<int>(first, code);
        last = std::max<int>(last, code);
    }
    void WriteTo(XkbMapChangesRec& changes) const
    {
        changes.changed |= XkbKeySymsMask | XkbExplicitComponentsMask;
        changes.first_key_sym = changes.first_key_explicit = static_cast<KeyCode>(first);
        changes.num_key_syms = changes.num_key_explicit = static_cast<unsigned char>(last - first + 1);
    }
};

std::atomic<unsigned long> g_lastFailedRequest{0};

// Sends the change and waits for the server's answer: a key is typed only on a keycode the
// server has really given its character.
bool ChangeAccepted(Display* display, XkbDescPtr xkb, XkbMapChangesRec& changes)
{
    const unsigned long serial = NextRequest(display);
    if (!XkbChangeMap(display, xkb, &changes))
        return false;
    XSync(display, False);
    return g_lastFailedRequest.load() < serial;
}

}  // namespace

KeySym KeysymFor(char32_t cp)
{
    switch (cp) {
    case 0x0D: return XK_Return;
    case 0x09: return XK_Tab;
    case 0x08: return XK_BackSpace;
    case 0x1B: return XK_Escape;
    case 0x0A: return XK_Linefeed;
    default: break;
    }
    if ((cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xFF))
        return cp;  // Latin-1 keysyms equal their code points
    return 0x01000000 | cp;
}

Keymap::~Keymap()
{
    if (_xkb)
        XkbFreeKeyboard(_xkb, 0, True);
}

void Keymap::Reset()
{
    if (_xkb)
        XkbFreeKeyboard(_xkb, 0, True);
    _xkb = nullptr;
    _strokes.clear();
    _free.clear();
    _placed.clear();
    _shiftKey = 0;
    _lastPress.fill({});
    _explicitBefore.fill(0);
}

bool Keymap::Load(Display* display)
{
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    if (!xkb)
        return false;
    if (_xkb)
        XkbFreeKeyboard(_xkb, 0, True);
    _xkb = xkb;
    // A new layout loaded meanwhile has taken our keycodes back.
    for (auto it = _placed.begin(); it != _placed.end();)
        it = IsOurs(it->first, it->second) ? std::next(it) : _placed.erase(it);
    Rebuild();
    return true;
}

void Keymap::SetState(int group, unsigned mods)
{
    if (group == _group && mods == _mods)
        return;
    _group = group;
    _mods = mods;
    Rebuild();
}

bool Keymap::IsOurs(KeyCode code, char32_t cp) const
{
    return _xkb && code >= _xkb->min_key_code && code <= _xkb->max_key_code && CarriesOnly(_xkb, code, KeysymFor(cp));
}

void Keymap::Rebuild()
{
    _strokes.clear();
    _free.clear();
    _shiftKey = 0;
    if (!_xkb || !_xkb->map)
        return;
    const unsigned char* modmap = _xkb->map->modmap;
    int groups = 0;
    for (int code = _xkb->min_key_code; code <= _xkb->max_key_code; ++code) {
        if (!_shiftKey && modmap && (modmap[code] & ShiftMask))
            _shiftKey = static_cast<KeyCode>(code);
        groups = std::max(groups, static_cast<int>(XkbKeyNumGroups(_xkb, code)));
        // The lowest keycode stays alone: some clients take it for no key at all.
        if (XkbKeyNumGroups(_xkb, code) == 0 && code != _xkb->min_key_code && !(modmap && modmap[code]))
            _free.insert(_free.begin(), static_cast<KeyCode>(code));
    }
    // The current group first, then the layout's other groups (us,ru: Latin letters while the
    // Russian group is on). The key event carries the group it was typed in.
    AddStrokes(_group, false);
    for (int group = 0; group < groups; ++group)
        if (group != _group)
            AddStrokes(group, true);
}

void Keymap::AddStrokes(int group, bool otherGroup)
{
    const unsigned char* modmap = _xkb->map->modmap;
    // Base level first, so a character on both levels of different keys goes without Shift.
    for (int level = 0; level < 2; ++level) {
        if (level == 1 && !_shiftKey)
            break;
        const unsigned mods = _mods | (level == 1 ? ShiftMask : 0u);
        for (int code = _xkb->min_key_code; code <= _xkb->max_key_code; ++code) {
            if (XkbKeyNumGroups(_xkb, code) == 0 || (modmap && modmap[code]))
                continue;  // no symbols; or a modifier key, which would change the state, not type
            unsigned consumed = 0;
            KeySym sym = NoSymbol;
            if (!XkbTranslateKeyCode(_xkb, static_cast<KeyCode>(code), XkbBuildCoreState(mods, group), &consumed, &sym)
                || sym == NoSymbol || IsKeypad(sym))
                continue;
            if (level == 1 && !(consumed & ShiftMask))
                continue;  // Shift does not choose the level here
            // Clients upper-case what Caps Lock reaches when the key's type does not take Lock.
            if ((mods & LockMask) && !(consumed & LockMask)) {
                KeySym lower = NoSymbol, upper = NoSymbol;
                XConvertCase(sym, &lower, &upper);
                sym = upper;
            }
            const char32_t cp = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(sym));
            if (cp != 0)
                _strokes.emplace(cp, KeyStroke{static_cast<KeyCode>(code), level == 1, otherGroup ? group : -1});
        }
    }
}

std::optional<KeyStroke> Keymap::Find(char32_t cp) const
{
    const auto it = _strokes.find(cp);
    if (it == _strokes.end())
        return std::nullopt;
    return it->second;
}

std::vector<KeyCode> Keymap::Candidates(const std::vector<char32_t>& keep) const
{
    std::vector<KeyCode> candidates;
    for (KeyCode code : _free)
        if (!_placed.count(code))
            candidates.push_back(code);
    for (const auto& [code, cp] : _placed)
        if (std::find(keep.begin(), keep.end(), cp) == keep.end())
            candidates.push_back(code);
    // The longest unpressed first.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [this](KeyCode a, KeyCode b) { return _lastPress[a] < _lastPress[b]; });
    return candidates;
}

std::size_t Keymap::Place(Display* display, const std::vector<char32_t>& chars, const std::vector<char32_t>& keep,
                          Clock::time_point now, Clock::duration reuseAfter)
{
    const std::vector<KeyCode> candidates = Candidates(keep);
    std::vector<std::pair<KeyCode, char32_t>> plan;
    std::size_t next = 0;
    for (char32_t cp : chars) {
        if (Find(cp) || std::any_of(plan.begin(), plan.end(), [cp](const auto& p) { return p.second == cp; }))
            continue;
        // Sorted by last press: once one is too recent, so are the rest.
        if (next >= candidates.size() || now - _lastPress[candidates[next]] < reuseAfter)
            break;
        plan.emplace_back(candidates[next++], cp);
    }
    if (plan.empty())
        return 0;

    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbExplicitComponentsMask, XkbUseCoreKbd);
    if (!xkb)
        return 0;
    XkbMapChangesRec changes{};
    KeyRange range;
    bool ok = xkb->server && xkb->server->c_explicit;
    for (const auto& [code, cp] : plan) {
        ok = ok && XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, g_alphabetic, &changes) == Success;
        const int width = ok ? XkbKeyGroupsWidth(xkb, code) : 0;
        KeySym* slots = ok ? XkbResizeKeySyms(xkb, code, width) : nullptr;
        if (!slots) {
            ok = false;
            break;
        }
        std::fill_n(slots, width, KeysymFor(cp));
        // The server gives a key whose symbols change the actions of its compatibility map,
        // which clients hear of as further changes; ours is a plain key and needs none.
        if (!_placed.count(code))
            _explicitBefore[code] = xkb->server->c_explicit[code];
        xkb->server->c_explicit[code] = XkbExplicitInterpretMask | XkbExplicitKeyType1Mask;
        range.Add(code);
    }
    range.WriteTo(changes);
    ok = ok && ChangeAccepted(display, xkb, changes);
    XkbFreeKeyboard(xkb, 0, True);
    if (!ok) {
        Load(display);  // what the server holds is not what we asked for
        return 0;
    }

    // Known at once; the server's notification of the change reloads the whole keymap later.
    for (const auto& [code, cp] : plan) {
        if (const auto old = _placed.find(code); old != _placed.end()) {
            const auto stroke = _strokes.find(old->second);
            if (stroke != _strokes.end() && stroke->second.code == code)
                _strokes.erase(stroke);
        }
        _placed[code] = cp;
        _strokes[cp] = KeyStroke{code, false, -1};
    }
    return plan.size();
}

void NoteFailedRequest(unsigned long serial)
{
    g_lastFailedRequest = std::max(g_lastFailedRequest.load(), serial);
}

std::optional<Clock::time_point> Keymap::NextReusable(const std::vector<char32_t>& keep, Clock::duration reuseAfter) const
{
    const std::vector<KeyCode> candidates = Candidates(keep);
    if (candidates.empty())
        return std::nullopt;
    return _lastPress[candidates.front()] + reuseAfter;
}

void Keymap::Restore(Display* display)
{
    if (_placed.empty())
        return;
    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbExplicitComponentsMask, XkbUseCoreKbd);
    if (xkb && xkb->server && xkb->server->c_explicit) {
        XkbMapChangesRec changes{};
        KeyRange range;
        bool any = false;
        for (const auto& [code, cp] : _placed) {
            // A keycode that a new layout has taken over is left alone.
            if (!CarriesOnly(xkb, code, KeysymFor(cp)))
                continue;
            if (XkbChangeTypesOfKey(xkb, code, 0, XkbGroup1Mask, g_alphabetic, &changes) == Success) {
                xkb->server->c_explicit[code] = _explicitBefore[code];
                range.Add(code);
                any = true;
            }
        }
        if (any) {
            range.WriteTo(changes);
            XkbChangeMap(display, xkb, &changes);
        }
    }
    if (xkb)
        XkbFreeKeyboard(xkb, 0, True);
    for (const auto& [code, cp] : _placed) {
        const auto stroke = _strokes.find(cp);
        if (stroke != _strokes.end() && stroke->second.code == code)
            _strokes.erase(stroke);
    }
    _placed.clear();
}

}  // namespace Mirovant::Platform::X11
