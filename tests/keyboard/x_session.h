#pragma once

// An Xvfb of our own and an xterm that records what it receives: the real X server and a real
// client that we did not write, for the keyboard tests and the keyboard benchmark.
#include "child_process.h"
#include "platform/keyboard.h"
#include "tests/fakes/log_tail.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace Mirovant::Tests {

using namespace std::chrono_literals;

// An Xvfb on a display number it picks itself, and our own connection to it for setting up
// focus, layout and lock state.
class XServer
{
public:
    bool Start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const bool started = _process.Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                             "-noreset", "-screen", "0", "800x600x24"},
                                            {}, fds[1]);
        close(fds[1]);
        const std::string number = started ? ReadLine(fds[0], 10s) : std::string();
        close(fds[0]);
        if (number.empty())
            return false;
        _name = ":" + number;
        setenv("DISPLAY", _name.c_str(), 1);
        _display = XOpenDisplay(_name.c_str());
        return _display != nullptr;
    }

    void Stop()
    {
        if (_display)
            XCloseDisplay(_display);
        _display = nullptr;
        _process.Stop();
    }

    ~XServer() { Stop(); }

    Display* display() const { return _display; }
    pid_t pid() const { return _process.Pid(); }

    bool RunTool(const std::vector<std::string>& args)
    {
        ChildProcess tool;
        return tool.Start(args) && tool.Wait(10s) == 0;
    }

    std::vector<KeySym> KeyboardMapping()
    {
        int minKeycode = 0, maxKeycode = 0, perKeycode = 0;
        XDisplayKeycodes(_display, &minKeycode, &maxKeycode);
        KeySym* syms = XGetKeyboardMapping(_display, minKeycode, maxKeycode - minKeycode + 1, &perKeycode);
        std::vector<KeySym> mapping(syms, syms + (maxKeycode - minKeycode + 1) * perKeycode);
        XFree(syms);
        return mapping;
    }

private:
    ChildProcess _process;
    std::string _name;
    Display* _display = nullptr;
};

// An xterm whose tty is raw and dumps every received byte into a file.
class Terminal
{
public:
    // byteLimit > 0: the terminal closes after that many bytes.
    bool Start(Display* display, const QString& folder, const std::string& title, int byteLimit = 0)
    {
        _out = folder + QStringLiteral("/") + QString::fromStdString(title) + QStringLiteral(".out");
        const QString ready = _out + QStringLiteral(".ready");
        const std::string sink = byteLimit > 0 ? "head -c " + std::to_string(byteLimit) : std::string("cat");
        const std::string script = "stty raw -echo; : > '" + ready.toStdString() + "'; exec " + sink + " > '" + _out.toStdString() + "'";
        if (!_process.Start({"xterm", "-u8", "-T", title, "-e", "sh", "-c", script}, {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"}))
            return false;
        if (!LogTail::WaitFor([&] { return QFile::exists(ready); }, 10s))
            return false;
        _window = FindByTitle(display, DefaultRootWindow(display), title);
        if (!_window)
            return false;
        const bool viewable = LogTail::WaitFor([&] {
            XWindowAttributes attributes{};
            return XGetWindowAttributes(display, _window, &attributes) && attributes.map_state == IsViewable;
        }, 5s);
        if (!viewable)
            return false;
        XSetInputFocus(display, _window, RevertToPointerRoot, CurrentTime);
        XSync(display, False);
        return LogTail::WaitFor([&] { return Platform::SystemKeyboard().GetForegroundWindow() == _window; }, 5s);
    }

    // What the terminal received, once it holds at least the expected bytes (or the bound passed).
    QByteArray Received(qsizetype expected, std::chrono::milliseconds bound = 5s)
    {
        LogTail::WaitFor([&] { return QFile(_out).size() >= expected; }, bound);
        std::this_thread::sleep_for(50ms);  // so that a byte too many would show
        QFile file(_out);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    Window window() const { return _window; }
    pid_t pid() const { return _process.Pid(); }
    bool WaitClosed() { return _process.Wait(5s) >= 0; }

private:
    static Window FindByTitle(Display* display, Window root, const std::string& title)
    {
        Window found = 0;
        LogTail::WaitFor([&] {
            Window rootReturn = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
                return false;
            for (unsigned i = 0; i < count && !found; ++i) {
                char* name = nullptr;
                if (XFetchName(display, children[i], &name) && name) {
                    if (title == name)
                        found = children[i];
                    XFree(name);
                }
            }
            if (children)
                XFree(children);
            return found != 0;
        }, 5s);
        return found;
    }

    ChildProcess _process;
    QString _out;
    Window _window = 0;
};

// Another client of the server, with a window of its own; it may grab the keyboard, and it counts
// the keys the server gives it.
class XClient
{
public:
    XClient() : _display(XOpenDisplay(nullptr))
    {
        if (!_display)
            return;
        _window = XCreateSimpleWindow(_display, DefaultRootWindow(_display), 300, 300, 80, 60, 0, 0, 0);
        _child = XCreateSimpleWindow(_display, _window, 10, 10, 20, 20, 0, 0, 0);
        XSelectInput(_display, _window, KeyPressMask | KeyReleaseMask);
        XSelectInput(_display, _child, KeyPressMask | KeyReleaseMask);
        XMapWindow(_display, _child);
        XMapWindow(_display, _window);
        XSync(_display, False);
    }
    ~XClient()
    {
        if (_display)
            XCloseDisplay(_display);
    }
    Display* display() const { return _display; }
    Window window() const { return _window; }
    Window child() const { return _child; }

    bool Grab(Window on)
    {
        const int answer = XGrabKeyboard(_display, on, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        XSync(_display, False);
        return answer == GrabSuccess;
    }
    void Ungrab()
    {
        XUngrabKeyboard(_display, CurrentTime);
        XSync(_display, False);
    }
    void Focus(Window on)
    {
        XSetInputFocus(_display, on, RevertToPointerRoot, CurrentTime);
        XSync(_display, False);
    }
    // Holds a key down, or lets it go, as a user's keyboard does.
    void Key(KeySym keysym, bool down)
    {
        XTestFakeKeyEvent(_display, XKeysymToKeycode(_display, keysym), down ? True : False, CurrentTime);
        XSync(_display, False);
    }

    // The text of the key presses received since the last call (Return as "\r"), and their count.
    QByteArray Received(int* presses = nullptr)
    {
        XSync(_display, False);
        QByteArray text;
        int count = 0;
        while (XPending(_display) > 0) {
            XEvent event;
            XNextEvent(_display, &event);
            if (event.type != KeyPress)
                continue;
            ++count;
            char buffer[16] = {};
            KeySym keysym = NoSymbol;
            const int n = XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
            text.append(buffer, n);
        }
        if (presses)
            *presses = count;
        return text;
    }

private:
    Display* _display;
    Window _window = 0;
    Window _child = 0;
};

}  // namespace Mirovant::Tests
