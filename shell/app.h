#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace Mirovant {

// The application object: look, command line and the one top-level window; also the program's
// log writer.
class App : public QApplication
{
    Q_OBJECT
public:
    // What the command line asks for.
    struct StartFlags {
        bool Design = false;
        bool Tray = false;
    };

    // commandLine: the process's whole command line (program path first), copied before
    // QApplication took its own options out of argv.
    // relayEndpoint: tests point the main window's relay link at a local relay; the program
    // passes none and the built-in relay is used.
    App(int& argc, char** argv, QStringList commandLine, QUrl relayEndpoint = QUrl());
    ~App() override;

    // Qt's own texts in the user's language, theme, font and the application-wide styles.
    void Initialize();
    // Reads the command line and creates the main window; the caller shows it and runs the loop.
    void OnFrameworkInitializationCompleted();

    // The window that start-up created; null before, or when start-up failed.
    QWidget* MainWindow() const { return _mainWindow.get(); }

    static StartFlags ScanCommandLine(const QStringList& args);
    // "--" followed by exactly the letters given (lower case), each in either ASCII case.
    static bool IsFlag(QStringView arg, QStringView letters);

    // A style sheet compiled into the program (":/styles/<name>").
    static QString StyleSheet(const QString& name);

    static void Log(const QString& message);
    static QString LogPath();

    // Set by the command-line scan when "--tray" is present; read by the main window.
    static bool StartInTray;

protected:
    // The window of the chosen start: the layout designer, or the main window.
    virtual std::unique_ptr<QWidget> CreateMainWindow(bool design);

private:
    QStringList _commandLine;
    QUrl _relayEndpoint;
    std::unique_ptr<QWidget> _mainWindow;
};

}  // namespace Mirovant
