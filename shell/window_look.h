#pragma once

#include <QColor>
#include <QSize>
#include <QString>

class QWidget;

namespace Mirovant::WindowLook {

// A top-level window's size, minimum size and background, centred on the primary screen.
void SetUpTopLevel(QWidget* window, QSize size, QSize minimumSize, QColor background);

// The window-local styles that the program's windows share, followed by the window's own sheet
// (a name under ":/styles/"), on its content widget so that the window's dialogs do not inherit them.
void ApplyWindowStyles(QWidget* content, const QString& ownSheet);

// A widget's own sheet, changed at run time. Setting a sheet re-polishes the widget and all it
// holds even when the text is the same: a look that stays (pairings in a row) costs nothing.
void SetOwnSheet(QWidget* widget, const QString& sheet);

}  // namespace Mirovant::WindowLook
