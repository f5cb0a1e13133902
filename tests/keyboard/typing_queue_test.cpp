#include "core/send_input_helper.h"
#include "core/typing_queue.h"
#include "tests/fakes/log_tail.h"
#include "tests/fakes/recording_keyboard.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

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
    void TearDown() override { SendInputHelper::SetKeyboard(nullptr); }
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

}  // namespace
