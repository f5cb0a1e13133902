// The X11 backend against a real X server (Xvfb) and a real client that we did not write
// (xterm): the bytes that reach the terminal's tty are what the program typed.
#include "core/send_input_helper.h"
#include "tests/fakes/log_tail.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "x_session.h"

#include <X11/XKBlib.h>

using Mirovant::Core::SendInputHelper;
using Mirovant::Tests::LogTail;
using Mirovant::Tests::Terminal;
using Mirovant::Tests::XServer;
using namespace std::chrono_literals;
namespace Platform = Mirovant::Platform;

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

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

class X11Keyboard : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        XSetErrorHandler(IgnoreXError);  // our own connection's errors end nothing either
        server = new XServer;
        ASSERT_TRUE(server->Start());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        ASSERT_NE(server->display(), nullptr);
        ASSERT_TRUE(_folder.isValid());
        SendInputHelper::AutoNextDelayMs = 0;
    }

    void TearDown() override
    {
        SendInputHelper::AutoNextDelayMs = 0;
        if (!server || !server->display())
            return;
        Display* display = server->display();
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
        XkbLockGroup(display, XkbUseCoreKbd, 0);
        XSync(display, False);
        server->RunTool({"setxkbmap", "-layout", "us"});
    }

    static inline XServer* server = nullptr;
    QTemporaryDir _folder;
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
        std::vector<std::string> args{"setxkbmap"};
        args.insert(args.end(), c.setxkbmap.begin(), c.setxkbmap.end());
        ASSERT_TRUE(server->RunTool(args));
        XkbLockGroup(display, XkbUseCoreKbd, c.group);
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, c.capsLock ? LockMask : 0);
        XSync(display, False);

        Terminal terminal;
        ASSERT_TRUE(terminal.Start(display, _folder.path(), std::string("kb-") + c.name));
        const std::vector<KeySym> mappingBefore = server->KeyboardMapping();

        LogTail log;
        EXPECT_EQ(SendInputHelper::TypeText(text, 5), 2 * (text.size() + 1));
        SendInputHelper::AutoNextDelayMs = 100;
        EXPECT_EQ(SendInputHelper::TypeText(code, 5), 2 * (code.size() + 1));
        SendInputHelper::AutoNextDelayMs = 0;

        const QByteArray expected = (text + QStringLiteral("\r") + code + QStringLiteral("\r")
                                     + QString::fromUtf8(c.command) + QStringLiteral("\r")).toUtf8();
        EXPECT_EQ(terminal.Received(expected.size()), expected);
        EXPECT_TRUE(LogTail::WaitFor([&] { return !log.LinesStartingWith(QStringLiteral("autonext: goNext keys sent")).isEmpty(); }, 2s));
        const QString title = QStringLiteral("title=\"kb-%1\"").arg(QString::fromLatin1(c.name));
        EXPECT_TRUE(log.LinesStartingWith(QStringLiteral("TypeText: foreground hwnd=%1 ").arg(terminal.window())).value(0).contains(title))
            << log.Lines().join(QLatin1Char('\n')).toStdString();

        // The spare keycodes lose their symbols again once typing has ended.
        EXPECT_TRUE(LogTail::WaitFor([&] { return server->KeyboardMapping() == mappingBefore; }, 3s));
    }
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

// Runs last: the server goes away under an open connection.
TEST(X11KeyboardServerGone, ProcessSurvivesAndReconnects)
{
    Platform::Keyboard& keyboard = Platform::SystemKeyboard();
    {
        XServer first;
        ASSERT_TRUE(first.Start());
        EXPECT_EQ(SendInputHelper::SendKey(u'a'), 2u);
    }  // killed here, our connection still open

    EXPECT_EQ(SendInputHelper::SendKey(u'b'), 0u);
    EXPECT_EQ(keyboard.GetLastError(), Platform::ErrorAccessDenied);
    EXPECT_EQ(keyboard.GetForegroundWindow(), 0u);

    XServer second;
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(SendInputHelper::SendKey(u'c'), 2u);
    EXPECT_EQ(keyboard.GetLastError(), 0u);
}

}  // namespace
