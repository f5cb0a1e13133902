// The main window end to end: the built program under Xvfb with a private HOME, against the
// standalone relay double, seen through X, its log, its state file and what the relay received.
#include "e2e_harness.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>

using namespace Mirovant::E2e;

namespace {

const QString Title = QStringLiteral("Mirovant Companion");
const QString Registered = QStringLiteral("relay: Подключено к серверу");
const QString Refused = QStringLiteral("relay: Регистрация отклонена: duplicate machine (повтор через 5с)");
const QString DownloadLink = QStringLiteral("https://127.0.0.1/android/Mirovant.apk");
constexpr QRgb Green = 0xFF2E7D32;
constexpr QRgb Red = 0xFFC62828;

// Regions of the 630 x 560 window: the header, the card area and the relay indicator at the
// bottom right.
QRect Header(const QImage& w) { return QRect(0, 0, w.width(), 60); }
QRect Cards(const QImage& w) { return QRect(0, 60, w.width(), w.height() - 130); }
QRect Globe(const QImage& w) { return QRect(w.width() - 60, w.height() - 60, 60, 60); }

bool ClosedNormally(const QString& line)
{
    static const QRegularExpression close(QStringLiteral("^closed \\d+ 1000 bye$"));
    return close.match(line).hasMatch();
}

class MainWindowE2e : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.Valid());
        ASSERT_TRUE(x.Start(1280, 1024));
        x.MovePointer({0, 0});  // nothing hovered in the screenshots
        ASSERT_TRUE(relay.Start(ChildEnvironment(x.Name())));
    }

    QImage Shot(XWindow window) { return x.GrabWindow(window); }

    // "Выход" pressed for real; the relay sees the close and the process ends with 0.
    void ExitAndExpectCleanEnd(const std::function<void()>& pressExit)
    {
        pressExit();
        EXPECT_FALSE(relay.WaitEvent(ClosedNormally, 5s).isEmpty()) << relay.Events().join(u'\n').toStdString();
        EXPECT_EQ(program.WaitExit(5s), 0);
    }

    XServer x;
    Relay relay;
    Program program;
};

TEST_F(MainWindowE2e, StartsWithAPrivateStateFileAndShowsTheWindow)
{
    ASSERT_TRUE(program.Start(x));
    const XWindow window = x.WaitTopLevel(program.Pid(), Title, 10s);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(x.Geometry(window).size(), QSize(630, 560));
    ASSERT_TRUE(program.WaitLog(QStringLiteral("MainWindow shown"), 5s));

    const QStringList log = program.LogTexts();
    const QStringList start{"OnStartup begin", "MainWindow ctor begin", "InitializeComponent ok"};
    EXPECT_EQ(log.mid(0, 3), start);
    EXPECT_LT(log.indexOf("InitializeComponent ok"), log.indexOf("ctor done"));
    EXPECT_EQ(log.indexOf("ctor done") + 1, log.indexOf("MainWindow shown"));

    const QJsonObject state = program.State();
    EXPECT_EQ(state.value("token").toString().size(), 32);
    EXPECT_FALSE(state.value("duplicateCheckEnabled").toBool(true));

    // Painted: below its top pixel row the background is a flat #D4D4D4.
    QImage shot;
    EXPECT_TRUE(WaitFor([&] {
        shot = Shot(window);
        return CountColour(shot, QRect(0, 1, 630, 559), 0xFFD4D4D4, 0) > 630 * 559 / 3;
    }, 3s));
    SaveShot(shot, QStringLiteral("main-window-start"));
}

// Xvfb alone has no notification area: hiding would leave the window unreachable, so the end of
// a pairing flash minimises it instead, and it stays on the screen of a desktop without a
// window manager.
TEST_F(MainWindowE2e, WithoutANotificationAreaTheFlashMinimisesInsteadOfHiding)
{
    ASSERT_TRUE(relay.Command("mode registered"));
    x.WatchWindowManagerRequests();
    ASSERT_TRUE(program.Start(x));
    const XWindow window = x.WaitTopLevel(program.Pid(), Title, 10s);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(program.WaitLog(Registered, 10s));
    EXPECT_FALSE(x.IconifyRequested(window));
    ASSERT_TRUE(relay.Command("phone lone-phone"));
    EXPECT_TRUE(program.WaitLog(QStringLiteral("notification area unavailable: minimising instead of hiding"), 5s))
        << program.LogTexts().join(u'\n').toStdString();
    EXPECT_TRUE(WaitFor([&] { return x.IconifyRequested(window); }, 3s));
    EXPECT_TRUE(x.Viewable(window));  // never unmapped (hidden)
    EXPECT_TRUE(program.Running());
}

// Refusal first, then registration, a pairing with its flash, a second pairing that brings the
// hidden window back, and "Выход" pressed during that flash.
TEST_F(MainWindowE2e, PairingCodeRegistrationRefusalPairingAndExit)
{
    TrayHost tray;
    ASSERT_TRUE(tray.Start(x));
    ASSERT_TRUE(relay.Command("mode duplicate"));
    ASSERT_TRUE(program.Start(x));
    const XWindow window = x.WaitTopLevel(program.Pid(), Title, 10s);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(program.WaitLog(QStringLiteral("ctor done"), 5s));

    // The register message carries the identity and token of the state file, and so does the code.
    const QJsonObject state = program.State();
    const QString payload = QStringLiteral("MIROVANT2|") + state.value("machineId").toString() + u'|'
                            + state.value("token").toString();
    ASSERT_TRUE(program.WaitLog(Refused, 10s)) << program.LogTexts().join(u'\n').toStdString();
    const QList<QJsonObject> frames = relay.TextFrames();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_EQ(frames.first().value("type").toString(), "register");
    EXPECT_EQ(frames.first().value("machineId").toString(), state.value("machineId").toString());
    EXPECT_EQ(frames.first().value("token").toString(), state.value("token").toString());

    // The refusal: a red dot and red detail line in the header; the globe stays red.
    QImage shot;
    EXPECT_TRUE(WaitFor([&] {
        shot = Shot(window);
        return CountColour(shot, Header(shot), Red) >= 40;
    }, 3s)) << SaveShot(shot, "main-window-refused").toStdString();
    SaveShot(shot, QStringLiteral("main-window-refused"));
    EXPECT_GT(CountColour(shot, Globe(shot), Red), 10);
    EXPECT_EQ(CountColour(shot, Globe(shot), Green), 0);

    QStringList codes = DecodeQrCodes(shot);
    codes.sort();
    EXPECT_EQ(codes, QStringList({payload, DownloadLink}));

    // The next cycle, 5 s after the refusal, registers: the globe turns green, the red line stays.
    ASSERT_TRUE(relay.Command("mode registered"));
    ASSERT_TRUE(program.WaitLog(Registered, 10s)) << program.LogTexts().join(u'\n').toStdString();
    EXPECT_TRUE(WaitFor([&] {
        shot = Shot(window);
        return CountColour(shot, Globe(shot), Green) >= 10;
    }, 3s));
    SaveShot(shot, QStringLiteral("main-window-registered"));
    EXPECT_EQ(CountColour(shot, Globe(shot), Red), 0);
    EXPECT_GE(CountColour(shot, Header(shot), Red), 40);

    // A phone pairs: it is stored, the QR frame flashes green, and 2 s later the window hides.
    const auto paired = std::chrono::steady_clock::now();
    ASSERT_TRUE(relay.Command("phone e2e-phone-1"));
    EXPECT_TRUE(WaitFor([&] {
        shot = Shot(window);
        return CountColour(shot, Cards(shot), Green) >= 3000;
    }, 3s));
    SaveShot(shot, QStringLiteral("main-window-flash"));
    EXPECT_TRUE(WaitFor([&] {
        const QJsonArray phones = program.State().value("knownPhones").toArray();
        return phones.size() == 1 && phones.at(0).toObject().value("id").toString() == "e2e-phone-1";
    }, 3s)) << program.State().value("knownPhones").toArray().size();
    ASSERT_TRUE(WaitFor([&] { return !x.Viewable(window); }, 5s));
    const auto hiddenAfter = std::chrono::steady_clock::now() - paired;
    EXPECT_GE(hiddenAfter, 1800ms);
    EXPECT_TRUE(program.Running());

    // A second phone brings the window back; "Выход" during its flash ends the program.
    ASSERT_TRUE(relay.Command("phone e2e-phone-2"));
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(window); }, 3s));
    std::vector<QRect> buttons;
    ASSERT_TRUE(WaitFor([&] { return (buttons = BottomButtons(x, window)).size() == 3; }, 2s))
        << SaveShot(Shot(window), "main-window-buttons").toStdString();
    ExitAndExpectCleanEnd([&] { x.Click(buttons[2].center()); });
    EXPECT_EQ(program.State().value("knownPhones").toArray().size(), 2);
}

// "--tray" with a notification area: the window hides at once; the icon's click brings it back,
// the close box only hides it, and "Выход" in the icon's menu ends the program.
TEST_F(MainWindowE2e, TrayStartHidesTheWindowAndTheTrayMenuExits)
{
    TrayHost tray;
    ASSERT_TRUE(tray.Start(x));
    ASSERT_TRUE(relay.Command("mode registered"));
    ASSERT_TRUE(program.Start(x, {"--tray"}));
    ASSERT_TRUE(program.WaitLog(QStringLiteral("MainWindow shown"), 10s));
    ASSERT_TRUE(program.WaitLog(Registered, 10s));

    XWindow window = 0;
    ASSERT_TRUE(WaitFor([&] { return (window = x.FindTopLevel(program.Pid(), Title)) != 0; }, 5s));
    ASSERT_TRUE(WaitFor([&] { return !x.Viewable(window); }, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(x.Viewable(window));

    const XWindow icon = FindTrayIcon(x, program.Pid(), 5s);
    ASSERT_NE(icon, 0u);
    SaveShot(x.Grab(QRect(0, 0, 1280, 40)), QStringLiteral("tray-icon"));
    EXPECT_EQ(program.LogCount([](const QString& t) { return t.startsWith("notification area unavailable"); }), 0);

    x.Click(x.Geometry(icon).center());
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(window); }, 3s));
    x.SendDeleteWindow(window);
    ASSERT_TRUE(WaitFor([&] { return !x.Viewable(window); }, 3s));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.Running());

    // The icon's menu: "Открыть", then "Выход".
    const XWindow menu = OpenTrayMenu(x, program.Pid(), icon, window, 3s);
    ASSERT_NE(menu, 0u);
    const QRect menuArea = x.Geometry(menu);
    SaveShot(x.Grab(menuArea.adjusted(-10, -10, 10, 10)), QStringLiteral("tray-menu"));
    ExitAndExpectCleanEnd([&] { x.Click(QPoint(menuArea.center().x(), menuArea.top() + menuArea.height() * 3 / 4)); });
}

}  // namespace
