// The layout designer end to end: the built program started with "--design" in mixed case under
// Xvfb with a private HOME, the relay double listening where the program would connect, blocks
// dragged and resized with the real X pointer, and the window closed as a window manager would.
#include "e2e_harness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <thread>

using namespace Mirovant::E2e;

namespace {

const QString Title = QStringLiteral("Mirovant Designer — расставьте блоки как в программе");
constexpr QRgb Background = 0xFFD4D4D4;
constexpr QRgb White = 0xFFFFFFFF;

class DesignerE2e : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(program.Valid());
        ASSERT_TRUE(x.Start(1280, 1024));
        x.MovePointer({0, 0});
        ASSERT_TRUE(relay.Start(ChildEnvironment(x.Name())));
    }

    // The pointer goes from where it is to the point in small steps, as a hand moves it.
    void Glide(QPoint from, QPoint to)
    {
        constexpr int Steps = 12;
        for (int i = 1; i <= Steps; ++i) {
            x.MovePointer(from + (to - from) * i / Steps);
            std::this_thread::sleep_for(15ms);
        }
        std::this_thread::sleep_for(50ms);
    }

    // Press where the pointer is, glide to the point, release there.
    void DragTo(QPoint from, QPoint to)
    {
        Glide(from + QPoint(-20, -20), from);
        x.Press();
        std::this_thread::sleep_for(50ms);
        Glide(from, to);
        x.Release();
    }

    XServer x;
    Relay relay;
    Program program;
};

TEST_F(DesignerE2e, MixedCaseFlagOpensTheDesignerAloneAndTheRealPointerMovesAndResizesBlocks)
{
    ASSERT_TRUE(program.Start(x, {QStringLiteral("--DeSiGn")}));
    const XWindow window = x.WaitTopLevel(program.Pid(), Title, 10s);
    ASSERT_NE(window, 0u);
    EXPECT_EQ(x.Geometry(window).size(), QSize(1280, 860));
    ASSERT_TRUE(program.WaitLog(QStringLiteral("design: window opened 1280x860"), 5s))
        << program.LogTexts().join(u'\n').toStdString();
    EXPECT_EQ(program.LogTexts(),
              (QStringList{"OnStartup begin", "design: added mode pos=(10,10) size=212x130",
                           "design: added server pos=(10,148) size=212x70", "design: added qr pos=(250,10) size=340x420",
                           "design: added buffer pos=(620,10) size=420x260",
                           "design: added devices pos=(620,280) size=420x240",
                           "design: added buttons pos=(620,530) size=420x0", "MainWindow shown",
                           "design: window opened 1280x860"}));

    // Painted: the grey background, the mode block white at its place (the canvas starts 30 down).
    const QRect modeAt(10, 40, 212, 130);
    QImage shot;
    ASSERT_TRUE(WaitFor([&] {
        shot = x.GrabWindow(window);
        return CountColour(shot, QRect(0, 1, 1280, 859), Background, 0) > 1280 * 859 / 3
               && CountColour(shot, modeAt, White, 0) > 212 * 130 / 3;
    }, 3s)) << SaveShot(shot, "designer-start").toStdString();
    SaveShot(shot, QStringLiteral("designer-start"));

    // The mode block dragged 300 down by its own padding, with the left button held.
    const QPoint origin = x.Geometry(window).topLeft();
    DragTo(origin + QPoint(16, 46), origin + QPoint(16, 346));
    ASSERT_TRUE(program.WaitLog(QStringLiteral("design: mode pos=(10,310) size=212x130"), 3s))
        << program.LogTexts().join(u'\n').toStdString();
    ASSERT_TRUE(WaitFor([&] {
        shot = x.GrabWindow(window);
        return CountColour(shot, modeAt.adjusted(2, 2, -2, -2), White, 0) == 0
               && CountColour(shot, modeAt.translated(0, 300), White, 0) > 212 * 130 / 3;
    }, 3s)) << SaveShot(shot, "designer-dragged").toStdString();

    // The server block (10,178 to 221,247 in the window) resized from its handle: the pointer on
    // the block, then onto the handle's corner over it, and pulled 50 right and 30 down.
    const QPoint corner = origin + QPoint(221, 247);
    Glide(origin + QPoint(0, 150), origin + QPoint(100, 200));
    Glide(origin + QPoint(100, 200), corner);
    x.Press();
    std::this_thread::sleep_for(50ms);
    Glide(corner, corner + QPoint(50, 30));
    x.Release();
    ASSERT_TRUE(program.WaitLog(QStringLiteral("design: server pos=(10,148) size=262x100"), 3s))
        << program.LogTexts().join(u'\n').toStdString();
    shot = x.GrabWindow(window);
    SaveShot(shot, QStringLiteral("designer-resized"));

    // Nothing of the companion ran: no state file or its folder, no connection to the relay.
    EXPECT_FALSE(QFile::exists(program.StatePath()));
    EXPECT_FALSE(QDir(QFileInfo(program.StatePath()).path()).exists());
    for (const QString& event : relay.Events())
        EXPECT_FALSE(event.startsWith(QStringLiteral("connected"))) << event.toStdString();

    // Closed as a window manager closes a window: the program ends, with 0.
    x.SendDeleteWindow(window);
    EXPECT_EQ(program.WaitExit(10s), 0);
    EXPECT_TRUE(relay.Events().filter(QStringLiteral("connected")).isEmpty());
}

}  // namespace
