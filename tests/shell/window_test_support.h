#pragma once

#include "tests/fakes/qr_reader.h"
#include "tests/fakes/recording_keyboard.h"
#include "shell/dialogs.h"
#include "shell/main_window.h"
#include "shell_test_support.h"

#include <QApplication>
#include <QFile>
#include <QPushButton>
#include <QUrl>

#include <optional>
#include <string>

namespace ShellTest {

// The main window with the notification area's presence chosen by the test (offscreen has none).
class TrayWindow : public Mirovant::MainWindow
{
public:
    explicit TrayWindow(bool trayAvailable, const QUrl& relay = NoRelay(),
                        const Mirovant::Core::UpdateSource& updates = NoUpdates())
        : MainWindow(relay, updates), _trayAvailable(trayAvailable)
    {
    }

protected:
    bool TrayAvailable() const override { return _trayAvailable; }

private:
    bool _trayAvailable;
};

// The keyboard every window of the test process types into.
Mirovant::Tests::RecordingKeyboard& Keyboard();

// What was typed since the last Clear(), once the window's typing queue has typed everything it
// can without the user (bounded; a question or our own window's focus holds the rest): the
// Unicode key-downs as text ("\r" for the closing carriage return).
QString Typed(const Mirovant::MainWindow& window);

// The listed phone with this id, or null.
inline Mirovant::Core::PhoneEntryPtr PhoneOf(const Mirovant::MainWindow& window, const QString& id)
{
    for (int i = 0; i < window.Sessions()->Phones()->Count(); ++i)
        if (window.Sessions()->Phones()->At(i)->Id() == id)
            return window.Sessions()->Phones()->At(i);
    return nullptr;
}

// The open dialogs with this title, oldest first.
QList<Mirovant::CommonDialog*> OpenDialogs(const QString& title);
QPushButton* ButtonOf(QWidget* dialog, const QString& text);

// Lines of the log tail without the relay's own.
QStringList WithoutRelayLines(const QStringList& lines);

// The state file of the test process's private home.
inline QString StatePath()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Mirovant/state.json");
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace ShellTest
