// Typing under a real window manager: the built program under Xvfb with openbox managing every
// window, the machine kept busy by a CPU burner on every core, codes typed into an xterm running
// `cat`. openbox moves the focus on its own (new windows, closed dialogs, its own window in
// between), so every key has to land in the window the user chose, whatever the manager does, and
// reach it as typed: not while a menu holds the keyboard or the user holds a modifier key down.
#include "e2e_harness.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <thread>

#include <X11/keysym.h>

using namespace Mirovant::E2e;

namespace {

const QString Title = QStringLiteral("Mirovant Companion");
const QString QuestionTitle = QStringLiteral("ВНИМАНИЕ: ДУБЛЬ");
const QString Registered = QStringLiteral("relay: Подключено к серверу");
const QString WaitsForOwnWindow = QStringLiteral("typing waits: this program's window has the focus");
const QString WaitsForModifier = QStringLiteral("typing waits: a modifier key is held down");
constexpr QSize Screen(1280, 1024);
constexpr QPoint Away(1279, 600);  // a spot of the bare root: nothing hovered, nothing focused
constexpr QRgb RoundButton = 0xFFDDDDDD;  // the header's round buttons: #33FFFFFF over the #D4D4D4 background
// Longer than any case takes; bounded, so that the burner cannot outlive a test killed on its time-out.
constexpr std::chrono::seconds BurnFor(240);

bool IsTypedCode(const QString& line) { return line.startsWith(QLatin1String("TypeText: SendInput returned ")); }
bool IsRunScheduled(const QString& line) { return line.startsWith(QLatin1String("autonext: schedule in ")); }
// A wait for a keyboard grab: our own menu's, or (when whose it is is not known) another program's.
bool IsGrabWait(const QString& line)
{
    return line.startsWith(QLatin1String("typing waits:")) && line.contains(QLatin1String("holds the keyboard"));
}

// Where the typing went and what held it, from the log's line `from` on: for failure messages.
std::string TypingLog(const Program& program, qsizetype from = 0)
{
    QStringList lines;
    for (const QString& line : program.LogTexts().mid(from))
        if (line.startsWith(QLatin1String("TypeText: foreground")) || line.startsWith(QLatin1String("typing waits"))
            || line.startsWith(QLatin1String("duplicate scan")) || line.startsWith(QLatin1String("autonext"))
            || IsTypedCode(line))
            lines << line;
    return "log:\n  " + lines.mid(std::max<qsizetype>(0, lines.size() - 24)).join(QStringLiteral("\n  ")).toStdString();
}

// The first byte where two byte strings differ, and both around it.
std::string Difference(const QByteArray& received, const QByteArray& expected)
{
    const auto at = std::mismatch(received.begin(), received.end(), expected.begin(), expected.end()).first - received.begin();
    const auto from = std::max<qsizetype>(0, at - 20);
    return "received " + std::to_string(received.size()) + " bytes, expected " + std::to_string(expected.size())
           + "; first difference at byte " + std::to_string(at) + ": received ..." + received.mid(from, 60).toStdString()
           + "... expected ..." + expected.mid(from, 60).toStdString() + "...\n";
}

class WindowManagerE2e : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.Valid());
        ASSERT_TRUE(x.Start(Screen.width(), Screen.height()));
        ASSERT_TRUE(wm.Start(x, program.Folder()));
        ASSERT_NE(x.WindowManagerWindow(), 0u);
        x.MovePointer(Away);
        ASSERT_TRUE(burning = burner.Start(BurnFor));
        ASSERT_TRUE(relay.Start(ChildEnvironment(x.Name())));
        ASSERT_TRUE(relay.Command("mode registered"));
        // Bottom left, clear of the main window and the question, which the manager centres.
        ASSERT_TRUE(terminal.Start(x, program.Folder(), QStringLiteral("e2e-target"), QStringLiteral("60x8+0-0")));
    }

    void TearDown() override
    {
        // Still burning at the end: the whole case ran on a busy machine.
        if (burning) {
            EXPECT_TRUE(burner.Running());
        }
    }

    // The program, registered, its main window found (shown or hidden).
    XWindow StartProgram(const QStringList& args = {})
    {
        if (!program.Start(x, args))
            return 0;
        XWindow window = 0;
        WaitFor([&] { return (window = x.FindTopLevel(program.Pid(), Title)) != 0; }, 20s);
        EXPECT_TRUE(program.WaitLog(Registered, 20s)) << program.LogTexts().join(u'\n').toStdString();
        return window;
    }

    // A click into the terminal, as the user gives it the focus; true once it has it.
    bool ClickIntoTerminal()
    {
        const QRect area = x.Geometry(terminal.Window());
        x.ClickInto(terminal.Window(), QPoint(area.width() / 2, area.height() / 2));
        x.MovePointer(Away);
        return WaitFor([&] { return x.Focus() == terminal.Window(); }, 5s);
    }

    std::string FocusText() { return x.Describe(x.Focus()).toStdString(); }
    std::string KeysDownText() { return x.KeysDown().join(QStringLiteral(", ")).toStdString(); }

    // A modifier key as the test holds it: its name for messages, its keysym, and that keysym's
    // name as KeysDown shows it.
    struct HeldKey {
        const char* name;
        unsigned long keysym;
        const char* keysymName;
    };

    // `before` runs, the key goes down, `whileDown` runs; the key is let go a second after the
    // program says that it waits. The terminal gets `typedBefore` until then, `expected` in all,
    // and the key stays down until the test lets it go.
    void HoldKeyWhileTyping(const HeldKey& held, const std::function<void()>& before,
                            const std::function<void()>& whileDown, const QByteArray& typedBefore,
                            const QByteArray& expected)
    {
        SCOPED_TRACE(held.name);
        const qsizetype start = terminal.Received().size();
        const qsizetype logFrom = program.LogTexts().size();
        const int waitsBefore = program.LogCount(WaitsForModifier);
        const auto since = [&] { return terminal.Received().mid(start); };
        before();
        ASSERT_TRUE(x.KeyDown(held.keysym)) << "the keymap has no " << held.name;
        whileDown();
        const bool waited = program.WaitLog(WaitsForModifier, 10s, waitsBefore + 1);
        std::this_thread::sleep_for(1s);
        const QByteArray whileHeld = since();
        const QStringList downWhileHeld = x.KeysDown();
        x.KeyUp(held.keysym);
        EXPECT_TRUE(waited) << TypingLog(program, logFrom);
        EXPECT_EQ(whileHeld.toStdString(), typedBefore.toStdString())
            << "while " << held.name << " was held down: " << Difference(whileHeld, typedBefore)
            << TypingLog(program, logFrom);
        EXPECT_TRUE(downWhileHeld.size() == 1 && downWhileHeld[0].endsWith(QStringLiteral(" ") + QLatin1String(held.keysymName)))
            << "keys down while the test held " << held.keysymName << ": "
            << downWhileHeld.join(QStringLiteral(", ")).toStdString();

        WaitFor([&] { return since().size() >= expected.size(); }, 20s);
        std::this_thread::sleep_for(1500ms);  // a next-order run too many would be due by now
        const QByteArray received = since();
        EXPECT_EQ(received.toStdString(), expected.toStdString()) << Difference(received, expected) << TypingLog(program, logFrom);
        EXPECT_EQ(KeysDownText(), "") << "once " << held.name << " was let go";
    }

    // A click on the main window's "WB" toggle, which switches the next-order mode on. On a busy
    // machine a click right after the window shows may reach it before it takes clicks: one that
    // the toggle has not answered within 10 s is made again (a late answer would show as a second
    // line, and the mode must end up on).
    bool SwitchNextOrderOn(XWindow window)
    {
        const QString on = QStringLiteral("wb auto-next: ON (1s goNext)");
        const auto toggled = [this] { return program.LogCount([](const QString& t) { return t.startsWith(QLatin1String("wb auto-next: ")); }); };
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::vector<QRect> roundButtons;  // "WB" and the update button, at the header's right end
            const bool found = WaitFor([&] {
                const QImage shot = x.GrabWindow(window);
                roundButtons = FindBlocks(shot, QRect(shot.width() - 100, 0, 100, 46), RoundButton, 16);
                return x.Viewable(window) && roundButtons.size() == 2;
            }, 10s);
            EXPECT_TRUE(found) << SaveShot(x.GrabWindow(window), QStringLiteral("wm-next-order-header")).toStdString();
            if (!found)
                return false;
            const int before = toggled();
            x.Click(roundButtons[0].center() + x.Geometry(window).topLeft());
            x.MovePointer(Away);
            if (WaitFor([&] { return toggled() > before; }, 10s))
                break;
        }
        // One answer, ON: a late answer to a click made again would show as a second line.
        std::this_thread::sleep_for(1s);
        const bool switchedOn = toggled() == 1 && program.LogCount(on) == 1;
        EXPECT_TRUE(switchedOn) << program.LogTexts().join(u'\n').toStdString();
        return switchedOn;
    }

    // A shown window of the program with the title (a closed one may linger unmapped); 0 when none.
    XWindow Shown(const QString& title)
    {
        for (XWindow w : x.TopLevels(program.Pid()))
            if (x.Title(w) == title && x.Viewable(w))
                return w;
        return 0;
    }

    XServer x;
    WindowManager wm;
    CpuBurner burner;
    bool burning = false;
    Relay relay;
    Program program;
    Terminal terminal;
};

// Ten rounds of a repeat in a burst: A, B and A again (in other letter case every other round);
// the question opens, C and D arrive while it is open, and it is answered with "Отправить", with
// "Отмена" or by its close box. The terminal gets exactly A B (A) C D each round, and has the
// focus again at the end of it.
TEST_F(WindowManagerE2e, DuplicateQuestionRoundsLoseNoCodeAndGiveTheFocusBack)
{
    program.WriteFreshState(true, true);
    ASSERT_NE(StartProgram(), 0u);
    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();

    enum class Answer { Send, Cancel, Close };
    constexpr int Rounds = 10;
    int typedCodes = 0;  // codes the program has typed so far, wherever they went
    int failedRounds = 0, played = 0;
    for (int round = 1; round <= Rounds; ++round, ++played) {
        SCOPED_TRACE(QStringLiteral("round %1").arg(round).toStdString());
        const Answer answer = round % 3 == 1 ? Answer::Send : round % 3 == 2 ? Answer::Cancel : Answer::Close;
        const QString a = QStringLiteral("R%1-ALPHA-4607").arg(round), b = QStringLiteral("R%1-BRAVO-4607").arg(round);
        const QString c = QStringLiteral("R%1-CHARLIE").arg(round), d = QStringLiteral("R%1-DELTA").arg(round);
        const QString repeat = round % 2 == 0 ? a.toLower() : a;
        const qsizetype start = terminal.Received().size();
        const auto since = [&] { return terminal.Received().mid(start); };
        const qsizetype roundLog = program.LogTexts().size();

        ASSERT_TRUE(relay.Commands({"scan " + a, "scan " + b, "scan " + repeat}, 5s));
        XWindow question = 0;
        ASSERT_TRUE(WaitFor([&] { return (question = Shown(QuestionTitle)) != 0; }, 15s)) << TypingLog(program, roundLog);
        QByteArray expected = (a + u'\r' + b + u'\r').toUtf8();
        WaitFor([&] { return since().size() >= expected.size(); }, 10s);
        bool roundOk = since() == expected;
        EXPECT_EQ(since().toStdString(), expected.toStdString()) << "focus on " << FocusText() << "\n" << TypingLog(program, roundLog);

        // Two more scans while it is open: held, none of their keys anywhere yet.
        ASSERT_TRUE(relay.Commands({"scan " + c, "scan " + d}, 5s));
        std::this_thread::sleep_for(500ms);
        roundOk = roundOk && since() == expected;
        EXPECT_EQ(since().toStdString(), expected.toStdString());
        ASSERT_TRUE(x.Viewable(question));

        if (answer == Answer::Close) {
            x.SendDeleteWindow(question);
        } else {
            std::vector<QRect> buttons;
            ASSERT_TRUE(WaitFor([&] { return x.Viewable(question) && (buttons = BottomButtons(x, question, 60)).size() == 2; }, 10s))
                << SaveShot(x.GrabWindow(question), QStringLiteral("wm-question-round-%1").arg(round)).toStdString();
            x.Click(buttons[answer == Answer::Send ? 1 : 0].center());  // "Отмена", "Отправить"
            x.MovePointer(Away);
        }
        ASSERT_TRUE(WaitFor([&] { return !x.Viewable(question); }, 5s)) << "the question stays open";
        if (answer == Answer::Send)
            expected += (repeat + u'\r').toUtf8();
        expected += (c + u'\r' + d + u'\r').toUtf8();
        typedCodes += answer == Answer::Send ? 5 : 4;

        // Every code of the round typed, wherever it went, and all of them in the terminal; the
        // focus back on the terminal, and staying there.
        const bool allTyped = WaitFor([&] { return program.LogCount(IsTypedCode) >= typedCodes; }, 10s);
        WaitFor([&] { return since().size() >= expected.size(); }, 5s);
        const std::string typedText = std::to_string(program.LogCount(IsTypedCode)) + " of " + std::to_string(typedCodes)
                                      + " codes typed, focus on " + FocusText() + "\n" + TypingLog(program, roundLog);
        const bool focusBack = WaitFor([&] { return x.Focus() == terminal.Window(); }, 5s);
        const std::string focusAtEnd = FocusText();
        std::this_thread::sleep_for(500ms);
        const bool focusKept = x.Focus() == terminal.Window();
        const QByteArray received = since();
        EXPECT_TRUE(allTyped) << typedText;
        EXPECT_EQ(received.toStdString(), expected.toStdString()) << Difference(received, expected) << typedText;
        EXPECT_TRUE(focusBack) << "focus on " << focusAtEnd;
        EXPECT_TRUE(focusKept) << "focus on " << FocusText();

        if (!(roundOk && allTyped && received == expected && focusBack && focusKept)) {
            // The next round starts as this one did: the user clicks back into the terminal, and
            // whatever was still held is typed (or not) before the next round looks.
            ++failedRounds;
            EXPECT_TRUE(ClickIntoTerminal()) << FocusText();
            WaitFor([&] { return program.LogCount(IsTypedCode) >= typedCodes; }, 10s);
            std::this_thread::sleep_for(500ms);
            typedCodes = program.LogCount(IsTypedCode);
            if (failedRounds == 3) {
                ++played;
                break;  // enough to tell a fault; the rest would only add their waits
            }
        }
    }
    std::printf("%d of %d rounds failed\n", failedRounds, played);
}

// A phone pairs while codes are being typed: the hidden window shows (the green flash) without
// taking the focus from the terminal, which gets every code, in order, exactly once. Where there is
// no notification area the window is minimised instead of hidden; a window manager restoring it
// may focus it all the same, and the focus then goes straight back: no code is cut either way.
class PairingUnderWindowManager : public WindowManagerE2e, public ::testing::WithParamInterface<bool>
{
};

TEST_P(PairingUnderWindowManager, WhileCodesAreTypedShowsTheWindowWithoutTakingTheFocus)
{
    const bool tray = GetParam();
    TrayHost host;
    XWindow window = 0;
    if (tray) {
        ASSERT_TRUE(host.Start(x));
        window = StartProgram({"--tray"});
        ASSERT_NE(window, 0u);
    } else {
        // A first pairing, and the window ends minimised 2 s later.
        window = StartProgram();
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(relay.Command("phone wm-first"));
        ASSERT_TRUE(program.WaitLog(QStringLiteral("notification area unavailable: minimising instead of hiding"), 10s));
    }
    ASSERT_TRUE(WaitFor([&] { return !x.Viewable(window); }, 10s)) << "the window does not go out of sight";
    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();

    // Ten codes of 70 characters; each character says which code and which place it has.
    constexpr int Codes = 10, Length = 70;
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789");
    QStringList commands;
    QByteArray expected;
    for (int i = 0; i < Codes; ++i) {
        QString code = QStringLiteral("C%1:").arg(i);
        while (code.size() < Length)
            code += alphabet[(code.size() + 7 * i) % alphabet.size()];
        commands << "scan " + code;
        expected += code.toUtf8() + '\r';
    }
    ASSERT_TRUE(relay.Commands(commands, 5s));
    ASSERT_TRUE(WaitFor([&] { return !terminal.Received().isEmpty(); }, 20s)) << TypingLog(program);
    ASSERT_TRUE(relay.Command("phone wm-phone"));
    ASSERT_LT(terminal.Received().size(), expected.size() / 2) << "the codes were typed before the pairing";

    // Until every code is in: was the window shown, and where did the focus go meanwhile?
    bool shown = false;
    std::set<std::string> focusElsewhere;
    bool away = false, backWhileShown = false;  // the focus came back while our window was still shown
    const auto look = [&] {
        const bool viewable = x.Viewable(window);
        shown = shown || viewable;
        if (const XWindow focus = x.Focus(); focus != terminal.Window()) {
            focusElsewhere.insert(x.Describe(focus).toStdString());
            away = true;
        } else if (away) {
            away = false;
            backWhileShown = backWhileShown || viewable;
        }
    };
    WaitFor([&] {
        look();
        return program.LogCount(IsTypedCode) >= Codes;
    }, 60s);
    WaitFor([&] {
        look();
        return terminal.Received().size() >= expected.size() && shown;
    }, 5s);
    const QByteArray received = terminal.WaitReceived(expected.size(), 1s);
    EXPECT_EQ(received.toStdString(), expected.toStdString()) << Difference(received, expected) << "\n" << TypingLog(program);
    EXPECT_TRUE(shown) << "the window was never shown";
    std::string visited;
    for (const std::string& w : focusElsewhere)
        visited += "\n  " + w;
    if (tray)
        EXPECT_TRUE(focusElsewhere.empty()) << "the focus left the terminal for:" << visited;
    else if (!focusElsewhere.empty()) {
        // Given back at once, not only when the flash is over and the window out of sight again.
        EXPECT_TRUE(backWhileShown) << "the focus stayed away until the window went:" << visited;
        std::printf("the window manager focused, and the program gave back:%s\n", visited.c_str());
    }
    EXPECT_TRUE(WaitFor([&] { return x.Focus() == terminal.Window(); }, 5s)) << "focus on " << FocusText();
}

INSTANTIATE_TEST_SUITE_P(HiddenOrMinimised, PairingUnderWindowManager, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("HiddenInTheNotificationArea") : std::string("Minimised");
                         });

// A click into the main window while a long code is being typed, then back into the terminal:
// the rest waits while our window has the focus and then follows; the terminal ends with the
// whole code once, no character missing or twice.
TEST_F(WindowManagerE2e, ClickIntoOurWindowInTheMiddleOfACodeHoldsTheRestUntilTheFocusIsBack)
{
    const XWindow window = StartProgram();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(window); }, 10s));
    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();

    // "000,001,...,174,": where a character is missing or doubled shows in the numbers.
    QString code;
    for (int i = 0; code.size() < 700; ++i)
        code += QStringLiteral("%1,").arg(i, 3, 10, QLatin1Char('0'));
    const QByteArray expected = code.toUtf8() + '\r';

    // A spot of the bare background in the window's left margin, beside the pairing code.
    const QRect area = x.Geometry(window);
    const QPoint neutral(15, area.height() / 2);
    const QImage shot = x.GrabWindow(window);
    ASSERT_EQ(shot.pixel(neutral) & 0xFFFFFF, 0xD4D4D4u) << SaveShot(shot, QStringLiteral("wm-main-window")).toStdString();

    ASSERT_TRUE(relay.Command("scan " + code));
    ASSERT_TRUE(WaitFor([&] { return terminal.Received().size() >= 40; }, 20s)) << TypingLog(program);
    const int waitsBefore = program.LogCount(WaitsForOwnWindow);
    const qsizetype beforeClick = terminal.Received().size();
    x.ClickInto(window, neutral);
    x.MovePointer(Away);
    ASSERT_TRUE(WaitFor([&] { return x.ClientOf(x.Focus()) == window; }, 5s)) << "focus on " << FocusText();
    EXPECT_LT(beforeClick, expected.size()) << "the code was typed before the click: nothing to cut";

    EXPECT_TRUE(program.WaitLog(WaitsForOwnWindow, 5s, waitsBefore + 1)) << TypingLog(program);
    const QByteArray held = terminal.Received();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(terminal.Received().toStdString(), held.toStdString()) << "keys reached the terminal while our window had the focus";
    EXPECT_TRUE(expected.startsWith(held)) << Difference(held, expected);
    std::printf("%lld bytes before the click, %lld while our window had the focus\n",
                static_cast<long long>(beforeClick), static_cast<long long>(held.size()));

    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();
    WaitFor([&] { return program.LogCount(IsTypedCode) >= 1; }, 30s);
    const QByteArray received = terminal.WaitReceived(expected.size(), 3s);
    EXPECT_EQ(received.toStdString(), expected.toStdString()) << Difference(received, expected) << "\n" << TypingLog(program);
}

// The next-order mode ("WB"): a second after each code its "gonext" and Enter follow, whole and
// before any later code, which waits for them; while no window has the focus the run waits as a
// code does. A short code and at once a long one put the short code's run due in the middle of
// the long code; a click on the bare desktop takes the focus for 2 s, past a run's due time, in
// the middle of a long code and right after a short one. A key left down would cut characters
// from every later code, hence the plain code at the end.
TEST_F(WindowManagerE2e, NextOrderRunsFollowTheirCodeWholeAndLeaveNoKeyDown)
{
    const XWindow window = StartProgram();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(SwitchNextOrderOn(window));
    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();

    const auto keysDown = [&] { return KeysDownText(); };
    const QByteArray run = "gonext\r";  // G O N E X T without Shift, then Enter
    QString longCode = QStringLiteral("-long-");
    for (int i = 0; longCode.size() < 700; ++i)
        longCode += QStringLiteral("%1,").arg(i, 3, 10, QLatin1Char('0'));
    struct Round {
        QString name;
        QStringList codes;
        // The click on the bare desktop once the terminal has this many bytes of the round; 0: none.
        qsizetype desktopAfter;
    };
    const qsizetype shortAndRun = QByteArray("r2-short\r").size() + run.size();
    const Round rounds[] = {{"r1", {"r1-short", "r1" + longCode}, 0},
                            {"r2", {"r2-short", "r2" + longCode}, shortAndRun + 40},  // the run before the long code or not
                            {"r3", {"r3-short"}, QByteArray("r3-short\r").size()},
                            {"r4", {"r4-plain"}, 0}};
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name.toStdString());
        QStringList commands;
        QByteArray expected;
        for (const QString& code : round.codes) {
            commands << "scan " + code;
            expected += code.toUtf8() + '\r' + run;
        }
        const qsizetype start = terminal.Received().size();
        const qsizetype roundLog = program.LogTexts().size();
        const auto since = [&] { return terminal.Received().mid(start); };

        ASSERT_TRUE(relay.Commands(commands, 5s));
        if (round.desktopAfter > 0) {
            ASSERT_TRUE(WaitFor([&] { return since().size() >= round.desktopAfter; }, 20s)) << TypingLog(program, roundLog);
            x.Click(Away);
            // openbox focuses nothing: its own window takes the focus.
            ASSERT_TRUE(WaitFor([&] { return x.Focus() == x.WindowManagerWindow(); }, 5s)) << "focus on " << FocusText();
            std::this_thread::sleep_for(2s);
            EXPECT_EQ(keysDown(), "") << "while nothing has the focus";
            ASSERT_TRUE(ClickIntoTerminal()) << FocusText();
        }
        WaitFor([&] { return since().size() >= expected.size(); }, 30s);
        std::this_thread::sleep_for(1500ms);  // a run too many would be due by now
        const QByteArray received = since();
        EXPECT_EQ(received.toStdString(), expected.toStdString()) << Difference(received, expected) << TypingLog(program, roundLog);
        EXPECT_EQ(keysDown(), "") << "at the end of the round";
    }
}

// The icon's menu open while the terminal has the focus: a Qt popup, which holds the keyboard
// grabbed, so that every key would go to the menu whatever the focus says, and a code's Enter
// would choose the hovered "Выход". The code waits until the menu is closed (Escape), then goes
// to the terminal whole, once.
TEST_F(WindowManagerE2e, ACodeWaitsWhileTheTrayMenuHoldsTheKeyboard)
{
    TrayHost host;
    ASSERT_TRUE(host.Start(x));
    const XWindow window = StartProgram({"--tray"});
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitFor([&] { return !x.Viewable(window); }, 10s)) << "the window does not go out of sight";
    const XWindow icon = FindTrayIcon(x, program.Pid(), 10s);
    ASSERT_NE(icon, 0u) << SaveShot(x.Grab(QRect(0, 0, Screen.width(), 40)), QStringLiteral("wm-tray-icon")).toStdString();
    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();

    const XWindow menu = OpenTrayMenu(x, program.Pid(), icon, window, 5s);
    ASSERT_NE(menu, 0u) << "no menu opened";
    EXPECT_EQ(x.Focus(), terminal.Window()) << "the menu took the focus: " << FocusText();
    // Onto its last item, "Выход": hovered, not clicked.
    const QRect menuArea = x.Geometry(menu);
    x.MovePointer(QPoint(menuArea.center().x(), menuArea.top() + menuArea.height() * 3 / 4));

    const QString code = QStringLiteral("Menu-Open-4607123456789");
    const QByteArray expected = code.toUtf8() + '\r';
    const qsizetype logFrom = program.LogTexts().size();
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(relay.Command("scan " + code));
    const bool waited = WaitFor([&] { return program.LogCount(IsGrabWait) > 0; }, 10s);
    std::this_thread::sleep_until(sent + 2s);
    const QImage menuShot = x.Grab(menuArea.adjusted(-10, -10, 10, 10));
    ASSERT_TRUE(program.Running()) << "the program ended: the code's Enter chose \"Выход\"\n" << TypingLog(program, logFrom);
    EXPECT_EQ(terminal.Received().toStdString(), "") << "keys reached the terminal while the menu was open\n"
                                                     << TypingLog(program, logFrom);
    EXPECT_TRUE(waited) << TypingLog(program, logFrom);
    EXPECT_TRUE(x.Viewable(menu)) << "the menu closed while it should have held the code: "
                                  << SaveShot(menuShot, QStringLiteral("wm-tray-menu-open")).toStdString() << "\n"
                                  << TypingLog(program, logFrom);
    for (const QString& line : program.LogTexts().mid(logFrom))
        if (IsGrabWait(line))
            std::printf("%s\n", line.toUtf8().constData());

    // Escape closes the menu (the keyboard is still the menu's); the code follows.
    x.PressKey(XK_Escape);
    ASSERT_TRUE(WaitFor([&] { return !x.Viewable(menu); }, 5s)) << "Escape left the menu open";
    EXPECT_TRUE(WaitFor([&] { return program.LogCount(IsTypedCode) >= 1; }, 20s)) << TypingLog(program, logFrom);
    terminal.WaitReceived(expected.size(), 10s);
    std::this_thread::sleep_for(1s);  // a second copy would show by now
    const QByteArray received = terminal.Received();
    EXPECT_EQ(received.toStdString(), expected.toStdString()) << Difference(received, expected) << TypingLog(program, logFrom);
    EXPECT_EQ(x.Focus(), terminal.Window()) << "focus on " << FocusText();
    EXPECT_TRUE(program.Running());
    EXPECT_EQ(KeysDownText(), "");
}

// A modifier key that the user holds down (the Shift of a Shift-click, the Ctrl of a shortcut)
// would be added by the server to every typed key: "a" as "A", Ctrl+M as a line end, Alt as an
// escape. A code waits while one is held and goes out whole once it is let go.
TEST_F(WindowManagerE2e, ACodeWaitsWhileAModifierKeyIsHeldDown)
{
    ASSERT_NE(StartProgram(), 0u);
    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();

    const HeldKey modifiers[] = {{"Shift", XK_Shift_L, "Shift_L"},
                                 {"Control", XK_Control_L, "Control_L"},
                                 {"Alt", XK_Alt_L, "Alt_L"},
                                 {"Super", XK_Super_L, "Super_L"},
                                 {"AltGr", XK_ISO_Level3_Shift, "ISO_Level3_Shift"}};
    for (const HeldKey& held : modifiers) {
        // Both letter cases, digits and signs: a modifier added to any of them shows.
        const QString code = QStringLiteral("Held-%1-AbC-xYz-4607,123").arg(QLatin1String(held.name));
        HoldKeyWhileTyping(held, [] {}, [&] { ASSERT_TRUE(relay.Command("scan " + code)); }, {}, code.toUtf8() + '\r');
    }
}

// The next-order mode: Shift pressed right after a code is typed, within the second before its
// run falls due. The run waits, and comes whole and without Shift once Shift is let go.
TEST_F(WindowManagerE2e, ANextOrderRunWaitsWhileShiftIsHeldDown)
{
    const XWindow window = StartProgram();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(SwitchNextOrderOn(window));
    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();

    const QString code = QStringLiteral("Next-Order-AbC-4607");
    const QByteArray typed = code.toUtf8() + '\r';
    const auto codeTyped = [&] {
        const int runsBefore = program.LogCount(IsRunScheduled);
        ASSERT_TRUE(relay.Command("scan " + code));
        ASSERT_TRUE(WaitFor([&] { return program.LogCount(IsRunScheduled) > runsBefore; }, 20s)) << TypingLog(program);
    };
    HoldKeyWhileTyping({"Shift", XK_Shift_L, "Shift_L"}, codeTyped, [] {}, typed, typed + "gonext\r");
}

// Caps Lock pressed in the middle of a long code, switching it on and then off again: the text is
// the code as sent all the same. Each key follows the Caps Lock state of its own moment.
TEST_F(WindowManagerE2e, CapsLockPressedInTheMiddleOfACodeChangesNothingInTheText)
{
    ASSERT_NE(StartProgram(), 0u);
    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();
    ASSERT_FALSE(x.CapsLockOn());

    // "aB000,bC001,...": both letter cases, and a number that shows where a key is missing or twice.
    const auto makeCode = [](const QString& head) {
        QString code = head;
        for (int i = 0; code.size() < 600; ++i)
            code += QStringLiteral("%1%2%3,")
                        .arg(QChar(u'a' + i % 26))
                        .arg(QChar(u'A' + (i + 1) % 26))
                        .arg(i, 3, 10, QLatin1Char('0'));
        return code;
    };
    // Caps Lock pressed once the terminal has this many bytes of the code.
    constexpr qsizetype PressAfter = 120;
    for (const bool capsAfter : {true, false}) {
        SCOPED_TRACE(capsAfter ? "Caps Lock switched on" : "Caps Lock switched off");
        const QString code = makeCode(capsAfter ? QStringLiteral("On-") : QStringLiteral("Off-"));
        const QByteArray expected = code.toUtf8() + '\r';
        const qsizetype start = terminal.Received().size();
        const qsizetype logFrom = program.LogTexts().size();
        const auto since = [&] { return terminal.Received().mid(start); };
        const int typedBefore = program.LogCount(IsTypedCode);

        ASSERT_TRUE(relay.Command("scan " + code));
        ASSERT_TRUE(WaitFor([&] { return since().size() >= PressAfter; }, 20s)) << TypingLog(program, logFrom);
        x.PressKey(XK_Caps_Lock);
        const qsizetype at = since().size();
        EXPECT_EQ(x.CapsLockOn(), capsAfter);
        EXPECT_LT(at, expected.size() - 100) << "the code was typed before Caps Lock was pressed: nothing to test";

        WaitFor([&] { return program.LogCount(IsTypedCode) > typedBefore && since().size() >= expected.size(); }, 60s);
        const QByteArray received = terminal.WaitReceived(start + expected.size(), 1s).mid(start);
        EXPECT_EQ(received.toStdString(), expected.toStdString())
            << "Caps Lock pressed at byte " << at << ": " << Difference(received, expected) << TypingLog(program, logFrom);
        std::printf("Caps Lock pressed with %lld of %lld bytes in the terminal\n", static_cast<long long>(at),
                    static_cast<long long>(expected.size()));
    }
    EXPECT_FALSE(x.CapsLockOn());
    EXPECT_EQ(KeysDownText(), "");
}

}  // namespace

// The user clicks into the main window soon after answering a question, while the focus is still
// being given back to the terminal: the click wins, and the main window keeps the focus.
TEST_F(WindowManagerE2e, AClickIntoOurWindowSoonAfterAQuestionKeepsTheFocus)
{
    program.WriteFreshState(true, true);
    const XWindow window = StartProgram();
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(window); }, 10s));
    const QRect area = x.Geometry(window);
    const QPoint neutral(15, area.height() / 2);  // the bare background of its left margin
    ASSERT_TRUE(ClickIntoTerminal()) << FocusText();

    for (const auto after : {0ms, 300ms, 1000ms}) {
        SCOPED_TRACE("click " + std::to_string(after.count()) + " ms after the answer");
        const QString code = QStringLiteral("Q%1-4607").arg(after.count());
        const qsizetype roundLog = program.LogTexts().size();
        ASSERT_TRUE(relay.Commands({"scan " + code, "scan " + code}, 5s));
        XWindow question = 0;
        std::vector<QRect> buttons;
        ASSERT_TRUE(WaitFor([&] {
            return (question = Shown(QuestionTitle)) != 0 && (buttons = BottomButtons(x, question, 60)).size() == 2;
        }, 15s)) << TypingLog(program, roundLog);
        x.Click(buttons[1].center());  // "Отправить"
        x.MovePointer(Away);
        ASSERT_TRUE(WaitFor([&] { return !x.Viewable(question); }, 5s)) << "the question stays open";
        std::this_thread::sleep_for(after);
        x.ClickInto(window, neutral);
        x.MovePointer(Away);
        EXPECT_TRUE(WaitFor([&] { return x.ClientOf(x.Focus()) == window; }, 5s)) << "focus on " << FocusText();
        std::this_thread::sleep_for(1s);  // well within the give-back's 3 s
        EXPECT_EQ(x.ClientOf(x.Focus()), window) << "focus on " << FocusText() << "\n" << TypingLog(program, roundLog);
        ASSERT_TRUE(ClickIntoTerminal()) << FocusText();
        // The answer's code waited while the main window had the focus, and follows now.
        const QByteArray expected = (code + u'\r' + code + u'\r').toUtf8();
        EXPECT_TRUE(WaitFor([&] { return terminal.Received().endsWith(expected); }, 10s)) << TypingLog(program, roundLog);
    }
}
