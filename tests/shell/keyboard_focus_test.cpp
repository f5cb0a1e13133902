// Scanned keys go to the main window itself, whichever of its controls was clicked last.
#include "window_test_support.h"

#include "shell/buffer_list_view.h"
#include "shell/phone_list_view.h"
#include "core/focus_give_back.h"

#include <QDialog>
#include <QMouseEvent>

#include <QCheckBox>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

using Mirovant::MainWindow;
using Mirovant::Core::PhoneRef;
using Mirovant::Core::PhoneRefList;

namespace {

// Each case clicks one control, then sends a scan's keys to the window and checks that focus
// stayed on the window and that no setting, view, state file or log line changed.
TEST(KeyboardFocus, AClickedControlDoesNotTakeTheKeysOfAScan)
{
    const struct {
        const char* name;
        const char* view;  // the card that shows the control
        std::function<QWidget*(MainWindow&)> control;
        // The two lists are clicked on the second text of their first row, in the coordinates of
        // the viewport that is clicked.
        std::function<QPoint(MainWindow&)> at;  // where it is clicked; its centre when empty
    } cases[] = {
        {"WB", "qr", [](MainWindow& w) { return w.BtnWbNext; }, {}},
        {"Режим дублей", "qr", [](MainWindow& w) { return w.CbxDupCheck; }, {}},
        {"Буфер", "qr", [](MainWindow& w) { return w.BtnBuffer; }, {}},
        {"Устройства", "qr", [](MainWindow& w) { return w.BtnDevices; }, {}},
        {"BufferList", "buffer", [](MainWindow& w) { return w.BufferList->viewport(); },
         [](MainWindow& w) { return w.BufferList->Content(0).texts.at(1).rect.center(); }},
        {"PhoneList", "devices", [](MainWindow& w) { return w.PhoneList->viewport(); },
         [](MainWindow& w) { return w.PhoneList->Content(0).texts.at(1).rect.center(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window for every case; the phone and the buffered code give both lists a row 0
        // to click.
        ShellTest::TrayWindow w(true);
        w.Sessions()->SetServerPhones(PhoneRefList{PhoneRef{QStringLiteral("p1"), QStringLiteral("One")}});
        w.AddToBuffer(QStringLiteral("a b c"));
        // The qr card needs no click: it is what the window shows after construction.
        if (QString::fromUtf8(c.view) == u"buffer")
            w.OnViewClick(w.BtnBuffer);
        else if (QString::fromUtf8(c.view) == u"devices")
            w.OnViewClick(w.BtnDevices);
        w.show();
        QApplication::processEvents();
        ASSERT_EQ(w.View(), QString::fromUtf8(c.view));

        QWidget* control = c.control(w);
        QTest::mouseClick(control, Qt::LeftButton, {}, c.at ? c.at(w) : QPoint());
        QApplication::processEvents();
        // Taken after the click, so whatever the click itself changed is accepted and only the
        // keys are judged.
        const bool wb = w.WbAutoNext();
        const bool duplicates = w.CbxDupCheck->isChecked();
        const QString view = w.View();
        const QByteArray state = ShellTest::ReadFile(ShellTest::StatePath());
        // Made after the click, so only lines logged while the keys arrive are looked at.
        ShellTest::LogTail log;

        // The keys of a scan with blanks and its closing carriage return, as the window gets them.
        for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            // The keys go to the window's native handle, as a scanner's keys reach the top-level
            // window, not to the clicked control.
            QTest::keyClick(w.windowHandle(), key);
            QApplication::processEvents();
        }
        EXPECT_EQ(w.focusWidget(), &w);
        // A control with no focus policy is why the click leaves the focus on the window.
        EXPECT_EQ(control->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(w.WbAutoNext(), wb);
        EXPECT_EQ(w.CbxDupCheck->isChecked(), duplicates);
        EXPECT_EQ(w.View(), view);
        EXPECT_EQ(ShellTest::ReadFile(ShellTest::StatePath()), state);
        EXPECT_TRUE(log.LinesStartingWith(QStringLiteral("wb auto-next")).isEmpty());
        EXPECT_TRUE(log.LinesStartingWith(QStringLiteral("duplicates mode")).isEmpty());

        // Both are process-wide settings: leave them off for the next case.
        if (w.WbAutoNext())
            w.OnWbNextToggle();
        // The auto-next flag has only a toggle, so it is flipped back just when it is on.
        w.CbxDupCheck->setChecked(false);
    }
}

}  // namespace

// The user's own press in one of our windows ends a focus give-back under way; what the program
// sends itself does not.
TEST(KeyboardFocus, TheUsersPressInOurWindowEndsAFocusGiveBack)
{
    // One window serves every case; only the give-back is made anew per case.
    ShellTest::TrayWindow w(true);
    w.show();
    QApplication::processEvents();
    const struct {
        const char* name;
        std::function<void()> act;
        bool ends;
    } cases[] = {
        {"a click", [&] { QTest::mouseClick(&w, Qt::LeftButton, {}, QPoint(5, 5)); }, true},
        {"a key", [&] { QTest::keyClick(&w, Qt::Key_A); }, true},
        {"a click into a dialog", [&] {
             // A child of the window, so a click in it counts as a press in one of our windows; it
             // goes when the lambda returns.
             QDialog dialog(&w);
             dialog.show();
             QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(5, 5));
         }, true},
        {"\"Открыть\"", [&] { w.ShowFromTray(); }, true},
        {"an event the program sends itself", [&] {
             // Delivered straight to the window by sendEvent, so Qt does not mark it spontaneous,
             // unlike the clicks QTest posts.
             QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, {});
             QApplication::sendEvent(&w, &press);
         }, false},
        {"a repaint", [&] { w.repaint(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new give-back per case, so the end of an earlier one does not carry over.
        Mirovant::Core::FocusGiveBack giveBack(0xA11CE);
        c.act();
        QApplication::processEvents();
        // A case that ends the give-back leaves it no longer in force.
        EXPECT_EQ(giveBack.InForce(), !c.ends);
    }
}
