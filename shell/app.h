#pragma once

#include <QString>

namespace Mirovant {

// The application class. For now it carries the program's log writer.
class App
{
public:
    static void Log(const QString& message);
    static QString LogPath();
};

}  // namespace Mirovant
