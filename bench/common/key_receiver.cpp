// key_receiver: the window that receives the typed codes, as an ordinary Xlib client. It maps a
// window, takes the keyboard focus and, for every KeyPress, prints when it read the event and the
// text the event resolves to through an input context:
//   key HH:MM:SS.ffffff HEX        (HEX: the UTF-8 bytes, "-" when the key gives no text)
// after a first line "ready WINDOW". Keymap changes are taken in as toolkits do.
//   key_receiver [--lag=BUSY_MS/EVERY_MS] [--seconds=N]
// --lag makes it a busy window: every EVERY_MS it stops reading events for BUSY_MS.
// It ends after N seconds (default 600), on SIGTERM, or when the X server goes.
#include "tests/relay_double/wall_clock.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct Options
{
    int busyMs = 0;
    int everyMs = 0;
    int seconds = 600;
};

bool Parse(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::sscanf(argv[i], "--lag=%d/%d", &options.busyMs, &options.everyMs) == 2 && options.busyMs > 0
            && options.everyMs > options.busyMs)
            continue;
        if (std::sscanf(argv[i], "--seconds=%d", &options.seconds) == 1 && options.seconds > 0)
            continue;
        return false;
    }
    return true;
}

void PrintKey(const char* text, int length)
{
    std::string hex;
    char byte[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(text[i]));
        hex += byte;
    }
    std::printf("key %s %s\n", Mirovant::Testing::WallClock().c_str(), hex.empty() ? "-" : hex.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!Parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: %s [--lag=BUSY_MS/EVERY_MS] [--seconds=N]\n", argv[0]);
        return 2;
    }
    std::setlocale(LC_ALL, "C.UTF-8");
    XSetLocaleModifiers("@im=none");
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 400, 200, 0, 0,
                                              WhitePixel(display, DefaultScreen(display)));
    XStoreName(display, window, "key-receiver");
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
    XIC ic = im ? XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window,
                            XNFocusWindow, window, nullptr)
                : nullptr;
    if (!ic) {
        std::fprintf(stderr, "no input context\n");
        return 1;
    }
    XMapWindow(display, window);
    for (XEvent event; XNextEvent(display, &event) == 0 && event.type != MapNotify;) {
    }
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSetICFocus(ic);
    XSync(display, False);
    std::printf("ready %lu\n", window);
    std::fflush(stdout);

    const auto end = Clock::now() + std::chrono::seconds(options.seconds);
    auto nextBusy = Clock::now() + std::chrono::milliseconds(options.everyMs);
    while (Clock::now() < end) {
        if (options.busyMs > 0 && Clock::now() >= nextBusy) {
            std::this_thread::sleep_for(std::chrono::milliseconds(options.busyMs));
            nextBusy += std::chrono::milliseconds(options.everyMs);
        }
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (XFilterEvent(&event, None))
                continue;
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            } else if (event.type == KeyPress) {
                char text[64];
                KeySym sym = NoSymbol;
                Status status = 0;
                const int length = Xutf8LookupString(ic, &event.xkey, text, sizeof text, &sym, &status);
                PrintKey(text, status == XLookupChars || status == XLookupBoth ? length : 0);
            }
        }
        const auto wait = options.busyMs > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(nextBusy - Clock::now())
                                             : std::chrono::milliseconds(100);
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(wait.count(), 100))));
    }
    XDestroyIC(ic);
    XCloseIM(im);
    XCloseDisplay(display);
    return 0;
}
