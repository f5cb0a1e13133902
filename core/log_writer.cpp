#include "core/log_writer.h"

#include "core/invariant.h"
#include "core/utf8.h"
#include "platform/folders.h"

#include <QFile>
#include <QTime>

#include <filesystem>
#include <mutex>

namespace Mirovant::Core {

namespace {
std::mutex& AppendMutex()
{
    static std::mutex mutex;
    return mutex;
}
}  // namespace

QString LogWriter::LogPath()
{
    static const QString path = [] {
        const std::filesystem::path folder = Platform::ExecutableFolder();
        return QString::fromStdU16String((folder / "mirovant.log").u16string());
    }();
    return path;
}

void LogWriter::Log(const QString& message)
{
    AppendLine(LogPath(), message);
}

void LogWriter::AppendLine(const QString& path, const QString& message)
{
    try {
        QByteArray line = Utf8::Encode(Invariant::TimeHmsMs(QTime::currentTime()));
        line.append(' ');
        line.append(Utf8::Encode(message));
        line.append("\r\n", 2);

        std::lock_guard lock(AppendMutex());
        QFile out(path);
        // The folder is made when it is missing, which the first failed open tells.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
            const std::filesystem::path file(path.toStdU16String());
            if (!file.has_parent_path())
                return;
            std::error_code ec;
            std::filesystem::create_directories(file.parent_path(), ec);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
                return;
        }
        out.write(line);  // one write, so a written line is whole
        out.close();
    } catch (...) {
        // A log line that cannot be written is lost; the caller never learns of it.
    }
}

}  // namespace Mirovant::Core
