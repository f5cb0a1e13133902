// The test process of the main window's tests: one application object, a private home and a
// recording keyboard in place of the system's.
#include "window_test_support.h"

#include "core/send_input_helper.h"
#include "core/typing_queue.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace ShellTest {

Mirovant::Tests::RecordingKeyboard& Keyboard()
{
    static Mirovant::Tests::RecordingKeyboard keyboard;
    return keyboard;
}

QString Typed(const Mirovant::MainWindow& window)
{
    if (!window.Typing()->WaitSettled(10000))
        return QStringLiteral("<still typing after 10 s>");
    QString text;
    for (const auto& call : Keyboard().Calls())
        for (const auto& record : call.records)
            if ((record.u.ki.dwFlags & Mirovant::Platform::KeyEventUnicode) && !(record.u.ki.dwFlags & Mirovant::Platform::KeyEventKeyUp))
                text.append(QChar(record.u.ki.wScan));
    return text;
}

QList<Mirovant::CommonDialog*> OpenDialogs(const QString& title)
{
    QList<Mirovant::CommonDialog*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<Mirovant::CommonDialog*>(w); d && d->isVisible() && d->windowTitle() == title)
            found.append(d);
    // Creation order: each dialog is a child of the main window, appended as it is made.
    std::sort(found.begin(), found.end(), [](QWidget* a, QWidget* b) {
        const QObjectList& siblings = a->parent()->children();
        return siblings.indexOf(a) < siblings.indexOf(b);
    });
    return found;
}

QPushButton* ButtonOf(QWidget* dialog, const QString& text)
{
    for (auto* b : dialog->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

QStringList WithoutRelayLines(const QStringList& lines)
{
    QStringList kept;
    for (const QString& line : lines)
        if (!line.startsWith(QStringLiteral("relay: ")))
            kept.append(line);
    return kept;
}

}  // namespace ShellTest

int main(int argc, char** argv)
{
    // The session manager keeps its state under the user's folders: give it a private one.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());

    ::testing::InitGoogleTest(&argc, argv);
    ShellTest::TestApp app(argc, argv, {QStringLiteral("main_window_test")}, ShellTest::NoRelay());
    app.Initialize();
    Mirovant::Core::SendInputHelper::SetKeyboard(&ShellTest::Keyboard());
    const int result = RUN_ALL_TESTS();
    Mirovant::Core::SendInputHelper::SetKeyboard(nullptr);
    return result;
}
