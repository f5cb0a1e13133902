// Scans handed from other threads to the UI thread in batches.
#include "core/scan_hand_over.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using Mirovant::Core::ScanHandOver;

namespace {

QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "scan_hand_over_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Counts the queued calls posted to the application object, which is how work reaches the UI thread.
class PostedCalls : public QObject
{
public:
    PostedCalls() { App().installEventFilter(this); }
    ~PostedCalls() override { App().removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &App() && event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
};

// What the UI thread handled, and on which thread.
struct Handled {
    QStringList scans;
    bool elsewhere = false;

    std::function<void(const QString&)> Handler()
    {
        return [this](const QString& scan) {
            scans.append(scan);
            if (QThread::currentThread() != App().thread())
                elsewhere = true;
        };
    }
};

// Runs the UI thread's events until `done` holds, at most `ms`.
bool RunUntil(const std::function<bool()>& done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Pushes `scans` from a thread of its own and returns once all are pushed.
void PushFromWorker(ScanHandOver& handOver, const QStringList& scans)
{
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (const QString& scan : scans)
            handOver.Push(scan);
    }));
    worker->start();
    worker->wait();
}

QStringList Numbered(int count)
{
    QStringList scans;
    for (int i = 0; i < count; ++i)
        scans.append(QString::number(i));
    return scans;
}

TEST(ScanHandOver, OneEventCarriesEveryScanPendingWhenItRuns)
{
    App();
    Handled handled;
    ScanHandOver handOver(handled.Handler());
    PostedCalls posted;
    const QStringList scans = Numbered(1000);
    PushFromWorker(handOver, scans);  // the UI thread runs nothing meanwhile
    ASSERT_TRUE(RunUntil([&] { return handled.scans.size() >= scans.size(); }, 5000));
    EXPECT_EQ(handled.scans, scans);
    EXPECT_FALSE(handled.elsewhere);
    EXPECT_EQ(posted.count, 1);

    // The next scans need an event of their own.
    PushFromWorker(handOver, {QStringLiteral("late")});
    ASSERT_TRUE(RunUntil([&] { return handled.scans.size() > scans.size(); }, 5000));
    EXPECT_EQ(handled.scans.last(), QStringLiteral("late"));
    EXPECT_EQ(posted.count, 2);
}

TEST(ScanHandOver, OnTheUiThreadAScanWaitsOnlyForTheScansBeforeIt)
{
    App();
    Handled handled;
    ScanHandOver handOver(handled.Handler());
    handOver.Push(QStringLiteral("a"));
    EXPECT_EQ(handled.scans, QStringList{QStringLiteral("a")});  // nothing waiting: handled at once

    PushFromWorker(handOver, {QStringLiteral("b")});
    handOver.Push(QStringLiteral("c"));
    EXPECT_EQ(handled.scans.size(), 1);  // "c" follows "b", which waits for the UI thread's loop
    ASSERT_TRUE(RunUntil([&] { return handled.scans.size() >= 3; }, 5000));
    EXPECT_EQ(handled.scans, (QStringList{"a", "b", "c"}));
}

TEST(ScanHandOver, NothingIsHandledOnceItIsGone)
{
    App();
    Handled handled;
    auto handOver = std::make_unique<ScanHandOver>(handled.Handler());
    PushFromWorker(*handOver, Numbered(5));
    handOver.reset();
    RunUntil([] { return false; }, 100);
    EXPECT_TRUE(handled.scans.isEmpty());
}

}  // namespace
