#pragma once

class QObject;

namespace Mirovant {

// A press of a mouse button or a key in any window of the program is the user's own doing: a
// focus give-back under way yields to it. The watch lives as long as `owner`.
void HearUserPresses(QObject* owner);

}  // namespace Mirovant
