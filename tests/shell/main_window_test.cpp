// The main window's construction, relay wiring, status lines, QR codes, tray icon, pairing flash,
// closing and exit.
#include "window_test_support.h"

#include "build_config.h"
#include "core/intervals.h"
#include "core/relay_client.h"
#include "core/session_manager.h"
#include "core/typing_queue.h"
#include "relay_double.h"
#include "shell/image_view.h"
#include "shell/buffer_list_view.h"
#include "shell/phone_list_view.h"
#include "shell/shapes.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

using Mirovant::App;
using Mirovant::MainWindow;
using Mirovant::Core::Intervals::PairingFlashMs;
using Mirovant::Testing::RelayDouble;
using Mirovant::Testing::WaitUntil;
using ShellTest::ReadFile;
using ShellTest::StatePath;
using ShellTest::TrayWindow;

namespace {

QColor ForegroundOf(QWidget* widget)
{
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole());
}

// Sets the stored duplicate check through a session manager of its own.
void StoreDuplicateCheck(bool on)
{
    Mirovant::Core::SessionManager sessions;
    sessions.SetDuplicateCheckEnabled(on);
}

// The colour of the QR frame's border, read from its picture half-way down its left edge.
QColor FramePixel(QWidget* frame, int x)
{
    const QImage image = frame->grab().toImage();
    return image.pixelColor(x, image.height() / 2);
}

const QColor Green(0x2E, 0x7D, 0x32);
const QColor Red(0xC6, 0x28, 0x28);
const QColor Gray(0x88, 0x88, 0x88);
const QString MinimiseLine = QStringLiteral("notification area unavailable: minimising instead of hiding");

// Every window starts from a stored state without the duplicate check and with fresh flags.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StoreDuplicateCheck(false);
        App::StartInTray = false;
        ShellTest::Keyboard().Clear();
    }
    void TearDown() override
    {
        PairingFlashMs = 2000;
        App::StartInTray = false;
    }
};

// --- construction ------------------------------------------------------------------------------

TEST_F(MainWindowTest, ConstructionLogOrderWithAndWithoutStoredDuplicateCheck)
{
    for (bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "stored on" : "stored off");
        StoreDuplicateCheck(stored);
        const QByteArray stateBefore = ReadFile(StatePath());
        ShellTest::LogTail log;
        {
            MainWindow w(ShellTest::NoRelay());
            EXPECT_EQ(w.CbxDupCheck->isChecked(), stored);
            EXPECT_EQ(w.Sessions()->DuplicateCheckEnabled(), stored);
        }
        QStringList expected{QStringLiteral("MainWindow ctor begin"), QStringLiteral("InitializeComponent ok"),
                             QStringLiteral("tray setup ok")};
        if (stored)
            expected.append(QStringLiteral("duplicates mode: ON"));
        expected.append(QStringLiteral("ctor done"));
        EXPECT_EQ(ShellTest::WithoutRelayLines(log.Lines()), expected);
        // Checking the box from the stored setting saves nothing.
        EXPECT_EQ(ReadFile(StatePath()), stateBefore);
    }
}

TEST_F(MainWindowTest, StateAfterConstruction)
{
    MainWindow w(ShellTest::NoRelay());
    EXPECT_FALSE(w.isVisible());  // start-up shows it
    EXPECT_FALSE(w.windowIcon().isNull());
    EXPECT_EQ(w.View(), QStringLiteral("qr"));
    EXPECT_FALSE(w.Exiting());
    EXPECT_FALSE(w.WbAutoNext());
    EXPECT_EQ(w.Buffer()->Count(), 0);
    EXPECT_EQ(w.BufferList->model(), w.Buffer());
    EXPECT_EQ(w.PhoneList->model(), w.Sessions()->Phones());

    // Status: not connected, no phones, no rejection.
    EXPECT_EQ(w.GlobePath->Stroke().color(), Red);
    EXPECT_EQ(w.TxtBottom->text(), QStringLiteral("Нет подключенных устройств"));
    EXPECT_EQ(ForegroundOf(w.TxtBottom), Gray);
    EXPECT_EQ(w.DotRegStatus->Fill().style(), Qt::NoBrush);
    EXPECT_TRUE(w.TxtRegStatus->text().isEmpty());
    EXPECT_TRUE(w.TxtRegStatusSub->isHidden());
    EXPECT_EQ(w.TxtQrHint->text(), QStringLiteral("Сканируйте код телефоном, чтобы подключить устройство"));
    EXPECT_EQ(w.FlashTimer(), nullptr);

    // The relay link runs; the tray icon exists with its menu.
    ASSERT_NE(w.Relay(), nullptr);
    EXPECT_FALSE(w.Relay()->IsConnected());
    QSystemTrayIcon* tray = w.Tray();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Mirovant Companion"));
    EXPECT_FALSE(tray->icon().isNull());
    ASSERT_NE(tray->contextMenu(), nullptr);
    QStringList items;
    for (QAction* action : tray->contextMenu()->actions())
        items.append(action->text());
    EXPECT_EQ(items, (QStringList{QStringLiteral("Открыть"), QStringLiteral("Выход")}));
}

TEST_F(MainWindowTest, QrCodesDecodeToThePairingPayloadAndTheDownloadLink)
{
    MainWindow w(ShellTest::NoRelay());
    const QString payload = w.Sessions()->QrPayload();
    EXPECT_TRUE(payload.startsWith(QStringLiteral("MIROVANT2|") + w.Sessions()->CurrentMachineId() + u'|'));
    EXPECT_TRUE(payload.endsWith(u'|' + w.Sessions()->Token()));

    const QImage pairing = w.ImgQr->pixmap().toImage();
    ASSERT_FALSE(pairing.isNull());
    EXPECT_LE(pairing.width(), 340);
    EXPECT_GT(pairing.width(), 300);
    EXPECT_EQ(Mirovant::Tests::DecodeQr(pairing, 16), payload.toStdString());

    const QImage download = w.ImgDownloadQr->pixmap().toImage();
    ASSERT_FALSE(download.isNull());
    EXPECT_LE(download.width(), 150);
    EXPECT_GT(download.width(), 100);
    EXPECT_EQ(Mirovant::Tests::DecodeQr(download, 16),
              "https://" + std::string(Mirovant::Core::BuildConfig::DownloadHost) + "/android/Mirovant.apk");
}

// --- status lines ------------------------------------------------------------------------------

TEST_F(MainWindowTest, DeviceCountLineFollowsPairingsOnly)
{
    MainWindow w(ShellTest::NoRelay());
    using Mirovant::Core::PhoneRef;
    // A list replaced by the relay's registration reply does not refresh the line...
    w.Sessions()->SetServerPhones({PhoneRef{QStringLiteral("p1"), QStringLiteral("One")}});
    w.UpdateBottomStatus();
    EXPECT_EQ(w.TxtBottom->text(), QStringLiteral("Подключение установлено"));
    EXPECT_EQ(ForegroundOf(w.TxtBottom), Green);

    w.Sessions()->SetServerPhones({});
    EXPECT_EQ(w.TxtBottom->text(), QStringLiteral("Подключение установлено"));  // nothing refreshed it
    w.UpdateBottomStatus();
    EXPECT_EQ(w.TxtBottom->text(), QStringLiteral("Нет подключенных устройств"));
    EXPECT_EQ(ForegroundOf(w.TxtBottom), Gray);
}

TEST_F(MainWindowTest, RejectionShowsTheRegistrationLineForGood)
{
    MainWindow w(ShellTest::NoRelay());
    for (int round = 0; round < 2; ++round) {
        w.OnFatalError(QStringLiteral("duplicate machine"));  // on the UI thread: runs inline
        EXPECT_EQ(w.TxtRegStatus->text(), QStringLiteral("Регистрация отклонена"));
        EXPECT_EQ(w.TxtRegStatusSub->text(), QStringLiteral("Этот компьютер уже подключён (дубль). Закройте копию приложения"));
        EXPECT_FALSE(w.TxtRegStatusSub->isHidden());
        EXPECT_EQ(w.DotRegStatus->Fill().color(), Red);
        EXPECT_EQ(ForegroundOf(w.TxtRegStatus), QColor(0x1A, 0x1A, 0x1A));  // the dot is red, not the text
    }
}

// --- against a relay ---------------------------------------------------------------------------

TEST_F(MainWindowTest, RelayEventsReachTheWindow)
{
    RelayDouble relay;
    ASSERT_TRUE(relay.Listen());
    relay.SetRegisterScripts({{{RelayDouble::Registered()}, Mirovant::Testing::RegisterScript::Then::Stay}});
    PairingFlashMs = 100000;  // the flash stays on while the test looks
    ShellTest::LogTail log;
    TrayWindow w(true, relay.Url());

    // Registration turns the globe green; the relay's status lines are logged with their prefix.
    ASSERT_TRUE(WaitUntil([&] { return w.GlobePath->Stroke().color() == Green; }, 5000));
    EXPECT_TRUE(log.Lines().contains(QStringLiteral("relay: Подключено к серверу")));

    // A phone pairs: it is listed, the line turns green and the hidden window shows with the flash.
    ASSERT_TRUE(relay.SendText(RelayDouble::Phone(QStringLiteral("phone-1"))));
    ASSERT_TRUE(WaitUntil([&] { return w.isVisible(); }, 5000));
    EXPECT_EQ(w.Sessions()->Phones()->Count(), 1);
    EXPECT_EQ(w.TxtBottom->text(), QStringLiteral("Подключение установлено"));
    EXPECT_EQ(w.QrFrameBorderColor(), Green);
    EXPECT_EQ(w.QrFrameBorderThickness(), 4);

    // A scan is recorded and typed.
    ASSERT_TRUE(relay.SendText(RelayDouble::Scan(QStringLiteral("4607001234567"))));
    ASSERT_TRUE(WaitUntil([&] { return w.Buffer()->Count() == 1; }, 5000));
    EXPECT_EQ(w.Buffer()->At(0)->Code, QStringLiteral("4607001234567"));
    EXPECT_EQ(ShellTest::Typed(w), QStringLiteral("4607001234567\r"));

    // The relay goes away: the globe turns red again.
    ASSERT_TRUE(relay.Close(1000));
    ASSERT_TRUE(WaitUntil([&] { return w.GlobePath->Stroke().color() == Red; }, 5000));
}

TEST_F(MainWindowTest, DuplicateMachineRefusalShowsTheRedLine)
{
    RelayDouble relay;
    ASSERT_TRUE(relay.Listen());
    relay.SetRegisterScripts({{{RelayDouble::Duplicate()}, Mirovant::Testing::RegisterScript::Then::Stay}});
    MainWindow w(relay.Url());
    ASSERT_TRUE(WaitUntil([&] { return !w.TxtRegStatus->text().isEmpty(); }, 5000));
    EXPECT_EQ(w.TxtRegStatus->text(), QStringLiteral("Регистрация отклонена"));
    EXPECT_FALSE(w.TxtRegStatusSub->isHidden());
    EXPECT_EQ(w.DotRegStatus->Fill().color(), Red);
    EXPECT_EQ(w.GlobePath->Stroke().color(), Red);
}

// --- the pairing flash -------------------------------------------------------------------------

TEST_F(MainWindowTest, FlashIsRestartedByAFurtherPairingThenHides)
{
    PairingFlashMs = 400;
    TrayWindow w(true);
    w.show();
    QApplication::processEvents();
    const QColor white(255, 255, 255);
    EXPECT_NE(FramePixel(w.QrFrame, 0), Green);

    QElapsedTimer clock;
    clock.start();
    w.OnPhoneConnected(nullptr);
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(FramePixel(w.QrFrame, 0), Green);
    EXPECT_EQ(FramePixel(w.QrFrame, 3), Green);  // 4 thick
    QApplication::processEvents();
    EXPECT_EQ(w.QrFrame->width(), 320 + 2 * 14 + 2 * 4);

    // A second pairing half-way: the first flash neither restores the frame nor hides the window.
    ASSERT_FALSE(WaitUntil([] { return false; }, 200));
    ASSERT_TRUE(w.isVisible());
    const qint64 second = clock.elapsed();
    w.OnPhoneConnected(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return !w.isVisible(); }, 5000));
    const qint64 hidden = clock.elapsed();
    EXPECT_GE(hidden - second, 390);
    EXPECT_GE(hidden, 590);

    EXPECT_EQ(w.QrFrameBorderColor(), QColor(0, 0, 0));
    EXPECT_EQ(w.QrFrameBorderThickness(), 2);
    EXPECT_EQ(FramePixel(w.QrFrame, 1), QColor(0, 0, 0));
    EXPECT_EQ(FramePixel(w.QrFrame, 3), white);  // 2 thick: the padding follows
}

TEST_F(MainWindowTest, FlashShowsAMinimisedWindowAndEndsMinimisedWithoutATray)
{
    PairingFlashMs = 50;
    ShellTest::LogTail log;
    TrayWindow w(false);
    w.showMinimized();
    QApplication::processEvents();
    for (int pairing = 0; pairing < 2; ++pairing) {
        w.OnPhoneConnected(nullptr);
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
        ASSERT_TRUE(WaitUntil([&] { return w.isMinimized(); }, 5000));
        EXPECT_TRUE(w.isVisible());  // never hidden where no notification area could bring it back
    }
    EXPECT_EQ(log.Lines().count(MinimiseLine), 1);
}

// A pairing shows the hidden or minimised window while codes may be typed into another program:
// that program keeps the keyboard focus, and should a window manager focus ours all the same, the
// focus goes back to it. Where ours or no window had it, the window is simply activated.
TEST_F(MainWindowTest, PairingShowsTheWindowWithoutTakingTheFocusFromAnotherProgram)
{
    constexpr Mirovant::Platform::WindowHandle Ours = 41, Theirs = 42;
    struct Case
    {
        const char* name;
        bool minimised;
        Mirovant::Platform::WindowHandle focus;
        bool givenBack;
    };
    const Case cases[] = {
        {"hidden, another program focused", false, Theirs, true},
        {"minimised, another program focused", true, Theirs, true},
        {"hidden, ours focused", false, Ours, false},
        {"hidden, no window focused", false, 0, false},
    };
    PairingFlashMs = 100000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ShellTest::Keyboard().Clear();
        ShellTest::Keyboard().SetOwnWindows({Ours});
        ShellTest::Keyboard().foreground = c.focus;
        TrayWindow w(!c.minimised);
        if (c.minimised)
            w.showMinimized();
        QApplication::processEvents();
        w.OnPhoneConnected(nullptr);
        EXPECT_TRUE(w.isVisible());
        EXPECT_FALSE(w.isMinimized());
        // A window manager focuses ours anyway.
        ShellTest::Keyboard().foreground = Ours;
        const bool back = WaitUntil([] { return ShellTest::Keyboard().foreground.load() == Theirs; }, 1000);
        EXPECT_EQ(back, c.givenBack);
        EXPECT_EQ(!ShellTest::Keyboard().FocusRequests().empty(), c.givenBack);
    }
    ShellTest::Keyboard().Clear();
    ShellTest::Keyboard().foreground = Mirovant::Tests::RecordingKeyboard::AnotherProgramsWindow;
}

// --- closing, showing and the tray icon ---------------------------------------------------------

TEST_F(MainWindowTest, CloseOnlyHides)
{
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a notification area" : "without");
        ShellTest::LogTail log;
        TrayWindow w(tray);
        w.show();
        QApplication::processEvents();
        for (int round = 0; round < 2; ++round) {
            EXPECT_FALSE(w.close());  // refused
            EXPECT_EQ(w.isVisible(), !tray);
            EXPECT_EQ(w.isMinimized(), !tray);
            // "Открыть" brings it back in the normal state.
            w.Tray()->contextMenu()->actions().at(0)->trigger();
            EXPECT_TRUE(w.isVisible());
            EXPECT_FALSE(w.isMinimized());
        }
        EXPECT_EQ(log.Lines().count(MinimiseLine), tray ? 0 : 1);
        EXPECT_NE(w.Relay(), nullptr);
        EXPECT_NE(w.Tray(), nullptr);
    }
}

TEST_F(MainWindowTest, IconClickShowsAndContextClickOnlyOpensTheMenu)
{
    TrayWindow w(true);
    w.show();
    w.close();
    ASSERT_FALSE(w.isVisible());
    emit w.Tray()->activated(QSystemTrayIcon::Context);
    EXPECT_FALSE(w.isVisible());
    emit w.Tray()->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(w.isVisible());
    w.showMinimized();
    w.ShowFromTray();
    EXPECT_FALSE(w.isMinimized());
}

TEST_F(MainWindowTest, StartHiddenWithTheTrayFlag)
{
    for (bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a notification area" : "without");
        App::StartInTray = true;
        ShellTest::LogTail log;
        TrayWindow w(tray);
        w.show();  // as start-up does, before the loop runs
        EXPECT_TRUE(w.isVisible());
        ASSERT_TRUE(WaitUntil([&] { return tray ? !w.isVisible() : w.isMinimized(); }, 2000));
        EXPECT_FALSE(log.Lines().join(u'\n').contains(QStringLiteral("tray-start hide: ")));
    }
    // Without the flag the window stays.
    App::StartInTray = false;
    TrayWindow w(true);
    w.show();
    ASSERT_FALSE(WaitUntil([&] { return !w.isVisible(); }, 100));
}

// --- exit --------------------------------------------------------------------------------------

TEST_F(MainWindowTest, ExitDuringAFlashEndsTheLoopWithZeroAndClosesTheLink)
{
    RelayDouble relay;
    ASSERT_TRUE(relay.Listen());
    relay.SetRegisterScripts({{{RelayDouble::Registered()}, Mirovant::Testing::RegisterScript::Then::Stay}});
    PairingFlashMs = 300;
    auto w = std::make_unique<TrayWindow>(true, relay.Url());
    ASSERT_TRUE(WaitUntil([&] { return w->Relay()->IsConnected(); }, 5000));
    w->show();

    // "Выход" from the tray menu while the frame is green.
    QTimer::singleShot(0, w.get(), [&] { w->OnPhoneConnected(nullptr); });
    QTimer::singleShot(50, w.get(), [&] { w->Tray()->contextMenu()->actions().at(1)->trigger(); });
    QTimer::singleShot(5000, w.get(), [] { QCoreApplication::exit(1); });  // the bound, gone with the window
    EXPECT_EQ(QApplication::exec(), 0);

    EXPECT_TRUE(w->Exiting());
    EXPECT_EQ(w->Tray(), nullptr);
    ASSERT_NE(w->FlashTimer(), nullptr);
    EXPECT_FALSE(w->FlashTimer()->isActive());
    // Nothing hides the window afterwards, and closing now really closes.
    ASSERT_FALSE(WaitUntil([&] { return !w->isVisible(); }, 500));
    EXPECT_TRUE(w->close());

    // The relay got close 1000 "bye".
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& frame : relay.Frames())
            if (frame.kind == Mirovant::Testing::RelayFrame::Kind::Close)
                return true;
        return false;
    }, 5000));
    for (const auto& frame : relay.Frames())
        if (frame.kind == Mirovant::Testing::RelayFrame::Kind::Close) {
            EXPECT_EQ(frame.closeCode, 1000);
            EXPECT_EQ(frame.payload, QByteArray("bye"));
        }
    // The link's thread ends within the bound, and the window goes without waiting on it.
    EXPECT_TRUE(w->Relay()->WaitForStopped(3000));
    QElapsedTimer clock;
    clock.start();
    w.reset();
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(MainWindowTest, ExitButtonRunsTheExitRoutine)
{
    TrayWindow w(true);
    w.show();
    QTimer::singleShot(0, &w, [&] { w.BtnExit->click(); });
    QTimer::singleShot(5000, &w, [] { QCoreApplication::exit(1); });  // the bound, gone with the window
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(w.Exiting());
    EXPECT_EQ(w.Tray(), nullptr);
}

// "Выход" with 2,000 codes waiting: the exit routine returns at once, the typing stops within a
// second with no key after the click, and the log counts the codes that were not typed.
TEST_F(MainWindowTest, ExitWithABacklogStopsTheTypingAtOnce)
{
    constexpr int Codes = 2000;
    const auto code = [](int i) { return QStringLiteral("%1").arg(i, 31, 10, QLatin1Char('0')); };
    TrayWindow w(true);
    w.show();
    for (int i = 0; i < Codes; ++i)
        w.OnScanReceived(code(i));
    ASSERT_TRUE(WaitUntil([] { return ShellTest::Keyboard().Calls().size() >= 45; }, 5000));

    ShellTest::LogTail log;
    using Clock = std::chrono::steady_clock;
    Clock::time_point clicked, returned;
    QTimer::singleShot(0, &w, [&] {
        clicked = Clock::now();
        w.BtnExit->click();
        returned = Clock::now();
    });
    QTimer::singleShot(5000, &w, [] { QCoreApplication::exit(1); });  // the bound, gone with the window
    EXPECT_EQ(QApplication::exec(), 0);
    // At once: nothing waits for the backlog (before, the click waited for every code). The bound
    // leaves room for a machine too busy to run this thread for a moment.
    EXPECT_LT(returned - clicked, std::chrono::milliseconds(500));
    EXPECT_TRUE(w.Typing()->WaitStopped(1000));
    EXPECT_LT(Clock::now() - clicked, std::chrono::seconds(1));

    const auto calls = ShellTest::Keyboard().Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_LE(calls.back().at, returned) << "a key after the exit";
    int whole = 0;
    for (const auto& call : calls)
        whole += call.records[0].u.ki.wScan == u'\r' ? 1 : 0;
    const int cutKeys = static_cast<int>(calls.size()) - whole * 32;

    const QStringList lines = log.LinesStartingWith(QStringLiteral("typing stopped at exit: "));
    ASSERT_EQ(lines.size(), 1);
    const QString expected = cutKeys > 0
        ? QStringLiteral("typing stopped at exit: %1 codes not typed, one cut off after %2 of 32 keys").arg(Codes - whole - 1).arg(cutKeys)
        : QStringLiteral("typing stopped at exit: %1 codes not typed").arg(Codes - whole);
    EXPECT_EQ(lines.front(), expected);
    EXPECT_GT(Codes - whole, 1900);
}

}  // namespace
