// Scans pushed by the relay double through the relay link to ScanReceived on loopback.
//   ScanBurst:   N scans written at once; counts scans per second until the last one arrives.
//   ScanLatency: scans sent one at a time at a steady pace; median and 99th percentile from the
//                moment the relay writes a scan to the moment ScanReceived is raised.
// Every run checks that no scan was lost or reordered.
#include "core/intervals.h"
#include "core/relay_client.h"
#include "core/session_manager.h"
#include "relay_double.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

using namespace Mirovant::Core;
using namespace Mirovant::Testing;

namespace {

// One connected link; ScanReceived stores the arrival time under the scan's number.
struct Link {
    QTemporaryDir dir;
    RelayDouble relay;
    std::shared_ptr<SessionManager> session;
    std::unique_ptr<RelayClient> client;
    std::vector<Clock::time_point> arrived;
    std::atomic<int> count{0};
    std::atomic<bool> disorder{false};

    Link()
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        qputenv("HOME", dir.path().toUtf8());
        relay.Listen();
        relay.SetRegisterScripts({{{RelayDouble::Registered()}}});
        session = std::make_shared<SessionManager>();
        client = std::make_unique<RelayClient>(session, relay.Url());
        QObject::connect(client.get(), &RelayClient::ScanReceived, client.get(), [this](const QString& text) {
            const auto now = Clock::now();
            const int expected = count.load(std::memory_order_relaxed);
            if (text.toInt() != expected || expected >= static_cast<int>(arrived.size()))
                disorder = true;
            else
                arrived[static_cast<size_t>(expected)] = now;
            count.store(expected + 1, std::memory_order_release);
        }, Qt::DirectConnection);
        client->StartAsync();
        WaitUntil([&] { return client->IsConnected(); }, 5000);
    }
    ~Link()
    {
        client->DisposeAsync();
        client->WaitForStopped(2000);
    }
    void Reset(int n)
    {
        arrived.assign(static_cast<size_t>(n), {});
        count = 0;
        disorder = false;
    }
};

Link& Shared()
{
    static Link link;
    return link;
}

void ScanBurst(benchmark::State& state)
{
    Link& link = Shared();
    const int n = static_cast<int>(state.range(0));
    QList<QByteArray> frames;
    for (int i = 0; i < n; ++i)
        frames.append(RelayDouble::Scan(QString::number(i)));
    double seconds = 0;
    for (auto _ : state) {
        link.Reset(n);
        const auto start = Clock::now();
        link.relay.SendTexts(frames);
        if (!WaitUntil([&] { return link.count.load(std::memory_order_acquire) >= n; }, 30000)) {
            state.SkipWithError("scans lost");
            return;
        }
        seconds += std::chrono::duration<double>(link.arrived.back() - start).count();
        if (link.disorder) {
            state.SkipWithError("scans reordered");
            return;
        }
    }
    state.counters["scans_per_s"] = static_cast<double>(n) * static_cast<double>(state.iterations()) / seconds;
}
BENCHMARK(ScanBurst)->Arg(20000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

void ScanLatency(benchmark::State& state)
{
    Link& link = Shared();
    const int n = static_cast<int>(state.range(0));
    const auto gap = std::chrono::microseconds(state.range(1));
    std::vector<double> latencies;
    for (auto _ : state) {
        link.Reset(n);
        std::vector<Clock::time_point> sent(static_cast<size_t>(n));
        auto next = Clock::now();
        for (int i = 0; i < n; ++i) {
            while (Clock::now() < next)
                QCoreApplication::processEvents();
            sent[static_cast<size_t>(i)] = Clock::now();
            link.relay.SendText(RelayDouble::Scan(QString::number(i)));
            QCoreApplication::processEvents();  // lets the double write it out
            next += gap;
        }
        if (!WaitUntil([&] { return link.count.load(std::memory_order_acquire) >= n; }, 30000) || link.disorder) {
            state.SkipWithError("scans lost or reordered");
            return;
        }
        for (int i = 0; i < n; ++i)
            latencies.push_back(std::chrono::duration<double, std::micro>(link.arrived[static_cast<size_t>(i)] -
                                                                         sent[static_cast<size_t>(i)]).count());
    }
    std::sort(latencies.begin(), latencies.end());
    const auto at = [&](double q) { return latencies[static_cast<size_t>(q * static_cast<double>(latencies.size() - 1))]; };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.back();
    state.counters["rate_per_s"] = 1e6 / static_cast<double>(state.range(1));
}
// 20 000 scans at 20 000 per second, and 5 000 at 2 000 per second.
BENCHMARK(ScanLatency)->Args({20000, 50})->Args({5000, 500})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Intervals::HeartbeatMs = 24 * 60 * 60 * 1000;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
