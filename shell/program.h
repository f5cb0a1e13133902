#pragma once

#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace Mirovant {

class App;

// How the application is set up before it exists, and its start under the desktop lifetime:
// create the App, Initialize, OnFrameworkInitializationCompleted, show the main window, run the loop.
struct AppBuilder {
    // The toolkit's own messages below this level are dropped; the rest go to the platform's
    // debug output (stderr), never to the program's log.
    QtMsgType MinimumLogLevel = QtWarningMsg;

    // Makes the application object; none makes the program's own App. Tests hand in theirs.
    std::function<std::unique_ptr<App>(int& argc, char** argv, const QStringList& commandLine)> MakeApp;

    // Returns the event loop's result, which the program does not use.
    int StartWithDesktopLifetime(int& argc, char** argv, const QStringList& commandLine) const;
};

class Program
{
public:
    // The entry routine: argv as the process got it. Returns the process's exit code: 0, or 1 when
    // start-up failed (the failure is then in the log and on stderr).
    static int Main(int argc, char** argv, const AppBuilder& builder = BuildApp());
    static AppBuilder BuildApp();
    // The process's whole command line, program path first, taken before QApplication removes
    // the options it knows (-style, -reverse, ...) from argv.
    static QStringList CommandLine(int argc, char** argv);
};

}  // namespace Mirovant
