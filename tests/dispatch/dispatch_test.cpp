/*
 * Checks Dispatch's three paths. With no QCoreApplication the callable runs inline. On the
 * application's thread it also runs before Dispatch returns. From another thread, 100 calls run
 * later on the application's thread, in the order they were sent.
 */
#include "core/dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <vector>

using Mirovant::Core::Dispatch;

TEST(Dispatch, InlineWithoutApplication)
{
    bool ran = false;
    Dispatch([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(Dispatch, InlineOnUiThreadAndQueuedInOrderFromOthers)
{
    int argc = 1;
    char name[] = "dispatch_test";
    char* argv[] = {name, nullptr};
    // This application is local to the test and ends with it. The first test ran while no
    // application existed.
    QCoreApplication app(argc, argv);

    bool inlineRan = false;
    Dispatch([&] { inlineRan = true; });
    EXPECT_TRUE(inlineRan);  // before Dispatch returned

    std::vector<int> order;
    std::vector<QThread*> threads;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        for (int i = 0; i < 100; ++i)
            Dispatch([&order, &threads, i] {
                order.push_back(i);
                threads.push_back(QThread::currentThread());
            });
    }));
    worker->start();
    // The worker has made all 100 Dispatch calls before the event loop starts, so all of them are
    // already waiting when exec runs.
    worker->wait();
    // A 5-second quit bounds the test if the queued quit below never runs.
    QTimer::singleShot(5000, &app, &QCoreApplication::quit);
    // This quit is posted after the worker's calls, so exec returns once the loop reaches it. The
    // asserts then expect all 100 entries, indexed 0 to 99 in order, each recorded on
    // app.thread().
    QMetaObject::invokeMethod(&app, [&] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    app.exec();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], app.thread());
    }
}
