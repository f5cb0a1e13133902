// Keys for a window go out only while they reach it as given: not while another client holds the
// keyboard grabbed away from it (the server would give them to that client), not while a modifier
// key is held down (the server would add it to every key). Against a real X server (Xvfb), a
// real xterm and other clients of the server made by the test.
#include "core/intervals.h"
#include "core/send_input_helper.h"
#include "core/typing_interrupt.h"
#include "core/typing_target.h"
#include "tests/fakes/log_tail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "x_server_suite.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using Mirovant::Core::SendInputHelper;
using Mirovant::Core::TypingInterrupt;
using Mirovant::Core::TypingTarget;
using Mirovant::Tests::LogTail;
using Mirovant::Tests::Terminal;
using Mirovant::Tests::XClient;
using Mirovant::Tests::XServer;
using namespace std::chrono_literals;
namespace Platform = Mirovant::Platform;

namespace {

const QString WaitsForAGrab = QStringLiteral("typing waits: another program holds the keyboard");
const QString WaitsForAModifier = QStringLiteral("typing waits: a modifier key is held down");

// A code typed as the typing worker types it (every key only into another program's window that
// gets it as given, waiting for one), on a thread of its own. Stopped, if still waiting, when it goes.
class Typist
{
public:
    Typist(const QString& code, int pauseMs)
        : _thread([this, code, pauseMs] {
              _target.Lost();
              if (_target.WaitForAnotherProgram())
                  _result = SendInputHelper::TypeText(code, pauseMs, &_interrupt, &_target);
              _done = true;
          })
    {
    }
    // The next-order run as the worker runs it once due.
    explicit Typist(std::function<void(TypingInterrupt&, TypingTarget&)> run)
        : _thread([this, run] {
              _target.Lost();
              run(_interrupt, _target);
              _done = true;
          })
    {
    }
    ~Typist()
    {
        _interrupt.Stop(1s);
        _thread.join();
    }
    bool Done() const { return _done; }
    bool WaitDone(std::chrono::milliseconds bound) { return LogTail::WaitFor([this] { return Done(); }, bound); }
    int Result() const { return _result; }

private:
    TypingInterrupt _interrupt;
    TypingTarget _target{_interrupt};
    std::atomic<bool> _done{false};
    std::atomic<int> _result{-1};
    std::thread _thread;
};

class X11HeldKeys : public Mirovant::Tests::XServerSuite
{
protected:
    void SetUp() override
    {
        XServerSuite::SetUp();
        Mirovant::Core::Intervals::FocusPollMs = 20;
    }

    void TearDown() override
    {
        Mirovant::Core::Intervals::FocusPollMs = 100;
        XServerSuite::TearDown();
    }
};

// Runs first: the keyboard is grabbed before the program's keyboard has ever talked to the server,
// so no notification of it will come. Whose grab it is cannot be told: the code waits for its end.
// Here the grab and the focus both lie inside one window of another program, so that the grab's
// end reaches no window that the program follows either: the server is asked again.
TEST_F(X11HeldKeys, AGrabInForceBeforeTheFirstLookHoldsTheCodeUntilItEnds)
{
    XClient remote;
    ASSERT_NE(remote.display(), nullptr);
    Display* display = remote.display();
    const Window inner = XCreateSimpleWindow(display, remote.window(), 40, 10, 20, 20, 0, 0, 0);
    XSelectInput(display, inner, KeyPressMask | KeyReleaseMask);
    XMapWindow(display, inner);
    remote.Focus(remote.child());
    ASSERT_TRUE(remote.Grab(inner));
    remote.Received();

    LogTail log;
    const QString code = QStringLiteral("First-42");
    Typist typist(code, 0);
    std::this_thread::sleep_for(700ms);
    int presses = -1;
    EXPECT_EQ(remote.Received(&presses), QByteArray());
    EXPECT_EQ(presses, 0);
    EXPECT_FALSE(typist.Done());
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing waits")), QStringList{WaitsForAGrab});

    remote.Ungrab();
    ASSERT_TRUE(typist.WaitDone(10s));
    EXPECT_EQ(remote.Received(), (code + u'\r').toUtf8());
}

// A code of about `length` units: the head, then letters and digits.
QString LongCode(const QString& head, int length)
{
    QString code = head;
    for (int i = 0; code.size() < length; ++i)
        code += QStringLiteral("aB3-xY7-").at(i % 8);
    return code;
}

// Another client grabs the keyboard while the terminal, a third client's window, has the focus:
// a screen locker on its own window or on the root, before the code or in its middle, and on the
// root while the keys follow the pointer (PointerRoot) onto the terminal. The code waits, nobody
// gets a key meanwhile, and once the grab ends the code arrives whole, once.
TEST_F(X11HeldKeys, AnotherClientsGrabHoldsTheCodeUntilItEnds)
{
    Display* display = server->display();
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(display, _folder.path(), "held-grab"));
    struct Case
    {
        const char* name;
        bool onRoot;        // the grab window: the root, or the client's own window
        int grabAfterBytes;  // 0: before the code; else once the terminal has this many bytes
        bool pointerRoot;    // the focus PointerRoot, the pointer over the terminal
    };
    const Case cases[] = {
        {"on its own window, before the code", false, 0, false},
        {"on the root, before the code", true, 0, false},
        {"on its own window, in the middle of the code", false, 10, false},
        {"on the root, the keys following the pointer", true, 0, true},
    };
    QByteArray expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.pointerRoot) {
            XWarpPointer(display, None, terminal.window(), 0, 0, 0, 0, 20, 20);
            XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
            XSync(display, False);
            ASSERT_TRUE(LogTail::WaitFor([&] { return TypingTarget::Foreground() == terminal.window(); }, 5s));
        }
        XClient locker;
        ASSERT_NE(locker.display(), nullptr);
        const Window on = c.onRoot ? DefaultRootWindow(locker.display()) : locker.window();
        // Long enough that the grab in its middle comes seconds before its end.
        const QString code = LongCode(QStringLiteral("Grab-%1-").arg(&c - cases), 150);
        LogTail log;
        if (c.grabAfterBytes == 0)
            ASSERT_TRUE(locker.Grab(on));
        Typist typist(code, c.grabAfterBytes == 0 ? 0 : 20);
        if (c.grabAfterBytes > 0) {
            ASSERT_TRUE(LogTail::WaitFor([&] { return terminal.Received(0, 0ms).size() >= expected.size() + c.grabAfterBytes; }, 10s));
            ASSERT_TRUE(locker.Grab(on));
        }
        const qsizetype before = terminal.Received(0, 0ms).size();
        std::this_thread::sleep_for(700ms);
        int presses = -1;
        EXPECT_EQ(locker.Received(&presses), QByteArray());
        EXPECT_EQ(presses, 0);
        EXPECT_EQ(terminal.Received(0, 0ms).size(), before);
        EXPECT_LT(before, expected.size() + code.size() + 1);
        EXPECT_FALSE(typist.Done());
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing waits")), QStringList{WaitsForAGrab});

        locker.Ungrab();
        ASSERT_TRUE(typist.WaitDone(10s));
        expected += (code + u'\r').toUtf8();
        EXPECT_EQ(terminal.Received(expected.size()), expected);
        EXPECT_EQ(typist.Result(), 2 * (code.size() + 1));
    }
}

// The focused window's own program grabs the keyboard for it, as remote desktop clients, virtual
// machine windows and full-screen programs do: the keys reach that program as before, whether the
// grab is on the focused window or on a window inside it, and whether it began before the code.
TEST_F(X11HeldKeys, TheFocusedProgramsOwnGrabStillGetsTheCode)
{
    struct Case
    {
        const char* name;
        bool focusChild;
        bool grabChild;
    };
    const Case cases[] = {
        {"the focused window grabbed", false, false},
        {"a window inside the focused one grabbed", false, true},
        {"the focused inner window grabbed", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XClient remote;
        ASSERT_NE(remote.display(), nullptr);
        remote.Focus(c.focusChild ? remote.child() : remote.window());
        ASSERT_TRUE(LogTail::WaitFor([&] { return TypingTarget::Foreground() == remote.window(); }, 5s));
        ASSERT_TRUE(remote.Grab(c.grabChild ? remote.child() : remote.window()));
        remote.Received();
        LogTail log;
        const QString code = QStringLiteral("Remote-Desk-42");
        Typist typist(code, 0);
        ASSERT_TRUE(typist.WaitDone(10s));
        EXPECT_EQ(typist.Result(), 2 * (code.size() + 1));
        EXPECT_EQ(remote.Received(), (code + u'\r').toUtf8());
        EXPECT_TRUE(log.LinesStartingWith(QStringLiteral("typing waits")).isEmpty());
        remote.Ungrab();
    }
}

// A code typed the ordinary way makes the receiving window see no focus change: nothing is
// grabbed to find out who holds the keyboard.
TEST_F(X11HeldKeys, ACodeTypedNormallyGivesTheWindowNoFocusEvent)
{
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(server->display(), _folder.path(), "held-quiet"));
    Display* watcher = XOpenDisplay(nullptr);
    ASSERT_NE(watcher, nullptr);
    XSelectInput(watcher, terminal.window(), FocusChangeMask);
    XSync(watcher, False);
    const QString code = QStringLiteral("Quiet-0123456789-ABC");
    for (int round = 0; round < 3; ++round) {
        Typist typist(code, 0);
        ASSERT_TRUE(typist.WaitDone(10s));
    }
    const QByteArray expected = (code + u'\r').repeated(3).toUtf8();
    EXPECT_EQ(terminal.Received(expected.size()), expected);
    XSync(watcher, False);
    int focusEvents = 0;
    while (XPending(watcher) > 0) {
        XEvent event;
        XNextEvent(watcher, &event);
        focusEvents += event.type == FocusIn || event.type == FocusOut;
    }
    EXPECT_EQ(focusEvents, 0);
    XCloseDisplay(watcher);
}

// A modifier key held down by the user (here another client's key press) would be added by the
// server to every key: Shift makes symbols of digits, Control and Alt fire shortcuts, AltGr
// types the third level. Nothing goes out while one is held; once it is let go the code, with
// capitals of its own (the code's own Shift is no user's), arrives exactly. The same for the
// next-order keys.
TEST_F(X11HeldKeys, AHeldModifierHoldsTheKeysUntilItIsLetGo)
{
    struct Case
    {
        const char* name;
        const char* layout;
        KeySym modifier;
        bool nextOrder;      // the next-order run instead of a code
        int pressAfterBytes;  // 0: before the keys; else once the terminal has this many bytes
    };
    const Case cases[] = {
        {"Shift", "us", XK_Shift_L, false, 0},
        {"Control", "us", XK_Control_L, false, 0},
        {"Alt", "us", XK_Alt_L, false, 0},
        {"AltGr", "de", XK_ISO_Level3_Shift, false, 0},
        {"Shift in the middle of the code", "us", XK_Shift_R, false, 8},
        {"Shift before the next-order keys", "us", XK_Shift_L, true, 0},
    };
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(server->display(), _folder.path(), "held-mods"));
    QByteArray expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server->RunTool({"setxkbmap", "-layout", c.layout}));
        XClient user;  // after the layout change: its keymap is the new one
        ASSERT_NE(user.display(), nullptr);
        ASSERT_NE(XKeysymToKeycode(user.display(), c.modifier), 0);
        const QString code = LongCode(QStringLiteral("Mod-AbC-123-xyz-%1-").arg(&c - cases), 150);
        const QByteArray typed = c.nextOrder ? QByteArray("gonext\r") : (code + u'\r').toUtf8();
        LogTail log;
        if (c.pressAfterBytes == 0)
            user.Key(c.modifier, true);
        std::unique_ptr<Typist> typist;
        if (c.nextOrder)
            typist = std::make_unique<Typist>([](TypingInterrupt& interrupt, TypingTarget& target) {
                SendInputHelper::RunAutoNextAsync(interrupt, target);
            });
        else
            typist = std::make_unique<Typist>(code, c.pressAfterBytes == 0 ? 0 : 20);
        if (c.pressAfterBytes > 0) {
            ASSERT_TRUE(LogTail::WaitFor([&] { return terminal.Received(0, 0ms).size() >= expected.size() + c.pressAfterBytes; }, 10s));
            user.Key(c.modifier, true);
        }
        const qsizetype before = terminal.Received(0, 0ms).size();
        std::this_thread::sleep_for(700ms);
        EXPECT_EQ(terminal.Received(0, 0ms).size(), before);
        EXPECT_LT(before, expected.size() + typed.size());
        EXPECT_FALSE(typist->Done());
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing waits")), QStringList{WaitsForAModifier});

        user.Key(c.modifier, false);
        ASSERT_TRUE(typist->WaitDone(10s));
        expected += typed;
        EXPECT_EQ(terminal.Received(expected.size()), expected);
    }
}

// Caps Lock or the layout group changed by the user in the middle of a code changes nothing in
// the text: each key is typed for the state of its own moment.
TEST_F(X11HeldKeys, LockStateAndGroupChangedInTheMiddleOfACodeChangeNothing)
{
    struct Case
    {
        const char* name;
        const char* layout;
        std::function<void(Display*)> change;
    };
    const Case cases[] = {
        {"Caps Lock on", "us", [](Display* d) { XkbLockModifiers(d, XkbUseCoreKbd, LockMask, LockMask); }},
        {"Caps Lock off again", "us", [](Display* d) { XkbLockModifiers(d, XkbUseCoreKbd, LockMask, 0); }},
        {"the group switched", "us,ru", [](Display* d) { XkbLockGroup(d, XkbUseCoreKbd, 1); }},
        {"the group switched back", "us,ru", [](Display* d) { XkbLockGroup(d, XkbUseCoreKbd, 0); }},
    };
    Terminal terminal;
    ASSERT_TRUE(terminal.Start(server->display(), _folder.path(), "held-locks"));
    // Long enough that the change in its middle comes seconds before its end.
    QString code;
    for (int i = 0; i < 8; ++i)
        code += QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz-0123456789");
    QByteArray expected;
    std::string layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (layout != c.layout)  // each case goes on from the state the one before left
            ASSERT_TRUE(server->RunTool({"setxkbmap", "-layout", layout = c.layout}));
        XClient user;
        ASSERT_NE(user.display(), nullptr);
        Typist typist(code, 10);
        ASSERT_TRUE(LogTail::WaitFor([&] { return terminal.Received(0, 0ms).size() >= expected.size() + 20; }, 10s));
        c.change(user.display());
        XSync(user.display(), False);
        const qsizetype changedAt = terminal.Received(0, 0ms).size() - expected.size();
        ASSERT_TRUE(typist.WaitDone(20s));
        expected += (code + u'\r').toUtf8();
        EXPECT_EQ(terminal.Received(expected.size()), expected);
        EXPECT_LT(changedAt, code.size()) << "the change came only after the code";
    }
}

}  // namespace
