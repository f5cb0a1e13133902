// The layout designer offscreen: the "--design" start, the window's blocks and samples, and the
// block decorator's drag, resize, hover and log lines, driven by mouse events routed as Qt routes
// them (to the widget under the pointer, then up through its parents).
#include "designer/design_canvas.h"
#include "designer/design_window.h"
#include "designer/designer_host.h"
#include "designer/pass_through_panel.h"
#include "shell/app.h"
#include "shell/image_view.h"
#include "tests/fakes/log_tail.h"
#include "tests/fakes/qr_reader.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using Mirovant::App;
using Mirovant::DesignWindow;
using Mirovant::Design::DesignCanvas;
using Mirovant::Design::DesignerHost;
using Mirovant::Tests::LogTail;

namespace {

App* TheApp = nullptr;
QString ConfigHome;

const QStringList AddedLines = {
    QStringLiteral("design: added mode pos=(10,10) size=212x130"),
    QStringLiteral("design: added server pos=(10,148) size=212x70"),
    QStringLiteral("design: added qr pos=(250,10) size=340x420"),
    QStringLiteral("design: added buffer pos=(620,10) size=420x260"),
    QStringLiteral("design: added devices pos=(620,280) size=420x240"),
    QStringLiteral("design: added buttons pos=(620,530) size=420x0"),
};

void Settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

template <typename T = QWidget>
T* Named(const QWidget* root, const char* name)
{
    T* found = root->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

DesignerHost* HostOf(const QWidget* block)
{
    return block->findChild<DesignerHost*>(QString(), Qt::FindDirectChildrenOnly);
}

class DesignerTest : public ::testing::Test
{
protected:
    void SetUp() override { Open(); }

    // A fresh designer, shown.
    void Open()
    {
        window = std::make_unique<DesignWindow>();
        window->show();
        Settle();
        canvas = window->Host;
        // The pointer comes into the window over the bare canvas, as a real one would first.
        const QPointF bare(canvas->mapTo(window.get(), QPoint(600, 700)));
        QEnterEvent enter(bare, bare, window->mapToGlobal(bare));
        QApplication::sendEvent(window->windowHandle(), &enter);
        Settle();
    }

    // A mouse event at a point of the canvas, sent to the widget that Qt would deliver it to
    // (the one under the pointer at the press, for the whole gesture); unhandled, it goes up to
    // the parents. Returns whether someone took it.
    bool Mouse(QWidget* target, QEvent::Type type, QPointF onCanvas, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPointF global = QPointF(canvas->mapToGlobal(QPoint(0, 0))) + onCanvas;
        const QPointF local = global - QPointF(target->mapToGlobal(QPoint(0, 0)));
        held = type == QEvent::MouseButtonRelease ? Qt::NoButton
               : type == QEvent::MouseMove        ? held
                                                  : Qt::MouseButtons(button);
        QMouseEvent event(type, local, local, global, type == QEvent::MouseMove ? Qt::NoButton : button, held,
                          Qt::NoModifier);
        event.setAccepted(false);
        QApplication::sendEvent(target, &event);
        Settle();
        return event.isAccepted();
    }

    // Press on the target at `from`, move to each point, release at the last one.
    void Gesture(QWidget* target, QPointF from, const QList<QPointF>& moves, Qt::MouseButton button = Qt::LeftButton)
    {
        Mouse(target, QEvent::MouseButtonPress, from, button);
        for (const QPointF& p : moves)
            Mouse(target, QEvent::MouseMove, p, button);
        Mouse(target, QEvent::MouseButtonRelease, moves.isEmpty() ? from : moves.back(), button);
    }

    QPointF CanvasPoint(const QWidget* widget, QPoint local) const
    {
        return canvas->mapFromGlobal(widget->mapToGlobal(local));
    }

    // The pointer moved for real: Qt works out the enter and leave events itself.
    void PointerTo(QPointF onCanvas)
    {
        const QPoint global = canvas->mapToGlobal(onCanvas.toPoint());
        QCursor::setPos(global);  // what QCursor::pos() answers from now on
        QTest::mouseMove(window->windowHandle(), window->mapFromGlobal(global));
        Settle();
    }

    std::unique_ptr<DesignWindow> window;
    DesignCanvas* canvas = nullptr;
    Qt::MouseButtons held;  // the buttons down, as the events of a gesture carry them
};

// --- start-up ---------------------------------------------------------------------------------

// First, while no other window exists: closing the designer has to be what ends the loop.
TEST(DesignStart, MixedCaseFlagCreatesOnlyTheDesignerAndClosingItEndsTheLoopWithZero)
{
    LogTail log;
    TheApp->OnFrameworkInitializationCompleted();  // the command line holds "--DeSiGn"
    QWidget* window = TheApp->MainWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->inherits("Mirovant::DesignWindow"));
    EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("OnStartup begin")} + AddedLines
                               + QStringList{QStringLiteral("MainWindow shown")});
    // Nothing of the companion: no state folder, no tray icon; the default quit rule.
    EXPECT_FALSE(QDir(ConfigHome + QStringLiteral("/Mirovant")).exists());
    EXPECT_TRUE(window->findChildren<QSystemTrayIcon*>().isEmpty());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());

    window->show();
    QTimer::singleShot(0, window, [window] { window->close(); });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    bound.start(10000);
    EXPECT_EQ(TheApp->exec(), 0);
    EXPECT_EQ(log.Lines().mid(8), QStringList{QStringLiteral("design: window opened 1280x860")});
}

// --- the window -------------------------------------------------------------------------------

TEST_F(DesignerTest, WindowBlocksAndTheirPlaces)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Mirovant Designer — расставьте блоки как в программе"));
    EXPECT_EQ(window->size(), QSize(1280, 860));
    EXPECT_EQ(window->minimumSize(), QSize(960, 640));
    EXPECT_EQ(canvas->mapTo(window.get(), QPoint(0, 0)), QPoint(0, 30));

    const struct {
        QWidget* block;
        QRect place;
    } blocks[] = {
        {window->BlockMode, {10, 10, 212, 130}},     {window->BlockServer, {10, 148, 212, 70}},
        {window->BlockQr, {250, 10, 340, 420}},      {window->BlockBuffer, {620, 10, 420, 260}},
        {window->BlockDevices, {620, 280, 420, 240}},
    };
    for (const auto& b : blocks) {
        SCOPED_TRACE(b.block->objectName().toStdString());
        EXPECT_EQ(b.block->parentWidget(), canvas);
        EXPECT_EQ(b.block->geometry(), b.place);
        EXPECT_EQ(b.block->property("class").toString(), QStringLiteral("group"));
    }
    // No height of its own: laid out at the height it asks for.
    QWidget* buttons = window->BlockBottomBtns;
    EXPECT_TRUE(std::isnan(canvas->Height(buttons)));
    EXPECT_EQ(buttons->geometry(), QRect(620, 530, 420, buttons->sizeHint().height()));
    EXPECT_GT(buttons->height(), 20);
    QStringList captions;
    for (auto* b : buttons->findChildren<QPushButton*>()) {
        captions << b->text();
        EXPECT_GE(b->width(), 110);
        EXPECT_EQ(b->property("class").toString(), QStringLiteral("btnAction"));
    }
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Буфер"), QStringLiteral("Устройства"), QStringLiteral("Выход")}));
}

TEST_F(DesignerTest, SampleRowsAndThePlaceholderCode)
{
    const auto texts = [](QWidget* list, const char* cls) {
        QStringList found;
        for (auto* label : list->findChildren<QLabel*>())
            if (label->property("class").toString() == QLatin1String(cls))
                found << label->text();
        return found;
    };
    EXPECT_EQ(texts(window->DeviceRows, "devName"),
              (QStringList{"Xiaomi Redmi Note 12", "Samsung Galaxy A54", "iPhone 13"}));
    EXPECT_EQ(texts(window->DeviceRows, "devId"), (QStringList{"abcd1234-ef56", "a1b2c3d4-e5f6", "9876-5432-10fe"}));
    EXPECT_EQ(texts(window->BufferRows, "devId"), (QStringList{"12:00:01", "12:00:04", "12:01:22"}));
    EXPECT_EQ(texts(window->BufferRows, "devName"), (QStringList{"4607123456789", "978020137962", "5901234123457"}));
    QStringList deviceButtons;
    for (auto* b : window->DeviceRows->findChildren<QPushButton*>())
        deviceButtons << b->text() + u'/' + b->property("class").toString();
    EXPECT_EQ(deviceButtons.count(QStringLiteral("✎/btnMini")), 3);
    EXPECT_EQ(deviceButtons.count(QStringLiteral("✕/btnMini remove")), 3);
    EXPECT_EQ(window->BufferRows->findChildren<QPushButton*>().size(), 3);
    EXPECT_EQ(window->BufferScroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(window->BufferScroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

    // The code shown is the fixed placeholder, at 240 by 240.
    EXPECT_EQ(window->DesignQrImage->size(), QSize(240, 240));
    const auto codes = Mirovant::Tests::DecodeQrCodes(window->DesignQrImage->grab().toImage(), 16);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], "MIROVANT2|design|c0ffee42");
}

TEST_F(DesignerTest, ModeButtonsOnlySwitchBetweenThemselves)
{
    auto* internet = Named<QPushButton>(window.get(), "modeInternet");
    auto* local = Named<QPushButton>(window.get(), "modeLocal");
    EXPECT_TRUE(internet->isChecked());
    EXPECT_EQ(local->text(), QStringLiteral("Локальная\nсеть"));
    LogTail log;
    for (int round = 0; round < 2; ++round) {
        QTest::mouseClick(local, Qt::LeftButton);
        EXPECT_TRUE(local->isChecked());
        EXPECT_FALSE(internet->isChecked());
        QTest::mouseClick(local, Qt::LeftButton);  // a checked one stays checked
        EXPECT_TRUE(local->isChecked());
        QTest::mouseClick(internet, Qt::LeftButton);
        EXPECT_TRUE(internet->isChecked());
        EXPECT_FALSE(local->isChecked());
    }
    EXPECT_EQ(window->BlockMode->geometry(), QRect(10, 10, 212, 130));
    EXPECT_TRUE(log.Lines().isEmpty());
}

// Blocks at z 0, then every outline, then every handle.
TEST_F(DesignerTest, DecorationsStackAboveEveryBlockAndHandlesAboveOutlines)
{
    QStringList order;
    for (QObject* child : canvas->children())
        if (auto* w = qobject_cast<QWidget*>(child))
            order << w->objectName();
    ASSERT_EQ(order.size(), 18);
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(order[i].startsWith(QStringLiteral("Block"))) << order[i].toStdString();
    EXPECT_EQ(order.mid(6, 6), QStringList(6, QStringLiteral("designOutline")));
    EXPECT_EQ(order.mid(12, 6), QStringList(6, QStringLiteral("designHandle")));
    // The outline lets the pointer through; both start hidden.
    const DesignerHost* host = HostOf(window->BlockQr);
    EXPECT_TRUE(host->Outline()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(host->Outline()->isVisible());
    EXPECT_FALSE(host->Handle()->isVisible());
    EXPECT_EQ(host->Handle()->cursor().shape(), Qt::SizeFDiagCursor);
}

// --- dragging ---------------------------------------------------------------------------------

// Each move counts from the press: past the left and top edges the block stops at 0 and
// follows again at its old offset when the pointer comes back.
TEST_F(DesignerTest, DragStopsAtTheLeftAndTopEdgesAndFollowsBack)
{
    QWidget* block = window->BlockServer;
    const DesignerHost* host = HostOf(block);
    const QPointF press(15, 153);  // on the block's own padding
    LogTail log;
    const struct {
        QPointF pointer;
        QPointF place;
    } moves[] = {
        {{-200, 100}, {0, 95}},  {{-200, -300}, {0, 0}}, {{0, -20}, {0, 0}},
        {{45, 173}, {40, 168}},  {{800, 900}, {795, 895}},  // no limit to the right or the bottom
        {{35, 160}, {30, 155}},
    };
    Mouse(block, QEvent::MouseButtonPress, press);
    EXPECT_TRUE(host->Dragging());
    EXPECT_TRUE(host->Outline()->isVisible());
    for (const auto& m : moves) {
        SCOPED_TRACE(testing::Message() << m.pointer.x() << "," << m.pointer.y());
        EXPECT_TRUE(Mouse(block, QEvent::MouseMove, m.pointer));
        EXPECT_EQ(QPointF(canvas->Left(block), canvas->Top(block)), m.place);
        EXPECT_EQ(block->pos(), m.place.toPoint());
    }
    EXPECT_TRUE(log.Lines().isEmpty());
    EXPECT_TRUE(Mouse(block, QEvent::MouseButtonRelease, moves[5].pointer));
    EXPECT_FALSE(host->Dragging());
    EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("design: server pos=(30,155) size=212x70")});
    // The decorations stay, around the block where it now stands.
    EXPECT_TRUE(host->Outline()->isVisible());
    EXPECT_EQ(host->Outline()->geometry(), QRect(28, 153, 216, 74));
    EXPECT_EQ(host->Handle()->geometry(), QRect(30 + 212 - 2, 155 + 70 - 2, 10, 10));

    // With no gesture a move or a release changes nothing and is left to the parents.
    held = Qt::LeftButton;
    EXPECT_FALSE(Mouse(block, QEvent::MouseMove, {100, 100}));
    EXPECT_FALSE(Mouse(block, QEvent::MouseButtonRelease, {100, 100}));
    EXPECT_EQ(block->pos(), QPoint(30, 155));
    EXPECT_EQ(log.Lines().size(), 1);
}

// Which presses start a drag: any button on the block or its plain text, but not a press that a
// button inside the block takes for itself (the left button).
TEST_F(DesignerTest, APressThatAButtonTakesStartsNoDrag)
{
    QWidget* buttonsBlock = window->BlockBottomBtns;
    auto* bottomButton = buttonsBlock->findChildren<QPushButton*>().at(1);
    const struct {
        const char* what;
        QWidget* target;
        Qt::MouseButton button;
        QWidget* block;
        QString line;  // empty when no drag
    } cases[] = {
        {"title text, left", Named(window.get(), "modeTitle"), Qt::LeftButton, window->BlockMode,
         QStringLiteral("design: mode pos=(30,40) size=212x130")},
        {"block padding, middle", window->BlockQr, Qt::MiddleButton, window->BlockQr,
         QStringLiteral("design: qr pos=(270,40) size=340x420")},
        {"radio button, left", Named(window.get(), "modeLocal"), Qt::LeftButton, window->BlockMode, {}},
        {"clear button, left", Named(window.get(), "designClear"), Qt::LeftButton, window->BlockBuffer, {}},
        {"clear button, right", Named(window.get(), "designClear"), Qt::RightButton, window->BlockBuffer,
         QStringLiteral("design: buffer pos=(640,40) size=420x260")},
        {"row button, left", window->BufferRows->findChild<QPushButton*>(), Qt::LeftButton, window->BlockBuffer, {}},
        {"bottom button, left", bottomButton, Qt::LeftButton, buttonsBlock, {}},
        {"bottom button, right", bottomButton, Qt::RightButton, buttonsBlock,
         QStringLiteral("design: buttons pos=(640,560) size=420xNaN")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QPoint before = c.block->pos();
        const QPointF from = CanvasPoint(c.target, QPoint(4, 4));
        LogTail log;
        Gesture(c.target, from, {from + QPointF(10, 10), from + QPointF(20, 30)}, c.button);
        if (c.line.isEmpty()) {
            EXPECT_EQ(c.block->pos(), before);
            EXPECT_TRUE(log.Lines().isEmpty());
        } else {
            EXPECT_EQ(c.block->pos(), before + QPoint(20, 30));
            EXPECT_EQ(log.Lines(), QStringList{c.line});
        }
    }
    EXPECT_TRUE(Named<QPushButton>(window.get(), "modeLocal")->isChecked());  // the left press clicked it
}

// The gaps between the bottom buttons are not the block's: the pointer reaches the canvas there.
TEST_F(DesignerTest, TheButtonsBlockTakesThePointerOnlyOnItsButtons)
{
    QWidget* block = window->BlockBottomBtns;
    const QList<QPushButton*> buttons = block->findChildren<QPushButton*>();
    const QPoint gap((buttons[0]->geometry().right() + buttons[1]->geometry().left()) / 2, buttons[0]->geometry().center().y());
    const QPoint pastTheButtons(buttons[2]->geometry().right() + 20, gap.y());
    EXPECT_EQ(window->childAt(block->mapTo(window.get(), buttons[0]->geometry().center())), buttons[0]);
    for (const QPoint p : {gap, pastTheButtons})
        EXPECT_EQ(window->childAt(block->mapTo(window.get(), p)), canvas);
}

// The log gives each number in the format "0": whole, halves away from zero; the widget stands
// at the rounded place too.
TEST_F(DesignerTest, CommitLineRoundsThePlaceAndSize)
{
    QWidget* block = window->BlockMode;
    DesignerHost* host = HostOf(block);
    const struct {
        double left, top, width, height;
        QString line;
    } cases[] = {
        {30.4, 47.5, 212, 130, QStringLiteral("design: mode pos=(30,48) size=212x130")},
        {0.5, 2.5, 40.5, 20.49, QStringLiteral("design: mode pos=(1,3) size=41x20")},
        {1e6 + 0.5, 0, 99.999, std::nan(""), QStringLiteral("design: mode pos=(1000001,0) size=100xNaN")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        canvas->SetLeft(block, c.left);
        canvas->SetTop(block, c.top);
        canvas->SetWidth(block, c.width);
        canvas->SetHeight(block, c.height);
        Settle();
        LogTail log;
        host->Commit();
        EXPECT_EQ(log.Lines(), QStringList{c.line});
        EXPECT_EQ(block->pos(), QPoint(std::lround(c.left), std::lround(c.top)));
    }
    // Without a height of its own the block takes the height it asks for.
    EXPECT_GT(canvas->DesiredSize(block).height(), 20);
    EXPECT_EQ(block->geometry(), QRect(1000001, 0, 100, canvas->DesiredSize(block).height()));
}

// --- resizing ---------------------------------------------------------------------------------

TEST_F(DesignerTest, ResizeKeepsTheMinimumsAndAnUnsetHeightUnset)
{
    const int buttonsHeight = window->BlockBottomBtns->height();
    const struct {
        const char* block;
        QList<QPointF> moves;  // of the handle, from its press
        QSize size;            // as laid out
        QString line;
    } cases[] = {
        {"BlockMode", {{30, 15}}, {242, 145}, QStringLiteral("design: mode pos=(10,10) size=242x145")},
        {"BlockMode", {{-500, -500}}, {40, 20}, QStringLiteral("design: mode pos=(10,10) size=40x20")},
        // Back from beyond the limits: the size follows the pointer again, counted from the press.
        {"BlockMode", {{-500, -500}, {-160, -100}}, {52, 30}, QStringLiteral("design: mode pos=(10,10) size=52x30")},
        {"BlockBottomBtns", {{30, 50}}, {450, buttonsHeight}, QStringLiteral("design: buttons pos=(620,530) size=450xNaN")},
        {"BlockBottomBtns", {{-600, -90}}, {40, buttonsHeight}, QStringLiteral("design: buttons pos=(620,530) size=40xNaN")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        Open();
        QWidget* block = Named(window.get(), c.block);
        const DesignerHost* host = HostOf(block);
        // The handle takes presses only while shown: the pointer is on the block first.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(block, &enter);
        ASSERT_TRUE(host->Handle()->isVisible());
        const QPointF press = CanvasPoint(host->Handle(), QPoint(5, 5));
        QList<QPointF> moves;
        for (const QPointF& m : c.moves)
            moves << press + m;
        LogTail log;
        Mouse(host->Handle(), QEvent::MouseButtonPress, press);
        EXPECT_TRUE(host->Resizing());
        for (const QPointF& p : moves)
            EXPECT_TRUE(Mouse(host->Handle(), QEvent::MouseMove, p));
        EXPECT_TRUE(Mouse(host->Handle(), QEvent::MouseButtonRelease, moves.back()));
        EXPECT_FALSE(host->Resizing());
        EXPECT_EQ(block->size(), c.size);
        EXPECT_EQ(log.Lines(), QStringList{c.line});
        EXPECT_EQ(host->Handle()->geometry().topLeft(), block->geometry().bottomRight() - QPoint(1, 1));
    }
    // The unset height stays unset after a drag as well.
    LogTail log;
    auto* button = window->BlockBottomBtns->findChild<QPushButton*>();
    const QPointF on = CanvasPoint(button, QPoint(3, 3));
    Gesture(button, on, {on + QPointF(-600, 7)}, Qt::RightButton);
    EXPECT_EQ(log.Lines(), QStringList{QStringLiteral("design: buttons pos=(20,537) size=40xNaN")});
}

// --- hover --------------------------------------------------------------------------------------

TEST_F(DesignerTest, DecorationsShowWhileThePointerIsOnTheBlock)
{
    QWidget* block = window->BlockServer;  // 10,148 212x70
    const DesignerHost* host = HostOf(block);
    const auto shown = [&] { return host->Outline()->isVisible() && host->Handle()->isVisible(); };
    const auto hidden = [&] { return !host->Outline()->isVisible() && !host->Handle()->isVisible(); };

    PointerTo({600, 700});  // the bare canvas
    EXPECT_TRUE(hidden());
    PointerTo({100, 180});
    EXPECT_TRUE(shown());
    EXPECT_EQ(host->Outline()->geometry(), QRect(8, 146, 216, 74));
    EXPECT_EQ(host->Handle()->geometry(), QRect(220, 216, 10, 10));
    PointerTo({100, 400});
    EXPECT_TRUE(hidden());

    // Straight from the block onto the handle's part beyond it is off the block.
    PointerTo({100, 180});
    PointerTo({227, 223});
    EXPECT_TRUE(hidden());
    // Onto the handle's corner that lies over the block keeps them, so the handle can be taken;
    // they go once the pointer is off both.
    PointerTo({100, 180});
    PointerTo({221, 217});
    EXPECT_TRUE(shown());
    PointerTo({227, 223});
    EXPECT_TRUE(shown());
    PointerTo({260, 260});
    EXPECT_TRUE(hidden());

    // During a drag the pointer leaving the block hides nothing; the end of the gesture neither.
    PointerTo({100, 180});
    Mouse(block, QEvent::MouseButtonPress, {100, 180});
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(block, &leave);
    EXPECT_TRUE(shown());
    Mouse(block, QEvent::MouseButtonRelease, {100, 180});
    EXPECT_TRUE(shown());
}

}  // namespace

int main(int argc, char** argv)
{
    // A private home: the designer must leave it as it found it.
    QTemporaryDir home;
    ConfigHome = home.path() + QStringLiteral("/.config");
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", ConfigHome.toUtf8());

    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv, {QStringLiteral("designer_test"), QStringLiteral("--DeSiGn")});
    app.Initialize();
    TheApp = &app;
    return RUN_ALL_TESTS();
}
