#pragma once

#include "core/update_checker.h"
#include "shell/app.h"
#include "tests/fakes/log_tail.h"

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

// A download host where nothing listens: the window's update check finds nothing at once.
inline Mirovant::Core::UpdateSource NoUpdates()
{
    return {QUrl(QStringLiteral("http://127.0.0.1:1")), std::nullopt};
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

using LogTail = Mirovant::Tests::LogTail;

}  // namespace ShellTest
