/*
 * Tests the desktop shell's main window, its style classes, its two painted row lists,
 * command-line flag scanning and start-up, all inside one shared test application. Each window
 * test builds its own MainWindow with ShellTest::NoRelay() and may fill its session manager or
 * buffer. Most then show it and pump events so layout and polish have run before geometry, fonts
 * and pixels are read. The lists paint their rows instead of creating widgets, so tests read
 * RowListView::Content for texts, rectangles and buttons, and drive rows with synthetic mouse and
 * help events sent to the viewport. main prepares a private home folder and the application before
 * RUN_ALL_TESTS, and the start-up tests reach that application through TheApp.
 */
#include "shell_test_support.h"

#include "core/session_manager.h"
#include "shell/app_style.h"
#include "shell/buffer_list_view.h"
#include "shell/dialogs.h"
#include "shell/image_view.h"
#include "shell/main_window.h"
#include "shell/phone_list_view.h"
#include "shell/shapes.h"
#include "shell/wrap_label.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using Mirovant::App;
using Mirovant::BufferEntry;
using Mirovant::MainWindow;
using Mirovant::RowListView;
using Mirovant::RowLook;
using Mirovant::Core::PhoneRef;
using Mirovant::Core::PhoneRefList;

namespace {

// Set by main before RUN_ALL_TESTS; the StartUp tests dereference it, so they depend on main
// assigning it first.
ShellTest::TestApp* TheApp = nullptr;

// Polishing first applies the style sheet to the widget's palette, so the colour read here is the
// styled one even when the widget has never been shown.
QColor ForegroundOf(QWidget* widget)
{
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole());
}

// What the list paints for its row: texts by look, then its buttons.
QStringList Texts(const RowListView::RowContent& row)
{
    QStringList texts;
    for (const auto& text : row.texts)
        texts << text.text;
    return texts;
}

// The RowLook kind of each painted text, in the same order as Texts, so index i of both lists
// describes the same painted text.
QList<RowLook::Text> Looks(const RowListView::RowContent& row)
{
    QList<RowLook::Text> looks;
    for (const auto& text : row.texts)
        looks << text.look;
    return looks;
}

// The widgets inside a window (a tooltip is a window of its own).
int WidgetsOf(const QWidget* window)
{
    // Only descendants that are not windows count, so dialogs and tooltips parented to the window
    // are left out. Tests compare this count before and after filling a list to show that rows
    // create no widgets.
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [](const QWidget* w) { return !w->isWindow(); }));
}

void SendMouse(QWidget* target, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // `button` is the button that changed and `buttons` the state after the event: a release
    // passes LeftButton with NoButton. sendEvent delivers synchronously, so the handler has run
    // when this returns.
    QMouseEvent event(type, pos, target->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

// --- the layout -------------------------------------------------------------------------------

TEST(MainWindowLayout, NamedElementsAreFieldsWithTheirTypes)
{
    MainWindow w(ShellTest::NoRelay());
    const struct {
        const char* name;
        const char* type;
        QWidget* field;
    } elements[] = {
        {"CbxDupCheck", "QCheckBox", w.CbxDupCheck},
        {"BtnUpdate", "QPushButton", w.BtnUpdate},
        {"UpdateGlyph", "QLabel", w.UpdateGlyph},
        {"BtnWbNext", "QPushButton", w.BtnWbNext},
        {"WbGlyph", "QLabel", w.WbGlyph},
        {"DotRegStatus", "Mirovant::EllipseShape", w.DotRegStatus},
        {"TxtRegStatus", "QLabel", w.TxtRegStatus},
        {"TxtRegStatusSub", "QLabel", w.TxtRegStatusSub},
        {"QrCard", "QWidget", w.QrCard},
        {"QrFrame", "QFrame", w.QrFrame},
        {"ImgQr", "Mirovant::ImageView", w.ImgQr},
        {"ImgDownloadQr", "Mirovant::ImageView", w.ImgDownloadQr},
        {"TxtQrHint", "QLabel", w.TxtQrHint},
        {"TxtBottom", "QLabel", w.TxtBottom},
        {"BufferCard", "QFrame", w.BufferCard},
        {"BufferList", "Mirovant::BufferListView", w.BufferList},
        {"DevicesCard", "QFrame", w.DevicesCard},
        {"PhoneList", "Mirovant::PhoneListView", w.PhoneList},
        {"BtnBuffer", "QPushButton", w.BtnBuffer},
        {"BtnDevices", "QPushButton", w.BtnDevices},
        {"BtnExit", "QPushButton", w.BtnExit},
        {"GlobePath", "Mirovant::GlobeIndicator", w.GlobePath},
    };
    // ASSERT_EQ leaves the whole test, not just this iteration, so a missing or duplicated object
    // name stops the remaining checks. SCOPED_TRACE names the element that failed.
    for (const auto& e : elements) {
        SCOPED_TRACE(e.name);
        const QList<QWidget*> found = w.findChildren<QWidget*>(QString::fromLatin1(e.name));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.front(), e.field);
        // inherits compares against meta-object class names, which is why the custom types are
        // written with their namespace.
        EXPECT_TRUE(found.front()->inherits(e.type));
    }
}

TEST(MainWindowLayout, InitialState)
{
    // The window is never shown here, so every size checked is the one the constructor set.
    MainWindow w(ShellTest::NoRelay());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Mirovant Companion"));
    EXPECT_EQ(w.size(), QSize(630, 560));
    EXPECT_EQ(w.minimumSize(), QSize(540, 480));

    // Only the pairing card shows; the other two are built and bound but hidden.
    EXPECT_FALSE(w.QrCard->isHidden());
    // isHidden is used instead of isVisible because nothing inside an unshown window is visible;
    // isHidden reports an explicit hide.
    EXPECT_TRUE(w.BufferCard->isHidden());
    EXPECT_TRUE(w.DevicesCard->isHidden());
    // The models are bound at construction, even for the hidden cards.
    EXPECT_EQ(w.BufferList->model(), w.Buffer());
    EXPECT_EQ(w.PhoneList->model(), w.Sessions()->Phones());

    EXPECT_EQ(w.CbxDupCheck->text(), QStringLiteral("Режим дублей"));
    EXPECT_FALSE(w.CbxDupCheck->isChecked());
    EXPECT_EQ(w.BtnUpdate->toolTip(), QStringLiteral("Проверить обновление"));
    EXPECT_TRUE(w.BtnUpdate->isEnabled());
    EXPECT_EQ(w.BtnWbNext->toolTip(), QStringLiteral("Авто «Следующий заказ» (WB): вкл/выкл"));
    EXPECT_EQ(w.BtnUpdate->size(), QSize(26, 26));
    EXPECT_EQ(w.BtnWbNext->size(), QSize(26, 26));
    EXPECT_EQ(w.UpdateGlyph->text(), QStringLiteral("↻"));
    EXPECT_EQ(w.WbGlyph->text(), QStringLiteral("WB"));
    EXPECT_EQ(ForegroundOf(w.UpdateGlyph), QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(ForegroundOf(w.WbGlyph), QColor(0x88, 0x88, 0x88));

    // The registration status draws nothing.
    EXPECT_EQ(w.DotRegStatus->Fill().style(), Qt::NoBrush);
    EXPECT_EQ(w.DotRegStatus->size(), QSize(10, 10));
    EXPECT_TRUE(w.TxtRegStatus->text().isEmpty());
    EXPECT_TRUE(w.TxtRegStatusSub->text().isEmpty());
    EXPECT_TRUE(w.TxtRegStatusSub->isHidden());
    EXPECT_EQ(ForegroundOf(w.TxtRegStatusSub), QColor(0xC6, 0x28, 0x28));
    w.TxtRegStatus->ensurePolished();
    EXPECT_EQ(QFontInfo(w.TxtRegStatus->font()).pixelSize(), 15);  // its own size beats the class's
    EXPECT_TRUE(w.TxtRegStatus->font().bold());

    // The constructor renders both codes into the layout's empty images.
    EXPECT_FALSE(w.ImgQr->pixmap().isNull());
    EXPECT_FALSE(w.ImgDownloadQr->pixmap().isNull());
    EXPECT_EQ(w.ImgDownloadQr->size(), QSize(150, 150));
    EXPECT_EQ(w.TxtQrHint->text(), QStringLiteral("Сканируйте код телефоном, чтобы подключить устройство"));
    EXPECT_EQ(w.TxtBottom->text(), QStringLiteral("Нет подключенных устройств"));
    EXPECT_EQ(ForegroundOf(w.TxtBottom), QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(w.GlobePath->Stroke().color(), QColor(0xC6, 0x28, 0x28));
    EXPECT_EQ(w.GlobePath->size(), QSize(20, 20));

    EXPECT_EQ(w.BtnBuffer->text(), QStringLiteral("Буфер"));
    EXPECT_EQ(w.BtnDevices->text(), QStringLiteral("Устройства"));
    EXPECT_EQ(w.BtnExit->text(), QStringLiteral("Выход"));
    EXPECT_EQ(w.BtnBuffer->property("Tag").toString(), QStringLiteral("buffer"));
    EXPECT_EQ(w.BtnDevices->property("Tag").toString(), QStringLiteral("devices"));
    // BtnExit has no Tag property at all: an invalid QVariant, which differs from an empty string.
    EXPECT_FALSE(w.BtnExit->property("Tag").isValid());

    // The static casts give the initializer list one common element type, so one loop can check
    // both lists.
    for (QAbstractScrollArea* list : {static_cast<QAbstractScrollArea*>(w.BufferList), static_cast<QAbstractScrollArea*>(w.PhoneList)}) {
        EXPECT_EQ(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
}

TEST(MainWindowLayout, Brushes)
{
    MainWindow w(ShellTest::NoRelay());
    EXPECT_EQ(w.BrushGreen().color(), QColor(0x2E, 0x7D, 0x32));
    EXPECT_EQ(w.BrushRed().color(), QColor(0xC6, 0x28, 0x28));
    EXPECT_EQ(w.BrushGray().color(), QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(w.BrushBlack().color(), QColor(0, 0, 0));
    EXPECT_EQ(w.BrushBlue().color(), QColor(0x1D, 0x4E, 0xD8));
    // 255 means fully opaque.
    EXPECT_EQ(w.BrushBlue().color().alpha(), 255);
    // A resource is one instance: every lookup shares its data. BrushBlue is a new brush each read.
    const QBrush green = w.BrushGreen(), greenAgain = w.BrushGreen();
    // QBrush::color returns a reference into the brush's data, so equal addresses show that the
    // two copies share one data block, and different addresses show separately created data.
    EXPECT_EQ(&green.color(), &greenAgain.color());
    const QBrush blue = w.BrushBlue(), blueAgain = w.BrushBlue();
    EXPECT_NE(&blue.color(), &blueAgain.color());
}

TEST(MainWindowLayout, GeometryWhenShown)
{
    MainWindow w(ShellTest::NoRelay());
    // Showing the window and pumping events lets the layouts place every child before positions
    // are read.
    w.show();
    QCoreApplication::processEvents();

    // WB stands 8 left of the update button, which keeps 10 from the window's right edge.
    const QRect update(w.BtnUpdate->mapTo(&w, QPoint()), w.BtnUpdate->size());
    const QRect wb(w.BtnWbNext->mapTo(&w, QPoint()), w.BtnWbNext->size());
    EXPECT_EQ(update.left() - (wb.left() + wb.width()), 8);
    EXPECT_EQ(w.width() - (update.left() + update.width()), 10);
    EXPECT_EQ(update.top(), 10);

    // The QR code at its natural size inside a 14-pixel padding and a one-pixel border.
    EXPECT_EQ(w.ImgQr->size(), QSize(320, 320));
    // 320 for the image, plus 2 × 14 padding, plus 2 × 1 border, gives 350.
    EXPECT_EQ(w.QrFrame->size(), QSize(350, 350));

    // The bottom buttons keep their minimum width; the relay box sits 10 from the right edge.
    for (QPushButton* b : {w.BtnBuffer, w.BtnDevices, w.BtnExit})
        EXPECT_EQ(b->width(), 110);
    const QPoint exit = w.BtnExit->mapTo(&w, QPoint());
    const QPoint buffer = w.BtnBuffer->mapTo(&w, QPoint());
    // exit.x() + 110 is the exclusive right edge of the rightmost button. Equal gaps on both sides
    // mean the row is centred, taking BtnBuffer as the leftmost button.
    EXPECT_EQ(w.width() - (exit.x() + 110) , buffer.x());  // centred
    const QWidget* relay = w.GlobePath->parentWidget();
    EXPECT_EQ(relay->size(), QSize(28, 28));
    EXPECT_EQ(w.width() - (relay->mapTo(&w, QPoint()).x() + 28), 10);

    // The background: only the top pixel row blends, at every size.
    for (QSize size : {QSize(630, 560), QSize(900, 1000)}) {
        w.resize(size);
        QCoreApplication::processEvents();
        const QImage image = w.grab().toImage();
        EXPECT_NE(image.pixelColor(3, 0), QColor(0xD4, 0xD4, 0xD4));
        EXPECT_EQ(image.pixelColor(3, 1), QColor(0xD4, 0xD4, 0xD4));
        EXPECT_EQ(image.pixelColor(3, size.height() / 2), QColor(0xD4, 0xD4, 0xD4));
        EXPECT_EQ(image.pixelColor(3, size.height() - 2), QColor(0xD4, 0xD4, 0xD4));
        EXPECT_EQ(w.ImgQr->size(), QSize(320, 320));  // never enlarged
    }
}

// Pixels of a clear hue: a colour glyph has them; grey text, its anti-aliasing and the empty box
// drawn for a missing glyph never do.
int ColouredPixels(const QImage& image)
{
    // Counts pixels whose HSV saturation exceeds 80 and value exceeds 40, both on a 0..255 scale.
    // Grey #888888 has saturation 0 and is never counted; pure red (255, 0, 0) has saturation and
    // value 255 and is counted. The bool adds 0 or 1.
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            count += colour.hsvSaturation() > 80 && colour.value() > 40;
        }
    return count;
}

TEST(MainWindowLayout, PhoneGlyphIsDrawnNotAnEmptyBox)
{
    MainWindow w(ShellTest::NoRelay());
    // One server phone, so the devices list has a row to paint.
    w.Sessions()->SetServerPhones(PhoneRefList{PhoneRef{QStringLiteral("p1"), QStringLiteral("One")}});
    w.show();
    QCoreApplication::processEvents();
    auto* title = w.findChild<QLabel*>(QStringLiteral("appCardTitle"));
    ASSERT_NE(title, nullptr);
    // Only the title's own rectangle is grabbed, so more than 10 coloured pixels must come from
    // the title, not from any other part of the window.
    EXPECT_GT(ColouredPixels(w.grab(QRect(title->mapTo(&w, QPoint()), title->size())).toImage()), 10);

    // The devices card has to be shown and laid out before the phone list can report a painted
    // row.
    w.QrCard->hide();
    w.DevicesCard->show();
    QCoreApplication::processEvents();
    const RowListView::RowContent row = w.PhoneList->Content(0);
    ASSERT_EQ(Texts(row).value(0), QStringLiteral("📱"));
    // Row rectangles are in viewport coordinates, so the grab is taken from the viewport, not from
    // the list widget.
    EXPECT_GT(ColouredPixels(w.PhoneList->viewport()->grab(row.texts[0].rect).toImage()), 10);
}

TEST(MainWindowLayout, DuplicateModeBoxShowsWhetherItIsChecked)
{
    MainWindow w(ShellTest::NoRelay());
    // The box is shown and polished before the shared helper checks it.
    w.show();
    QCoreApplication::processEvents();
    ShellTest::ExpectCheckStatesPlain(w.CbxDupCheck);
}

// The top rows of the text lines in a picture of text whose top left corner is ground.
std::vector<int> LineTops(const QImage& image)
{
    // The ground is the brightness of the top-left pixel. A row counts as ink once any pixel
    // differs from the ground by more than 40, and the inner loop stops at the first such pixel. A
    // top is an ink row after a row without ink: blank rows 0–2, ink 3–10, blank 11–16 and ink
    // 17–24 give {3, 17}.
    const int ground = image.pixelColor(0, 0).value();
    std::vector<int> tops;
    bool inLine = false;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = std::abs(image.pixelColor(x, y).value() - ground) > 40;
        if (ink && !inLine)
            tops.push_back(y);
        inLine = ink;
    }
    return tops;
}

TEST(MainWindowLayout, AppCardHintLinesAreFourteenApart)
{
    MainWindow w(ShellTest::NoRelay());
    w.show();
    QCoreApplication::processEvents();
    auto* hint = w.findChild<Mirovant::WrapLabel*>(QStringLiteral("appCardHint"));
    ASSERT_NE(hint, nullptr);
    // At 170 pixels wide the hint wraps to two lines, which the ASSERT below depends on.
    EXPECT_EQ(hint->width(), 170);
    EXPECT_EQ(QFontInfo(hint->font()).pixelSize(), 11);

    // Inter's own line at 11 pixels is about as high, so the same text at another line height
    // shows that the line height sets the distance: the hint as shown, then at 20.
    const struct {
        int set;  // 0: as the layout gives it
        int apart;
    } cases[] = {{0, 14}, {20, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // The 0 case measures the hint as laid out. The 20 case runs afterwards and leaves that
        // line height set on the hint.
        if (c.set)
            hint->setLineHeight(c.set);
        QCoreApplication::processEvents();
        const std::vector<int> tops = LineTops(hint->grab().toImage());
        // Exactly two tops means exactly two lines; otherwise the difference below has no meaning.
        ASSERT_EQ(tops.size(), 2u);
        EXPECT_EQ(tops[1] - tops[0], c.apart);
        // Two lines at the line height: 2 × 14 = 28 as laid out, 2 × 20 = 40 after the change.
        EXPECT_EQ(hint->height(), 2 * c.apart);
    }
}

// --- the application styles -------------------------------------------------------------------

TEST(ApplicationStyles, ClassesAndTheirStates)
{
    MainWindow w(ShellTest::NoRelay());
    // A phone and a buffer entry give both lists a row with painted buttons.
    w.Sessions()->SetServerPhones(PhoneRefList{PhoneRef{QStringLiteral("p1"), QStringLiteral("One")}});
    w.Buffer()->Insert(0, std::make_shared<BufferEntry>(BufferEntry{QStringLiteral("10:00:00"), QStringLiteral("X")}));
    w.DevicesCard->show();
    w.show();
    QCoreApplication::processEvents();

    // These are template buttons. The lists paint their row buttons to look like them, so their
    // style classes are the ones the rows use.
    const QPushButton* copy = w.BufferList->CopyLook();
    const QPushButton* rename = w.PhoneList->RenameLook();
    const QPushButton* remove = w.PhoneList->RemoveLook();
    for (const QWidget* b : {static_cast<const QWidget*>(w.BtnBuffer), static_cast<const QWidget*>(w.BtnDevices),
                             static_cast<const QWidget*>(w.BtnExit), static_cast<const QWidget*>(copy)})
        EXPECT_TRUE(Mirovant::AppStyle::Classes(b).contains(QStringLiteral("btnAction")));
    EXPECT_EQ(Mirovant::AppStyle::Classes(rename), QStringList{QStringLiteral("btnMini")});
    EXPECT_EQ(Mirovant::AppStyle::Classes(remove), (QStringList{QStringLiteral("btnMini"), QStringLiteral("remove")}));
    EXPECT_EQ(Mirovant::AppStyle::Classes(w.BufferCard), QStringList{QStringLiteral("group")});

    // Mini buttons are painted 26 by 22; action buttons keep their natural width and show a hand.
    const RowListView::RowContent phone = w.PhoneList->Content(0);
    // Rename comes first and remove second in each phone row; the cases below rely on that order.
    ASSERT_EQ(phone.buttons.size(), 2);
    EXPECT_EQ(phone.buttons[0].look, rename);
    EXPECT_EQ(phone.buttons[1].look, remove);
    EXPECT_EQ(phone.buttons[0].rect.size(), QSize(26, 22));
    EXPECT_EQ(phone.buttons[1].rect.size(), QSize(26, 22));
    EXPECT_EQ(w.BtnExit->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(QFontInfo(w.BtnExit->font()).pixelSize(), 12);
    EXPECT_EQ(ForegroundOf(w.BtnExit), QColor(255, 255, 255));

    // Fill at rest, under the pointer and pressed; a remove button stays red while pressed. The
    // row buttons are painted: the pointer and the press go to the list.
    QWidget* phones = w.PhoneList->viewport();
    // Real buttons get a real pointer move. Painted list buttons get a move event sent straight to
    // the viewport, either at the button's centre or at (1, 1), away from every row button.
    const auto pointAt = [&](QWidget* surface, const QRect& rect, bool hover) {
        if (surface == phones) {
            SendMouse(phones, QEvent::MouseMove, hover ? rect.center() : QPoint(1, 1), Qt::NoButton, Qt::NoButton);
            return;
        }
        // The pointer over the button, or over the window's corner, away from every button.
        QTest::mouseMove(hover ? surface : static_cast<QWidget*>(&w), hover ? QPoint(3, 3) : QPoint(1, 1));
    };
    // A real button is held down with setDown. A painted button gets a press at its centre, and a
    // release at (1, 1).
    const auto press = [&](QWidget* surface, const QRect& rect, bool down) {
        if (surface != phones)
            static_cast<QPushButton*>(surface)->setDown(down);
        else if (down)
            SendMouse(phones, QEvent::MouseButtonPress, rect.center(), Qt::LeftButton, Qt::LeftButton);
        else  // let go away from the button: no click
            SendMouse(phones, QEvent::MouseButtonRelease, QPoint(1, 1), Qt::LeftButton, Qt::NoButton);
    };
    const struct {
        const char* name;
        QWidget* surface;
        QRect rect;
        bool hover;
        bool down;
        QColor fill;
    } cases[] = {
        {"exit", w.BtnExit, w.BtnExit->rect(), false, false, QColor(0x1F, 0x1F, 0x1F)},
        {"exit", w.BtnExit, w.BtnExit->rect(), true, false, QColor(0x6E, 0x6E, 0x6E)},
        {"exit", w.BtnExit, w.BtnExit->rect(), true, true, QColor(0x50, 0x50, 0x50)},
        {"rename", phones, phone.buttons[0].rect, false, false, QColor(0x1F, 0x1F, 0x1F)},
        {"rename", phones, phone.buttons[0].rect, true, false, QColor(0x6E, 0x6E, 0x6E)},
        {"rename", phones, phone.buttons[0].rect, true, true, QColor(0x50, 0x50, 0x50)},
        {"remove", phones, phone.buttons[1].rect, false, false, QColor(0x1F, 0x1F, 0x1F)},
        {"remove", phones, phone.buttons[1].rect, true, false, QColor(0x8E, 0x3A, 0x3A)},
        {"remove", phones, phone.buttons[1].rect, true, true, QColor(0x8E, 0x3A, 0x3A)},
    };
    // Cases run in table order, each setting its own hover state first. Every pressed case is
    // released after its grab, so no press carries over to the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.hover ? " hover" : "") + (c.down ? " down" : ""));
        pointAt(c.surface, c.rect, c.hover);
        if (c.down)
            press(c.surface, c.rect, true);
        // For the exit button the rectangle is the whole button. For the list it is the painted
        // button's rectangle in viewport coordinates, so each grab holds just one button.
        const QImage image = c.surface->grab(c.rect).toImage();
        EXPECT_EQ(image.pixelColor(3, image.height() / 2), c.fill);  // inside the fill, clear of the text
        EXPECT_EQ(image.pixelColor(0, image.height() / 2), c.fill);  // the border has the fill's colour
        if (c.surface == phones) {
            // The viewport's cursor becomes a hand only while the pointer is over a painted
            // button.
            EXPECT_EQ(phones->cursor().shape(), c.hover ? Qt::PointingHandCursor : Qt::ArrowCursor);
        }
        if (c.down)
            press(c.surface, c.rect, false);
    }
}

TEST(ApplicationStyles, DialogsDoNotInheritTheWindowStyles)
{
    MainWindow w(ShellTest::NoRelay());
    // A child window of the main window, as its dialogs are: it gets the application's classes
    // but none of the window-local ones.
    auto* dialog = new QWidget(&w, Qt::Dialog);
    auto* card = new QFrame(dialog);
    card->setProperty("class", QStringLiteral("group"));
    auto* title = new QLabel(QStringLiteral("T"), dialog);
    title->setProperty("class", QStringLiteral("groupTitle"));
    auto* button = new QPushButton(QStringLiteral("OK"), dialog);
    button->setProperty("class", QStringLiteral("btnAction"));
    // The groupTitle colour is not applied, while the btnAction colour and its 12-pixel font below
    // are, which separates window-local rules from application-wide ones.
    EXPECT_NE(ForegroundOf(title), QColor(0x33, 0x33, 0x33));
    EXPECT_EQ(ForegroundOf(button), QColor(255, 255, 255));
    EXPECT_EQ(QFontInfo(button->font()).pixelSize(), 12);
    card->ensurePolished();
    // Polishing applies the style before the margins are read; zero margins show that no group
    // padding or border reached the card.
    EXPECT_EQ(card->contentsMargins(), QMargins());  // no group padding or border
}

// --- the two lists ----------------------------------------------------------------------------

TEST(ItemLists, PhoneRowsFollowTheSessionManager)
{
    using Mirovant::Core::PhoneEntryPtr;
    MainWindow w(ShellTest::NoRelay());
    w.QrCard->hide();
    w.DevicesCard->show();
    w.show();
    QCoreApplication::processEvents();
    // Counted after showing and before any rows exist, then compared again at the end.
    const int widgets = WidgetsOf(&w);
    auto* sessions = w.Sessions();
    Mirovant::PhoneListView* list = w.PhoneList;
    const QString icon = QStringLiteral("📱");

    sessions->SetServerPhones(PhoneRefList{PhoneRef{QStringLiteral("a"), QString()},
                                           PhoneRef{QStringLiteral("b"), QStringLiteral("Bob")}});
    ASSERT_EQ(list->model()->rowCount(), 2);
    // Each phone row starts with the icon text, then either a single line or a name line followed
    // by an id line.
    EXPECT_EQ(Texts(list->Content(0)), (QStringList{icon, QStringLiteral("a")}));  // name equals id: one line
    EXPECT_EQ(Texts(list->Content(1)), (QStringList{icon, QStringLiteral("Bob"), QStringLiteral("b")}));
    EXPECT_EQ(Looks(list->Content(1)), (QList<RowLook::Text>{RowLook::Text::Id, RowLook::Text::Name, RowLook::Text::Id}));
    // The two-line row is taller than the one-line row, so row heights follow their content.
    EXPECT_GT(list->Content(1).frame.height(), list->Content(0).frame.height());
    EXPECT_EQ(list->RenameLook()->toolTip(), QStringLiteral("Переименовать"));
    EXPECT_EQ(list->RemoveLook()->toolTip(), QStringLiteral("Удалить из списка"));
    // The tooltip of the painted button under the pointer, and none away from the buttons.
    for (const auto& [at, tip] : {std::pair{list->Content(0).frame.center(), QString()},
                                  std::pair{list->Content(1).buttons[0].rect.center(), QStringLiteral("Переименовать")},
                                  std::pair{list->Content(0).buttons[1].rect.center(), QStringLiteral("Удалить из списка")}}) {
        // The help event carries the point in viewport coordinates and its global position. The
        // first point lies in a row but on no button, so no tooltip may be showing there.
        QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(list->viewport(), &help);
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), tip);
    }

    // The painted buttons answer clicks at their places with their row's entry.
    std::vector<PhoneEntryPtr> renamed, removed;
    // The lambdas capture the vectors by reference, and the vectors outlive the list's use within
    // this test.
    QObject::connect(list, &Mirovant::PhoneListView::RenameClicked, [&](const PhoneEntryPtr& e) { renamed.push_back(e); });
    QObject::connect(list, &Mirovant::PhoneListView::RemoveClicked, [&](const PhoneEntryPtr& e) { removed.push_back(e); });
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->Content(1).buttons[0].rect.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->Content(0).buttons[1].rect.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->Content(0).frame.center());  // not a button
    // Entries are compared by pointer against the model's own entries, so the click reports the
    // row's shared object, not a copy.
    EXPECT_EQ(renamed, std::vector<PhoneEntryPtr>{sessions->Phones()->At(1)});
    EXPECT_EQ(removed, std::vector<PhoneEntryPtr>{sessions->Phones()->At(0)});

    // An insert, a removal.
    ASSERT_TRUE(sessions->RegisterPhone(QStringLiteral("c"), QStringLiteral("Cee")));
    ASSERT_EQ(list->model()->rowCount(), 3);
    EXPECT_EQ(Texts(list->Content(2)), (QStringList{icon, QStringLiteral("Cee"), QStringLiteral("c")}));
    sessions->RemovePhone(QStringLiteral("b"));
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(Texts(list->Content(0)), (QStringList{icon, QStringLiteral("a")}));
    EXPECT_EQ(Texts(list->Content(1)), (QStringList{icon, QStringLiteral("Cee"), QStringLiteral("c")}));
    removed.clear();
    // After "b" is removed, "Cee" sits at row 1, and a click there reports the entry now at index
    // 1. Hit-testing follows the current rows, not their positions before the removal.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->Content(1).buttons[1].rect.center());
    EXPECT_EQ(removed, std::vector<PhoneEntryPtr>{sessions->Phones()->At(1)});

    // A rename brings the id line in, and a rename back takes it out again; the row grows and shrinks.
    const int oneLine = list->Content(0).frame.height();
    sessions->RenamePhone(QStringLiteral("a"), QStringLiteral("Склад"));
    EXPECT_EQ(Texts(list->Content(0)), (QStringList{icon, QStringLiteral("Склад"), QStringLiteral("a")}));
    EXPECT_GT(list->Content(0).frame.height(), oneLine);
    // frame.bottom() is inclusive, so +1 is the first pixel below the row and 4 is the gap: a
    // frame spanning 2..41 puts the next row's top at 46.
    EXPECT_EQ(list->Content(1).frame.top(), list->Content(0).frame.bottom() + 1 + 4);
    sessions->RenamePhone(QStringLiteral("a"), QStringLiteral("a"));
    EXPECT_EQ(Texts(list->Content(0)), (QStringList{icon, QStringLiteral("a")}));
    EXPECT_EQ(list->Content(0).frame.height(), oneLine);

    // A reset shows the new list.
    sessions->SetServerPhones(PhoneRefList{PhoneRef{QStringLiteral("z"), QStringLiteral("Zed")}});
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(Texts(list->Content(0)), (QStringList{icon, QStringLiteral("Zed"), QStringLiteral("z")}));

    // No widget was made for any row. The clicks opened the rename and remove questions, which
    // go once closed.
    for (auto* dialog : w.findChildren<Mirovant::CommonDialog*>())
        dialog->close();
    // Runs the pending deferred deletions now, so the closed dialogs are gone before the widgets
    // are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(WidgetsOf(&w), widgets);
}

TEST(ItemLists, RowLooks)
{
    MainWindow w(ShellTest::NoRelay());
    w.Buffer()->Insert(0, std::make_shared<BufferEntry>(BufferEntry{QStringLiteral("09:00:01"), QStringLiteral("111")}));
    w.QrCard->hide();
    w.BufferCard->show();
    w.show();
    QCoreApplication::processEvents();

    // The look keeps one template label per text kind. The painted texts take their font and
    // colour from these labels.
    const RowLook& look = w.BufferList->Look();
    const struct {
        RowLook::Text text;
        const char* cls;
        int pixels;
        QColor colour;
    } texts[] = {
        {RowLook::Text::Id, "devId", 11, QColor(0x88, 0x88, 0x88)},
        {RowLook::Text::Name, "devName", 13, QColor(0x1A, 0x1A, 0x1A)},
    };
    for (const auto& t : texts) {
        SCOPED_TRACE(t.cls);
        const QLabel* label = look.Template(t.text);
        EXPECT_EQ(Mirovant::AppStyle::Classes(label), QStringList{QString::fromLatin1(t.cls)});
        EXPECT_EQ(QFontInfo(label->font()).pixelSize(), t.pixels);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), t.colour);
    }
    EXPECT_EQ(look.Template(RowLook::Text::Name)->font().weight(), QFont::DemiBold);

    // The "phoneRow" frame: white inside a #E0E0E0 border, 4 apart from the list's top (its margin of 2
    // in a list that starts at 0), padding 8,4,8,4 inside the border.
    const RowListView::RowContent row = w.BufferList->Content(0);
    EXPECT_EQ(row.frame.top(), 2);
    // One border pixel plus 8 padding from the frame's left edge; the top is the same with 4
    // padding.
    EXPECT_EQ(row.texts[0].rect.left(), row.frame.left() + 1 + 8);
    EXPECT_EQ(row.texts[0].rect.top(), row.frame.top() + 1 + 4);
    // right() is inclusive, so the button's last column lies 1 + 8 inside the frame's last column.
    EXPECT_EQ(row.buttons[0].rect.right(), row.frame.right() - 1 - 8);
    const QImage image = w.BufferList->viewport()->grab().toImage();
    EXPECT_EQ(image.pixelColor(row.frame.left(), row.frame.center().y()), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(image.pixelColor(row.frame.right(), row.frame.center().y()), QColor(0xE0, 0xE0, 0xE0));
    EXPECT_EQ(image.pixelColor(row.frame.center().x(), row.frame.top()), QColor(0xE0, 0xE0, 0xE0));
    // Four pixels in from the left edge is past the one-pixel border, so the pixel shows the white
    // inside of the row.
    EXPECT_EQ(image.pixelColor(row.frame.left() + 4, row.frame.center().y()), QColor(255, 255, 255));
    // Three pixels into the copy button lands on its #1F1F1F fill.
    EXPECT_EQ(image.pixelColor(row.buttons[0].rect.left() + 3, row.buttons[0].rect.center().y()), QColor(0x1F, 0x1F, 0x1F));
}

TEST(ItemLists, BufferRowsFollowTheBuffer)
{
    using Mirovant::BufferEntryPtr;
    MainWindow w(ShellTest::NoRelay());
    w.QrCard->hide();
    w.BufferCard->show();
    w.show();
    QCoreApplication::processEvents();
    const int widgets = WidgetsOf(&w);
    auto* buffer = w.Buffer();
    Mirovant::BufferListView* list = w.BufferList;

    auto older = std::make_shared<BufferEntry>(BufferEntry{QStringLiteral("09:00:01"), QStringLiteral("111")});
    auto newer = std::make_shared<BufferEntry>(BufferEntry{QStringLiteral("09:00:02"), QStringLiteral("222")});
    buffer->Insert(0, older);
    // Inserting at 0 puts each new entry first, so the newer code is row 0.
    buffer->Insert(0, newer);
    ASSERT_EQ(list->model()->rowCount(), 2);
    EXPECT_EQ(Texts(list->Content(0)), (QStringList{QStringLiteral("09:00:02"), QStringLiteral("222")}));
    EXPECT_EQ(Texts(list->Content(1)), (QStringList{QStringLiteral("09:00:01"), QStringLiteral("111")}));
    EXPECT_EQ(Looks(list->Content(0)), (QList<RowLook::Text>{RowLook::Text::Id, RowLook::Text::Name}));
    ASSERT_EQ(list->Content(0).buttons.size(), 1);
    EXPECT_EQ(list->Content(0).buttons[0].look, list->CopyLook());
    EXPECT_EQ(list->CopyLook()->text(), QStringLiteral("Копировать"));

    std::vector<BufferEntryPtr> copied;
    QObject::connect(list, &Mirovant::BufferListView::CopyClicked, [&](const BufferEntryPtr& e) { copied.push_back(e); });
    // Copy on row 1 reports older and copy on row 0 reports newer. A left click on the code text
    // and a right click on the button report nothing. That leaves exactly {older, newer}.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->Content(1).buttons[0].rect.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->Content(0).buttons[0].rect.center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->Content(0).texts[1].rect.center());  // the code
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->Content(0).buttons[0].rect.center());
    EXPECT_EQ(copied, (std::vector<BufferEntryPtr>{older, newer}));

    // Index 1 holds the older entry, because newer entries are inserted at the front.
    buffer->RemoveAt(1);  // the oldest goes
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(Texts(list->Content(0)), (QStringList{QStringLiteral("09:00:02"), QStringLiteral("222")}));

    buffer->Clear();
    EXPECT_EQ(list->model()->rowCount(), 0);
    QCoreApplication::processEvents();
    // Inserting and clearing rows added no widgets.
    EXPECT_EQ(WidgetsOf(&w), widgets);
}

TEST(ItemLists, LongCodeIsCutAndTheRowKeepsItsColumns)
{
    MainWindow w(ShellTest::NoRelay());
    w.BufferCard->show();
    w.QrCard->hide();
    w.show();
    QCoreApplication::processEvents();
    Mirovant::BufferListView* list = w.BufferList;

    // Each pass inserts at 0, so row 0 holds that pass's long code. 300 and 10000 characters both
    // overflow the row.
    for (const qsizetype length : {300, 10000}) {
        SCOPED_TRACE(length);
        w.Buffer()->Insert(0, std::make_shared<BufferEntry>(BufferEntry{QStringLiteral("12:34:56"), QString(length, u'W')}));
        const RowListView::RowContent row = list->Content(0);
        ASSERT_EQ(row.texts.size(), 2);
        const RowListView::PaintedText& time = row.texts[0];
        const RowListView::PaintedText& code = row.texts[1];
        const QRect copy = row.buttons.at(0).rect;
        // U+2026 is the ellipsis. Starting with WWW and ending with it shows the code is cut at
        // its right end.
        EXPECT_TRUE(code.text.endsWith(QChar(0x2026)));
        EXPECT_TRUE(code.text.startsWith(QStringLiteral("WWW")));
        // The cut text, measured with the Name font metrics, fits inside the rectangle it is
        // painted in.
        EXPECT_LE(list->Look().Metrics(RowLook::Text::Name).horizontalAdvance(code.text), code.rect.width());
        // Three columns side by side: time, code, button.
        EXPECT_EQ(time.rect.width(), 66);
        EXPECT_EQ(code.rect.left(), time.rect.left() + 66);
        // right() is inclusive, so right() + 1 is the first pixel after the code. The code ends
        // exactly where the button begins.
        EXPECT_EQ(code.rect.right() + 1, copy.left());
        EXPECT_EQ(copy.width(), list->CopyLook()->sizeHint().width());
        // The row fits its list: nothing widened it beyond the viewport.
        EXPECT_LE(row.frame.right(), list->viewport()->width() - 1);
    }
    EXPECT_LE(list->width(), w.BufferCard->width());

    // The rows follow the list's width, the button staying at the right end.
    for (const int width : {900, 560}) {
        SCOPED_TRACE(width);
        w.resize(width, 560);
        QCoreApplication::processEvents();
        const RowListView::RowContent row = list->Content(0);
        EXPECT_EQ(row.frame.right(), list->viewport()->width() - 1);
        EXPECT_EQ(row.buttons.at(0).rect.right(), row.frame.right() - 1 - 8);
        const QImage image = list->viewport()->grab().toImage();
        EXPECT_EQ(image.pixelColor(row.frame.right(), row.frame.center().y()), QColor(0xE0, 0xE0, 0xE0));
    }
}

// --- start-up ---------------------------------------------------------------------------------

TEST(CommandLine, FlagsAreMatchedByHand)
{
    // Each argument matches only as a whole string equal to --design or --tray, ignoring case in
    // ASCII letters only. Prefixes, suffixes, extra dashes, spaces, other dash characters and
    // non-ASCII look-alikes do not match, even ones that upper-case to ASCII. The first argument
    // is scanned like any other.
    const struct {
        QStringList args;
        bool design;
        bool tray;
    } cases[] = {
        {{"prog"}, false, false},
        {{"prog", "--design"}, true, false},
        {{"prog", "--DESIGN"}, true, false},
        {{"prog", "--DeSiGn"}, true, false},
        {{"prog", "--tray"}, false, true},
        {{"prog", "--TrAy"}, false, true},
        {{"prog", "--tray", "--design"}, true, true},
        {{"prog", "--design", "--tray", "--design"}, true, true},
        {{"--design"}, true, false},  // the program path is scanned too
        {{"prog", "-style", "--tray"}, false, true},
        {{"prog", "-design"}, false, false},
        {{"prog", "---design"}, false, false},
        {{"prog", QString::fromUtf8("\u2014design")}, false, false},  // em dash
        {{"prog", QString::fromUtf8("\u2014tray")}, false, false},
        {{"prog", "/design"}, false, false},
        {{"prog", "--design "}, false, false},
        {{"prog", " --tray"}, false, false},
        {{"prog", "--designer"}, false, false},
        {{"prog", "--design=1"}, false, false},
        {{"prog", "--trays"}, false, false},
        {{"prog", QString::fromUtf8("--de\u017Fign")}, false, false},  // long s upper-cases to S
        {{"prog", QString::fromUtf8("--TRA\u0178")}, false, false},     // Y with diaeresis
        {{"prog", QString::fromUtf8("--\u0442ray")}, false, false},     // Cyrillic letter
        {{"prog", QString::fromUtf8("\u2010\u2010tray")}, false, false},  // Unicode hyphens
        {{"prog", ""}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(u'|').toStdString());
        // Takes the argument list directly, so no application state is involved.
        const App::StartFlags flags = App::ScanCommandLine(c.args);
        EXPECT_EQ(flags.Design, c.design);
        EXPECT_EQ(flags.Tray, c.tray);
    }
}

TEST(StartUp, FailureIsLoggedAndPassedOn)
{
    ShellTest::LogTail log;
    // Makes the test application's window creation throw. It is reset straight after the call so
    // that later tests get a window.
    TheApp->FailCreate = true;
    EXPECT_THROW(TheApp->OnFrameworkInitializationCompleted(), std::runtime_error);
    TheApp->FailCreate = false;
    // After the failure no main window is left behind.
    EXPECT_EQ(TheApp->MainWindow(), nullptr);
    EXPECT_EQ(log.Lines(), (QStringList{QStringLiteral("OnStartup begin"),
                                        QStringLiteral("OnStartup EXCEPTION: std::runtime_error: window creation failed")}));
}

TEST(StartUp, LogOrderAndTrayFlag)
{
    // The application was started with "--TrAy" on its command line.
    App::StartInTray = false;
    ShellTest::LogTail log;
    TheApp->OnFrameworkInitializationCompleted();
    ASSERT_NE(TheApp->MainWindow(), nullptr);
    EXPECT_TRUE(TheApp->MainWindow()->inherits("Mirovant::MainWindow"));
    EXPECT_FALSE(TheApp->MainWindow()->isVisible());  // the caller shows it
    EXPECT_TRUE(App::StartInTray);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());  // closing the main window only hides it
    EXPECT_EQ(log.Lines(), (QStringList{QStringLiteral("OnStartup begin"), QStringLiteral("MainWindow ctor begin"),
                                        QStringLiteral("InitializeComponent ok"), QStringLiteral("tray setup ok"),
                                        QStringLiteral("ctor done"), QStringLiteral("MainWindow shown")}));
    // Cleared again so other tests start with the default.
    App::StartInTray = false;
}

TEST(StartUp, ApplicationLook)
{
    // The font and the dark palette come from app.Initialize() in main, which runs before any
    // test.
    EXPECT_TRUE(QFontInfo(QApplication::font()).family().startsWith(QStringLiteral("Inter")));
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 64);  // dark
}

}  // namespace

int main(int argc, char** argv)
{
    // The session manager keeps its state under the user's folders: give it a private one.
    QTemporaryDir home;
    // Set before the application is constructed, so the session manager keeps its state in the
    // temporary folder. QTemporaryDir deletes the folder when main returns, after all tests have
    // run.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());

    ::testing::InitGoogleTest(&argc, argv);
    // The third argument is the command line the application scans: "shell_test" as the program,
    // then "--TrAy", which the tray start-up test relies on.
    ShellTest::TestApp app(argc, argv, {QStringLiteral("shell_test"), QStringLiteral("--TrAy")}, ShellTest::NoRelay());
    // Initialized before TheApp is set and before any test runs.
    app.Initialize();
    TheApp = &app;
    return RUN_ALL_TESTS();
}
