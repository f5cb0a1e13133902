#pragma once

// The end-to-end rig: the built program run as a process with a private HOME, config folder and
// log, under its own Xvfb, against the standalone relay double on 127.0.0.1:8787, seen from
// outside through X (windows, screenshots, clicks, keyboard focus), its log and its state file.

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTime>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <vector>

struct _XDisplay;

namespace Mirovant::E2e {

using namespace std::chrono_literals;
using XWindow = unsigned long;

// Polls the condition (running Qt's events in between) until it holds or the bound passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound);

// A child process in its own process group that dies with the test process; the whole group is
// stopped when the object goes. Its standard output is collected line by line.
class Process
{
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process() { Stop(); }

    bool Start(const QString& program, const QStringList& args, const QProcessEnvironment& env,
               const QString& workingDir = {});
    void Stop();
    bool Running() const;
    qint64 Pid() const;
    // The exit code once the process has ended within the bound; -1 when it has not, -2 on a crash.
    int WaitExit(std::chrono::milliseconds bound);

    void Write(const QByteArray& bytes);
    QStringList Lines();  // complete output lines so far
    // Waits for an output line that satisfies the test; returns it, or an empty string.
    QString WaitLine(const std::function<bool(const QString&)>& test, std::chrono::milliseconds bound);

private:
    std::unique_ptr<QProcess> _process;
    QByteArray _pending;
    QStringList _lines;
};

// The environment every child of a test sees: the display, no session bus (so nothing starts
// one), and nothing of the caller's Qt platform choice.
QProcessEnvironment ChildEnvironment(const QString& display);

// Xvfb on a display number it picks itself, and our own connection to it.
class XServer
{
public:
    ~XServer();
    bool Start(int width, int height);
    QString Name() const { return _name; }
    _XDisplay* Display() const { return _display; }

    // Client windows: the windows a window manager has taken in (those with WM_STATE, inside
    // its frames) and the other children of the root (every top-level when none runs, and the
    // hidden or override-redirect ones when one does).
    std::vector<XWindow> ClientWindows();
    // Top-level client windows of a process, by _NET_WM_PID.
    std::vector<XWindow> TopLevels(qint64 pid);
    // Every window of a process, at any depth (an embedded tray icon is not a top-level).
    std::vector<XWindow> AllWindows(qint64 pid);
    XWindow FindTopLevel(qint64 pid, const QString& title);  // 0 when there is none
    XWindow WaitTopLevel(qint64 pid, const QString& title, std::chrono::milliseconds bound);
    QString Title(XWindow window);  // _NET_WM_NAME, else WM_NAME
    bool Viewable(XWindow window);
    bool IsTopLevel(XWindow window);  // a child of the root, or a client in a window manager's frame
    QRect Geometry(XWindow window);  // in root coordinates
    // The window that XGetInputFocus names: under a window manager a client window or one of
    // the manager's own; None (0), PointerRoot (1) or the root otherwise.
    XWindow Focus();
    // Without a window manager sets the focus directly; with one asks it as a pager would
    // (_NET_ACTIVE_WINDOW), which also raises the window.
    void SetFocus(XWindow window);
    // The window manager's own window (the one the root's _NET_SUPPORTING_WM_CHECK names and
    // that names itself); 0 when no window manager runs.
    XWindow WindowManagerWindow();
    // The top-level client that holds the window (itself when it is one); 0 when none does.
    XWindow ClientOf(XWindow window);
    // For failure messages: a window's id, title and process, or what a special focus value means.
    QString Describe(XWindow window);
    bool OverrideRedirect(XWindow window);
    bool SelectionOwned(const char* selection);
    // Without a window manager a minimise request goes unanswered and the window stays on the
    // screen: the request itself, sent to the root window, is what shows it. Watch before the
    // program starts.
    void WatchWindowManagerRequests();
    bool IconifyRequested(XWindow window);  // WM_CHANGE_STATE to IconicState, seen so far

    QImage Grab(const QRect& rootArea);  // RGB32
    QImage GrabWindow(XWindow window) { return Grab(Geometry(window)); }
    void MovePointer(QPoint rootPoint);
    void Click(QPoint rootPoint, int button = 1);
    // A click on a point of a window, in the window's own coordinates: what a user does to focus it.
    void ClickInto(XWindow window, QPoint windowPoint);
    // A button pressed or released where the pointer is.
    void Press(int button = 1);
    void Release(int button = 1);
    // Presses and releases the key of a keysym (one that the keymap carries, such as XK_Return).
    void PressKey(unsigned long keysym);
    // The key of a keysym pressed and left down, as a user holding Shift; KeyUp lets it go. False
    // when the keymap carries no key for it.
    bool KeyDown(unsigned long keysym);
    bool KeyUp(unsigned long keysym);
    // Whether Caps Lock is locked on now.
    bool CapsLockOn();
    // The keys held down now, each as its keycode and keysym ("42 g"); none once every key pressed
    // has been released.
    QStringList KeysDown();
    void MoveResize(XWindow window, const QRect& rootArea);
    void SendDeleteWindow(XWindow window);  // what a close box does

private:
    Process _process;
    QString _name;
    _XDisplay* _display = nullptr;
    std::set<XWindow> _iconifyRequests;
};

// The standalone relay double on 127.0.0.1:8787, driven through its input.
class Relay
{
public:
    bool Start(const QProcessEnvironment& env);
    // Sends one command line and waits for its answer; true on "ok".
    bool Command(const QString& line);
    // Sends many command lines in one write and waits for all their answers.
    bool Commands(const QStringList& lines, std::chrono::milliseconds bound);
    QStringList Events() { return _process.Lines(); }
    QString WaitEvent(const std::function<bool(const QString&)>& test, std::chrono::milliseconds bound)
    {
        return _process.WaitLine(test, bound);
    }
    // Payloads of the text frames the program sent, in order.
    QList<QJsonObject> TextFrames();
    int WaitExit(std::chrono::milliseconds bound) { return _process.WaitExit(bound); }

private:
    int Answers();
    Process _process;
};

// A program log line: its time stamp and its message.
struct LogLine {
    QTime time;
    QString text;
};

// A copy of the built program in a private folder: its own log beside it, its own HOME and
// config folder, so that its state file and log belong to this test alone.
class Program
{
public:
    Program();
    bool Valid() const { return _valid; }
    QString Folder() const { return _dir.path(); }
    QString StatePath() const;
    void WriteState(const QJsonObject& state);
    // A state file as a first start leaves it, with the two stored switches chosen.
    void WriteFreshState(bool clearAfterExport, bool duplicateCheckEnabled);
    QJsonObject State() const;

    // `extra` adds to, or replaces in, the environment the program gets.
    bool Start(const XServer& x, const QStringList& args = {}, const QProcessEnvironment& extra = {});
    qint64 Pid() const { return _process.Pid(); }
    bool Running() const { return _process.Running(); }
    int WaitExit(std::chrono::milliseconds bound) { return _process.WaitExit(bound); }
    void Stop() { _process.Stop(); }

    std::vector<LogLine> Log() const;
    QStringList LogTexts() const;
    int LogCount(const std::function<bool(const QString&)>& test) const;
    int LogCount(const QString& exact) const;
    bool WaitLog(const QString& exact, std::chrono::milliseconds bound, int count = 1) const;
    bool WaitLogStartingWith(const QString& prefix, std::chrono::milliseconds bound) const;

private:
    QTemporaryDir _dir;
    bool _valid = false;
    Process _process;
};

// openbox on the test's display, with a configuration of its own: click to focus, new windows
// focused, no menus or key bindings. Started before the programs it is to manage.
class WindowManager
{
public:
    // Waits until the manager's check window is up and it offers _NET_ACTIVE_WINDOW.
    bool Start(XServer& x, const QString& folder);
    void Stop() { _process.Stop(); }
    bool Running() const { return _process.Running(); }

private:
    Process _process;
};

// One CPU-bound worker per core (stress-ng) for at most `bound`, so that the processes under test
// share a busy machine; stopped when the object goes.
class CpuBurner
{
public:
    bool Start(std::chrono::seconds bound);
    void Stop() { _process.Stop(); }
    bool Running() const { return _process.Running(); }

private:
    Process _process;
};

// A notification area for the program's tray icon.
class TrayHost
{
public:
    bool Start(XServer& x);

private:
    Process _process;
};

// An xterm whose raw tty writes every byte it receives to a file: the target of the typing.
class Terminal
{
public:
    // `geometry`: xterm's -geometry (such as "60x8+0-0"), none for its default place.
    bool Start(XServer& x, const QString& folder, const QString& title, const QString& geometry = {});
    XWindow Window() const { return _window; }
    QByteArray Received() const;
    // Waits until the terminal holds at least `bytes` bytes, then a little longer for extras.
    QByteArray WaitReceived(qsizetype bytes, std::chrono::milliseconds bound) const;

private:
    Process _process;
    QString _out;
    XWindow _window = 0;
};

// Every QR code zbar finds in the picture, as text.
QStringList DecodeQrCodes(const QImage& image);

// Pixels whose channels each lie within the tolerance of the colour.
int CountColour(const QImage& image, const QRect& area, QRgb colour, int tolerance = 12);

// Solid rectangles of exactly the colour (buttons at rest), at least `minWidth` wide, on the one
// scanline of the area that crosses most of them; each grown up and down while the colour lasts.
std::vector<QRect> FindBlocks(const QImage& image, const QRect& area, QRgb colour, int minWidth);

// A window's buttons at rest (#1F1F1F) in its bottom `height` pixels, left of the bottom-right
// 70 x 70 corner (the main window's relay indicator), in root coordinates from left to right.
std::vector<QRect> BottomButtons(XServer& x, XWindow window, int height = 70);

// The program's notification-area icon: a window of it embedded in the tray host; 0 when none
// shows within the bound.
XWindow FindTrayIcon(XServer& x, qint64 pid, std::chrono::milliseconds bound);

// Right-clicks the icon and returns the menu that opens: a shown override-redirect top-level of
// the program other than its main window; 0 when none opens within the bound.
XWindow OpenTrayMenu(XServer& x, qint64 pid, XWindow icon, XWindow mainWindow, std::chrono::milliseconds bound);

// Saves a screenshot where the test report can point to it; returns its path.
QString SaveShot(const QImage& image, const QString& name);

}  // namespace Mirovant::E2e
