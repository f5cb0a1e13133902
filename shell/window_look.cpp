/*
 * Shared window setup: size, minimum size and a painted background, then the common style sheet
 * followed by the window's own, and a sheet change that is skipped when the text is the same.
 */
#include "shell/window_look.h"

#include "shell/app.h"
#include "shell/dialogs.h"

#include <QPalette>
#include <QWidget>

namespace Mirovant::WindowLook {

void SetUpTopLevel(QWidget* window, QSize size, QSize minimumSize, QColor background)
{
    window->resize(size);
    window->setMinimumSize(minimumSize);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, background);
    window->setPalette(palette);
    // Without auto-fill the palette's Window colour is not painted behind the widget.
    window->setAutoFillBackground(true);
    Dialogs::CentreOnScreen(window, nullptr);
}

void ApplyWindowStyles(QWidget* content, const QString& ownSheet)
{
    content->setStyleSheet(App::StyleSheet(QStringLiteral("window.qss")) + App::StyleSheet(ownSheet));
}

void SetOwnSheet(QWidget* widget, const QString& sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

}  // namespace Mirovant::WindowLook
