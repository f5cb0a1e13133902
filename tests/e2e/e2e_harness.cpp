/*
 * Helpers for end-to-end tests that drive real programs on a virtual X display. Process wraps
 * QProcess: it puts the child in its own process group, collects stdout into lines, and stops the
 * whole group. XServer starts the display server and reads its display number, then uses an Xlib
 * connection to find windows by pid and title, read focus and pixels, and fake pointer and key
 * input. Relay, Program, WindowManager, CpuBurner, TrayHost and Terminal each start one outside
 * program through Process and wait for a sign it is ready. WaitFor is the polling loop behind
 * every wait; it pumps Qt events so that QProcess output keeps arriving.
 */
#include "e2e_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "tests/fakes/qr_reader.h"

#include <algorithm>
#include <cstring>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace Mirovant::E2e {

namespace {

// QProcess reports output through the event loop, which wants an application object.
void EnsureApplication()
{
    // A test that made its own QApplication keeps it. Otherwise a static QCoreApplication is made
    // here and lasts until the program exits.
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "e2e_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

// A window that vanishes between a query and the next is no failure of ours.
int IgnoreXError(::Display*, XErrorEvent*) { return 0; }

// With only_if_exists False, a name not yet known is created, so callers always get an atom to
// compare.
Atom Intern(::Display* display, const char* name) { return XInternAtom(display, name, False); }

// Compares red, green and blue separately and ignores alpha. Example: 0xFFD0D4D8 against
// 0xFFD4D4D4 differs by 4, 0 and 4, so it matches with tolerance 4 but not 3.
bool NearColour(QRgb pixel, QRgb colour, int tolerance)
{
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance && std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance
           && std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}

}  // namespace

// The condition is tested before any sleep, so one already true returns at once, even with a bound
// of 0. After a failed test the deadline is checked, then events are processed and the loop sleeps
// 5 ms. It returns false only when the deadline has passed, without testing the condition one more
// time.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    EnsureApplication();
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// ---- Process

bool Process::Start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                    const QString& workingDir)
{
    EnsureApplication();
    // Stopping any earlier child first means a restart never leaves a process behind. The clears
    // make Lines report only this run's output.
    Stop();
    _process = std::make_unique<QProcess>();
    _pending.clear();
    _lines.clear();
    _process->setProgram(program);
    _process->setArguments(args);
    _process->setProcessEnvironment(env);
    if (!workingDir.isEmpty())
        _process->setWorkingDirectory(workingDir);
    // Standard error goes to stderr.txt in the working folder when one is given, otherwise it is
    // discarded.
    _process->setStandardErrorFile(workingDir.isEmpty() ? QProcess::nullDevice()
                                                        : workingDir + QStringLiteral("/stderr.txt"));
    // The modifier runs in the child between fork and exec. setpgid makes the child lead its own
    // group, so Stop can signal the whole group through the negative id. The death signal kills it
    // when the test process dies.
    _process->setChildProcessModifier([] {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // a test killed on its time-out leaves nothing behind
    });
    _process->start();
    return _process->waitForStarted(5000);
}

void Process::Stop()
{
    if (!_process)
        return;
    if (_process->state() != QProcess::NotRunning) {
        // Because of setpgid in Start, the child's pid is also its group id.
        const pid_t group = static_cast<pid_t>(_process->processId());
        // SIGTERM first, with 2 seconds to exit, then SIGKILL and 2 more seconds. The final
        // SIGKILL reaches any group members that outlived the leader.
        kill(-group, SIGTERM);
        if (!_process->waitForFinished(2000)) {
            kill(-group, SIGKILL);
            _process->waitForFinished(2000);
        }
        kill(-group, SIGKILL);  // whatever is left of the group (a terminal's shell)
    }
    _process.reset();
}

bool Process::Running() const
{
    return _process && _process->state() != QProcess::NotRunning;
}

qint64 Process::Pid() const
{
    return _process ? _process->processId() : 0;
}

// Returns -1 when there is no process or it is still running after the bound; that process keeps
// running. Returns -2 after a crash, otherwise the exit code.
int Process::WaitExit(std::chrono::milliseconds bound)
{
    if (!_process)
        return -1;
    if (_process->state() != QProcess::NotRunning && !_process->waitForFinished(static_cast<int>(bound.count())))
        return -1;
    return _process->exitStatus() == QProcess::CrashExit ? -2 : _process->exitCode();
}

void Process::Write(const QByteArray& bytes)
{
    if (!_process)
        return;
    // Blocks up to 2 seconds until the bytes have gone to the child's stdin; a write failure is
    // ignored.
    _process->write(bytes);
    _process->waitForBytesWritten(2000);
}

// Output builds up across calls: the events are processed, all new stdout bytes are appended to
// _pending, and each complete line moves into _lines. Example: with "ok\nlist" pending, "ok"
// becomes a line and "list" waits for its newline. Every call returns all lines since Start, and
// Relay's answer counting depends on that.
QStringList Process::Lines()
{
    if (_process) {
        QCoreApplication::processEvents();
        _pending += _process->readAllStandardOutput();
        qsizetype newline;
        while ((newline = _pending.indexOf('\n')) >= 0) {
            _lines << QString::fromUtf8(_pending.left(newline));
            _pending.remove(0, newline + 1);
        }
    }
    return _lines;
}

// Looks through all lines so far, old ones included, and returns the first that passes. On
// time-out it returns an empty string, which looks the same as a matching empty line.
QString Process::WaitLine(const std::function<bool(const QString&)>& test, std::chrono::milliseconds bound)
{
    QString found;
    WaitFor([&] {
        for (const QString& line : Lines())
            if (test(line)) {
                found = line;
                return true;
            }
        return false;
    }, bound);
    return found;
}

QProcessEnvironment ChildEnvironment(const QString& display)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removing the parent's platform setting makes a child open the given display. Program sets
    // xcb again explicitly.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("DISPLAY"), display);
    // A bus that does not exist: nobody may start a session bus that would outlive the test.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/mirovant-e2e-bus"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return env;
}

// ---- XServer

XServer::~XServer()
{
    // The Xlib connection is closed before the display server it talks to is stopped.
    if (_display)
        XCloseDisplay(_display);
    _display = nullptr;
    _process.Stop();
}

bool XServer::Start(int width, int height)
{
    // The handler applies to the whole process and is set before the first X call, so that call is
    // covered too.
    XSetErrorHandler(IgnoreXError);
    // "-displayfd 1" makes the server pick a free display number and print it on stdout, which
    // Process collects. "-noreset" stops the server from resetting when its last client
    // disconnects.
    if (!_process.Start(QStringLiteral("Xvfb"),
                        {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0",
                         QStringLiteral("%1x%2x24").arg(width).arg(height)},
                        QProcessEnvironment::systemEnvironment()))
        return false;
    // The first stdout line that parses as an integer once trimmed is the display number. Example:
    // "5" gives the name ":5".
    const QString number = _process.WaitLine([](const QString& line) {
        bool ok = false;
        line.trimmed().toInt(&ok);
        return ok;
    }, 10s);
    if (number.isEmpty())
        return false;
    _name = QStringLiteral(":") + number.trimmed();
    _display = XOpenDisplay(_name.toUtf8().constData());
    return _display != nullptr;
}

// Lists the direct children of a window, in Xlib's stacking order, bottom first. The list is empty
// when the query fails.
static std::vector<XWindow> Children(::Display* display, XWindow parent)
{
    ::Window root = 0, up = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    std::vector<XWindow> result;
    if (XQueryTree(display, parent, &root, &up, &children, &count)) {
        result.assign(children, children + count);
        if (children)
            XFree(children);
    }
    return result;
}

// Reads one 32-bit CARDINAL. Xlib gives format-32 data to the client as longs, so it is read as
// unsigned long. The result is 0 when the property is missing or has another shape.
static qint64 WindowPid(::Display* display, XWindow window)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    qint64 pid = 0;
    if (XGetWindowProperty(display, window, Intern(display, "_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success
        && data && items == 1 && format == 32)
        pid = static_cast<qint64>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return pid;
}

// Asking for zero length fetches only the type. A type other than None (0) means the property
// exists.
static bool HasProperty(::Display* display, XWindow window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &type, &format,
                                          &items, &after, &data);
    if (data)
        XFree(data);
    return status == Success && type != 0;
}

// Reads one WINDOW-typed value by property name, or 0, in the same way as WindowPid.
static XWindow WindowProperty(::Display* display, XWindow window, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XWindow value = 0;
    if (XGetWindowProperty(display, window, Intern(display, name), 0, 1, False, XA_WINDOW, &type, &format, &items,
                           &after, &data) == Success
        && data && items == 1 && format == 32)
        value = static_cast<XWindow>(*reinterpret_cast<unsigned long*>(data));
    if (data)
        XFree(data);
    return value;
}

// The client a window manager's frame holds: the first window below it, breadth first, that
// carries WM_STATE; 0 when there is none (the window is no frame).
static XWindow ClientBelow(::Display* display, XWindow frame)
{
    // Searches breadth first, at most 4 levels down, trying children in stacking order. The first
    // window carrying WM_STATE is returned.
    const Atom wmState = Intern(display, "WM_STATE");
    std::vector<XWindow> level{frame};
    for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
        std::vector<XWindow> next;
        for (XWindow w : level)
            for (XWindow child : Children(display, w)) {
                if (HasProperty(display, child, wmState))
                    return child;
                next.push_back(child);
            }
        level = std::move(next);
    }
    return 0;
}

// What stands for a child of the root: the client in it where it is a window manager's frame,
// else the window itself.
static XWindow ClientOfTopLevel(::Display* display, XWindow topLevel)
{
    // A root child with WM_STATE of its own is already the client, as when no manager has
    // reparented it.
    if (HasProperty(display, topLevel, Intern(display, "WM_STATE")))
        return topLevel;
    const XWindow client = ClientBelow(display, topLevel);
    return client ? client : topLevel;
}

// Gives one entry per child of the root, unmapped and override-redirect windows included, in
// stacking order.
std::vector<XWindow> XServer::ClientWindows()
{
    std::vector<XWindow> result;
    for (XWindow w : Children(_display, DefaultRootWindow(_display)))
        result.push_back(ClientOfTopLevel(_display, w));
    return result;
}

std::vector<XWindow> XServer::TopLevels(qint64 pid)
{
    std::vector<XWindow> result;
    for (XWindow w : ClientWindows())
        if (WindowPid(_display, w) == pid)
            result.push_back(w);
    return result;
}

// Walks the whole tree depth first, using a stack and leaving out the root. This finds windows
// nested inside other clients, such as an embedded tray icon.
std::vector<XWindow> XServer::AllWindows(qint64 pid)
{
    std::vector<XWindow> result;
    std::vector<XWindow> queue{DefaultRootWindow(_display)};
    while (!queue.empty()) {
        const XWindow w = queue.back();
        queue.pop_back();
        for (XWindow child : Children(_display, w)) {
            if (WindowPid(_display, child) == pid)
                result.push_back(child);
            queue.push_back(child);
        }
    }
    return result;
}

QString XServer::Title(XWindow window)
{
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    QString title;
    // Tries _NET_WM_NAME as UTF-8, up to 1024 longs. The fallback is WM_NAME through XFetchName,
    // decoded as local 8-bit text.
    if (XGetWindowProperty(_display, window, Intern(_display, "_NET_WM_NAME"), 0, 1024, False,
                           Intern(_display, "UTF8_STRING"), &type, &format, &items, &after, &data) == Success
        && data && format == 8)
        title = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(items));
    if (data)
        XFree(data);
    if (title.isEmpty()) {
        char* name = nullptr;
        if (XFetchName(_display, window, &name) && name) {
            title = QString::fromLocal8Bit(name);
            XFree(name);
        }
    }
    return title;
}

XWindow XServer::FindTopLevel(qint64 pid, const QString& title)
{
    for (XWindow w : TopLevels(pid))
        if (Title(w) == title)
            return w;
    return 0;
}

// Counts a window as found only once it is viewable. On time-out it still returns the last search
// result, which may be 0 or a window that is not yet viewable.
XWindow XServer::WaitTopLevel(qint64 pid, const QString& title, std::chrono::milliseconds bound)
{
    XWindow found = 0;
    WaitFor([&] {
        found = FindTopLevel(pid, title);
        return found != 0 && Viewable(found);
    }, bound);
    return found;
}

bool XServer::Viewable(XWindow window)
{
    XWindowAttributes attributes{};
    // IsViewable needs the window and every one of its ancestors to be mapped.
    return window && XGetWindowAttributes(_display, window, &attributes) && attributes.map_state == IsViewable;
}

bool XServer::IsTopLevel(XWindow window)
{
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(_display, window, &root, &parent, &children, &count))
        return false;
    if (children)
        XFree(children);
    // A window counts as top-level if it sits directly under the root, or if it carries WM_STATE
    // because a manager's frame has reparented it.
    return parent == root || HasProperty(_display, window, Intern(_display, "WM_STATE"));
}

bool XServer::OverrideRedirect(XWindow window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(_display, window, &attributes) && attributes.override_redirect;
}

// The position comes from translating the window's own origin into root coordinates. The size
// comes from its attributes, without the border. A failed query gives an empty rect.
QRect XServer::Geometry(XWindow window)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(_display, window, &attributes))
        return {};
    int x = 0, y = 0;
    ::Window child = 0;
    XTranslateCoordinates(_display, window, DefaultRootWindow(_display), 0, 0, &x, &y, &child);
    return QRect(x, y, attributes.width, attributes.height);
}

// Can also return None (0) or PointerRoot; Describe names both.
XWindow XServer::Focus()
{
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(_display, &focus, &revert);
    return focus;
}

void XServer::SetFocus(XWindow window)
{
    // When no live manager is present, the focus is set directly and synced before returning.
    if (!WindowManagerWindow()) {
        XSetInputFocus(_display, window, RevertToPointerRoot, CurrentTime);
        XSync(_display, False);
        return;
    }
    // A window manager keeps its own idea of the active window: a focus set behind its back may
    // be taken away again at its next change.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = Intern(_display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, that is the user's choice
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root with the substructure masks, the only way a manager that redirects the
    // root's substructure receives it. The call does not wait for the focus to change.
    XSendEvent(_display, DefaultRootWindow(_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(_display, False);
}

// The root's check property names a window that must name itself with the same property. A missing
// or stale check window gives 0.
XWindow XServer::WindowManagerWindow()
{
    const XWindow check = WindowProperty(_display, DefaultRootWindow(_display), "_NET_SUPPORTING_WM_CHECK");
    // A check window left behind by a manager that has gone does not name itself any more.
    return check && WindowProperty(_display, check, "_NET_SUPPORTING_WM_CHECK") == check ? check : 0;
}

// Climbs the parents until a window has WM_STATE or sits directly under the root, then resolves
// that root child like ClientOfTopLevel. The result is 0 for None, PointerRoot, the root, or a
// failed query.
XWindow XServer::ClientOf(XWindow window)
{
    const XWindow root = DefaultRootWindow(_display);
    const Atom wmState = Intern(_display, "WM_STATE");
    if (window == 0 || window == PointerRoot || window == root)
        return 0;
    for (XWindow w = window;;) {
        if (HasProperty(_display, w, wmState))
            return w;
        ::Window treeRoot = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(_display, w, &treeRoot, &parent, &children, &count))
            return 0;
        if (children)
            XFree(children);
        if (parent == root)
            return ClientOfTopLevel(_display, w);
        w = parent;
    }
}

// Builds diagnostic text, for example "0x1a00003 'title' pid 1234", followed by " in client ..."
// when the window lies inside a different client.
QString XServer::Describe(XWindow window)
{
    if (window == 0)
        return QStringLiteral("None");
    if (window == PointerRoot)
        return QStringLiteral("PointerRoot");
    if (window == DefaultRootWindow(_display))
        return QStringLiteral("the root window");
    const auto id = [](XWindow w) { return QStringLiteral("0x") + QString::number(w, 16); };
    if (window == WindowManagerWindow())
        return QStringLiteral("the window manager's own window %1 '%2'").arg(id(window), Title(window));
    const XWindow client = ClientOf(window);
    QString text = QStringLiteral("%1 '%2' pid %3").arg(id(window), Title(window)).arg(WindowPid(_display, window));
    if (client && client != window)
        text += QStringLiteral(" in client %1 '%2' pid %3").arg(id(client), Title(client)).arg(WindowPid(_display, client));
    return text;
}

// A selection with no owner reports None, which is 0.
bool XServer::SelectionOwned(const char* selection)
{
    return XGetSelectionOwner(_display, Intern(_display, selection)) != 0;
}

// Must be called before the request is made, because events from before the selection are never
// delivered.
void XServer::WatchWindowManagerRequests()
{
    // Qt sends its minimise request to the root's structure listeners as well as to a window manager.
    XSelectInput(_display, DefaultRootWindow(_display), StructureNotifyMask | SubstructureNotifyMask);
    XSync(_display, False);
}

// XSync makes the server deliver everything pending. Every pending event is then read; windows
// with an Iconic WM_CHANGE_STATE message are added to a set that lasts, and all other events are
// dropped. A request seen on an earlier call therefore still answers true.
bool XServer::IconifyRequested(XWindow window)
{
    const Atom changeState = Intern(_display, "WM_CHANGE_STATE");
    XSync(_display, False);
    while (XPending(_display) > 0) {
        XEvent event{};
        XNextEvent(_display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == changeState
            && event.xclient.data.l[0] == IconicState)
            _iconifyRequests.insert(event.xclient.window);
    }
    return _iconifyRequests.count(window) > 0;
}

QImage XServer::Grab(const QRect& rootArea)
{
    const QRect screen(0, 0, DisplayWidth(_display, DefaultScreen(_display)),
                       DisplayHeight(_display, DefaultScreen(_display)));
    // Clipped to the screen; an area fully off screen gives an empty image.
    const QRect area = rootArea.intersected(screen);
    if (area.isEmpty())
        return {};
    XSync(_display, False);
    XImage* shot = XGetImage(_display, DefaultRootWindow(_display), area.x(), area.y(),
                             static_cast<unsigned>(area.width()), static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
    if (!shot)
        return {};
    QImage image(area.size(), QImage::Format_RGB32);
    // The fast path applies when the server's pixels already have the RGB32 layout: 32 bits,
    // little-endian, red in the top byte. Each row is then copied using the image's own stride.
    const bool direct = shot->bits_per_pixel == 32 && shot->byte_order == LSBFirst && shot->red_mask == 0xFF0000
                        && shot->green_mask == 0xFF00 && shot->blue_mask == 0xFF;
    for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (direct) {
            std::memcpy(line, shot->data + static_cast<qsizetype>(y) * shot->bytes_per_line, 4 * static_cast<size_t>(area.width()));
            for (int x = 0; x < area.width(); ++x)
                line[x] |= 0xFF000000;
        } else {
            for (int x = 0; x < area.width(); ++x)
                line[x] = 0xFF000000 | static_cast<QRgb>(XGetPixel(shot, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(shot);
    return image;
}

void XServer::MovePointer(QPoint rootPoint)
{
    // XTest fakes the motion in root coordinates. XSync waits for the server to handle it before
    // the next step.
    XTestFakeMotionEvent(_display, DefaultScreen(_display), rootPoint.x(), rootPoint.y(), CurrentTime);
    XSync(_display, False);
}

void XServer::Click(QPoint rootPoint, int button)
{
    MovePointer(rootPoint);
    std::this_thread::sleep_for(50ms);  // the window sees the pointer arrive before the press
    Press(button);
    // The button is held briefly, so the press and release arrive as separate events.
    std::this_thread::sleep_for(30ms);
    Release(button);
}

void XServer::ClickInto(XWindow window, QPoint windowPoint)
{
    // The point is relative to the window and is moved to root coordinates through Geometry.
    Click(Geometry(window).topLeft() + windowPoint);
}

void XServer::Press(int button)
{
    XTestFakeButtonEvent(_display, static_cast<unsigned>(button), True, CurrentTime);
    XSync(_display, False);
}

void XServer::Release(int button)
{
    XTestFakeButtonEvent(_display, static_cast<unsigned>(button), False, CurrentTime);
    XSync(_display, False);
}

// A key without a keycode sends nothing, and the missing key is not reported here.
void XServer::PressKey(unsigned long keysym)
{
    KeyDown(keysym);
    std::this_thread::sleep_for(30ms);
    KeyUp(keysym);
}

static bool FakeKey(::Display* display, unsigned long keysym, bool down)
{
    // Maps the keysym through the current keymap. A keycode of 0 means no key produces it, so
    // false is returned and no event is sent.
    const unsigned keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0)
        return false;
    XTestFakeKeyEvent(display, keycode, down ? True : False, CurrentTime);
    XSync(display, False);
    return true;
}

bool XServer::KeyDown(unsigned long keysym)
{
    return FakeKey(_display, keysym, true);
}

bool XServer::KeyUp(unsigned long keysym)
{
    return FakeKey(_display, keysym, false);
}

bool XServer::CapsLockOn()
{
    XkbStateRec state{};
    // Checks the locked modifiers, not the latched ones, for the Lock bit.
    return XkbGetState(_display, XkbUseCoreKbd, &state) == Success && (state.locked_mods & LockMask) != 0;
}

QStringList XServer::KeysDown()
{
    // The keymap is 32 bytes, one bit per keycode 0 to 255. Keycode 50 is bit 2 of byte 6. Each
    // entry reads "code name", using the group 0 level 0 keysym, or "?" when there is none.
    char keys[32] = {};
    XQueryKeymap(_display, keys);
    QStringList down;
    for (int code = 0; code < 256; ++code)
        if (keys[code / 8] & (1 << (code % 8))) {
            const char* name = XKeysymToString(XkbKeycodeToKeysym(_display, static_cast<KeyCode>(code), 0, 0));
            down << QStringLiteral("%1 %2").arg(code).arg(QString::fromLatin1(name ? name : "?"));
        }
    return down;
}

void XServer::MoveResize(XWindow window, const QRect& rootArea)
{
    // Asks the server directly. Under a window manager that redirects the root's substructure, the
    // manager decides the final geometry.
    XMoveResizeWindow(_display, window, rootArea.x(), rootArea.y(), static_cast<unsigned>(rootArea.width()),
                      static_cast<unsigned>(rootArea.height()));
    XSync(_display, False);
}

void XServer::SendDeleteWindow(XWindow window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = Intern(_display, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(Intern(_display, "WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // Sent straight to the window with no event mask, so it reaches the client that made the
    // window. This is the message a window manager sends to ask a window to close.
    XSendEvent(_display, window, False, NoEventMask, &event);
    XSync(_display, False);
}

// ---- Relay

bool Relay::Start(const QProcessEnvironment& env)
{
    // Another run may still hold the port for a moment: retry within a bound.
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Each try starts a fresh relay double and waits 5 seconds for its first "listening" or
    // "error" line. Only exactly "listening 8787" counts as success; anything else leads to a
    // stop, a 250 ms pause and another try until 10 seconds have passed. If the program fails to
    // start, the method gives up at once.
    while (std::chrono::steady_clock::now() < end) {
        if (!_process.Start(QStringLiteral(RELAY_DOUBLE_PROGRAM), {}, env))
            return false;
        const QString first = _process.WaitLine([](const QString& line) {
            return line.startsWith(QLatin1String("listening ")) || line.startsWith(QLatin1String("error "));
        }, 5s);
        if (first == QLatin1String("listening 8787"))
            return true;
        _process.Stop();
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

// Counts every "ok" and "error ..." line since Start, not just new ones.
int Relay::Answers()
{
    int n = 0;
    for (const QString& line : _process.Lines())
        if (line == QLatin1String("ok") || line.startsWith(QLatin1String("error ")))
            ++n;
    return n;
}

bool Relay::Command(const QString& line)
{
    return Commands({line}, 5s);
}

// Notes the answer count, sends all the lines as one write ending in a newline, and waits for one
// new answer per line. Example: with 2 earlier answers and 2 lines, it waits for 4, and answers 3
// and 4 must both be "ok". It returns false on time-out or on any later answer that is an error.
bool Relay::Commands(const QStringList& lines, std::chrono::milliseconds bound)
{
    const int before = Answers();
    _process.Write((lines.join(u'\n') + u'\n').toUtf8());
    const int wanted = before + static_cast<int>(lines.size());
    if (!WaitFor([&] { return Answers() >= wanted; }, bound))
        return false;
    int n = 0;
    for (const QString& line : _process.Lines()) {
        if (line == QLatin1String("ok") || line.startsWith(QLatin1String("error "))) {
            if (++n > before && line != QLatin1String("ok"))
                return false;
        }
    }
    return true;
}

QList<QJsonObject> Relay::TextFrames()
{
    QList<QJsonObject> frames;
    // Matches lines of the form "frame <number> text <json>". JSON that fails to parse adds an
    // empty object.
    static const QRegularExpression frame(QStringLiteral("^frame \\d+ text (.*)$"));
    for (const QString& line : _process.Lines()) {
        const QRegularExpressionMatch m = frame.match(line);
        if (m.hasMatch())
            frames << QJsonDocument::fromJson(m.captured(1).toUtf8()).object();
    }
    return frames;
}

// ---- Program

Program::Program()
{
    if (!_dir.isValid())
        return;
    const QDir dir(_dir.path());
    // Copies the program under test into the temporary folder as "mirovant" and creates home and
    // config beside it. _valid is true only if all three steps succeed; the && stops at the first
    // failure.
    _valid = QFile::copy(QStringLiteral(MIROVANT_PROGRAM), dir.filePath(QStringLiteral("mirovant")))
             && dir.mkpath(QStringLiteral("home")) && dir.mkpath(QStringLiteral("config"));
}

QString Program::StatePath() const
{
    // The path lies under the folder that Start passes as XDG_CONFIG_HOME.
    return _dir.filePath(QStringLiteral("config/Mirovant/state.json"));
}

void Program::WriteState(const QJsonObject& state)
{
    QDir().mkpath(_dir.filePath(QStringLiteral("config/Mirovant")));
    QFile file(StatePath());
    // A file that cannot be opened is skipped without any report.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
}

void Program::WriteFreshState(bool clearAfterExport, bool duplicateCheckEnabled)
{
    // Writes a fixed token, empty phone and MAC lists and an empty machine id, together with the
    // two flags given.
    WriteState({{"token", "0123456789abcdef0123456789abcdef"},
                {"knownPhones", QJsonArray()},
                {"machineId", ""},
                {"macs", QJsonArray()},
                {"clearAfterExport", clearAfterExport},
                {"duplicateCheckEnabled", duplicateCheckEnabled}});
}

QJsonObject Program::State() const
{
    QFile file(StatePath());
    // Gives an empty object when the file is missing or is not a JSON object.
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

bool Program::Start(const XServer& x, const QStringList& args, const QProcessEnvironment& extra)
{
    QProcessEnvironment env = ChildEnvironment(x.Name());
    // The extra variables override the common ones, but the four set after them cannot themselves
    // be overridden. The working folder is the temporary one, so stderr.txt lands there.
    env.insert(extra);
    env.insert(QStringLiteral("HOME"), _dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), _dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return _process.Start(_dir.filePath(QStringLiteral("mirovant")), args, env, _dir.path());
}

std::vector<LogLine> Program::Log() const
{
    std::vector<LogLine> lines;
    QFile file(_dir.filePath(QStringLiteral("mirovant.log")));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // The whole file is read again on every call.
    const QByteArray all = file.readAll();
    // A line still being written has no line end yet: leave it for the next read.
    const qsizetype complete = all.lastIndexOf("\r\n");
    if (complete < 0)
        return lines;
    // Each line holds a 12-character "HH:mm:ss.zzz" time, one separator, then the text. Example:
    // "12:00:01.250 MainWindow shown" gives the text "MainWindow shown". Lines shorter than 13
    // characters are skipped.
    for (const QString& line : QString::fromUtf8(all.left(complete)).split(QStringLiteral("\r\n"))) {
        if (line.size() < 13)
            continue;
        lines.push_back({QTime::fromString(line.left(12), QStringLiteral("HH:mm:ss.zzz")), line.mid(13)});
    }
    return lines;
}

QStringList Program::LogTexts() const
{
    QStringList texts;
    for (const LogLine& line : Log())
        texts << line.text;
    return texts;
}

int Program::LogCount(const std::function<bool(const QString&)>& test) const
{
    int n = 0;
    for (const LogLine& line : Log())
        n += test(line.text) ? 1 : 0;
    return n;
}

int Program::LogCount(const QString& exact) const
{
    return LogCount([&](const QString& text) { return text == exact; });
}

// Waits until at least `count` log lines equal `exact`, so a line logged earlier counts too.
bool Program::WaitLog(const QString& exact, std::chrono::milliseconds bound, int count) const
{
    return WaitFor([&] { return LogCount(exact) >= count; }, bound);
}

bool Program::WaitLogStartingWith(const QString& prefix, std::chrono::milliseconds bound) const
{
    return WaitFor([&] { return LogCount([&](const QString& t) { return t.startsWith(prefix); }) > 0; }, bound);
}

// ---- WindowManager

bool WindowManager::Start(XServer& x, const QString& folder)
{
    // Writes the manager's configuration to folder/openbox/rc.xml and starts the manager with that
    // file. It is ready once it runs, has a live check window, and lists _NET_ACTIVE_WINDOW in
    // _NET_SUPPORTED, which SetFocus then uses; the wait lasts up to 10 seconds.
    const QString dir = folder + QStringLiteral("/openbox");
    const QString config = dir + QStringLiteral("/rc.xml");
    QDir().mkpath(dir);
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A press anywhere in a window focuses and raises it, as on a usual desktop, and one on the
    // bare desktop takes the focus from every window, as openbox's own default does; nothing on
    // the keyboard is bound, so no typed key is taken by the manager.
    file.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse><focusLast>yes</focusLast><underMouse>no</underMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme><name>Clearlooks</name><titleLayout>NLIMC</titleLayout><keepBorder>yes</keepBorder><animateIconify>no</animateIconify></theme>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse>
    <dragThreshold>8</dragThreshold>
    <doubleClickTime>200</doubleClickTime>
    <context name="Desktop">
      <mousebind button="Left" action="Press"><action name="Focus"/></mousebind>
    </context>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Middle" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Right" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
    <context name="Close">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
      <mousebind button="Left" action="Click"><action name="Close"/></mousebind>
    </context>
  </mouse>
</openbox_config>
)");
    // Closed before the start, so the manager reads the complete file.
    file.close();
    if (!_process.Start(QStringLiteral("openbox"), {"--sm-disable", "--config-file", config}, ChildEnvironment(x.Name()),
                        dir))
        return false;
    ::Display* display = x.Display();
    const Atom activeWindow = Intern(display, "_NET_ACTIVE_WINDOW");
    return WaitFor([&] {
        if (!_process.Running() || !x.WindowManagerWindow())
            return false;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool offered = false;
        if (XGetWindowProperty(display, DefaultRootWindow(display), Intern(display, "_NET_SUPPORTED"), 0, 4096, False,
                               XA_ATOM, &type, &format, &items, &after, &data) == Success
            && data && format == 32) {
            // Format-32 atom lists arrive as an array of unsigned long.
            const auto* atoms = reinterpret_cast<const unsigned long*>(data);
            offered = std::find(atoms, atoms + items, activeWindow) != atoms + items;
        }
        if (data)
            XFree(data);
        return offered;
    }, 10s);
}

// ---- CpuBurner

bool CpuBurner::Start(std::chrono::seconds bound)
{
    // Starts one CPU worker per ideal thread, at least one. The timeout ends it after `bound` even
    // if Stop is never called.
    const int cores = std::max(QThread::idealThreadCount(), 1);
    if (!_process.Start(QStringLiteral("stress-ng"),
                        {"--cpu", QString::number(cores), "--timeout", QStringLiteral("%1s").arg(bound.count()), "--quiet"},
                        QProcessEnvironment::systemEnvironment()))
        return false;
    // After 200 ms it must still be running; a program that exits at once, for instance on bad
    // arguments, fails here.
    std::this_thread::sleep_for(200ms);
    return _process.Running();
}

// ---- TrayHost

bool TrayHost::Start(XServer& x)
{
    if (!_process.Start(QStringLiteral("trayer"),
                        {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                         "--transparent", "false", "--SetDockType", "false"},
                        ChildEnvironment(x.Name())))
        return false;
    // The tray is ready once the system tray selection for screen 0 has an owner.
    return WaitFor([&] { return x.SelectionOwned("_NET_SYSTEM_TRAY_S0"); }, 10s);
}

// ---- Terminal

bool Terminal::Start(XServer& x, const QString& folder, const QString& title, const QString& geometry)
{
    _out = folder + QStringLiteral("/") + title + QStringLiteral(".out");
    const QString ready = _out + QStringLiteral(".ready");
    // Raw mode without echo passes each typed byte on at once and unchanged. The ready file marks
    // that this is in place; cat then appends every received byte to the output file.
    const QString script = QStringLiteral("stty raw -echo; : > '%1'; exec cat > '%2'").arg(ready, _out);
    QProcessEnvironment env = ChildEnvironment(x.Name());
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    QStringList args{"-u8", "-T", title};
    if (!geometry.isEmpty())
        args << "-geometry" << geometry;
    args << "-e" << "sh" << "-c" << script;
    if (!_process.Start(QStringLiteral("xterm"), args, env))
        return false;
    // Waiting for the marker means no key is sent before the terminal is in raw mode.
    if (!WaitFor([&] { return QFile::exists(ready); }, 10s))
        return false;
    // Takes the last viewable client window whose title matches.
    WaitFor([&] {
        for (XWindow w : x.ClientWindows())
            if (x.Title(w) == title && x.Viewable(w))
                _window = w;
        return _window != 0;
    }, 5s);
    if (!_window)
        return false;
    x.SetFocus(_window);
    // Succeeds only if the X focus ends up on exactly the client window within 5 seconds.
    return WaitFor([&] { return x.Focus() == _window; }, 5s);
}

QByteArray Terminal::Received() const
{
    QFile file(_out);
    // Gives empty bytes when the output file cannot be opened, for instance before anything was
    // typed.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray Terminal::WaitReceived(qsizetype bytes, std::chrono::milliseconds bound) const
{
    // Returns on time-out as well, so the bytes read may be fewer than asked.
    WaitFor([&] { return QFile(_out).size() >= bytes; }, bound);
    std::this_thread::sleep_for(100ms);  // so that a byte too many would show
    return Received();
}

// ---- Pictures

QStringList DecodeQrCodes(const QImage& picture)
{
    QStringList codes;
    for (const std::string& code : Tests::DecodeQrCodes(picture))
        codes << QString::fromStdString(code);
    return codes;
}

// Both bounds are inclusive and the area is clipped to the image. Example: QRect(0, 1, 1280, 859)
// on a 1280x860 image covers 1280*859 pixels.
int CountColour(const QImage& image, const QRect& area, QRgb colour, int tolerance)
{
    const QRect clipped = area.intersected(image.rect());
    int n = 0;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y)
        for (int x = clipped.left(); x <= clipped.right(); ++x)
            n += NearColour(image.pixel(x, y), colour, tolerance) ? 1 : 0;
    return n;
}

XWindow FindTrayIcon(XServer& x, qint64 pid, std::chrono::milliseconds bound)
{
    XWindow icon = 0;
    // Looks for a nested, viewable window of the process at most 64 wide. The last one found in
    // traversal order wins; 0 is returned on time-out.
    WaitFor([&] {
        for (XWindow w : x.AllWindows(pid))
            if (!x.IsTopLevel(w) && x.Viewable(w) && x.Geometry(w).width() <= 64)
                icon = w;
        return icon != 0;
    }, bound);
    return icon;
}

XWindow OpenTrayMenu(XServer& x, qint64 pid, XWindow icon, XWindow mainWindow, std::chrono::milliseconds bound)
{
    // Button 3 is the right button. The menu is a viewable override-redirect top-level of the same
    // process other than the main window.
    x.Click(x.Geometry(icon).center(), 3);
    XWindow menu = 0;
    WaitFor([&] {
        for (XWindow w : x.TopLevels(pid))
            if (w != mainWindow && x.Viewable(w) && x.OverrideRedirect(w))
                menu = w;
        return menu != 0;
    }, bound);
    return menu;
}

std::vector<QRect> BottomButtons(XServer& x, XWindow window, int height)
{
    const QImage shot = x.GrabWindow(window);
    // Searches the bottom `height` rows, leaving out the rightmost 70 pixels, for runs of 0x1F1F1F
    // at least 60 wide. The blocks are then moved to root coordinates.
    std::vector<QRect> blocks =
        FindBlocks(shot, QRect(0, shot.height() - height, shot.width() - 70, height), 0xFF1F1F1F, 60);
    for (QRect& block : blocks)
        block.translate(x.Geometry(window).topLeft());
    return blocks;
}

std::vector<QRect> FindBlocks(const QImage& image, const QRect& area, QRgb colour, int minWidth)
{
    const QRect clipped = area.intersected(image.rect());
    // Compares RGB exactly and ignores alpha.
    const auto same = [&](int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF); };
    std::vector<std::pair<int, int>> best;  // runs as first x and width
    int bestY = -1;
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        std::vector<std::pair<int, int>> runs;
        for (int x = clipped.left(); x <= clipped.right();) {
            if (!same(x, y)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x <= clipped.right() && same(x, y))
                ++x;
            if (x - start >= minWidth)
                runs.emplace_back(start, x - start);
        }
        // The row with the most qualifying runs wins; on a tie the first such row is kept, because
        // the comparison is strict.
        if (runs.size() > best.size()) {
            best = runs;
            bestY = y;
        }
    }
    std::vector<QRect> blocks;
    // Each run grows up and down from the chosen row while the colour holds. Example: runs
    // (10,120) and (150,120) on row 100, with column 12 holding from row 90 to row 129, give the
    // block (10, 90, 120, 40). With no qualifying run the result is empty.
    for (const auto& [x, width] : best) {
        const int column = x + 2;  // inside the border, clear of the text
        int top = bestY, bottom = bestY;
        while (top > clipped.top() && same(column, top - 1))
            --top;
        while (bottom < clipped.bottom() && same(column, bottom + 1))
            ++bottom;
        blocks.emplace_back(x, top, width, bottom - top + 1);
    }
    return blocks;
}

QString SaveShot(const QImage& image, const QString& name)
{
    QDir().mkpath(QStringLiteral(E2E_SHOTS_DIR));
    const QString path = QStringLiteral(E2E_SHOTS_DIR "/") + name + QStringLiteral(".png");
    // The path is returned even if saving fails.
    image.save(path);
    return path;
}

}  // namespace Mirovant::E2e
