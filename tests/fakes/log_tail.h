#pragma once

#include "core/log_writer.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <thread>

namespace Mirovant::Tests {

// The program's log lines written since this object was made, without their time stamps.
class LogTail
{
public:
    LogTail() : _offset(QFile(Core::LogWriter::LogPath()).size()) {}

    QStringList Lines() const
    {
        QFile file(Core::LogWriter::LogPath());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(_offset))
            return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            lines << line.mid(13);  // "HH:mm:ss.fff "
        return lines;
    }

    QStringList LinesStartingWith(const QString& prefix) const
    {
        QStringList matching;
        for (const QString& line : Lines())
            if (line.startsWith(prefix))
                matching << line;
        return matching;
    }

    // Polls until the condition holds or the bound passes; true when it held.
    static bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    qint64 _offset;
};

}  // namespace Mirovant::Tests
