#pragma once

class QWidget;

namespace Mirovant {

// Brings a hidden or minimised top-level window to the front in its normal state. While another
// program's window has the keyboard focus, ours is shown without taking it: a code being typed
// there would otherwise go on into our window. Where the focus is ours or no application's, the
// window is activated as well.
void ShowWithoutTakingFocus(QWidget* window);

}  // namespace Mirovant
