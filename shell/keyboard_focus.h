#pragma once

class QWidget;

namespace Mirovant {

// Scans are typed into whichever window is active, this one included. A control that took the
// focus from a click would take the scan's keys too (a blank presses the last-clicked button), so
// the window keeps the keyboard focus and none of its controls takes it.
void KeepKeyboardOnWindow(QWidget* window);

}  // namespace Mirovant
