// The X11 backend against a real X server (Xvfb) and a real client that we did not write
// (xterm): the bytes that reach the terminal's tty are what the program typed.
#include "core/intervals.h"
#include "core/send_input_helper.h"
#include "core/typing_interrupt.h"
#include "core/typing_target.h"
#include "tests/fakes/log_tail.h"

#include <QDir>
#include <QFile>
#include <QPoint>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <random>
#include <signal.h>
#include <cstdlib>
#include <memory>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "x_server_suite.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

using Mirovant::Core::SendInputHelper;
using Mirovant::Tests::LogTail;
using Mirovant::Tests::Terminal;
using Mirovant::Tests::XServer;
using namespace std::chrono_literals;
namespace Platform = Mirovant::Platform;

namespace {

// Makes a window busy the way a loaded machine does: its client stops reading its events for a
// while, again and again, and then reads them all against whatever keymap the server has by then.
class Lagger
{
public:
    Lagger(pid_t pid, std::chrono::milliseconds stopped, std::chrono::milliseconds every)
        : _thread([=, this] {
              std::unique_lock lock(_mutex);
              while (!_done) {
                  if (_changed.wait_for(lock, every - stopped, [this] { return _done; }))
                      break;
                  kill(pid, SIGSTOP);
                  ++_stops;
                  _changed.wait_for(lock, stopped, [this] { return _done; });
                  kill(pid, SIGCONT);
              }
          })
    {
    }
    ~Lagger() { Stop(); }
    int Stop()
    {
        {
            std::lock_guard lock(_mutex);
            _done = true;
        }
        _changed.notify_all();
        if (_thread.joinable())
            _thread.join();
        return _stops;
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _done = false;
    int _stops = 0;
    std::thread _thread;
};

// Counts the keymap-change notifications (XKB MapNotify, for the core keyboard and its devices)
// that another client of the server receives; a client such as Qt reloads its keymap on them.
class MapChangeCounter
{
public:
    explicit MapChangeCounter(Display* display) : _display(display)
    {
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        XkbQueryExtension(display, &opcode, &_xkbEvent, &error, &major, &minor);
        XkbSelectEvents(display, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        Take();
    }
    // The notifications received since the last call.
    int Take()
    {
        XSync(_display, False);
        std::this_thread::sleep_for(50ms);
        XSync(_display, False);
        int changes = 0;
        while (XPending(_display) > 0) {
            XEvent event;
            XNextEvent(_display, &event);
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (event.type == _xkbEvent && xkb.any.xkb_type == XkbMapNotify)
                ++changes;
        }
        return changes;
    }

    // How many notifications one keymap change brings a client of this server: one free keycode
    // given a symbol by this connection (and emptied again).
    int OfOneChange()
    {
        XkbDescPtr xkb = XkbGetMap(_display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        int code = xkb->max_key_code;
        while (code > xkb->min_key_code && XkbKeyNumGroups(xkb, code) > 0)
            --code;
        int types[XkbNumKbdGroups] = {XkbAlphabeticIndex, XkbAlphabeticIndex, XkbAlphabeticIndex, XkbAlphabeticIndex};
        XkbMapChangesRec changes{};
        XkbChangeTypesOfKey(xkb, code, 1, XkbGroup1Mask, types, &changes);
        std::fill_n(XkbResizeKeySyms(xkb, code, 2), 2, KeySym(0x1000416));
        changes.changed |= XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(code);
        changes.num_key_syms = 1;
        XkbChangeMap(_display, xkb, &changes);
        const int one = Take();
        XkbMapChangesRec back{};
        XkbChangeTypesOfKey(xkb, code, 0, XkbGroup1Mask, types, &back);
        back.changed |= XkbKeySymsMask;
        back.first_key_sym = static_cast<KeyCode>(code);
        back.num_key_syms = 1;
        XkbChangeMap(_display, xkb, &back);
        XkbFreeKeyboard(xkb, 0, True);
        Take();
        return one;
    }

private:
    Display* _display;
    int _xkbEvent = 0;
};

void SetLayout(XServer& server, const std::vector<std::string>& setxkbmap, int group, bool capsLock)
{
    std::vector<std::string> args{"setxkbmap"};
    args.insert(args.end(), setxkbmap.begin(), setxkbmap.end());
    ASSERT_TRUE(server.RunTool(args));
    Display* display = server.display();
    XkbLockGroup(display, XkbUseCoreKbd, group);
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, capsLock ? LockMask : 0);
    XSync(display, False);
}

// Codes drawn from an alphabet, the same for every run.
QStringList Codes(const QString& alphabet, int count, int length, unsigned seed)
{
    std::mt19937 random(seed);
    QStringList codes;
    for (int i = 0; i < count; ++i) {
        QString code;
        for (int j = 0; j < length; ++j)
            code += alphabet[static_cast<qsizetype>(random() % static_cast<unsigned>(alphabet.size()))];
        codes << code;
    }
    return codes;
}

QByteArray Typed(const QStringList& codes)
{
    QByteArray bytes;
    for (const QString& code : codes)
        bytes += (code + QLatin1Char('\r')).toUtf8();
    return bytes;
}

// Runs first, before any X server exists.
TEST(X11KeyboardWithoutDisplay, InsertsNothingAndSetsLastError)
{
    unsetenv("DISPLAY");
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    EXPECT_EQ(keyboard.GetForegroundWindow(), 0u);
    LogTail log;
    EXPECT_EQ(SendInputHelper::TypeText(QStringLiteral("ab"), 0), 0);
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("TypeText: SendInput")),
              QStringList{QStringLiteral("TypeText: SendInput returned 0/3 lastErr=5")});
}

class X11Keyboard : public Mirovant::Tests::XServerSuite
{
protected:
    void SetUp() override
    {
        XServerSuite::SetUp();
        SendInputHelper::AutoNextDelayMs = 0;
        Mirovant::Core::Intervals::KeycodeReuseAfterMs = 5000;
        Mirovant::Core::Intervals::KeymapRestoreIdleMs = 10000;
    }

    void TearDown() override
    {
        SendInputHelper::AutoNextDelayMs = 0;
        XServerSuite::TearDown();
    }
};

struct LayoutCase
{
    const char* name;
    std::vector<std::string> setxkbmap;
    int group;       // locked group, 0-based
    bool capsLock;
    const char* command;  // what the next-order keys type there
};

TEST_F(X11Keyboard, TextArrivesExactlyUnderAnyLayoutAndCommandFollowsTheKeyPositions)
{
    const QString text = QString::fromUtf8("AТё1");
    const QString code = QString::fromUtf8("0104650117240590215Xy%aB\x1D" "93dGVz");
    const LayoutCase cases[] = {
        {"us", {"-layout", "us"}, 0, false, "gonext"},
        {"fr-caps", {"-layout", "fr"}, 0, true, "GONEXT"},
        {"ru", {"-layout", "ru"}, 0, false, "пщтуче"},
        {"us-ru-group2-caps", {"-layout", "us,ru"}, 1, true, "ПЩТУЧЕ"},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Display* display = server->display();
        SetLayout(*server, c.setxkbmap, c.group, c.capsLock);
        Mirovant::Core::Intervals::KeymapRestoreIdleMs = 500;

        Terminal terminal;
        ASSERT_TRUE(terminal.Start(display, _folder.path(), std::string("kb-") + c.name));
        const std::vector<KeySym> mappingBefore = server->KeyboardMapping();

        LogTail log;
        EXPECT_EQ(SendInputHelper::TypeText(text, 5), 2 * (text.size() + 1));
        EXPECT_EQ(SendInputHelper::TypeText(code, 5), 2 * (code.size() + 1));
        // The next-order run as the typing worker runs it: each key only into the focused window.
        Mirovant::Core::TypingInterrupt interrupt;
        Mirovant::Core::TypingTarget target(interrupt);
        SendInputHelper::RunAutoNextAsync(interrupt, target);

        const QByteArray expected = (text + QStringLiteral("\r") + code + QStringLiteral("\r")
                                     + QString::fromUtf8(c.command) + QStringLiteral("\r")).toUtf8();
        EXPECT_EQ(terminal.Received(expected.size()), expected);
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("autonext: goNext keys sent")).size(), 1);
        const QString title = QStringLiteral("title=\"kb-%1\"").arg(QString::fromLatin1(c.name));
        EXPECT_TRUE(log.LinesStartingWith(QStringLiteral("TypeText: foreground hwnd=%1 ").arg(terminal.window())).value(0).contains(title))
            << log.Lines().join(QLatin1Char('\n')).toStdString();

        // The borrowed keycodes lose their symbols again once typing has been idle.
        EXPECT_TRUE(LogTail::WaitFor([&] { return server->KeyboardMapping() == mappingBefore; }, 3s));
    }
}

// Every keymap change makes every client of the server reload its keymap: none for what the
// layout carries (on either level), one for a code whose other characters are put on free keys.
TEST_F(X11Keyboard, KeymapChangesOnlyForCharactersTheLayoutLacks)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> setxkbmap;
        int group;
        bool capsLock;
        QString code;
        int firstChanges;   // typing the code once
        int againChanges;   // typing it again right after
    };
    const QString gs(QChar(0x1D));
    const Case cases[] = {
        {"ean13-us", {"-layout", "us"}, 0, false, QStringLiteral("4607123456789"), 0, 0},
        {"marking-us", {"-layout", "us"}, 0, false, QStringLiteral("0104601234567890215aB3c!%&'*+-./:;<=>?_93AbCd"), 0, 0},
        {"marking-us-caps", {"-layout", "us"}, 0, true, QStringLiteral("0104601234567890215aB3c!%&'*+-./:;<=>?_93AbCd"), 0, 0},
        {"cyrillic-ru", {"-layout", "ru"}, 0, false, QString::fromUtf8("КИЗ-Ёж-0104 съешь ещё"), 0, 0},
        {"gs-us", {"-layout", "us"}, 0, false, QStringLiteral("0104601234567890215aB3c") + gs + QStringLiteral("93AbCd"), 1, 0},
        {"cyrillic-us", {"-layout", "us"}, 0, false, QString::fromUtf8("КИЗ-Ёж-0104"), 1, 0},
        {"latin-ru-caps", {"-layout", "ru"}, 0, true, QStringLiteral("0104601234567890215aB3c93AbCd"), 1, 0},
        // Latin letters in the layout's other group are typed in that group.
        {"latin-us-ru-group2", {"-layout", "us,ru"}, 1, false, QStringLiteral("0104601234567890215aB3c93AbCd"), 0, 0},
    };
    // Keycodes that earlier tests pressed a moment ago may not be taken yet; that wait is not
    // what is counted here.
    Mirovant::Core::Intervals::KeycodeReuseAfterMs = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLayout(*server, c.setxkbmap, c.group, c.capsLock);
        Terminal terminal;
        ASSERT_TRUE(terminal.Start(server->display(), _folder.path(), std::string("kb-changes-") + c.name));
        MapChangeCounter counter(server->display());
        const int perChange = counter.OfOneChange();
        ASSERT_GT(perChange, 0);

        const QStringList codes{c.code};
        EXPECT_EQ(SendInputHelper::TypeText(c.code, 0), 2 * (c.code.size() + 1));
        EXPECT_EQ(terminal.Received(Typed(codes).size()), Typed(codes));
        EXPECT_EQ(counter.Take(), c.firstChanges * perChange);

        EXPECT_EQ(SendInputHelper::TypeText(c.code, 0), 2 * (c.code.size() + 1));
        EXPECT_EQ(terminal.Received(2 * Typed(codes).size()), Typed(codes + codes));
        EXPECT_EQ(counter.Take(), c.againChanges * perChange);
    }
}

// The receiving window stops reading for a while, as a busy one does, and then resolves every key
// it had not read against the keymap of that moment: the text must arrive exactly all the same.
TEST_F(X11Keyboard, ExactTextIntoATargetThatStopsReading)
{
    const QString gs(QChar(0x1D));
    const QString cyrillic = QString::fromUtf8("ЖЁЙЩЫЭЮЯжёйщыэюя0123456789-") + gs;
    const QString latin = QStringLiteral("ABCDEFGHabcdefgh0123456789!%*") + gs;
    struct Case
    {
        const char* name;
        std::vector<std::string> setxkbmap;
        int group;
        bool capsLock;
        QString alphabet;
    };
    const Case cases[] = {
        {"us", {"-layout", "us"}, 0, false, cyrillic},
        {"fr-caps", {"-layout", "fr"}, 0, true, cyrillic + QStringLiteral("aAzZqQ")},
        {"ru", {"-layout", "ru"}, 0, false, latin},
        {"us-ru-group2-caps", {"-layout", "us,ru"}, 1, true, latin + cyrillic},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLayout(*server, c.setxkbmap, c.group, c.capsLock);
        Terminal terminal;
        ASSERT_TRUE(terminal.Start(server->display(), _folder.path(), std::string("kb-lag-") + c.name));

        // Paused 150 ms every 0.7 s while 75 codes are typed.
        const QStringList codes = Codes(c.alphabet, 75, 31, seed++);
        {
            Lagger lagger(terminal.pid(), 150ms, 700ms);
            for (const QString& code : codes)
                SendInputHelper::TypeText(code, 1);
            terminal.Received(Typed(codes).size(), 20s);
            EXPECT_GT(lagger.Stop(), 0);
        }
        EXPECT_EQ(terminal.Received(Typed(codes).size()), Typed(codes));
    }
}

TEST_F(X11Keyboard, ExactTextWhateverTheLengthOfThePause)
{
    SetLayout(*server, {"-layout", "us"}, 0, false);
    const QString gs(QChar(0x1D));
    const QString alphabet = QString::fromUtf8("ЖЁЙЩЫЭЮЯжёйщыэюяABCabc0123456789") + gs;
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(server->display(), _folder.path(), "kb-pauses"));
    QStringList typed;

    // 600 ms in the middle of a long code.
    const QStringList longCode = Codes(alphabet, 1, 200, 11);
    std::thread pause([&] {
        std::this_thread::sleep_for(200ms);
        kill(terminal.pid(), SIGSTOP);
        std::this_thread::sleep_for(600ms);
        kill(terminal.pid(), SIGCONT);
    });
    SendInputHelper::TypeText(longCode[0], 5);
    pause.join();
    typed += longCode;
    EXPECT_EQ(terminal.Received(Typed(typed).size(), 10s), Typed(typed));

    // 3 s without reading while codes of other characters follow, then 300 codes with no pause
    // into a window that keeps stalling.
    kill(terminal.pid(), SIGSTOP);
    const QStringList during = Codes(QString::fromUtf8("ЁЖЗИЙКЛМНОПР0123456789"), 10, 31, 12);
    for (const QString& code : during)
        SendInputHelper::TypeText(code, 0);
    std::this_thread::sleep_for(3s);
    kill(terminal.pid(), SIGCONT);
    typed += during;
    const QStringList burst = Codes(alphabet, 300, 31, 13);
    {
        Lagger lagger(terminal.pid(), 150ms, 700ms);
        for (const QString& code : burst)
            SendInputHelper::TypeText(code, 0);
        typed += burst;
        terminal.Received(Typed(typed).size(), 30s);
    }
    EXPECT_EQ(terminal.Received(Typed(typed).size()), Typed(typed));
}

// More different characters than there are free keycodes: the code is typed in turns, and a
// keycode takes another character only once its last press has rested long enough.
TEST_F(X11Keyboard, MoreCharactersThanFreeKeycodesArriveExactly)
{
    SetLayout(*server, {"-layout", "us"}, 0, false);
    Mirovant::Core::Intervals::KeycodeReuseAfterMs = 700;
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(server->display(), _folder.path(), "kb-many"));
    QString code;
    for (char16_t c = u'А'; c <= u'я'; ++c)  // 64 letters the us layout lacks
        code += QChar(c);
    const QStringList codes{code, code.right(20) + code.left(20)};
    {
        Lagger lagger(terminal.pid(), 150ms, 500ms);
        for (const QString& c : codes)
            EXPECT_EQ(SendInputHelper::TypeText(c, 0), 2 * (c.size() + 1));
        terminal.Received(Typed(codes).size(), 20s);
    }
    EXPECT_EQ(terminal.Received(Typed(codes).size()), Typed(codes));
}

// Every free keycode at rest and all of them taken for new characters in one change: the change
// covers exactly those keycodes (a range one key too wide per key runs past the last keycode, and
// the server refuses the whole change), and no key is typed on a keycode the server did not give
// its character.
TEST_F(X11Keyboard, AllFreeKeycodesTakenAgainInOneChange)
{
    SetLayout(*server, {"-layout", "us"}, 0, false);
    Mirovant::Core::Intervals::KeycodeReuseAfterMs = 300;
    Display* display = server->display();
    XkbDescPtr xkb = XkbGetMap(display, XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    ASSERT_NE(xkb, nullptr);
    int free = 0;
    for (int code = xkb->min_key_code + 1; code <= xkb->max_key_code; ++code)
        free += XkbKeyNumGroups(xkb, code) == 0 && !xkb->map->modmap[code];
    XkbFreeKeyboard(xkb, 0, True);
    ASSERT_GT(free, 2);
    QString first, second;
    for (int i = 0; i < free; ++i) {
        first += QChar(char16_t(0x0410 + i));  // Cyrillic and beyond: none on the us layout
        second += QChar(char16_t(0x0410 + free + i));
    }
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(display, _folder.path(), "kb-all-again"));
    EXPECT_EQ(SendInputHelper::TypeText(first, 0), 2 * (first.size() + 1));
    std::this_thread::sleep_for(400ms);  // every keycode has rested
    EXPECT_EQ(SendInputHelper::TypeText(second, 0), 2 * (second.size() + 1));
    const QStringList codes{first, second};
    EXPECT_EQ(terminal.Received(Typed(codes).size()), Typed(codes));
}

// The exit does not wait for a key that waits for a keycode to rest; the next code types again.
TEST_F(X11Keyboard, StoppingTheTypingEndsAWaitForAKeycode)
{
    SetLayout(*server, {"-layout", "us"}, 0, false);
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(server->display(), _folder.path(), "kb-abandon"));
    QString code;
    for (char16_t c = u'А'; c <= u'я'; ++c)  // more letters the us layout lacks than free keycodes
        code += QChar(c);
    int total = 0;
    const auto start = std::chrono::steady_clock::now();
    std::thread typing([&] { total = SendInputHelper::TypeText(code, 0); });
    std::this_thread::sleep_for(500ms);
    SendInputHelper::AbandonKeyboardWaits();
    typing.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_LT(total, 2 * (code.size() + 1));

    const QByteArray before = terminal.Received(0);
    EXPECT_EQ(SendInputHelper::TypeText(QStringLiteral("OK"), 0), 6);
    EXPECT_EQ(terminal.Received(before.size() + 3), before + QByteArray("OK\r"));
}

TEST_F(X11Keyboard, SurrogatePairsAndControls)
{
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(server->display(), _folder.path(), "kb-pairs"));
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    // The high unit's call types nothing yet; the low unit's call types the whole character;
    // an unpaired unit arrives as U+FFFD.
    const std::u16string units = u"\U0001F600" u"\xDC00" u"x" u"\xD83D" u"y\t\x1b\b";
    for (char16_t unit : units)
        EXPECT_EQ(SendInputHelper::SendKey(unit), 2u) << int(unit);
    EXPECT_EQ(keyboard.GetLastError(), 0u);
    const QByteArray expected = QByteArray("\xF0\x9F\x98\x80" "\xEF\xBF\xBD" "x" "\xEF\xBF\xBD" "y\t\x1b") + char(0x7F);
    // xterm sends BackSpace as DEL by default.
    EXPECT_EQ(terminal.Received(expected.size()), expected);
}

// A high unit that no low unit follows goes out as U+FFFD a second later, but for a window only
// while that window has the focus; else it waits for the code's next key, whose call looks again.
// One sent plainly goes wherever the keys go, as every plain key does.
TEST_F(X11Keyboard, ALoneHighUnitGoesOutOnlyIntoTheWindowOfItsCall)
{
    Display* display = server->display();
    Terminal a, b;
    ASSERT_TRUE(a.Start(display, _folder.path(), "kb-high-a"));
    ASSERT_TRUE(b.Start(display, _folder.path(), "kb-high-b"));
    const auto focus = [&](Window window) {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        return LogTail::WaitFor([&] { return Platform::SystemKeyboard().GetForegroundWindow() == window; }, 5s);
    };
    const QByteArray replacement("\xEF\xBF\xBD");
    struct Case
    {
        const char* name;
        bool forA;            // sent only while A has the focus; else plainly
        bool bTakesTheFocus;  // for the seconds after the high unit
        QByteArray inA;       // what arrives meanwhile
        QByteArray inB;
        QByteArray withNext;  // what arrives in A with the next key, sent for A
    };
    const Case cases[] = {
        {"for A, A keeps the focus", true, false, replacement, "", "q"},
        {"for A, B takes the focus", true, true, "", "", replacement + "q"},
        {"plainly, B takes the focus", false, true, "", replacement, "q"},
    };
    QByteArray inA, inB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(focus(a.window()));
        bool moved = false;
        const char16_t high = 0xD83D;
        EXPECT_EQ(c.forA ? SendInputHelper::SendKeyTo(a.window(), high, moved) : SendInputHelper::SendKey(high), 2u);
        if (c.bTakesTheFocus) {
            ASSERT_TRUE(focus(b.window()));
        }
        // The unpaired high unit is due after a second: where it is to arrive, the wait for it
        // is bound enough; where nothing is, it gets that second and more to show up.
        if (c.inA.isEmpty() && c.inB.isEmpty())
            std::this_thread::sleep_for(3s);
        inA += c.inA;
        inB += c.inB;
        EXPECT_EQ(a.Received(inA.size()), inA);
        EXPECT_EQ(b.Received(inB.size()), inB);

        ASSERT_TRUE(focus(a.window()));
        EXPECT_EQ(SendInputHelper::SendKeyTo(a.window(), u'q', moved), 2u);
        inA += c.withNext;
        EXPECT_EQ(a.Received(inA.size()), inA);
        EXPECT_EQ(b.Received(inB.size()), inB);
    }
}

TEST_F(X11Keyboard, WindowClosingDuringACodeEndsOnlyThatCode)
{
    Display* display = server->display();
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    Terminal closing;
    ASSERT_TRUE(closing.Start(display, _folder.path(), "kb-closing", 3));
    const QString longCode = QStringLiteral("0123456789012345678901234567890123456789");
    EXPECT_EQ(SendInputHelper::TypeText(longCode, 5), 2 * (longCode.size() + 1));
    EXPECT_EQ(closing.Received(3), QByteArray("012"));
    ASSERT_TRUE(closing.WaitClosed());

    // The vanished window and the PointerRoot focus it leaves are harmless.
    char16_t buffer[256] = {u'x'};
    EXPECT_EQ(keyboard.GetWindowTextW(closing.window(), buffer, 256), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_TRUE(LogTail::WaitFor([&] { return keyboard.GetForegroundWindow() == 0; }, 3s));
    EXPECT_EQ(SendInputHelper::WindowTitle(closing.window()), QString());

    Terminal next;
    ASSERT_TRUE(next.Start(display, _folder.path(), "kb-next"));
    EXPECT_EQ(SendInputHelper::TypeText(QString::fromUtf8("OK-Й"), 5), 10);
    EXPECT_EQ(next.Received(6), QString::fromUtf8("OK-Й\r").toUtf8());
}

TEST_F(X11Keyboard, TwoThreadsTypingAtOnce)
{
    // Keys to PointerRoot focus go nowhere in particular; both threads must get all accepted.
    XSetInputFocus(server->display(), PointerRoot, RevertToPointerRoot, CurrentTime);
    XSync(server->display(), False);
    std::atomic<int> totals[2] = {0, 0};
    std::thread threads[2];
    for (int t = 0; t < 2; ++t)
        threads[t] = std::thread([&, t] {
            for (int i = 0; i < 200; ++i)
                totals[t] += static_cast<int>(SendInputHelper::SendKey(static_cast<char16_t>(u'a' + (i + t) % 26)));
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(totals[0], 400);
    EXPECT_EQ(totals[1], 400);
}

Platform::INPUT KeyRecord(std::uint16_t vk, char16_t unit, bool up)
{
    Platform::INPUT record{};
    record.type = Platform::InputKeyboard;
    record.u.ki.wVk = vk;
    record.u.ki.wScan = unit;
    record.u.ki.dwFlags = (unit ? Platform::KeyEventUnicode : 0u) | (up ? Platform::KeyEventKeyUp : 0u);
    return record;
}

// The keys that the X server has down right now, as keycodes.
std::vector<int> KeysDown(Display* display)
{
    // A question on the keyboard's own connection: the server has handled every key sent on it
    // before it answers.
    Platform::SystemKeyboard().GetForegroundWindow();
    XSync(display, False);
    char keys[32] = {};
    XQueryKeymap(display, keys);
    std::vector<int> down;
    for (int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8)))
            down.push_back(code);
    return down;
}

// A call that ends early, refused or cut by a bad record, leaves no key down, and it cuts short
// no later call of this thread or another: a key held down would type itself again and again
// (autorepeat) and eat every character on that key from then on.
TEST_F(X11Keyboard, NoKeyIsLeftDownAfterACallThatEndedEarly)
{
    SetLayout(*server, {"-layout", "us"}, 0, false);
    Display* display = server->display();
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(display, _folder.path(), "kb-held"));
    const Window elsewhere = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XMapWindow(display, elsewhere);
    XSync(display, False);
    const int size = static_cast<int>(sizeof(Platform::INPUT));

    struct Case
    {
        const char* name;
        Platform::WindowHandle window;  // the first call only while it has the focus; 0: plainly
        std::vector<Platform::INPUT> records;
        std::uint32_t inserted;
        const char* typed;  // what the first call brings into the terminal
        bool pairOnAnotherThread;
    };
    Platform::INPUT bad{};  // a mouse record: the keyboard takes none
    const Case cases[] = {
        {"a refused Unicode key, then this thread", elsewhere, {KeyRecord(0, u'x', false), KeyRecord(0, u'x', true)}, 0, "", false},
        {"a refused Unicode key, then another thread", elsewhere, {KeyRecord(0, u'x', false), KeyRecord(0, u'x', true)}, 0, "", true},
        {"a refused virtual key", elsewhere, {KeyRecord('X', 0, false), KeyRecord('X', 0, true)}, 0, "", false},
        {"a virtual key cut by a bad record", 0, {KeyRecord('B', 0, false), bad, KeyRecord('B', 0, true)}, 1, "b", false},
    };
    QByteArray expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint32_t inserted = c.window != 0 ? keyboard.SendInputTo(c.window, 2, c.records.data(), size)
                                                     : keyboard.SendInput(static_cast<std::uint32_t>(c.records.size()),
                                                                          c.records.data(), size);
        EXPECT_EQ(inserted, c.inserted);
        if (c.window != 0) {
            EXPECT_EQ(keyboard.GetLastError(), Platform::ErrorForegroundChanged);
        }
        EXPECT_EQ(KeysDown(display), std::vector<int>());

        // A plain virtual key pair (the next-order keys): both records go out.
        const Platform::INPUT pair[2] = {KeyRecord('A', 0, false), KeyRecord('A', 0, true)};
        std::uint32_t pairInserted = 0;
        if (c.pairOnAnotherThread)
            std::thread([&] { pairInserted = keyboard.SendInput(2, pair, size); }).join();
        else
            pairInserted = keyboard.SendInput(2, pair, size);
        EXPECT_EQ(pairInserted, 2u);
        EXPECT_EQ(KeysDown(display), std::vector<int>());
        expected += QByteArray(c.typed) + "a";
        EXPECT_EQ(terminal.Received(expected.size()), expected);
    }

    // A call that went through as given leaves the keys as it was asked to: a key pressed alone
    // stays down until a call of its own lets it go.
    const Platform::INPUT down = KeyRecord('C', 0, false), up = KeyRecord('C', 0, true);
    EXPECT_EQ(keyboard.SendInput(1, &down, size), 1u);
    EXPECT_EQ(KeysDown(display), std::vector<int>{0x2E + 8});
    EXPECT_EQ(keyboard.SendInput(1, &up, size), 1u);
    EXPECT_EQ(KeysDown(display), std::vector<int>());
    XDestroyWindow(display, elsewhere);
    XSync(display, False);
}

// A window made by this test on its own connection, announcing an owner the way toolkits do.
struct OwnerCase
{
    const char* name;
    long pid;             // _NET_WM_PID, or 0 for none
    bool onLeader;        // the pid is on a client leader window instead of the window itself
    const char* machine;  // WM_CLIENT_MACHINE, or null for none; "" for this machine's name
    bool expectOwnPid;
};

Window MakeWindow(Display* display)
{
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 50, 50, 0, 0, 0);
    XMapWindow(display, window);
    return window;
}

void SetLong(Display* display, Window window, const char* name, Atom type, long value)
{
    XChangeProperty(display, window, XInternAtom(display, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
}

void SetMachine(Display* display, Window window, const std::string& machine)
{
    XChangeProperty(display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(machine.data()), static_cast<int>(machine.size()));
}

// Whose window has the focus: the process that a window (or its client leader) names, and only
// when it names this machine; a real xterm is another program's; a window that is gone has no
// owner.
TEST_F(X11Keyboard, WindowOwnerComesFromTheWindowsOwnAnnouncement)
{
    Display* display = server->display();
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const long self = static_cast<long>(getpid());
    const OwnerCase cases[] = {
        {"own pid, this machine", self, false, "", true},
        {"own pid, no machine named", self, false, nullptr, true},
        {"own pid on the client leader", self, true, "", true},
        {"own pid, another machine", self, false, "elsewhere.example", false},
        {"another pid", self + 1, false, "", false},
        {"nothing announced", 0, false, nullptr, false},
    };
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Window window = MakeWindow(display);
        Window owner = window;
        if (c.onLeader) {
            owner = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
            SetLong(display, window, "WM_CLIENT_LEADER", XA_WINDOW, static_cast<long>(owner));
        }
        if (c.pid != 0)
            SetLong(display, owner, "_NET_WM_PID", XA_CARDINAL, c.pid);
        if (c.machine)
            SetMachine(display, owner, *c.machine ? std::string(c.machine) : std::string(host));
        XSync(display, False);
        std::uint32_t pid = 12345;
        EXPECT_NE(keyboard.GetWindowThreadProcessId(window, &pid), 0u);
        EXPECT_EQ(pid == static_cast<std::uint32_t>(self), c.expectOwnPid) << pid;
        if (!c.expectOwnPid && c.pid != self + 1) {
            EXPECT_EQ(pid, 0u);
        }
        XDestroyWindow(display, window);
        if (owner != window)
            XDestroyWindow(display, owner);
        XSync(display, False);
        pid = 12345;
        EXPECT_EQ(keyboard.GetWindowThreadProcessId(window, &pid), 0u);
        EXPECT_EQ(pid, 0u);
    }

    Terminal terminal;
    ASSERT_TRUE(terminal.Start(display, _folder.path(), "kb-owner"));
    std::uint32_t pid = 0;
    EXPECT_NE(keyboard.GetWindowThreadProcessId(keyboard.GetForegroundWindow(), &pid), 0u);
    EXPECT_NE(pid, static_cast<std::uint32_t>(self));
    EXPECT_EQ(keyboard.GetWindowThreadProcessId(0, &pid), 0u);
}

// The focus goes back to a window: directly where no window manager runs, through the window
// manager's _NET_ACTIVE_WINDOW where one does; never to a window that is gone.
TEST_F(X11Keyboard, ForegroundGoesBackToAWindowThatIsStillThere)
{
    Display* display = server->display();
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    Terminal first, second;
    ASSERT_TRUE(first.Start(display, _folder.path(), "kb-first"));
    ASSERT_TRUE(second.Start(display, _folder.path(), "kb-second"));
    ASSERT_EQ(keyboard.GetForegroundWindow(), second.window());
    ASSERT_TRUE(keyboard.SetForegroundWindow(first.window()));
    EXPECT_EQ(keyboard.GetForegroundWindow(), first.window());
    EXPECT_EQ(SendInputHelper::TypeText(QStringLiteral("back"), 0), 10);
    EXPECT_EQ(first.Received(5), QByteArray("back\r"));
    EXPECT_EQ(second.Received(0, 0ms), QByteArray());

    const Window gone = MakeWindow(display);
    XDestroyWindow(display, gone);
    const Window unmapped = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XSync(display, False);
    EXPECT_FALSE(keyboard.SetForegroundWindow(gone));
    EXPECT_FALSE(keyboard.SetForegroundWindow(unmapped));
    EXPECT_FALSE(keyboard.SetForegroundWindow(0));
    EXPECT_EQ(keyboard.GetForegroundWindow(), first.window());

    // A focused window that goes without a window manager leaves the focus on PointerRoot or the
    // root window: keys then go to the window under the pointer, and over the bare background to
    // none, so the focus is asked back. No focus at all is no window either.
    struct PointerCase
    {
        const char* name;
        Window focus;
        QPoint pointer;
        Window expected;
    };
    const PointerCase pointerCases[] = {
        {"root, over the background", DefaultRootWindow(display), {790, 590}, 0},
        {"root, over a terminal", DefaultRootWindow(display), {20, 20}, second.window()},  // on top of the first
        {"PointerRoot, over the background", PointerRoot, {790, 590}, 0},
        {"PointerRoot, over a terminal", PointerRoot, {20, 20}, second.window()},
        {"none", None, {20, 20}, 0},
    };
    for (const PointerCase& c : pointerCases) {
        SCOPED_TRACE(c.name);
        XSetInputFocus(display, c.focus, RevertToPointerRoot, CurrentTime);
        XTestFakeMotionEvent(display, DefaultScreen(display), c.pointer.x(), c.pointer.y(), CurrentTime);
        XSync(display, False);
        EXPECT_EQ(keyboard.GetForegroundWindow(), c.expected);
    }
    ASSERT_TRUE(keyboard.SetForegroundWindow(first.window()));
    EXPECT_EQ(keyboard.GetForegroundWindow(), first.window());

    // This test plays the window manager: it announces itself, takes the root's redirects and
    // marks the terminals as its clients.
    const Window root = DefaultRootWindow(display);
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    for (const Window client : {first.window(), second.window()}) {
        const long state[2] = {1 /* NormalState */, 0};
        XChangeProperty(display, client, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
    }
    const Window check = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    SetLong(display, check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, static_cast<long>(check));
    SetLong(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, static_cast<long>(check));
    const Atom activeWindow = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    SetLong(display, root, "_NET_SUPPORTED", XA_ATOM, static_cast<long>(activeWindow));
    XSelectInput(display, root, SubstructureRedirectMask);
    XSync(display, False);
    EXPECT_TRUE(keyboard.SetForegroundWindow(second.window()));
    bool asked = false;
    LogTail::WaitFor([&] {
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            asked = asked
                    || (event.type == ClientMessage && event.xclient.message_type == activeWindow
                        && event.xclient.window == second.window() && event.xclient.data.l[0] == 2);
        }
        return asked;
    }, 3s);
    EXPECT_TRUE(asked);
    EXPECT_EQ(keyboard.GetForegroundWindow(), first.window());  // the window manager decides

    // With the focus put on each by hand: the window manager's own windows (its check window, a
    // menu its connection made, a frame around a client whichever connection made it) are no
    // application's; another program's window is one, managed or not.
    const std::unique_ptr<Display, decltype(&XCloseDisplay)> otherConnection(XOpenDisplay(nullptr), &XCloseDisplay);
    ASSERT_NE(otherConnection, nullptr);
    Display* other = otherConnection.get();
    XSetWindowAttributes unmanaged{};
    unmanaged.override_redirect = True;
    const auto topLevel = [&](Display* owner) {
        const Window window = XCreateWindow(owner, DefaultRootWindow(owner), 100, 100, 60, 60, 0, CopyFromParent,
                                            InputOutput, CopyFromParent, CWOverrideRedirect, &unmanaged);
        XMapWindow(owner, window);
        return window;
    };
    const Window menu = topLevel(display);
    const Window frame = topLevel(other);
    const Window framed = XCreateSimpleWindow(other, frame, 0, 0, 50, 50, 0, 0, 0);
    const long normalState[2] = {1, 0};
    XChangeProperty(other, framed, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(normalState), 2);
    XMapWindow(other, framed);
    const Window fullScreen = topLevel(other);
    XSync(other, False);
    XMapWindow(display, check);
    struct OwnCase
    {
        const char* name;
        Window focus;
        Window expected;
    };
    const OwnCase ownCases[] = {
        {"the check window", check, 0},
        {"a menu of the window manager", menu, 0},
        {"a frame", frame, 0},
        {"the client in the frame", framed, framed},
        {"another program's window that nobody manages", fullScreen, fullScreen},
    };
    for (const OwnCase& c : ownCases) {
        SCOPED_TRACE(c.name);
        XSetInputFocus(display, c.focus, RevertToPointerRoot, CurrentTime);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display, &focus, &revert);
        ASSERT_EQ(focus, c.focus);
        EXPECT_EQ(keyboard.GetForegroundWindow(), c.expected);
    }
    XDestroyWindow(display, menu);
    XSetInputFocus(display, first.window(), RevertToPointerRoot, CurrentTime);
    XSync(display, False);

    // A check window left behind by a window manager that has gone counts for nothing.
    XDeleteProperty(display, check, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
    XSelectInput(display, root, NoEventMask);
    XSync(display, False);
    EXPECT_TRUE(keyboard.SetForegroundWindow(second.window()));
    EXPECT_EQ(keyboard.GetForegroundWindow(), second.window());
    XDeleteProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False));
    XDeleteProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False));
    for (const Window client : {first.window(), second.window()})
        XDeleteProperty(display, client, wmState);
    XDestroyWindow(display, check);
    XDestroyWindow(display, unmapped);
    XSync(display, False);
}

// Runs last: the server goes away under an open connection.
TEST(X11KeyboardServerGone, ProcessSurvivesAndReconnects)
{
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    {
        XServer first;
        ASSERT_TRUE(first.Start());
        EXPECT_EQ(SendInputHelper::SendKey(u'a'), 2u);
    }  // killed here, our connection still open

    // Another test's Xvfb may take the freed display number at once: point the reconnection at a
    // display that nothing serves, so the key finds no server.
    setenv("DISPLAY", ":59000", 1);
    EXPECT_EQ(SendInputHelper::SendKey(u'b'), 0u);
    EXPECT_EQ(keyboard.GetLastError(), Platform::ErrorAccessDenied);
    EXPECT_EQ(keyboard.GetForegroundWindow(), 0u);

    XServer second;
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(SendInputHelper::SendKey(u'c'), 2u);
    EXPECT_EQ(keyboard.GetLastError(), 0u);
}

}  // namespace
