/*
 * The Qt application object. The constructor keeps number formatting invariant. Initialize sets
 * the look: translations, the Fusion-based style, the dark palette, the bundled fonts and the
 * style sheet. OnFrameworkInitializationCompleted reads the command line and creates the single
 * top-level window, which App owns and releases in its destructor before QApplication itself goes.
 * The "--tray" flag reaches the main window through the static StartInTray.
 */
#include "shell/app.h"

#include "core/exception_text.h"
#include "core/log_writer.h"
#include "designer/design_window.h"
#include "shell/app_style.h"
#include "shell/main_window.h"
#include "shell/qt_translation.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QDir>
#include <QLocale>
#include <QPalette>

#include <clocale>
#include <exception>

// Resources live in the shell's static library; referencing them keeps the linker from dropping them.
static void InitShellResources()
{
    Q_INIT_RESOURCE(shell);
    Q_INIT_RESOURCE(fonts);
}

namespace Mirovant {

// Only the command-line scan writes this, and it only ever sets it to true.
bool App::StartInTray = false;

namespace {

// Fixed dark colours.
QPalette DarkPalette()
{
    QPalette p;
    const QColor window(0x20, 0x20, 0x20);
    const QColor base(0x2B, 0x2B, 0x2B);
    const QColor text(0xFF, 0xFF, 0xFF);
    const QColor disabledText(0x78, 0x78, 0x78);
    const QColor accent(0x00, 0x78, 0xD4);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::ToolTipBase, QColor(0x2B, 0x2B, 0x2B));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabledText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(0xFF, 0x99, 0xA4));
    p.setColor(QPalette::Light, QColor(0x4A, 0x4A, 0x4A));
    p.setColor(QPalette::Midlight, QColor(0x3E, 0x3E, 0x3E));
    p.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::Dark, QColor(0x18, 0x18, 0x18));
    p.setColor(QPalette::Shadow, QColor(0x00, 0x00, 0x00));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, text);
    p.setColor(QPalette::Link, QColor(0x99, 0xEB, 0xFF));
    // setColor without a group sets every group. This loop then overrides only the disabled state
    // of the three text roles, so disabled text turns grey while everything else keeps its colour.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    return p;
}

}  // namespace

App::App(int& argc, char** argv, QStringList commandLine, QUrl relayEndpoint)
    : QApplication(argc, argv)
    , _commandLine(std::move(commandLine))
    , _relayEndpoint(std::move(relayEndpoint))
{
    // QApplication has just taken the user's locale for the C library; numbers stay invariant.
    std::setlocale(LC_NUMERIC, "C");
    // Qt's own formatting and parsing of numbers also use the C locale, not the user's.
    QLocale::setDefault(QLocale::c());
}

App::~App()
{
    // The window goes while the application object still exists.
    _mainWindow.reset();
}

void App::Initialize()
{
    InitShellResources();
    InstallQtTranslation(*this);
    // QApplication takes ownership of the style object.
    setStyle(new AppStyle);
    setPalette(DarkPalette());

    const QDir fonts(QStringLiteral(":/fonts"));
    // Every file under :/fonts is registered so that the family "Inter" below can be found. If
    // registration fails, Qt falls back to another family.
    for (const QString& file : fonts.entryList(QDir::Files))
        QFontDatabase::addApplicationFont(fonts.filePath(file));
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(14);
    setFont(font);
    // The monospace id lines name Consolas; elsewhere take a monospace font in its place.
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"),
                                QStringLiteral("Noto Sans Mono"), QStringLiteral("Monospace")});

    // A missing style resource gives an empty string, which leaves no application style sheet.
    setStyleSheet(StyleSheet(QStringLiteral("app.qss")));
}

void App::OnFrameworkInitializationCompleted()
{
    // Failures are logged with their text and then rethrown, so the caller still sees the
    // exception and _mainWindow stays null.
    Log(QStringLiteral("OnStartup begin"));
    try {
        const StartFlags flags = ScanCommandLine(_commandLine);
        if (flags.Tray)
            StartInTray = true;
        _mainWindow = CreateMainWindow(flags.Design);
    } catch (const std::exception& e) {
        Log(QStringLiteral("OnStartup EXCEPTION: ") + Core::ExceptionText(e));
        throw;
    } catch (...) {
        Log(QStringLiteral("OnStartup EXCEPTION: unknown exception"));
        throw;
    }
    Log(QStringLiteral("MainWindow shown"));
}

std::unique_ptr<QWidget> App::CreateMainWindow(bool design)
{
    // The designer starts nothing of the companion (no state file, relay link, tray icon or
    // update check) and keeps Qt's rule: closing it, the last window, ends the program.
    if (design)
        return std::make_unique<DesignWindow>();
    // The main window only hides when closed; the program ends through its exit routine.
    setQuitOnLastWindowClosed(false);
    // The default QUrl is invalid, so the program gets the main window's default relay, and only
    // tests pass an endpoint.
    if (_relayEndpoint.isValid())
        return std::make_unique<Mirovant::MainWindow>(_relayEndpoint);
    return std::make_unique<Mirovant::MainWindow>();
}

// Every argument, including the program path, is checked against both flags. The order does not
// matter, repeats are harmless and unknown arguments are ignored. For example, "app --TRAY
// --design" sets both flags.
App::StartFlags App::ScanCommandLine(const QStringList& args)
{
    StartFlags flags;
    for (const QString& arg : args) {
        if (IsFlag(arg, u"design"))
            flags.Design = true;
        if (IsFlag(arg, u"tray"))
            flags.Tray = true;
    }
    return flags;
}

// Example with letters "tray": "--Tray" has size 6 = 4 + 2, the prefix matches and 'T' folds to
// 't', so it is true. "--tray=1" fails the size test. Only A–Z are folded, so letters must be
// given in lower case.
bool App::IsFlag(QStringView arg, QStringView letters)
{
    if (arg.size() != letters.size() + 2 || arg[0] != u'-' || arg[1] != u'-')
        return false;
    for (qsizetype i = 0; i < letters.size(); ++i) {
        const char16_t c = arg[i + 2].unicode();
        const char16_t lower = (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c;
        if (lower != letters[i].unicode())
            return false;
    }
    return true;
}

// Returns an empty string when the resource cannot be opened; the bytes are read as UTF-8.
QString App::StyleSheet(const QString& name)
{
    QFile file(QStringLiteral(":/styles/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Both logging members only forward to Core::LogWriter.
void App::Log(const QString& message)
{
    Core::LogWriter::Log(message);
}

QString App::LogPath()
{
    return Core::LogWriter::LogPath();
}

}  // namespace Mirovant
