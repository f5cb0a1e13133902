/*
 * Installs one application-wide event filter, parented to the caller's owner, that notices presses
 * arriving from the window system and tells the focus give-back that the user acted.
 */
#include "shell/user_presses.h"

#include "core/focus_give_back.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

namespace Mirovant {

namespace {

class UserPressFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::KeyPress:
        case QEvent::TouchBegin:
            // Only what came from the window system; our own keys never go into our windows.
            if (event->spontaneous())
                Core::FocusGiveBack::UserPressed();
            break;
        default:
            break;
        }
        // Passes through to the base filter, which returns false, so every watched event still
        // reaches its own target.
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

void HearUserPresses(QObject* owner)
{
    // Without an application object there is nothing to watch, so the call does nothing.
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(new UserPressFilter(owner));
}

}  // namespace Mirovant
