#include "shell/program.h"

#include "core/exception_text.h"
#include "platform/process.h"
#include "shell/app.h"

#include <QLoggingCategory>
#include <QWidget>

#include <cstdio>
#include <exception>

namespace Mirovant {

namespace {

// Start-up failed and the application object is gone: say so where a user starting the program
// from a terminal sees it as well as in the log, and end with a code that scripts can test.
int StartFailed(const QString& what)
{
    const QString line = QStringLiteral("start-up failed: ") + what;
    App::Log(line);
    const QByteArray text = (QStringLiteral("mirovant: ") + line + u'\n').toLocal8Bit();
    std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stderr);
    std::fflush(stderr);
    return 1;
}

}  // namespace

int AppBuilder::StartWithDesktopLifetime(int& argc, char** argv, const QStringList& commandLine) const
{
    switch (MinimumLogLevel) {
    case QtDebugMsg:
        break;
    case QtInfoMsg:
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
        break;
    default:
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        break;
    }

    const std::unique_ptr<App> app =
        MakeApp ? MakeApp(argc, argv, commandLine) : std::make_unique<App>(argc, argv, commandLine);
    app->Initialize();
    app->OnFrameworkInitializationCompleted();
    if (QWidget* window = app->MainWindow())
        window->show();
    const int result = app->exec();
    // The loop has returned (the exit routine). Leaving this scope destroys the main window and
    // with it the relay link, whose thread is stopped and waited for within a short bound, and
    // the typing worker, already stopped by the exit routine and joined within a bound; the
    // next-order runs wait on a detached timer thread that never holds up the exit.
    return result;
}

AppBuilder Program::BuildApp()
{
    AppBuilder builder;
    builder.MinimumLogLevel = QtWarningMsg;
    return builder;
}

QStringList Program::CommandLine(int argc, char** argv)
{
    QStringList args;
    for (const std::string& arg : Platform::ProcessCommandLine(argc, argv))
        args.append(QString::fromUtf8(arg.data(), static_cast<qsizetype>(arg.size())));
    return args;
}

int Program::Main(int argc, char** argv, const AppBuilder& builder)
{
    try {
        const QStringList commandLine = CommandLine(argc, argv);
        builder.StartWithDesktopLifetime(argc, argv, commandLine);
        return 0;  // the loop's result is not used: a program that started always ends with 0
    } catch (const std::exception& e) {
        return StartFailed(Core::ExceptionText(e));
    } catch (...) {
        return StartFailed(QStringLiteral("unknown exception"));
    }
}

}  // namespace Mirovant
