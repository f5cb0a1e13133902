#include "shell/show_without_focus.h"

#include "core/focus_give_back.h"
#include "core/intervals.h"
#include "core/typing_target.h"

#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

namespace Mirovant {

namespace {

using Core::TypingTarget;

// A window manager may focus the window all the same (openbox restoring one from its icon does,
// now and then): the focus then goes back to the window that had it, for a short while.
void GiveFocusBackIfTaken(QWidget* window, Platform::WindowHandle previous)
{
    auto* watch = new QTimer(window);
    QObject::connect(watch, &QTimer::timeout, window, [watch, giveBack = Core::FocusGiveBack(previous)]() mutable {
        if (!giveBack.Look(TypingTarget::Foreground())) {
            watch->stop();
            watch->deleteLater();
        }
    });
    watch->start(Core::Intervals::FocusPollMs.load());
}

}  // namespace

void ShowWithoutTakingFocus(QWidget* window)
{
    const Platform::WindowHandle foreground = TypingTarget::Foreground();
    const bool anotherProgram = foreground != 0 && !TypingTarget::IsOwn(foreground);
    // The platform window shows itself without activation when it carries this property; on X11
    // that is a user time of 0, which tells a window manager not to focus it. It is dropped again
    // right after, so that "Открыть" activates as usual. (The widget attribute of the same meaning
    // does not reach an existing platform window.)
    window->winId();  // the platform window exists from here on
    QWindow* handle = window->windowHandle();
    if (anotherProgram && handle)
        handle->setProperty("_q_showWithoutActivating", true);
    if (anotherProgram && window->isMinimized()) {
        // A window manager activates a window it is asked to restore from its icon; mapped
        // anew, the window is a new one that asks not to be focused.
        window->hide();
        window->setWindowState(Qt::WindowNoState);
    }
    window->show();
    window->setWindowState(Qt::WindowNoState);
    window->raise();
    if (handle)
        handle->setProperty("_q_showWithoutActivating", QVariant());
    if (anotherProgram)
        GiveFocusBackIfTaken(window, foreground);
    else
        window->activateWindow();
}

}  // namespace Mirovant
