#include "shell/program.h"

#include "platform/process.h"
#include "shell/app.h"

#include <QLoggingCategory>
#include <QWidget>

namespace Mirovant {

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

    App app(argc, argv, commandLine);
    app.Initialize();
    app.OnFrameworkInitializationCompleted();
    if (QWidget* window = app.MainWindow())
        window->show();
    const int result = app.exec();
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

int Program::Main(int argc, char** argv)
{
    const QStringList commandLine = CommandLine(argc, argv);
    BuildApp().StartWithDesktopLifetime(argc, argv, commandLine);
    return 0;  // the loop's result is not used: the program always ends with 0
}

}  // namespace Mirovant
