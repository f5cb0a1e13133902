// Typing on the real path: SendInputHelper::TypeText through the X11 backend into an xterm under
// our own Xvfb, as the program types (every key sent only while the terminal has the focus, the
// look and the key in one step), and beside it, in the same run, the same call without that look
// (every key sent blind, as before the focus was looked at per key) and plain XTest typing the
// same codes the way xdotool does for the characters the layout carries (the key that carries the
// character, Shift where its level needs it; the characters the layout lacks on free keycodes
// mapped once before the run).
// One table, then the QR micro-benchmarks.
//   keyboard_bench [--codes=N] [--paced-codes=N] [--layouts=us,ru] [--benchmark_... flags]
// Per run: codes and UTF-16 units typed; keymap-change notifications that a second X client
// receives (core MappingNotify, XKB MapNotify and NewKeyboardNotify) while typing and until the
// keymap is back to what it was; our CPU per unit (process CPU over the typing loop, less the
// watching client's thread) and the loop's wall time per unit; Xvfb's and xterm's CPU from /proc;
// whether the terminal received exactly the codes.
// Measured on an 8-core machine at rest (2026-12-17), us layout, pause 0, per typed unit, two runs:
// program 54-72 us of our CPU and 120-150 us of wall time, blind 19-41 us and 35-91 us, xtest
// 8-10 us and 17-29 us; at the program's 5 ms pause the wall time is the pause's (4.8-5.2 ms a
// unit) for all three. The look costs one round trip a key, and the server's hold about 50 us of
// Xvfb's CPU. The look also takes in the server's notifications of grabs and of the keyboard's
// state, which the round trip brings along: the program's figures are those of the build before
// it (50-68 us and 107-145 us in two runs interleaved with these).
#include "core/qr_generator.h"
#include "core/qr_icon.h"
#include "core/send_input_helper.h"
#include "core/typing_interrupt.h"
#include "core/typing_target.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "tests/keyboard/x_session.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using Mirovant::Core::QrGenerator;
using Mirovant::Core::QrIcon;
using Mirovant::Core::SendInputHelper;
using Mirovant::Tests::Terminal;
using Mirovant::Tests::XServer;
using namespace std::chrono_literals;

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// utime + stime of a process in seconds, from /proc/<pid>/stat.
double ProcessCpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');  // the command name may hold blanks
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A second X client that counts the keymap-change notifications it receives, reading its events
// as they come, on its own thread and connection.
class KeymapWatcher
{
public:
    struct Counts
    {
        long core = 0;         // MappingNotify for the keyboard
        long xkbMap = 0;       // XkbMapNotify
        long xkbKeyboard = 0;  // XkbNewKeyboardNotify
    };

    bool Start()
    {
        _display = XOpenDisplay(nullptr);
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!_display || !XkbQueryExtension(_display, &opcode, &_xkbEvent, &error, &major, &minor))
            return false;
        const unsigned mask = XkbMapNotifyMask | XkbNewKeyboardNotifyMask;
        XkbSelectEvents(_display, XkbUseCoreKbd, mask, mask);
        XSync(_display, False);
        _thread = std::thread([this] { Loop(); });
        pthread_getcpuclockid(_thread.native_handle(), &_cpuClock);
        return true;
    }

    ~KeymapWatcher()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
        if (_display)
            XCloseDisplay(_display);
    }

    // The counts once every event the server sent before this call has been read.
    Counts Read()
    {
        const long asked = ++_syncAsked;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (_syncDone.load() < asked && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
        return {_core.load(), _xkbMap.load(), _xkbKeyboard.load()};
    }

    double CpuSeconds() const { return Seconds(_cpuClock); }

private:
    void Loop()
    {
        while (!_stop) {
            const long asked = _syncAsked.load();
            if (asked != _syncDone.load())
                XSync(_display, False);  // a round trip: everything sent before it is queued now
            while (XPending(_display) > 0) {
                XEvent event;
                XNextEvent(_display, &event);
                if (event.type == MappingNotify) {
                    if (event.xmapping.request == MappingKeyboard)
                        ++_core;
                } else if (event.type == _xkbEvent) {
                    // One for each keyboard device (core, XTest, Xvfb's own) that the change reached.
                    const auto* any = reinterpret_cast<const XkbAnyEvent*>(&event);
                    if (any->xkb_type == XkbMapNotify)
                        ++_xkbMap;
                    else if (any->xkb_type == XkbNewKeyboardNotify)
                        ++_xkbKeyboard;
                }
            }
            _syncDone = asked;
            pollfd p{ConnectionNumber(_display), POLLIN, 0};
            poll(&p, 1, 5);
        }
    }

    Display* _display = nullptr;
    int _xkbEvent = 0;
    std::thread _thread;
    clockid_t _cpuClock = CLOCK_THREAD_CPUTIME_ID;
    std::atomic<bool> _stop{false};
    std::atomic<long> _syncAsked{0}, _syncDone{0};
    std::atomic<long> _core{0}, _xkbMap{0}, _xkbKeyboard{0};
};

// The character a keysym stands for, as xdotool reads the layout: Latin-1 and Unicode keysyms,
// Return and Tab, and the legacy Cyrillic keysyms that the ru layout uses; 0 for the rest.
char32_t CharacterOf(KeySym sym)
{
    static const char16_t koi8Lower[] = u"юабцдефгхийклмнопярстужвьызшэщчъ";
    static const char16_t koi8Upper[] = u"ЮАБЦДЕФГХИЙКЛМНОПЯРСТУЖВЬЫЗШЭЩЧЪ";
    if (sym == XK_Return)
        return U'\r';
    if (sym == XK_Tab)
        return U'\t';
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF))
        return static_cast<char32_t>(sym);
    if (sym >= 0x1000000 && sym <= 0x110FFFF)
        return static_cast<char32_t>(sym - 0x1000000);
    if (sym == XK_Cyrillic_io)
        return U'ё';
    if (sym == XK_Cyrillic_IO)
        return U'Ё';
    if (sym >= 0x6C0 && sym <= 0x6DF)
        return koi8Lower[sym - 0x6C0];
    if (sym >= 0x6E0 && sym <= 0x6FF)
        return koi8Upper[sym - 0x6E0];
    return 0;
}

KeySym KeysymOf(char32_t c)
{
    if (c == U'\r')
        return XK_Return;
    if (c == U'\t')
        return XK_Tab;
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF))
        return c;
    return 0x1000000 | c;
}

// Plain XTest on a connection of its own, as xdotool types the characters that the layout
// carries: the key of the current group at level 1 or 2 (Shift), found once up front. The
// characters that the layout lacks go onto free keycodes once, before the first code, and leave
// them when the object goes, so that no keymap changes while typing.
class PlainXTest
{
public:
    explicit PlainXTest(const QString& characters)
    {
        _display = XOpenDisplay(nullptr);
        if (!_display)
            return;
        XkbStateRec state{};
        XkbGetState(_display, XkbUseCoreKbd, &state);
        XkbDescPtr xkb = XkbGetMap(_display, XkbAllClientInfoMask, XkbUseCoreKbd);
        if (!xkb)
            return;
        std::vector<KeyCode> free;
        for (int level = 0; level < 2; ++level)
            for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
                const int groups = XkbKeyNumGroups(xkb, code);
                if (groups == 0) {
                    if (level == 0)
                        free.push_back(static_cast<KeyCode>(code));
                    continue;
                }
                const int group = state.group < groups ? state.group : 0;
                if (level >= XkbKeyGroupWidth(xkb, code, group))
                    continue;
                if (const char32_t c = CharacterOf(XkbKeySymEntry(xkb, code, level, group)); c && !_keys.count(c))
                    _keys[c] = Key{static_cast<KeyCode>(code), level == 1};
            }
        XkbFreeKeyboard(xkb, 0, True);
        _shift = XKeysymToKeycode(_display, XK_Shift_L);
        for (const char32_t c : (characters + QStringLiteral("\r")).toUcs4()) {
            if (_keys.count(c) || free.empty())
                continue;
            KeySym syms[2] = {KeysymOf(c), KeysymOf(c)};
            XChangeKeyboardMapping(_display, free.back(), 2, syms, 1);
            _keys[c] = Key{free.back(), false};
            _borrowed.push_back(free.back());
            free.pop_back();
        }
        XSync(_display, False);
    }

    ~PlainXTest()
    {
        if (!_display)
            return;
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (const KeyCode code : _borrowed)
            XChangeKeyboardMapping(_display, code, 2, none, 1);
        XCloseDisplay(_display);
    }

    void Type(const QString& text, int pauseMs)
    {
        for (const char32_t c : text.toUcs4()) {
            Press(c);
            if (pauseMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        Press(U'\r');
        while (XPending(_display) > 0) {  // the keymap notifications nobody here reads
            XEvent event;
            XNextEvent(_display, &event);
        }
    }

private:
    struct Key
    {
        KeyCode code = 0;
        bool shift = false;
    };

    void Press(char32_t c)
    {
        const auto found = _keys.find(c);
        if (found == _keys.end())
            return;
        if (found->second.shift)
            XTestFakeKeyEvent(_display, _shift, True, CurrentTime);
        XTestFakeKeyEvent(_display, found->second.code, True, CurrentTime);
        XTestFakeKeyEvent(_display, found->second.code, False, CurrentTime);
        if (found->second.shift)
            XTestFakeKeyEvent(_display, _shift, False, CurrentTime);
        XFlush(_display);
    }

    Display* _display = nullptr;
    std::map<char32_t, Key> _keys;
    std::vector<KeyCode> _borrowed;
    KeyCode _shift = 0;
};

struct CodeSet
{
    const char* name;
    QString code;
};

// What types the codes.
enum class Way
{
    Program,  // TypeText with the focus looked at before every key, as the typing worker does
    Blind,    // TypeText without that look
    XTest,    // plain XTest
};

const char* WayName(Way way)
{
    switch (way) {
    case Way::Program: return "program";
    case Way::Blind: return "blind";
    case Way::XTest: return "xtest";
    }
    return "?";
}

struct Options
{
    int codes = 200;       // per run with pause 0
    int pacedCodes = 20;   // per run with pause 5
    QStringList layouts{QStringLiteral("us"), QStringLiteral("ru")};
};

class TypingBench
{
public:
    explicit TypingBench(XServer& server, KeymapWatcher& watcher) : _server(server), _watcher(watcher) {}

    void Header() const
    {
        std::printf("%-6s %-8s %-9s %5s %5s %6s %-6s %8s %8s %8s %9s %9s %9s %9s %9s %9s %9s\n", "layout", "code",
                    "way", "pause", "codes", "units", "exact", "core", "xkb-map", "xkb-kbd", "chg/code", "+restore",
                    "restore-s", "cpu-us/u", "wall-us/u", "Xvfb-us/u", "xterm-us/u");
    }

    void Run(const QString& layout, const CodeSet& set, Way way, int pauseMs, int codes)
    {
        const bool plain = way == Way::XTest;
        Terminal terminal;
        const std::string title = "bench-" + std::to_string(++_runs);
        if (!terminal.Start(_server.display(), _folder.path(), title)) {
            std::printf("%-6s %-8s: the terminal did not start\n", qPrintable(layout), set.name);
            return;
        }
        const std::vector<KeySym> mappingBefore = _server.KeyboardMapping();
        const QByteArray expected = (set.code + QStringLiteral("\r")).toUtf8().repeated(codes);
        const long units = static_cast<long>(codes) * (set.code.size() + 1);

        const KeymapWatcher::Counts start = _watcher.Read();
        std::unique_ptr<PlainXTest> xtest(plain ? new PlainXTest(set.code) : nullptr);
        const double xvfbStart = ProcessCpuSeconds(_server.pid());
        const double xtermStart = ProcessCpuSeconds(terminal.pid());
        Mirovant::Core::TypingInterrupt interrupt;
        Mirovant::Core::TypingTarget target(interrupt);
        const double ownStart = Seconds(CLOCK_PROCESS_CPUTIME_ID) - _watcher.CpuSeconds();
        const double wallStart = Seconds(CLOCK_MONOTONIC);
        for (int i = 0; i < codes; ++i) {
            if (plain)
                xtest->Type(set.code, pauseMs);
            else if (way == Way::Program && target.WaitForAnotherProgram())
                SendInputHelper::TypeText(set.code, pauseMs, &interrupt, &target);
            else
                SendInputHelper::TypeText(set.code, pauseMs);
        }
        const double own = Seconds(CLOCK_PROCESS_CPUTIME_ID) - _watcher.CpuSeconds() - ownStart;
        const double wall = Seconds(CLOCK_MONOTONIC) - wallStart;

        // Until it holds the expected bytes, or received nothing more for 5 s, or 60 s passed.
        QByteArray received;
        const auto end = std::chrono::steady_clock::now() + 60s;
        for (qsizetype before = -1; received.size() < expected.size() && received.size() != before
                                    && std::chrono::steady_clock::now() < end;) {
            before = received.size();
            received = terminal.Received(expected.size());
        }
        const double xvfb = ProcessCpuSeconds(_server.pid()) - xvfbStart;
        const double xterm = ProcessCpuSeconds(terminal.pid()) - xtermStart;
        const KeymapWatcher::Counts typed = _watcher.Read();
        xtest.reset();  // gives back the keycodes it borrowed

        // Until the keymap is back to what it was before the run (bounded).
        const auto restoreStart = std::chrono::steady_clock::now();
        const bool restored = Mirovant::Tests::LogTail::WaitFor([&] { return _server.KeyboardMapping() == mappingBefore; }, 20s);
        const double restoreSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - restoreStart).count();
        const KeymapWatcher::Counts after = _watcher.Read();

        const long changes = typed.core - start.core;
        const long withRestore = after.core - start.core;
        char restore[16];
        std::snprintf(restore, sizeof restore, restored ? "%.2f" : ">%.0f", restoreSeconds);
        std::printf("%-6s %-8s %-9s %5d %5d %6ld %-6s %8ld %8ld %8ld %9.2f %9ld %9s %9.1f %9.1f %9.1f %9.1f\n",
                    qPrintable(layout), set.name, WayName(way), pauseMs, codes, units,
                    received == expected ? "yes" : "NO", typed.core - start.core, typed.xkbMap - start.xkbMap,
                    typed.xkbKeyboard - start.xkbKeyboard, static_cast<double>(changes) / codes, withRestore - changes,
                    restore, own * 1e6 / units, wall * 1e6 / units, xvfb * 1e6 / units, xterm * 1e6 / units);
        if (received != expected)
            std::printf("       received %lld bytes, %lld expected; first difference at byte %lld\n",
                        static_cast<long long>(received.size()), static_cast<long long>(expected.size()),
                        static_cast<long long>(FirstDifference(received, expected)));
        std::fflush(stdout);
    }

private:
    static qsizetype FirstDifference(const QByteArray& a, const QByteArray& b)
    {
        qsizetype i = 0;
        while (i < a.size() && i < b.size() && a[i] == b[i])
            ++i;
        return i;
    }

    XServer& _server;
    KeymapWatcher& _watcher;
    QTemporaryDir _folder;
    int _runs = 0;
};

int TypingTable(const Options& options)
{
    XSetErrorHandler(IgnoreXError);
    XServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    KeymapWatcher watcher;
    if (!watcher.Start()) {
        std::fprintf(stderr, "no XKB on the X server\n");
        return 1;
    }
    const CodeSet sets[] = {
        {"ean13", QStringLiteral("4607123456789")},
        {"marking", QStringLiteral("0104601234567890215aB3c!%&'*+-./:;<=>?_") + QChar(0x1D) + QStringLiteral("93AbCd")},
        {"cyrillic", QString::fromUtf8("КИЗ-Ёж-0104")},
    };
    std::printf("Typing into xterm under Xvfb; \"program\": SendInputHelper::TypeText on the X11 backend, each key sent\n"
                "only while the terminal has the focus (looked at under a server hold), as the program types;\n"
                "\"blind\": the same without that look; \"xtest\": plain XTest on the layout's keys (characters it lacks\n"
                "put on free keycodes once, before the run).\n"
                "exact: the terminal received exactly the codes. Keymap-change notifications that a second client\n"
                "received while typing: core (MappingNotify), xkb-map (XkbMapNotify, one per keyboard device),\n"
                "xkb-kbd (XkbNewKeyboardNotify); chg/code: core per code; +restore: core after the last key until\n"
                "the keymap was back as before the run (restore-s seconds later). Per typed UTF-16 unit (Return\n"
                "included), microseconds of CPU: ours (over the typing loop), Xvfb's and xterm's (until received),\n"
                "and of wall time over the typing loop (wall-us/u).\n");
    TypingBench bench(server, watcher);
    bench.Header();
    for (const QString& layout : options.layouts) {
        if (!server.RunTool({"setxkbmap", "-layout", layout.toStdString()})) {
            std::printf("setxkbmap -layout %s failed\n", qPrintable(layout));
            continue;
        }
        for (const CodeSet& set : sets)
            for (const int pauseMs : {0, 5})
                for (const Way way : {Way::Program, Way::Blind, Way::XTest})
                    bench.Run(layout, set, way, pauseMs, pauseMs == 0 ? options.codes : options.pacedCodes);
    }
    return 0;
}

void MakeQrPairingPayload(benchmark::State& state)
{
    const QString payload = QStringLiteral("MIROVANT2|3f9c0a7d51e24b86a0c3d9e8f1b27a45|q3Vt9xZ2LmNc8RbW4kYp7sDf1gHj6aEo");
    for (auto _ : state)
        benchmark::DoNotOptimize(QrGenerator::MakeQr(payload, 340));
}
BENCHMARK(MakeQrPairingPayload)->Unit(benchmark::kMicrosecond);

void MakeBitmap(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QrIcon::MakeBitmap(32));
}
BENCHMARK(MakeBitmap)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);  // takes the --benchmark_ flags out
    Options options;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        const QString value = arg.section(QLatin1Char('='), 1);
        if (arg.startsWith(QStringLiteral("--codes=")))
            options.codes = value.toInt();
        else if (arg.startsWith(QStringLiteral("--paced-codes=")))
            options.pacedCodes = value.toInt();
        else if (arg.startsWith(QStringLiteral("--layouts=")))
            options.layouts = value.split(QLatin1Char(','), Qt::SkipEmptyParts);
        else {
            std::fprintf(stderr, "usage: %s [--codes=N] [--paced-codes=N] [--layouts=us,ru] [--benchmark_...]\n", argv[0]);
            return 2;
        }
    }
    if (options.codes < 1 || options.pacedCodes < 1) {
        std::fprintf(stderr, "--codes and --paced-codes take a positive number\n");
        return 2;
    }
    if (const int failed = TypingTable(options))
        return failed;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
