/*
 * Takes the focus from every child control and gives the keyboard to the window itself.
 */
#include "shell/keyboard_focus.h"

#include <QWidget>

namespace Mirovant {

void KeepKeyboardOnWindow(QWidget* window)
{
    for (QWidget* control : window->findChildren<QWidget*>())
        control->setFocusPolicy(Qt::NoFocus);
    window->setFocusPolicy(Qt::StrongFocus);
    window->setFocus(Qt::OtherFocusReason);
}

}  // namespace Mirovant
