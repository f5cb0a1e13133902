#pragma once

#include <functional>

namespace Mirovant::Core {

// Runs an action on the UI thread: inline when called there (or when no application object
// exists), otherwise posted to the application object without waiting. Actions posted from one
// thread run in posting order.
void Dispatch(std::function<void()> action);

}  // namespace Mirovant::Core
