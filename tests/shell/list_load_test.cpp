// The lists under load, measured on the program's own path: tens of thousands of queued scans,
// a state file with twenty thousand phones, the relay's list of a thousand phones.
#include "window_test_support.h"

#include "core/intervals.h"
#include "core/session_manager.h"
#include "shell/buffer_list_view.h"
#include "shell/phone_list_view.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <thread>
#include <time.h>
#include <vector>

using Mirovant::Core::PhoneRef;
using Mirovant::Core::PhoneRefList;
using ShellTest::TrayWindow;

namespace {

constexpr qint64 MemoryBoundKb = 150 * 1024;

// The process's resident memory, from the kernel's own account.
qint64 ResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLongLong();
    return -1;
}

// The calling thread's CPU time: what the UI thread itself spent, however busy the machine is.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

int WidgetsOf(const QWidget& window)
{
    return static_cast<int>(window.findChildren<QWidget*>().size());
}

// Runs the UI thread's events until the condition holds or the bound passes; returns the longest
// single pass, the longest the UI thread was kept from answering by its own work, in its CPU time
// (a machine busy with other work stretches the wall-clock time of any pass).
qint64 ProcessUntil(const std::function<bool()>& done, std::chrono::milliseconds bound, qint64* peakKb = nullptr)
{
    double longest = 0;
    QElapsedTimer total;
    total.start();
    for (int pass = 0; !done() && total.elapsed() < bound.count(); ++pass) {
        const double start = ThreadCpuMs();
        QApplication::processEvents();
        longest = std::max(longest, ThreadCpuMs() - start);
        if (peakKb && pass % 64 == 0)
            *peakKb = std::max(*peakKb, ResidentKb());
    }
    return static_cast<qint64>(std::ceil(longest));
}

// A few more passes, so that layouts and paints scheduled by the last change run too.
qint64 Settle()
{
    int passes = 0;
    return ProcessUntil([&] { return ++passes > 5; }, std::chrono::seconds(5));
}

void WriteStateWithPhones(int count)
{
    QJsonArray phones;
    for (int i = 0; i < count; ++i)
        phones.append(QJsonObject{{"id", QStringLiteral("phone-%1").arg(i)}, {"name", i % 2 ? QStringLiteral("Склад %1").arg(i) : QString()}});
    const QJsonObject state{{"token", "0123456789abcdef0123456789abcdef"}, {"knownPhones", phones}, {"machineId", ""},
                            {"macs", QJsonArray()}, {"clearAfterExport", true}, {"duplicateCheckEnabled", false}};
    QDir().mkpath(QFileInfo(ShellTest::StatePath()).path());
    QFile file(ShellTest::StatePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
}

TEST(ListLoad, ThirtyThousandQueuedScansKeepMemoryAndWidgetsBounded)
{
    constexpr int Scans = 30000;
    const int pause = Mirovant::Core::Intervals::ScanKeyPauseMs.exchange(0);
    ShellTest::Keyboard().Clear();
    {
        TrayWindow w(true);
        w.OnViewClick(w.BtnBuffer);
        w.show();
        Settle();
        const int widgets = WidgetsOf(w);

        // The relay link's thread hands every scan over before the UI thread gets to any of them.
        std::thread relay([&w] {
            for (int i = 0; i < Scans; ++i)
                w.OnScanReceived(QString());
        });
        relay.join();
        qint64 peakKb = ResidentKb();
        ProcessUntil([] { return ShellTest::Keyboard().Calls().size() >= static_cast<size_t>(Scans); },
                     std::chrono::seconds(90), &peakKb);
        Settle();
        peakKb = std::max(peakKb, ResidentKb());
        std::printf("30000 queued scans: resident %lld KB at most\n", static_cast<long long>(peakKb));

        EXPECT_EQ(ShellTest::Keyboard().Calls().size(), static_cast<size_t>(Scans));
        EXPECT_EQ(w.Buffer()->Count(), 200);
        EXPECT_LT(peakKb, MemoryBoundKb);
        EXPECT_EQ(WidgetsOf(w), widgets);
    }
    ShellTest::Keyboard().Clear();
    Mirovant::Core::Intervals::ScanKeyPauseMs = pause;
}

// A scan with the buffer on the screen, at a buffer that just fills the view and at the full 200
// rows: the same rows are painted, so the two cost about the same, while a list whose work grows
// with its length (a widget per row, every row laid out or painted) costs many times more at 200.
// Measured in the UI thread's own CPU time, in alternating rounds, so that other work on the
// machine stretches neither side. The figures themselves belong to bench/buffer_list.
TEST(ListLoad, ScanCostFollowsTheVisibleRows)
{
    TrayWindow w(true);
    w.OnViewClick(w.BtnBuffer);
    w.show();
    w.AddToBuffer(QStringLiteral("first"));
    Settle();
    const int rowHeight = w.BufferList->visualRect(w.Buffer()->index(0)).height();
    ASSERT_GT(rowHeight, 0);
    const int visibleRows = w.BufferList->viewport()->height() / rowHeight + 1;
    ASSERT_LT(visibleRows * 5, 200);

    const struct {
        const char* name;
        qsizetype length;
    } cases[] = {{"31-unit codes", 31}, {"10,000-unit codes", 10000}};
    for (const auto& c : cases) {
        const auto fillTo = [&](int rows) {
            while (w.Buffer()->Count() > rows)
                w.Buffer()->RemoveAt(w.Buffer()->Count() - 1);
            for (int i = w.Buffer()->Count(); i < rows; ++i)
                w.AddToBuffer(QString(c.length, QChar(u'a' + i % 26)));
            Settle();
        };
        // One scan as the window takes it: the row goes in, the view lays out and paints.
        const auto scan = [&](int i) {
            const double start = ThreadCpuMs();
            w.AddToBuffer(QString(c.length, QChar(u'0' + i % 10)));
            w.BufferList->viewport()->repaint();
            return ThreadCpuMs() - start;
        };
        std::vector<double> few, full;
        for (int round = 0; round < 5; ++round) {
            fillTo(visibleRows);
            for (int i = 0; i < 10; ++i) {
                few.push_back(scan(i));
                w.Buffer()->RemoveAt(w.Buffer()->Count() - 1);  // the buffer stays as it was
            }
            fillTo(200);
            for (int i = 0; i < 10; ++i)
                full.push_back(scan(i));
        }
        const double fewMs = Median(few), fullMs = Median(full);
        std::printf("one scan, %s: %.3f ms CPU with %d rows, %.3f ms with 200 (medians)\n", c.name, fewMs, visibleRows,
                    fullMs);
        EXPECT_LT(fullMs, 3 * fewMs + 0.05) << c.name;
    }
}

TEST(ListLoad, RelayListOfAThousandPhonesKeepsTheUiThreadAnswering)
{
    PhoneRefList phones;
    for (int i = 0; i < 1000; ++i)
        phones.append(PhoneRef{QStringLiteral("phone-%1").arg(i), i % 3 ? QStringLiteral("Касса %1").arg(i) : QString()});

    // The list's own cost shows in the best of a few attempts.
    QStringList attempts;
    qint64 best = std::numeric_limits<qint64>::max();
    for (int attempt = 0; attempt < 3 && best >= 50; ++attempt) {
        QFile::remove(ShellTest::StatePath());  // the list an earlier attempt stored goes
        TrayWindow w(true);
        w.OnViewClick(w.BtnDevices);
        w.show();
        Settle();
        ASSERT_EQ(w.PhoneList->model()->rowCount(), 0);
        // As the relay link does it: on its own thread; the replacement then runs on the UI thread.
        std::thread relay([&] { w.Sessions()->SetServerPhones(phones); });
        relay.join();
        qint64 longest = ProcessUntil([&] { return w.PhoneList->model()->rowCount() == 1000; }, std::chrono::seconds(10));
        longest = std::max(longest, Settle());
        ASSERT_EQ(w.PhoneList->model()->rowCount(), 1000);
        EXPECT_EQ(w.PhoneList->Content(1).texts.at(1).text, QStringLiteral("Касса 1"));
        attempts << QStringLiteral("%1 ms").arg(longest);
        best = std::min(best, longest);
    }
    std::printf("relay list of 1000 phones: UI thread blocked %lld ms CPU at most\n", static_cast<long long>(best));
    EXPECT_LT(best, 50) << attempts.join(QStringLiteral(", ")).toStdString();
}

TEST(ListLoad, StartWithTwentyThousandStoredPhones)
{
    WriteStateWithPhones(20000);
    if (HasFatalFailure())
        return;
    {
        // The UI thread's own CPU time: a machine busy with other work does not count.
        const double start = ThreadCpuMs();
        TrayWindow w(true);
        const qint64 constructMs = std::lround(ThreadCpuMs() - start);
        w.show();
        Settle();
        const qint64 shownMs = std::lround(ThreadCpuMs() - start);
        w.OnViewClick(w.BtnDevices);
        const qint64 listMs = Settle();
        const qint64 residentKb = ResidentKb();
        std::printf("20000 stored phones: window made in %lld ms CPU, shown by %lld ms, device list %lld ms; resident %lld KB\n",
                    static_cast<long long>(constructMs), static_cast<long long>(shownMs), static_cast<long long>(listMs),
                    static_cast<long long>(residentKb));
        EXPECT_EQ(w.Sessions()->Phones()->Count(), 20000);
        EXPECT_LT(constructMs, 1000);
        EXPECT_LT(listMs, 1000);
        EXPECT_LT(residentKb, MemoryBoundKb);
    }
    QFile::remove(ShellTest::StatePath());
}

}  // namespace
