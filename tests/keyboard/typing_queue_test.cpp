#include "core/focus_give_back.h"
#include "core/intervals.h"
#include "core/send_input_helper.h"
#include "core/typing_queue.h"
#include "tests/fakes/log_tail.h"
#include "tests/fakes/recording_keyboard.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using Mirovant::Core::SendInputHelper;
using Mirovant::Core::TypingQueue;
using Mirovant::Tests::LogTail;
using Mirovant::Tests::RecordingKeyboard;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One fake for the whole process: a worker left behind may still hold it.
RecordingKeyboard& Fake()
{
    static auto* fake = new RecordingKeyboard;
    return *fake;
}

class TypingQueueTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Fake().Clear();
        SendInputHelper::AutoNextDelayMs = 0;
        SendInputHelper::SetKeyboard(&Fake());
    }
    void TearDown() override
    {
        Fake().Clear();
        Fake().foreground = RecordingKeyboard::AnotherProgramsWindow;
        SendInputHelper::SetKeyboard(nullptr);
    }
};

std::u16string Typed(const std::vector<RecordingKeyboard::Call>& calls)
{
    std::u16string text;
    for (const auto& call : calls)
        text.push_back(call.records[0].u.ki.wScan);
    return text;
}

QString Code31(int i)
{
    return QStringLiteral("%1").arg(i, 31, 10, QLatin1Char('0'));
}

TEST_F(TypingQueueTest, CodesAreTypedOnOneWorkerInTheOrderTheyCame)
{
    TypingQueue queue;
    std::u16string expected;
    for (int i = 0; i < 60; ++i) {
        const QString code = QStringLiteral("c%1\x1B").arg(i);  // controls are still left out
        queue.Enqueue(code, 5 + i % 2);
        expected += u"c" + QString::number(i).toStdU16String() + u"\r";
    }
    // Handing codes in never waits for their keys: over a second of pauses is still ahead.
    EXPECT_LT(Fake().Calls().size(), expected.size());
    ASSERT_TRUE(queue.WaitIdle(10000));
    const auto calls = Fake().Calls();
    EXPECT_EQ(Typed(calls), expected);
    std::set<std::thread::id> threads;
    for (const auto& call : calls)
        threads.insert(call.thread);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// "Выход" with a backlog: the waiting codes are dropped, the code being typed stops between two
// keys, the log counts what was not typed, and no key follows the stop.
TEST_F(TypingQueueTest, StopAtExitDropsTheBacklogAndCutsOffTheCodeInProgress)
{
    constexpr int Codes = 2000;
    LogTail log;
    auto queue = std::make_unique<TypingQueue>();
    for (int i = 0; i < Codes; ++i)
        queue->Enqueue(Code31(i), 5);
    ASSERT_TRUE(LogTail::WaitFor([] { return Fake().Calls().size() >= 45; }, 5s));  // into the second code

    const auto stopping = Clock::now();
    queue->StopAtExit();
    const auto stopped = Clock::now();
    EXPECT_LT(stopped - stopping, 5s);  // not the backlog's minutes
    const auto calls = Fake().Calls();
    EXPECT_TRUE(queue->WaitStopped(1000));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Fake().Calls().size(), calls.size()) << "keys after the stop";
    for (const auto& call : Fake().Calls())
        EXPECT_LE(call.at, stopped);

    // What went out: whole codes in order, then part of one.
    const QString typed = QString::fromStdU16String(Typed(calls));
    const int whole = static_cast<int>(typed.count(u'\r'));
    QString expected;
    for (int i = 0; i < whole; ++i)
        expected += Code31(i) + u'\r';
    const int partKeys = static_cast<int>(typed.size() - expected.size());
    EXPECT_EQ(typed, expected + Code31(whole).left(partKeys));
    EXPECT_GE(whole, 1);
    EXPECT_LT(whole, 10);
    const QString line = partKeys > 0
        ? QStringLiteral("typing stopped at exit: %1 codes not typed, one cut off after %2 of 32 keys").arg(Codes - whole - 1).arg(partKeys)
        : QStringLiteral("typing stopped at exit: %1 codes not typed").arg(Codes - whole);
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing stopped")), QStringList{line});
    // Each whole code reports its result; the cut-off one does not.
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("TypeText: SendInput returned")),
              QStringList(whole, QStringLiteral("TypeText: SendInput returned 64/32 lastErr=0")));

    // Stopped for good: later codes are ignored, a second stop logs nothing, the worker is gone.
    queue->Enqueue(QStringLiteral("late"), 0);
    queue->StopAtExit();
    const auto destroying = Clock::now();
    queue.reset();
    EXPECT_LT(Clock::now() - destroying, 1s);
    EXPECT_EQ(Fake().Calls().size(), calls.size());
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing stopped")).size(), 1);
}

TEST_F(TypingQueueTest, StopWhileIdleCountsNothingAndLeavingWithoutAStopIsQuiet)
{
    LogTail log;
    {
        TypingQueue queue;
        queue.Enqueue(QStringLiteral("done"), 0);
        ASSERT_TRUE(queue.WaitIdle(5000));
        queue.StopAtExit();
        EXPECT_TRUE(queue.WaitStopped(1000));
    }
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing stopped")),
              QStringList{QStringLiteral("typing stopped at exit: 0 codes not typed")});

    // A queue that goes with a backlog but without the exit routine stops within the bound too.
    Fake().Clear();
    const auto start = Clock::now();
    {
        TypingQueue queue;
        for (int i = 0; i < 100; ++i)
            queue.Enqueue(Code31(i), 5);
    }
    EXPECT_LT(Clock::now() - start, 1s);
    const std::size_t sent = Fake().Calls().size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Fake().Calls().size(), sent);
    EXPECT_LT(sent, 100u * 32 / 10);  // far from the backlog's 3,200 keys
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing stopped")).size(), 1);
}

// Windows of the fake desktop: ours (the main window, a dialog) and another program's.
constexpr Mirovant::Platform::WindowHandle OurWindow = 11;
constexpr Mirovant::Platform::WindowHandle Terminal = 22;
constexpr Mirovant::Platform::WindowHandle Editor = 33;

QString TypedText() { return QString::fromStdU16String(Typed(Fake().Calls())); }

// While one of our windows has the focus, codes wait in order and the log says so once; they are
// typed once another program's window has it. Codes handed in meanwhile keep their place.
TEST_F(TypingQueueTest, CodesWaitWhileOurWindowHasTheFocus)
{
    Fake().SetOwnWindows({OurWindow});
    Fake().foreground = OurWindow;
    LogTail log;
    TypingQueue queue;
    queue.Enqueue(QStringLiteral("A1"), 0);
    queue.Enqueue(QStringLiteral("B2"), 0);
    ASSERT_TRUE(queue.WaitSettled(5000));
    std::this_thread::sleep_for(300ms);  // several looks at the focus
    queue.Enqueue(QStringLiteral("C3"), 0);
    EXPECT_TRUE(Fake().Calls().empty());
    EXPECT_FALSE(queue.WaitIdle(0));
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing waits")),
              QStringList{QStringLiteral("typing waits: this program's window has the focus")});

    Fake().foreground = Terminal;
    ASSERT_TRUE(queue.WaitIdle(5000));
    EXPECT_EQ(TypedText(), QStringLiteral("A1\rB2\rC3\r"));

    // No application's window at all (a window manager's own window has the focus): the keys
    // would be lost, so the codes wait as well, with a line of their own.
    Fake().foreground = 0;
    queue.Enqueue(QStringLiteral("D4"), 0);
    ASSERT_TRUE(queue.WaitSettled(5000));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(TypedText(), QStringLiteral("A1\rB2\rC3\r"));
    Fake().foreground = Editor;
    ASSERT_TRUE(queue.WaitIdle(5000));
    EXPECT_EQ(TypedText(), QStringLiteral("A1\rB2\rC3\rD4\r"));
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing waits")),
              QStringList({QStringLiteral("typing waits: this program's window has the focus"),
                           QStringLiteral("typing waits: no window has the focus")}));
}

// A question is asked once every code before it has been typed; the codes after it wait for the
// answer; then the focus goes back to the window that had it, and the answer decides.
TEST_F(TypingQueueTest, AQuestionWaitsForTheCodesBeforeItAndHoldsTheOnesAfter)
{
    for (const bool send : {true, false}) {
        SCOPED_TRACE(send ? "send" : "cancel");
        Fake().Clear();
        Fake().SetOwnWindows({OurWindow});
        Fake().foreground = Terminal;
        std::mutex mutex;
        QString typedWhenAsked;
        std::function<void(bool)> answer;
        TypingQueue queue;
        queue.Enqueue(Code31(1), 1);
        queue.Enqueue(Code31(2), 1);
        queue.EnqueueAsked(QStringLiteral("DUP"), 0, [&](std::function<void(bool)> reply) {
            std::lock_guard lock(mutex);
            typedWhenAsked = TypedText();
            Fake().foreground = OurWindow;  // the question takes the focus
            answer = std::move(reply);
        });
        queue.Enqueue(QStringLiteral("after1"), 0);
        queue.Enqueue(QStringLiteral("after2"), 0);
        ASSERT_TRUE(LogTail::WaitFor([&] { std::lock_guard lock(mutex); return bool(answer); }, 5s));
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(typedWhenAsked, Code31(1) + u'\r' + Code31(2) + u'\r');
        }
        ASSERT_TRUE(queue.WaitSettled(5000));
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(TypedText(), Code31(1) + u'\r' + Code31(2) + u'\r');  // nothing typed into the question

        // Closing the question activates our window again; the focus still goes back.
        std::thread([&] { std::lock_guard lock(mutex); answer(send); }).join();
        ASSERT_TRUE(queue.WaitIdle(5000));
        EXPECT_EQ(TypedText(), Code31(1) + u'\r' + Code31(2) + u'\r' + (send ? QStringLiteral("DUP\r") : QString())
                                   + QStringLiteral("after1\rafter2\r"));
        ASSERT_FALSE(Fake().FocusRequests().empty());
        EXPECT_EQ(Fake().FocusRequests().front(), Terminal);
        EXPECT_EQ(Fake().foreground.load(), Terminal);
        answer(true);  // a second answer changes nothing
        std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(queue.WaitIdle(0));
    }
}

// The window that had the focus is gone by the time the question closes: the codes wait for the
// focus like any other time. The user clicking into another program meanwhile is left alone.
TEST_F(TypingQueueTest, TheFocusGoesBackOnlyToAWindowThatIsStillThere)
{
    Fake().SetOwnWindows({OurWindow});
    Fake().foreground = Terminal;
    TypingQueue queue;
    std::function<void(bool)> answer;
    std::mutex mutex;
    const auto ask = [&](std::function<void(bool)> reply) {
        std::lock_guard lock(mutex);
        Fake().foreground = OurWindow;
        answer = std::move(reply);
    };
    const auto answered = [&](bool send) {
        ASSERT_TRUE(LogTail::WaitFor([&] { std::lock_guard lock(mutex); return bool(answer); }, 5s));
        std::lock_guard lock(mutex);
        std::exchange(answer, nullptr)(send);
    };

    queue.EnqueueAsked(QStringLiteral("gone"), 0, ask);
    queue.Enqueue(QStringLiteral("next"), 0);
    Fake().SetGoneWindows({Terminal});
    answered(true);
    ASSERT_TRUE(queue.WaitSettled(5000));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(Fake().Calls().empty());
    Fake().foreground = Editor;
    ASSERT_TRUE(queue.WaitIdle(5000));
    EXPECT_EQ(TypedText(), QStringLiteral("gone\rnext\r"));

    Fake().Clear();
    Fake().SetOwnWindows({OurWindow});
    queue.EnqueueAsked(QStringLiteral("moved"), 0, ask);
    ASSERT_TRUE(LogTail::WaitFor([&] { std::lock_guard lock(mutex); return bool(answer); }, 5s));
    Fake().foreground = Terminal;  // clicked into another program while the question was open
    answered(true);
    ASSERT_TRUE(queue.WaitIdle(5000));
    EXPECT_TRUE(Fake().FocusRequests().empty());
    EXPECT_EQ(TypedText(), QStringLiteral("moved\r"));
}

// A fresh desktop with the focus on the terminal, moved to `to` once `calls` keys have gone out.
void StartInTerminalMovingFocusAfter(std::size_t calls, Mirovant::Platform::WindowHandle to)
{
    Fake().Clear();
    Fake().SetOwnWindows({OurWindow});
    Fake().foreground = Terminal;
    Fake().afterSend = [calls, to](std::size_t sent) {
        if (sent == calls)
            Fake().foreground = to;
    };
}

// The focus leaves the terminal in the middle of a code, for one of our windows or for no
// application's window: the rest of the code waits and follows from the next unit once another
// program's window has the focus; no unit goes out twice or is left out. A surrogate pair cut
// between its units goes out again whole (the keyboard drops the high unit it held).
TEST_F(TypingQueueTest, AFocusChangeInTheMiddleOfACodeHoldsItsRestForTheNextWindow)
{
    struct Case
    {
        const char* name;
        QString code;
        std::size_t movesAfter;  // SendInput calls before the focus moves
        Mirovant::Platform::WindowHandle movesTo;
        const char* logged;
        std::u16string recorded;  // every unit recorded, in order
    };
    const QString pair = QString::fromUtf16(u"\U0001F600");
    const Case cases[] = {
        {"to our window", QStringLiteral("0104607123456789"), 5, OurWindow,
         "typing waits: this program's window has the focus", u"0104607123456789\r"},
        {"to no window", QStringLiteral("0104607123456789"), 9, 0, "typing waits: no window has the focus",
         u"0104607123456789\r"},
        {"between the units of a pair", QStringLiteral("ab") + pair + QStringLiteral("c"), 3, OurWindow,
         "typing waits: this program's window has the focus",
         u"ab" + std::u16string(1, pair[0].unicode()) + pair.toStdU16String() + u"c\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartInTerminalMovingFocusAfter(c.movesAfter, c.movesTo);
        LogTail log;
        TypingQueue queue;
        queue.Enqueue(c.code, 1);
        ASSERT_TRUE(queue.WaitSettled(5000));
        std::this_thread::sleep_for(300ms);  // several looks at the focus
        EXPECT_EQ(Fake().Calls().size(), c.movesAfter);
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing waits")), QStringList{QString::fromUtf8(c.logged)});

        Fake().foreground = Editor;
        ASSERT_TRUE(queue.WaitIdle(5000));
        EXPECT_EQ(Typed(Fake().Calls()), c.recorded);
        // Every key of the code counted once: the pair's first try is not.
        const int keys = static_cast<int>(c.code.size()) + 1;
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("TypeText: SendInput")),
                  QStringList{QStringLiteral("TypeText: SendInput returned %1/%2 lastErr=0").arg(2 * keys).arg(keys)});
    }
}

// After a question the focus goes back to the terminal, and again whenever our window or no
// window takes it for the next few seconds (the toolkit's late activation, a window manager's own
// window): while the codes after it are typed, and while nothing is left to type. Once that
// time is over, a click into our window is left alone.
TEST_F(TypingQueueTest, TheFocusIsGivenBackWheneverOursOrNoWindowTakesItSoonAfterAQuestion)
{
    Mirovant::Core::Intervals::FocusGiveBackMs = 1500;
    Fake().SetOwnWindows({OurWindow});
    Fake().foreground = Terminal;
    std::mutex mutex;
    std::function<void(bool)> answer;
    LogTail log;
    TypingQueue queue;
    queue.EnqueueAsked(QStringLiteral("DUP"), 0, [&](std::function<void(bool)> reply) {
        std::lock_guard lock(mutex);
        Fake().foreground = OurWindow;  // the question takes the focus
        answer = std::move(reply);
    });
    queue.Enqueue(Code31(1), 1);
    queue.Enqueue(Code31(2), 1);
    ASSERT_TRUE(LogTail::WaitFor([&] { std::lock_guard lock(mutex); return bool(answer); }, 5s));
    // The toolkit activates our main window once the question is gone, late, in the middle of
    // the first code after it; the window manager's own window has the focus for a moment later.
    Fake().afterSend = [](std::size_t calls) {
        if (calls == 4 + 10)
            Fake().foreground = OurWindow;
        if (calls == 4 + 40)
            Fake().foreground = 0;
    };
    std::thread([&] { std::lock_guard lock(mutex); answer(true); }).join();
    ASSERT_TRUE(queue.WaitIdle(5000));
    EXPECT_EQ(TypedText(), QStringLiteral("DUP\r") + Code31(1) + u'\r' + Code31(2) + u'\r');
    const std::vector<Mirovant::Platform::WindowHandle> requests = Fake().FocusRequests();
    EXPECT_GE(std::count(requests.begin(), requests.end(), Terminal), 3);
    EXPECT_EQ(Fake().foreground.load(), Terminal);

    // Nothing left to type: our window taking the focus now is still given back.
    Fake().foreground = OurWindow;
    EXPECT_TRUE(LogTail::WaitFor([] { return Fake().foreground.load() == Terminal; }, 1s));
    // A give-back is no wait worth a line.
    EXPECT_TRUE(log.LinesStartingWith(QStringLiteral("typing waits")).isEmpty());

    // Later, the user clicking into our window is left alone.
    std::this_thread::sleep_for(1600ms);
    const std::size_t asked = Fake().FocusRequests().size();
    Fake().foreground = OurWindow;
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(Fake().foreground.load(), OurWindow);
    EXPECT_EQ(Fake().FocusRequests().size(), asked);
    Mirovant::Core::Intervals::FocusGiveBackMs = 3000;
}

// Every key as it reached the fake: a Unicode key as its unit, a virtual key as its lower-case
// letter, Enter as '|', so that a code's carriage return and a run's Enter read apart.
QString Keys()
{
    QString keys;
    for (const auto& call : Fake().Calls()) {
        const auto& key = call.records[0].u.ki;
        if (key.dwFlags & Mirovant::Platform::KeyEventUnicode)
            keys += QChar(key.wScan);
        else
            keys += key.wVk == 13 ? QChar(u'|') : QChar(key.wVk).toLower();
    }
    return keys;
}

// With the mode on, each code's run ("goNext" and Enter) follows it after the delay and before any
// later code, on the same worker; no key of a run and of a code interleave. Switching the mode off
// leaves a scheduled run as it was; a code typed while it is off gets none.
TEST_F(TypingQueueTest, NextOrderRunsFollowTheirCodeBeforeAnyLaterCode)
{
    Fake().titles[Terminal] = u"WMS";
    Fake().foreground = Terminal;
    SendInputHelper::AutoNextDelayMs = 1000;  // the mode goes off long before B2's turn
    LogTail log;
    TypingQueue queue;
    queue.Enqueue(QStringLiteral("A1"), 1);
    queue.Enqueue(QStringLiteral("B2"), 1);
    ASSERT_TRUE(LogTail::WaitFor([&] { return !log.LinesStartingWith(QStringLiteral("autonext: schedule")).isEmpty(); }, 5s));
    SendInputHelper::AutoNextDelayMs = 0;
    ASSERT_TRUE(queue.WaitIdle(5000));
    EXPECT_EQ(Keys(), QStringLiteral("A1\rgonext|B2\r"));

    SendInputHelper::AutoNextDelayMs = 300;
    queue.Enqueue(QStringLiteral("C3"), 1);
    queue.Enqueue(QStringLiteral("D4"), 1);
    ASSERT_TRUE(queue.WaitIdle(5000));
    EXPECT_EQ(Keys(), QStringLiteral("A1\rgonext|B2\rC3\rgonext|D4\rgonext|"));

    // Each run waits its delay from its own code's last key; the code after it waits for the run.
    const auto calls = Fake().Calls();
    std::set<std::thread::id> threads;
    for (const auto& call : calls)
        threads.insert(call.thread);
    EXPECT_EQ(threads.size(), 1u);
    ASSERT_EQ(calls.size(), 33u);
    for (const std::size_t codeEnd : {2u, 15u, 25u})
        EXPECT_GE(calls[codeEnd + 1].at - calls[codeEnd].at, 300ms) << "after key " << codeEnd;
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("autonext: sending")),
              QStringList(3, QStringLiteral("autonext: sending goNext keys, fg hwnd=22 title=\"WMS\"")));
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("autonext: goNext keys sent")).size(), 3);
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("autonext: schedule")).size(), 3);
}

// A run goes where a code goes: while ours or no window has the focus, as it falls due or in the
// middle of its keys, it waits and goes on from its next key in another program's window; no key
// of it is pressed twice or left out, and the code after it waits for it.
TEST_F(TypingQueueTest, ANextOrderRunWaitsLikeACodeForAnotherProgramsWindow)
{
    struct Case
    {
        const char* name;
        std::size_t movesAfter;  // calls before the focus moves: 3 is the code's last key
        Mirovant::Platform::WindowHandle movesTo;
        const char* logged;
        const char* before;  // the keys out before another program's window has the focus again
    };
    const Case cases[] = {
        {"ours as it falls due", 3, OurWindow, "typing waits: this program's window has the focus", "A1\r"},
        {"none in its middle", 6, 0, "typing waits: no window has the focus", "A1\rgon"},
        {"ours before its Enter", 9, OurWindow, "typing waits: this program's window has the focus", "A1\rgonext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartInTerminalMovingFocusAfter(c.movesAfter, c.movesTo);
        SendInputHelper::AutoNextDelayMs = 50;
        LogTail log;
        TypingQueue queue;
        queue.Enqueue(QStringLiteral("A1"), 0);
        ASSERT_TRUE(LogTail::WaitFor([&] { return !log.LinesStartingWith(QStringLiteral("autonext: schedule")).isEmpty(); }, 5s));
        SendInputHelper::AutoNextDelayMs = 0;
        queue.Enqueue(QStringLiteral("B2"), 0);
        ASSERT_TRUE(queue.WaitSettled(5000));
        std::this_thread::sleep_for(300ms);  // several looks at the focus
        EXPECT_EQ(Keys(), QString::fromUtf8(c.before));
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing waits")), QStringList{QString::fromUtf8(c.logged)});

        Fake().foreground = Editor;
        ASSERT_TRUE(queue.WaitIdle(5000));
        EXPECT_EQ(Keys(), QStringLiteral("A1\rgonext|B2\r"));
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("autonext: goNext keys sent")).size(), 1);
    }
}

// The keys stop reaching the terminal as given in the middle of a code or of a next-order run:
// another program or a menu of ours holds the keyboard grabbed, or a modifier key is held down.
// The rest waits, the log names the cause once, and it follows from the next key once the keys
// reach the terminal again; no key goes out twice or is left out.
TEST_F(TypingQueueTest, KeysHeldBackInTheMiddleOfACodeOrRunWaitAndGoOnFromTheNextKey)
{
    struct Case
    {
        const char* name;
        std::uint32_t reason;
        Mirovant::Platform::WindowHandle holder;
        std::size_t heldAfter;  // SendInput calls before the keys are held back: 3 is the code's last key
        const char* logged;
        const char* before;  // the keys out before they reach the terminal again
    };
    constexpr Mirovant::Platform::WindowHandle Locker = 44;
    const Case cases[] = {
        {"another program's grab in a code", Mirovant::Platform::ErrorKeyboardHeld, Locker, 1,
         "typing waits: another program holds the keyboard", "A"},
        {"a grab of unknown holder in a run", Mirovant::Platform::ErrorKeyboardHeld, 0, 6,
         "typing waits: another program holds the keyboard", "A1\rgon"},
        {"our menu's grab as the run falls due", Mirovant::Platform::ErrorKeyboardHeld, OurWindow, 3,
         "typing waits: this program's menu holds the keyboard", "A1\r"},
        {"a modifier in a code", Mirovant::Platform::ErrorModifierHeld, 0, 2, "typing waits: a modifier key is held down",
         "A1"},
        {"a modifier before the run's Enter", Mirovant::Platform::ErrorModifierHeld, 0, 9,
         "typing waits: a modifier key is held down", "A1\rgonext"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake().Clear();
        Fake().SetOwnWindows({OurWindow});
        Fake().foreground = Terminal;
        Fake().afterSend = [&c](std::size_t sent) {
            if (sent == c.heldAfter) {
                Fake().holder = c.holder;
                Fake().heldBack = c.reason;
            }
        };
        SendInputHelper::AutoNextDelayMs = 50;
        LogTail log;
        TypingQueue queue;
        queue.Enqueue(QStringLiteral("A1"), 0);
        queue.Enqueue(QStringLiteral("B2"), 0);
        ASSERT_TRUE(queue.WaitSettled(5000));
        std::this_thread::sleep_for(300ms);  // several looks
        EXPECT_EQ(Keys(), QString::fromUtf8(c.before));
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing waits")), QStringList{QString::fromUtf8(c.logged)});

        Fake().heldBack = 0;
        ASSERT_TRUE(queue.WaitIdle(5000));
        SendInputHelper::AutoNextDelayMs = 0;
        EXPECT_EQ(Keys(), QStringLiteral("A1\rgonext|B2\rgonext|"));
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("TypeText: SendInput")),
                  QStringList({QStringLiteral("TypeText: SendInput returned 6/3 lastErr=0"),
                               QStringLiteral("TypeText: SendInput returned 6/3 lastErr=0")}));
    }
}

// "Выход": a run still waiting for its time is dropped with the codes behind it, and a run
// pressing its keys stops before its next one; only codes are counted as not typed.
TEST_F(TypingQueueTest, StopAtExitDropsWaitingRunsAndCutsOffOneInProgress)
{
    {
        SendInputHelper::AutoNextDelayMs = 10000;
        LogTail log;
        TypingQueue queue;
        queue.Enqueue(QStringLiteral("A"), 0);
        queue.Enqueue(QStringLiteral("B"), 0);
        ASSERT_TRUE(LogTail::WaitFor([&] { return !log.LinesStartingWith(QStringLiteral("autonext: schedule")).isEmpty(); }, 5s));
        const auto stopping = Clock::now();
        queue.StopAtExit();
        EXPECT_TRUE(queue.WaitStopped(2000));
        EXPECT_LT(Clock::now() - stopping, 2s);  // not the run's 10 s
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing stopped")),
                  QStringList{QStringLiteral("typing stopped at exit: 1 codes not typed")});
        EXPECT_EQ(Keys(), QStringLiteral("A\r"));
    }
    Fake().Clear();
    {
        const int keyPause = Mirovant::Core::Intervals::NextOrderKeyPauseMs.exchange(500);
        SendInputHelper::AutoNextDelayMs = 1;
        LogTail log;
        TypingQueue queue;
        queue.Enqueue(QStringLiteral("A"), 0);
        ASSERT_TRUE(LogTail::WaitFor([] { return Fake().Calls().size() >= 2 + 2; }, 5s));  // into the run
        queue.StopAtExit();
        const std::size_t atStop = Fake().Calls().size();
        EXPECT_TRUE(queue.WaitStopped(2000));
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(Fake().Calls().size(), atStop) << "keys after the stop";
        EXPECT_LT(atStop, 2u + 7u);
        EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing stopped")),
                  QStringList{QStringLiteral("typing stopped at exit: 0 codes not typed")});
        EXPECT_TRUE(log.LinesStartingWith(QStringLiteral("autonext: goNext keys sent")).isEmpty());
        Mirovant::Core::Intervals::NextOrderKeyPauseMs = keyPause;
    }
}

// A run whose keys fail logs the failure and ends; the codes after it are typed as usual.
TEST_F(TypingQueueTest, AFailingRunIsContained)
{
    SendInputHelper::AutoNextDelayMs = 50;
    Fake().afterSend = [](std::size_t calls) {
        if (calls == 2)  // the code's carriage return: the run's keys fail
            Fake().throwOnSend = true;
    };
    LogTail log;
    TypingQueue queue;
    queue.Enqueue(QStringLiteral("x"), 0);
    ASSERT_TRUE(LogTail::WaitFor([&] { return !log.LinesStartingWith(QStringLiteral("autonext error")).isEmpty(); }, 5s));
    Fake().throwOnSend = false;
    SendInputHelper::AutoNextDelayMs = 0;
    queue.Enqueue(QStringLiteral("y"), 0);
    ASSERT_TRUE(queue.WaitIdle(5000));
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("autonext error")), QStringList{QStringLiteral("autonext error: injected failure")});
    EXPECT_TRUE(log.LinesStartingWith(QStringLiteral("autonext: goNext keys sent")).isEmpty());
    EXPECT_EQ(Keys(), QStringLiteral("x\ry\r"));
}

// One look of a give-back: what it does for each window that may have the focus, and what ends it.
TEST_F(TypingQueueTest, AGiveBackAsksForTheWindowOnlyWhileOursOrNoneHasTheFocus)
{
    using Mirovant::Core::FocusGiveBack;
    using Mirovant::Platform::WindowHandle;
    const int grace = Mirovant::Core::Intervals::FocusUserPressGraceMs.load();
    struct Case
    {
        const char* name;
        std::function<void()> before;  // between the start and the look
        WindowHandle now;
        bool goesOn;
        bool asks;
        int giveBackMs = 60000;
    };
    const Case cases[] = {
        {"the window has it", [] {}, Terminal, true, false},
        {"no window has it", [] {}, 0, true, true},
        {"ours, just now: the user's press may still come", [] {}, OurWindow, true, false},
        {"another program: the user went on", [] {}, Editor, false, false},
        {"the user pressed in ours", [] { FocusGiveBack::UserPressed(); }, OurWindow, false, false},
        {"the user pressed, none has it", [] { FocusGiveBack::UserPressed(); }, 0, false, false},
        {"the window has gone", [] { Fake().SetGoneWindows({Terminal}); }, 0, false, true},
        {"its time is over", [] { std::this_thread::sleep_for(250ms); }, 0, false, false, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fake().Clear();
        Fake().SetOwnWindows({OurWindow});
        Fake().foreground = c.now;
        Mirovant::Core::Intervals::FocusGiveBackMs = c.giveBackMs;
        FocusGiveBack giveBack(Terminal);
        c.before();
        EXPECT_EQ(giveBack.Look(c.now), c.goesOn);
        EXPECT_EQ(Fake().FocusRequests().size(), c.asks ? 1u : 0u);
        EXPECT_EQ(giveBack.InForce(), c.goesOn);
    }
    Mirovant::Core::Intervals::FocusGiveBackMs = 3000;

    // Ours keeps the focus past the moment a press would have been heard: asked back.
    Fake().Clear();
    Fake().SetOwnWindows({OurWindow});
    FocusGiveBack giveBack(Terminal);
    EXPECT_TRUE(giveBack.Look(OurWindow));
    std::this_thread::sleep_for(std::chrono::milliseconds(grace + 50));
    EXPECT_TRUE(giveBack.Look(OurWindow));
    EXPECT_EQ(Fake().FocusRequests(), std::vector<WindowHandle>{Terminal});
}

// After a question the user clicks into our main window (or shows it from the tray): the
// give-back yields, whether the press is heard before the focus moves or a moment after it, after
// the give-back has already asked for the terminal once, or before the typing worker has even
// begun the give-back.
TEST_F(TypingQueueTest, TheGiveBackYieldsToTheUsersPressInOurWindow)
{
    using Mirovant::Core::FocusGiveBack;
    namespace Intervals = Mirovant::Core::Intervals;
    enum class When { PressFirst, PressAfterFocus, AfterAGiveBack, PressWithTheAnswer };
    const struct
    {
        const char* name;
        When when;
    } cases[] = {{"press heard first", When::PressFirst},
                 {"press heard a moment after the focus moved", When::PressAfterFocus},
                 {"click after the give-back asked once", When::AfterAGiveBack},
                 {"press as the question is answered", When::PressWithTheAnswer}};
    const int grace = Intervals::FocusUserPressGraceMs.exchange(400);
    Intervals::FocusGiveBackMs = 20000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fake().Clear();
        Fake().SetOwnWindows({OurWindow});
        Fake().foreground = Terminal;
        TypingQueue queue;
        // The question closes onto the terminal, or onto our window (the toolkit activates the owner).
        const bool ontoOurs = c.when == When::AfterAGiveBack || c.when == When::PressWithTheAnswer;
        queue.EnqueueAsked(QStringLiteral("DUP"), 0, [&c, ontoOurs](std::function<void(bool)> reply) {
            Fake().foreground = OurWindow;
            std::thread([&c, ontoOurs, reply] {
                if (!ontoOurs)
                    Fake().foreground = Terminal;
                reply(true);
                if (c.when == When::PressWithTheAnswer)
                    FocusGiveBack::UserPressed();  // heard before the worker gets to the give-back
            }).detach();
        });
        if (c.when == When::AfterAGiveBack) {
            // Asked back once the grace is over; the user clicks into our window right after.
            ASSERT_TRUE(LogTail::WaitFor([] { return !Fake().FocusRequests().empty(); }, 5s));
            Fake().foreground = OurWindow;
            std::this_thread::sleep_for(150ms);  // a look sees our window before the press is heard
            FocusGiveBack::UserPressed();
        } else if (c.when != When::PressWithTheAnswer) {
            ASSERT_TRUE(queue.WaitIdle(5000));
            if (c.when == When::PressFirst)
                FocusGiveBack::UserPressed();
            Fake().foreground = OurWindow;
            if (c.when == When::PressAfterFocus) {
                std::this_thread::sleep_for(150ms);  // as above, well within the grace
                FocusGiveBack::UserPressed();
            }
        }
        const std::size_t asked = Fake().FocusRequests().size();
        EXPECT_LE(asked, 1u);
        std::this_thread::sleep_for(1500ms);  // many looks, well past the grace
        EXPECT_EQ(Fake().foreground.load(), OurWindow);
        EXPECT_EQ(Fake().FocusRequests().size(), asked);
        Fake().foreground = Terminal;  // the user goes back: what waited is typed
        ASSERT_TRUE(queue.WaitIdle(5000));
        EXPECT_EQ(TypedText(), QStringLiteral("DUP\r"));
    }
    Intervals::FocusUserPressGraceMs = grace;
    Intervals::FocusGiveBackMs = 3000;
}

// "Выход" while a question is open: the question's code and the ones after it are not typed.
TEST_F(TypingQueueTest, StopWhileAQuestionIsOpenCountsItsCodeAndTheOnesAfter)
{
    LogTail log;
    TypingQueue queue;
    std::atomic<bool> asked{false};
    queue.Enqueue(QStringLiteral("first"), 0);
    queue.EnqueueAsked(QStringLiteral("asked"), 0, [&](std::function<void(bool)>) { asked = true; });
    queue.Enqueue(QStringLiteral("later"), 0);
    ASSERT_TRUE(LogTail::WaitFor([&] { return asked.load(); }, 5s));
    queue.StopAtExit();
    EXPECT_TRUE(queue.WaitStopped(1000));
    EXPECT_EQ(TypedText(), QStringLiteral("first\r"));
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("typing stopped")),
              QStringList{QStringLiteral("typing stopped at exit: 2 codes not typed")});
}

}  // namespace
