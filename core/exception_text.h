#pragma once

#include <QString>

#include <exception>

namespace Mirovant::Core {

// A failure as the log describes it: the exception's type, ": ", its message.
QString ExceptionText(const std::exception& e);
// Only the exception's message.
QString ExceptionMessage(const std::exception& e);

}  // namespace Mirovant::Core
