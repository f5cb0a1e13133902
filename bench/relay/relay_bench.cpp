// Scans written by the relay double, through a relay client, to the UI thread, on loopback.
//   ScanBurst/CHARS:       a burst of scans of CHARS characters, made beforehand and written as fast
//                          as the connection takes them, through the relay link, each handed to the
//                          UI thread (the main thread here) the way the main window takes them;
//                          scans per second from the first write to the last scan's arrival there.
//   PythonScanBurst/CHARS: the same bursts to python_client.py (websockets, asyncio, a queue to a
//                          consumer thread): the baseline. bench/relay/side_by_side.sh prints the ratio.
//   ScanLatency:           scans sent one at a time at a steady pace; median and 99th percentile
//                          from the relay's write to the scan's arrival on the UI thread.
// The relay double runs on a thread of its own, so that neither client shares a thread with it.
// Every run checks that no scan was lost or reordered.
#include "core/intervals.h"
#include "core/relay_client.h"
#include "core/scan_hand_over.h"
#include "core/session_manager.h"
#include "relay_double.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

using namespace Mirovant::Core;
using namespace Mirovant::Testing;

namespace {

// The relay double on its own thread; every call to it runs there.
class RelayHost
{
public:
    RelayHost()
    {
        _thread.setObjectName(QStringLiteral("relay-double"));
        _thread.start();
        _relay = new RelayDouble;
        _relay->moveToThread(&_thread);
        Call([this] {
            _relay->Listen();
            _relay->SetRegisterScripts({{{RelayDouble::Registered()}}});
            _url = _relay->Url();
        });
    }
    ~RelayHost()
    {
        Call([this] { delete _relay; });
        _thread.quit();
        _thread.wait();
    }
    QUrl Url() const { return _url; }

    // Runs `f` on the relay's thread and waits for it.
    template <class F>
    void Call(F&& f)
    {
        QMetaObject::invokeMethod(_relay, std::forward<F>(f), Qt::BlockingQueuedConnection);
    }
    // Runs `f` on the relay's thread without waiting.
    template <class F>
    void Post(F&& f)
    {
        QMetaObject::invokeMethod(_relay, std::forward<F>(f), Qt::QueuedConnection);
    }
    RelayDouble& Relay() { return *_relay; }

    // Writes a burst's frames, made beforehand, as fast as the connection takes them; returns the
    // moment just before the first write.
    Clock::time_point Burst(const QByteArray& wire)
    {
        Clock::time_point start;
        Call([&] {
            start = Clock::now();
            _relay->Stream([wire, done = false]() mutable { return std::exchange(done, true) ? QByteArray() : wire; });
        });
        return start;
    }
    // Waits until the previous client's connection has gone, so the next burst reaches the next one.
    bool WaitIdle()
    {
        for (int i = 0; i < 5000; ++i) {
            bool open = true;
            Call([&] { open = _relay->HasOpenConnection(); });
            if (!open)
                return true;
            QThread::msleep(1);
        }
        return false;
    }

private:
    QThread _thread;
    RelayDouble* _relay = nullptr;
    QUrl _url;
};

RelayHost* TheHost = nullptr;  // made by main(), after the application object

RelayHost& Host()
{
    return *TheHost;
}

// A scan text of `chars` characters that starts with its 10-digit number.
QString ScanText(int number, int chars)
{
    static const QString Filler = QStringLiteral("0104601234567890215ABCdef93XyZ");
    QString text = QStringLiteral("%1").arg(number, 10, 10, QLatin1Char('0'));
    while (text.size() < chars)
        text += Filler;
    text.truncate(chars);
    return text;
}

QList<QByteArray> Frames(int count, int chars)
{
    QList<QByteArray> frames;
    frames.reserve(count);
    for (int i = 0; i < count; ++i)
        frames.append(RelayDouble::Scan(ScanText(i, chars)));
    return frames;
}

// What arrived on the UI thread: the arrival time under each scan's number. Touched only there.
struct Arrivals {
    std::vector<Clock::time_point> at;
    int count = 0;
    bool disorder = false;

    void Reset(int n)
    {
        at.assign(static_cast<size_t>(n), {});
        count = 0;
        disorder = false;
    }
    void Arrive(const QString& text)
    {
        const auto now = Clock::now();
        if (QStringView(text).left(10).toInt() != count || count >= static_cast<int>(at.size()))
            disorder = true;
        else
            at[static_cast<size_t>(count)] = now;
        ++count;
    }
};

// One relay client, connected, whose scans reach the UI thread as they reach the main window.
struct Link {
    QTemporaryDir dir;
    Arrivals arrivals;
    ScanHandOver handOver{[this](const QString& text) { arrivals.Arrive(text); }};
    std::shared_ptr<SessionManager> session;
    std::unique_ptr<RelayClient> client;

    explicit Link(const QUrl& url)
    {
        qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
        qputenv("HOME", dir.path().toUtf8());
        session = std::make_shared<SessionManager>();
        client = std::make_unique<RelayClient>(session, url);
        QObject::connect(client.get(), &RelayClient::ScanReceived, client.get(),
                         [this](const QString& text) { handOver.Push(text); }, Qt::DirectConnection);
        client->StartAsync();
        WaitUntil([&] { return client->IsConnected(); }, 5000);
    }
    ~Link()
    {
        client->DisposeAsync();
        client->WaitForStopped(2000);
    }
};

// The end of one burst at a client: when its last scan arrived, or why the burst failed.
struct Outcome {
    Clock::time_point last;
    const char* error = nullptr;
};

// The relay link, its scans taken on the UI thread.
class LinkClient
{
public:
    LinkClient(const QUrl& url, int burst) : _link(url), _burst(burst) { _link.arrivals.Reset(burst); }
    const char* Ready() const { return _link.client->IsConnected() ? nullptr : "not registered"; }
    Outcome WaitLast()
    {
        Arrivals& a = _link.arrivals;
        if (!WaitUntil([&] { return a.count >= _burst; }, 60000))
            return {{}, "scans lost"};
        if (a.disorder || a.count != _burst)
            return {{}, "scans reordered"};
        const Outcome outcome{a.at.back()};
        a.Reset(_burst);
        return outcome;
    }

private:
    Link _link;
    const int _burst;
};

// The Python client as a process of its own; its stdout carries "ready" and the burst lines.
class PythonClient
{
public:
    PythonClient(const QUrl& url, int burst)
    {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The system's interpreter, where the Debian package puts websockets.
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(PYTHON_CLIENT), url.toString(), QString::number(burst)});
    }
    ~PythonClient()
    {
        _process.kill();
        _process.waitForFinished(5000);
    }
    const char* Ready() { return Line(10000) == "ready" ? nullptr : "python client did not register (python3-websockets?)"; }
    Outcome WaitLast()
    {
        const QList<QByteArray> words = Line(60000).split(' ');
        if (words.size() != 3 || words[0] != "burst")
            return {{}, "scans lost"};
        if (words[2] != "ok")
            return {{}, "scans reordered"};
        // Both sides read CLOCK_MONOTONIC.
        return {Clock::time_point{std::chrono::nanoseconds(words[1].toLongLong())}};
    }

private:
    // The next line of its output, or an empty one after `timeoutMs` or at its end.
    QByteArray Line(int timeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!_process.canReadLine()) {
            if (deadline.hasExpired() || !_process.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
                return {};
        }
        return _process.readLine().trimmed();
    }

    QProcess _process;
};

// Bursts of range(1) scans of range(0) characters to one client, from the write to the last arrival.
template <class Client>
void TimeBursts(benchmark::State& state)
{
    const int chars = static_cast<int>(state.range(0));
    const int n = static_cast<int>(state.range(1));
    RelayHost& host = Host();
    if (!host.WaitIdle())
        return state.SkipWithError("previous client still connected");
    Client client(host.Url(), n);
    if (const char* error = client.Ready())
        return state.SkipWithError(error);
    QByteArray wire;
    for (const QByteArray& frame : Frames(n, chars))
        wire += RelayDouble::Frame(0x81, frame);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = host.Burst(wire);
        const Outcome outcome = client.WaitLast();
        if (outcome.error)
            return state.SkipWithError(outcome.error);
        seconds += std::chrono::duration<double>(outcome.last - start).count();
    }
    state.counters["scans_per_s"] = static_cast<double>(n) * static_cast<double>(state.iterations()) / seconds;
}

void ScanBurst(benchmark::State& state)
{
    TimeBursts<LinkClient>(state);
}

void PythonScanBurst(benchmark::State& state)
{
    TimeBursts<PythonClient>(state);
}

// 20 000 scans of 31 characters (a marking code's length), 2 000 of 10 000 characters.
void Bursts(benchmark::internal::Benchmark* b)
{
    b->Args({31, 20000})->Args({10000, 2000})->Unit(benchmark::kMillisecond)->Iterations(5);
}
BENCHMARK(ScanBurst)->Apply(Bursts);
BENCHMARK(PythonScanBurst)->Apply(Bursts);

void ScanLatency(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const auto gap = std::chrono::microseconds(state.range(1));
    RelayHost& host = Host();
    if (!host.WaitIdle())
        return state.SkipWithError("previous client still connected");
    Link link(host.Url());
    const QList<QByteArray> frames = Frames(n, 31);
    std::vector<double> latencies;
    for (auto _ : state) {
        link.arrivals.Reset(n);
        std::vector<Clock::time_point> sent(static_cast<size_t>(n));
        host.Post([&] {
            auto next = Clock::now();
            for (int i = 0; i < n; ++i) {
                while (Clock::now() < next)
                    QCoreApplication::processEvents();
                sent[static_cast<size_t>(i)] = Clock::now();
                host.Relay().SendText(frames[i]);
                QCoreApplication::processEvents();  // lets the double write it out
                next += gap;
            }
        });
        if (!WaitUntil([&] { return link.arrivals.count >= n; }, 60000) || link.arrivals.disorder)
            return state.SkipWithError("scans lost or reordered");
        for (int i = 0; i < n; ++i)
            latencies.push_back(std::chrono::duration<double, std::micro>(link.arrivals.at[static_cast<size_t>(i)] -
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
    RelayHost host;
    TheHost = &host;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    TheHost = nullptr;
    return 0;
}
