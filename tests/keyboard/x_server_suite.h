#pragma once

// A test suite that shares one Xvfb (x_session.h): started once for the suite, and each test
// leaves the keyboard as it found it (layout us, group 1, Caps Lock off).
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include "x_session.h"

#include <X11/XKBlib.h>

namespace Mirovant::Tests {

class XServerSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        XSetErrorHandler(IgnoreError);  // our own connections' errors end nothing either
        server = new XServer;
        ASSERT_TRUE(server->Start());
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_NE(server, nullptr);
        ASSERT_NE(server->display(), nullptr);
        ASSERT_TRUE(_folder.isValid());
    }

    void TearDown() override
    {
        if (!server || !server->display())
            return;
        Display* display = server->display();
        XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
        XkbLockGroup(display, XkbUseCoreKbd, 0);
        XSync(display, False);
        server->RunTool({"setxkbmap", "-layout", "us"});
    }

    static int IgnoreError(Display*, XErrorEvent*) { return 0; }

    static inline XServer* server = nullptr;
    QTemporaryDir _folder;
};

}  // namespace Mirovant::Tests
