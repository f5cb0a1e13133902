#pragma once

#include "shell/app.h"

#include <QColor>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <ostream>
#include <stdexcept>

inline void PrintTo(const QColor& colour, std::ostream* out)
{
    *out << colour.name(QColor::HexArgb).toStdString();
}
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace ShellTest {

// A relay endpoint where nothing listens, so that a window under test never reaches a relay
// that another test runs on the program's port.
inline QUrl NoRelay()
{
    return QUrl(QStringLiteral("ws://127.0.0.1:1/ws"));
}

// The test process's application object: the real App, with a switch that makes window creation
// fail so that the start-up failure path can be seen.
class TestApp : public Mirovant::App
{
public:
    using App::App;
    bool FailCreate = false;

protected:
    std::unique_ptr<QWidget> CreateMainWindow(bool design) override
    {
        if (FailCreate)
            throw std::runtime_error("window creation failed");
        return App::CreateMainWindow(design);
    }
};

// Log lines written from the moment of construction on, without their time stamps.
class LogTail
{
public:
    LogTail() : _start(QFile(Mirovant::App::LogPath()).size()) {}

    QStringList Lines() const
    {
        QFile file(Mirovant::App::LogPath());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(_start))
            return {};
        QStringList lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            lines.append(line.mid(13));  // "HH:mm:ss.fff "
        return lines;
    }

private:
    qint64 _start;
};

}  // namespace ShellTest
