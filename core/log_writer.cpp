#include "core/log_writer.h"

#include "core/invariant.h"
#include "core/utf8.h"
#include "platform/folders.h"

#include <QFile>
#include <QTime>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace Mirovant::Core {

namespace {

std::mutex& AppendMutex()
{
    static std::mutex mutex;
    return mutex;
}

// C0 and C1 controls, DEL, and the two Unicode line breaks: whatever could end a log line or
// make a reader start a new one.
bool NeedsEscape(char16_t unit)
{
    return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
}

void AppendEscape(QString& out, char16_t unit)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    switch (unit) {
    case u'\r': out.append(u"\\r"); return;
    case u'\n': out.append(u"\\n"); return;
    case u'\t': out.append(u"\\t"); return;
    default: break;
    }
    if (unit <= 0xFF) {
        out.append(u"\\x");
    } else {
        out.append(u"\\u");
        out.append(QLatin1Char(Hex[(unit >> 12) & 0xF]));
        out.append(QLatin1Char(Hex[(unit >> 8) & 0xF]));
    }
    out.append(QLatin1Char(Hex[(unit >> 4) & 0xF]));
    out.append(QLatin1Char(Hex[unit & 0xF]));
}

// The message with its controls as escapes; most messages have none and are returned as they are.
QString Escaped(const QString& message)
{
    const auto first = std::find_if(message.cbegin(), message.cend(), [](QChar c) { return NeedsEscape(c.unicode()); });
    if (first == message.cend())
        return message;
    QString out;
    out.reserve(message.size() + 16);
    out.append(QStringView(message.cbegin(), first));
    for (auto it = first; it != message.cend(); ++it) {
        if (NeedsEscape(it->unicode()))
            AppendEscape(out, it->unicode());
        else
            out.append(*it);
    }
    return out;
}

bool OpenForAppend(QFile& file)
{
    return file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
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

QString LogWriter::Outside(QStringView text)
{
    if (text.size() <= MaxOutsideChars)
        return text.toString();
    qsizetype kept = MaxOutsideChars;
    if (text[kept - 1].isHighSurrogate() && text[kept].isLowSurrogate())
        --kept;  // never half a character
    return text.left(kept).toString() + QStringLiteral("… [cut, %1 characters in all]").arg(text.size());
}

void LogWriter::AppendLine(const QString& path, const QString& message)
{
    try {
        QByteArray line = Utf8::Encode(Invariant::TimeHmsMs(QTime::currentTime()));
        line.append(' ');
        line.append(Utf8::Encode(Escaped(message)));
        line.append("\r\n", 2);

        std::lock_guard lock(AppendMutex());
        QFile out(path);
        // The folder is made when it is missing, which the first failed open tells.
        if (!OpenForAppend(out)) {
            const std::filesystem::path file(path.toStdU16String());
            if (!file.has_parent_path())
                return;
            std::error_code ec;
            std::filesystem::create_directories(file.parent_path(), ec);
            if (!OpenForAppend(out))
                return;
        }
        // Opened for appending, the file stands at its end: its size costs no call of its own.
        if (out.pos() >= MaxBytes) {
            out.close();
            const std::filesystem::path file(path.toStdU16String());
            std::error_code ec;
            std::filesystem::rename(file, std::filesystem::path(file).concat(".1"), ec);  // replaces an older one
            if (!OpenForAppend(out))
                return;
        }
        out.write(line);  // one write, so a written line is whole
        out.close();
    } catch (...) {
        // A log line that cannot be written is lost; the caller never learns of it.
    }
}

}  // namespace Mirovant::Core
