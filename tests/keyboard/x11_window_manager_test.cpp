// The X11 keyboard under a real window manager (openbox) on its own Xvfb: an application's window
// counts as the window that gets the keys, managed or not, never one of the window manager's own;
// and keys sent for a window go nowhere once another has the focus.
#include "core/send_input_helper.h"
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <chrono>
#include <thread>
#include <vector>

#include "x_session.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace Mirovant;
using namespace Mirovant::Tests;
using namespace std::chrono_literals;

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

Window WindowProperty(Display* display, Window window, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Window value = None;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_WINDOW, &type, &format,
                           &items, &after, &data) == Success
        && data && items == 1 && format == 32)
        value = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return value;
}

// The window manager's check window, once it names itself: the window manager is up.
Window CheckWindow(Display* display)
{
    const Window check = WindowProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
    return check != None && WindowProperty(display, check, "_NET_SUPPORTING_WM_CHECK") == check ? check : None;
}

// The ancestor of a window right below the root: a reparenting window manager's frame.
Window TopLevelAbove(Display* display, Window window)
{
    for (;;) {
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count))
            return None;
        if (children)
            XFree(children);
        if (parent == root)
            return window;
        window = parent;
    }
}

class X11UnderWindowManager : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        XSetErrorHandler(IgnoreXError);
        server = new XServer;
        ASSERT_TRUE(server->Start());
        folder = new QTemporaryDir;
        // Started before the window manager, which takes it over as it starts.
        terminal = new Terminal;
        ASSERT_TRUE(terminal->Start(server->display(), folder->path(), "wm-target"));
        manager = new ChildProcess;
        ASSERT_TRUE(manager->Start({"openbox", "--sm-disable"}));
        ASSERT_TRUE(LogTail::WaitFor([] { return CheckWindow(server->display()) != None; }, 10s));
        ASSERT_TRUE(LogTail::WaitFor([] { return TopLevelAbove(server->display(), terminal->window()) != terminal->window(); }, 10s))
            << "the terminal was not framed";
    }
    static void TearDownTestSuite()
    {
        delete manager;
        delete terminal;
        delete folder;
        delete server;
    }

    // Puts the focus there and waits until it has stayed there a while: a window manager answers
    // earlier focus changes in its own time, late on a busy machine, and may move it once more.
    static bool Focus(Window window)
    {
        Display* display = server->display();
        const auto focused = [&] {
            Window focus = None;
            int revert = 0;
            XGetInputFocus(display, &focus, &revert);
            return focus == window;
        };
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
            XSync(display, False);
            const auto since = std::chrono::steady_clock::now();
            while (focused() && std::chrono::steady_clock::now() - since < 300ms)
                std::this_thread::sleep_for(10ms);
            if (focused())
                return true;
        }
        return false;
    }

    static inline XServer* server = nullptr;
    static inline QTemporaryDir* folder = nullptr;
    static inline Terminal* terminal = nullptr;
    static inline ChildProcess* manager = nullptr;
};

TEST_F(X11UnderWindowManager, EveryApplicationWindowGetsTheKeysButNoneOfTheWindowManagersOwn)
{
    Display* display = server->display();
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    const Window client = terminal->window();
    // Another program's window that the window manager leaves alone and that takes the focus (a
    // full-screen program, a drop-down terminal).
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window unmanaged = XCreateWindow(display, DefaultRootWindow(display), 600, 400, 40, 40, 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    XMapWindow(display, unmanaged);
    XSync(display, False);

    struct Case
    {
        const char* name;
        Window focus;
        Platform::WindowHandle expected;
    };
    const Case cases[] = {
        {"the window manager's check window", CheckWindow(display), 0},
        {"the window manager's frame", TopLevelAbove(display, client), 0},
        {"another program's window that nobody manages", unmanaged, unmanaged},
        {"a managed client", client, client},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.focus, static_cast<Window>(None));
        ASSERT_TRUE(Focus(c.focus));
        EXPECT_EQ(keyboard.GetForegroundWindow(), c.expected);
    }
    XDestroyWindow(display, unmanaged);
    XSync(display, False);
}

// Keys meant for the terminal go into it while it has the focus, and nowhere once the window
// manager's own window has it: the call says so and nothing arrives.
TEST_F(X11UnderWindowManager, KeysForAWindowGoNowhereOnceItHasLostTheFocus)
{
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    const Window client = terminal->window();
    ASSERT_TRUE(Focus(client));
    bool moved = true;
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, u'k', moved), 2u);
    EXPECT_FALSE(moved);
    EXPECT_EQ(terminal->Received(1), QByteArray("k"));

    ASSERT_TRUE(Focus(CheckWindow(server->display())));
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, u'x', moved), 0u);
    EXPECT_TRUE(moved);
    EXPECT_EQ(keyboard.GetLastError(), Platform::ErrorForegroundChanged);

    ASSERT_TRUE(Focus(client));
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, u'y', moved), 2u);
    EXPECT_EQ(terminal->Received(2), QByteArray("ky"));

    // A pair cut between its units: the keyboard lets the high unit it held go with the refused
    // low one, so the pair sent again whole arrives once, and nothing else with it.
    const char16_t high = 0xD83D, low = 0xDE00;  // U+1F600
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, high, moved), 2u);
    ASSERT_TRUE(Focus(CheckWindow(server->display())));
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, low, moved), 0u);
    EXPECT_TRUE(moved);
    ASSERT_TRUE(Focus(client));
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, high, moved), 2u);
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, low, moved), 2u);
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, u'z', moved), 2u);
    EXPECT_EQ(terminal->Received(7), QByteArray("ky\xF0\x9F\x98\x80z"));
}

// Under a window manager the focused client sits inside the manager's frame: its own program's
// grab (a remote desktop client grabs the keyboard while it has the focus) still gets the keys;
// another client's grab holds them back: on the root, as a screen locker may take it, and on the
// frame itself, as a window manager takes it for a keyboard move.
TEST_F(X11UnderWindowManager, AGrabHoldsTheKeysBackUnlessTheFocusedProgramHoldsIt)
{
    Display* display = server->display();
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    XClient remote;
    ASSERT_NE(remote.display(), nullptr);
    ASSERT_TRUE(LogTail::WaitFor([&] { return TopLevelAbove(display, remote.window()) != remote.window(); }, 10s))
        << "the client was not framed";
    ASSERT_TRUE(Focus(remote.window()));
    ASSERT_TRUE(remote.Grab(remote.window()));
    remote.Received();
    bool refused = true;
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(remote.window(), u'r', refused), 2u);
    EXPECT_FALSE(refused);
    EXPECT_EQ(remote.Received(), QByteArray("r"));
    remote.Ungrab();

    const Window client = terminal->window();
    ASSERT_TRUE(Focus(client));
    const qsizetype before = terminal->Received(0, 0ms).size();
    for (const Window on : {DefaultRootWindow(remote.display()), TopLevelAbove(display, client)}) {
        SCOPED_TRACE(on == DefaultRootWindow(display) ? "the root" : "the terminal's frame");
        ASSERT_TRUE(remote.Grab(on));
        EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, u'x', refused), 0u);
        EXPECT_TRUE(refused);
        EXPECT_EQ(keyboard.GetLastError(), Platform::ErrorKeyboardHeld);
        int presses = -1;
        EXPECT_EQ(remote.Received(&presses), QByteArray());
        EXPECT_EQ(presses, 0);
        remote.Ungrab();
    }
    EXPECT_EQ(Core::SendInputHelper::SendKeyTo(client, u'y', refused), 2u);
    EXPECT_EQ(terminal->Received(before + 1).mid(before), QByteArray("y"));
}

}  // namespace
