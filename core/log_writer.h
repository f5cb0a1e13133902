#pragma once

#include <QString>

namespace Mirovant::Core {

// The program's one diagnostic log: "mirovant.log" beside the running executable. The shell's
// App::Log forwards here, so core code can log without depending on widgets.
class LogWriter
{
public:
    // Appends "HH:mm:ss.fff <message>\r\n" (local time, UTF-8, no byte-order mark). Never fails
    // towards the caller; callable from any thread.
    static void Log(const QString& message);

    // Full path of the log file, fixed at first use.
    static QString LogPath();

    // The append itself, for a given file. Calls within this process are serialised, so lines of
    // overlapping calls are never lost; a line may still be lost to another process holding the file.
    static void AppendLine(const QString& path, const QString& message);
};

}  // namespace Mirovant::Core
