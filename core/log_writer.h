#pragma once

#include <QString>
#include <QStringView>

namespace Mirovant::Core {

// The program's one diagnostic log: "mirovant.log" beside the running executable. The shell's
// App::Log forwards here, so core code can log without depending on widgets.
class LogWriter
{
public:
    // Appends "HH:mm:ss.fff <message>\r\n" (local time, UTF-8, no byte-order mark). Control
    // characters of the message are written as escapes (\r, \n, \t, \x1D, ...), so one call is
    // always one line. Never fails towards the caller; callable from any thread.
    static void Log(const QString& message);

    // Full path of the log file, fixed at first use.
    static QString LogPath();

    // The append itself, for a given file. Calls within this process are serialised, so lines of
    // overlapping calls are never lost; a line may still be lost to another process holding the file.
    // A file that has reached MaxBytes is first renamed to "<name>.1", replacing an older one.
    static void AppendLine(const QString& path, const QString& message);

    // A text from outside the program (a scanned code, the relay's words, a socket's error)
    // as a log line carries it: at most MaxOutsideChars, then a marker with the whole length.
    static QString Outside(QStringView text);

    static constexpr qsizetype MaxOutsideChars = 1000;
    static constexpr qint64 MaxBytes = 10 * 1024 * 1024;
};

}  // namespace Mirovant::Core
