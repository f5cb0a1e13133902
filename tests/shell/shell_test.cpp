#include "shell_test_support.h"

#include "core/session_manager.h"
#include "shell/app_style.h"
#include "shell/buffer_row.h"
#include "shell/elided_label.h"
#include "shell/image_view.h"
#include "shell/items_control.h"
#include "shell/main_window.h"
#include "shell/phone_row.h"
#include "shell/shapes.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Mirovant::App;
using Mirovant::BufferEntry;
using Mirovant::BufferRow;
using Mirovant::MainWindow;
using Mirovant::PhoneRow;
using Mirovant::Core::PhoneRef;
using Mirovant::Core::PhoneRefList;

namespace {

ShellTest::TestApp* TheApp = nullptr;

QColor ForegroundOf(QWidget* widget)
{
    widget->ensurePolished();
    return widget->palette().color(widget->foregroundRole());
}

void FlushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::vector<QWidget*> Rows(const Mirovant::ItemsControl* list)
{
    std::vector<QWidget*> rows;
    for (int i = 0; i < list->RowCount(); ++i)
        rows.push_back(list->RowWidget(i));
    return rows;
}

PhoneRow* PhoneRowAt(const MainWindow& w, int row)
{
    return qobject_cast<PhoneRow*>(w.PhoneList->RowWidget(row));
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
        {"BufferList", "Mirovant::ItemsControl", w.BufferList},
        {"DevicesCard", "QFrame", w.DevicesCard},
        {"PhoneList", "Mirovant::ItemsControl", w.PhoneList},
        {"BtnBuffer", "QPushButton", w.BtnBuffer},
        {"BtnDevices", "QPushButton", w.BtnDevices},
        {"BtnExit", "QPushButton", w.BtnExit},
        {"GlobePath", "Mirovant::GlobeIndicator", w.GlobePath},
    };
    for (const auto& e : elements) {
        SCOPED_TRACE(e.name);
        const QList<QWidget*> found = w.findChildren<QWidget*>(QString::fromLatin1(e.name));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.front(), e.field);
        EXPECT_TRUE(found.front()->inherits(e.type));
    }
}

TEST(MainWindowLayout, InitialState)
{
    MainWindow w(ShellTest::NoRelay());
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Mirovant Companion"));
    EXPECT_EQ(w.size(), QSize(630, 560));
    EXPECT_EQ(w.minimumSize(), QSize(540, 480));

    // Only the pairing card shows; the other two are built and bound but hidden.
    EXPECT_FALSE(w.QrCard->isHidden());
    EXPECT_TRUE(w.BufferCard->isHidden());
    EXPECT_TRUE(w.DevicesCard->isHidden());
    EXPECT_EQ(w.BufferList->Items(), w.Buffer());
    EXPECT_EQ(w.PhoneList->Items(), w.Sessions()->Phones());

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
    EXPECT_FALSE(w.BtnExit->property("Tag").isValid());

    for (const char* name : {"bufferScroll", "phoneScroll"}) {
        auto* scroll = w.findChild<QScrollArea*>(QString::fromLatin1(name));
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    }
    EXPECT_EQ(w.findChild<QScrollArea*>(QStringLiteral("bufferScroll"))->widget(), w.BufferList);
    EXPECT_EQ(w.findChild<QScrollArea*>(QStringLiteral("phoneScroll"))->widget(), w.PhoneList);
}

TEST(MainWindowLayout, Brushes)
{
    MainWindow w(ShellTest::NoRelay());
    EXPECT_EQ(w.BrushGreen().color(), QColor(0x2E, 0x7D, 0x32));
    EXPECT_EQ(w.BrushRed().color(), QColor(0xC6, 0x28, 0x28));
    EXPECT_EQ(w.BrushGray().color(), QColor(0x88, 0x88, 0x88));
    EXPECT_EQ(w.BrushBlack().color(), QColor(0, 0, 0));
    EXPECT_EQ(w.BrushBlue().color(), QColor(0x1D, 0x4E, 0xD8));
    EXPECT_EQ(w.BrushBlue().color().alpha(), 255);
    EXPECT_EQ(w.BrushGreen(), w.BrushGreen());
}

TEST(MainWindowLayout, GeometryWhenShown)
{
    MainWindow w(ShellTest::NoRelay());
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
    EXPECT_EQ(w.QrFrame->size(), QSize(350, 350));

    // The bottom buttons keep their minimum width; the relay box sits 10 from the right edge.
    for (QPushButton* b : {w.BtnBuffer, w.BtnDevices, w.BtnExit})
        EXPECT_EQ(b->width(), 110);
    const QPoint exit = w.BtnExit->mapTo(&w, QPoint());
    const QPoint buffer = w.BtnBuffer->mapTo(&w, QPoint());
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

// --- the application styles -------------------------------------------------------------------

TEST(ApplicationStyles, ClassesAndTheirStates)
{
    MainWindow w(ShellTest::NoRelay());
    w.Sessions()->SetServerPhones(PhoneRefList{PhoneRef{QStringLiteral("p1"), QStringLiteral("One")}});
    w.Buffer()->Insert(0, std::make_shared<BufferEntry>(BufferEntry{QStringLiteral("10:00:00"), QStringLiteral("X")}));
    w.DevicesCard->show();
    w.show();
    QCoreApplication::processEvents();

    PhoneRow* phone = PhoneRowAt(w, 0);
    auto* bufferRow = qobject_cast<BufferRow*>(w.BufferList->RowWidget(0));
    ASSERT_TRUE(phone && bufferRow);
    for (QWidget* b : {static_cast<QWidget*>(w.BtnBuffer), static_cast<QWidget*>(w.BtnDevices),
                       static_cast<QWidget*>(w.BtnExit), static_cast<QWidget*>(bufferRow->CopyButton())})
        EXPECT_TRUE(Mirovant::AppStyle::Classes(b).contains(QStringLiteral("btnAction")));
    EXPECT_EQ(Mirovant::AppStyle::Classes(phone->RenameButton()), QStringList{QStringLiteral("btnMini")});
    EXPECT_EQ(Mirovant::AppStyle::Classes(phone->RemoveButton()), (QStringList{QStringLiteral("btnMini"), QStringLiteral("remove")}));
    EXPECT_EQ(Mirovant::AppStyle::Classes(phone), QStringList{QStringLiteral("phoneRow")});
    EXPECT_EQ(Mirovant::AppStyle::Classes(w.BufferCard), QStringList{QStringLiteral("group")});

    // Mini buttons are 26 by 22; action buttons keep their natural width and show a hand.
    EXPECT_EQ(phone->RenameButton()->size(), QSize(26, 22));
    EXPECT_EQ(phone->RemoveButton()->size(), QSize(26, 22));
    EXPECT_EQ(w.BtnExit->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(phone->RemoveButton()->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(QFontInfo(w.BtnExit->font()).pixelSize(), 12);
    EXPECT_EQ(ForegroundOf(w.BtnExit), QColor(255, 255, 255));

    // Fill at rest, under the pointer and pressed; a remove button stays red while pressed.
    const struct {
        QPushButton* button;
        bool hover;
        bool down;
        QColor fill;
    } cases[] = {
        {w.BtnExit, false, false, QColor(0x1F, 0x1F, 0x1F)},
        {w.BtnExit, true, false, QColor(0x6E, 0x6E, 0x6E)},
        {w.BtnExit, true, true, QColor(0x50, 0x50, 0x50)},
        {phone->RenameButton(), false, false, QColor(0x1F, 0x1F, 0x1F)},
        {phone->RenameButton(), true, false, QColor(0x6E, 0x6E, 0x6E)},
        {phone->RenameButton(), true, true, QColor(0x50, 0x50, 0x50)},
        {phone->RemoveButton(), false, false, QColor(0x1F, 0x1F, 0x1F)},
        {phone->RemoveButton(), true, false, QColor(0x8E, 0x3A, 0x3A)},
        {phone->RemoveButton(), true, true, QColor(0x8E, 0x3A, 0x3A)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->text().toStdString() + (c.hover ? " hover" : "") + (c.down ? " down" : ""));
        // The pointer over the button, or over the window's corner, away from every button.
        QTest::mouseMove(c.hover ? c.button : static_cast<QWidget*>(&w), c.hover ? QPoint(3, 3) : QPoint(1, 1));
        c.button->setDown(c.down);
        const QImage image = c.button->grab().toImage();
        EXPECT_EQ(image.pixelColor(3, image.height() / 2), c.fill);  // inside the fill, clear of the text
        EXPECT_EQ(image.pixelColor(0, image.height() / 2), c.fill);  // the border has the fill's colour
        c.button->setDown(false);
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
    EXPECT_NE(ForegroundOf(title), QColor(0x33, 0x33, 0x33));
    EXPECT_EQ(ForegroundOf(button), QColor(255, 255, 255));
    EXPECT_EQ(QFontInfo(button->font()).pixelSize(), 12);
    card->ensurePolished();
    EXPECT_EQ(card->contentsMargins(), QMargins());  // no group padding or border
}

// --- the two lists ----------------------------------------------------------------------------

TEST(ItemLists, PhoneRowsFollowTheSessionManager)
{
    MainWindow w(ShellTest::NoRelay());
    auto* sessions = w.Sessions();
    sessions->SetServerPhones(PhoneRefList{PhoneRef{QStringLiteral("a"), QString()},
                                           PhoneRef{QStringLiteral("b"), QStringLiteral("Bob")}});
    ASSERT_EQ(w.PhoneList->RowCount(), 2);
    ASSERT_EQ(sessions->Phones()->Count(), 2);
    EXPECT_EQ(PhoneRowAt(w, 0)->NameText()->text(), QStringLiteral("a"));
    EXPECT_TRUE(PhoneRowAt(w, 0)->IdText()->isHidden());  // name equals id: one line
    EXPECT_EQ(PhoneRowAt(w, 1)->NameText()->text(), QStringLiteral("Bob"));
    EXPECT_EQ(PhoneRowAt(w, 1)->IdText()->text(), QStringLiteral("b"));
    EXPECT_FALSE(PhoneRowAt(w, 1)->IdText()->isHidden());
    EXPECT_EQ(Mirovant::AppStyle::Classes(PhoneRowAt(w, 1)->IdText()), QStringList{QStringLiteral("devId")});
    EXPECT_EQ(Mirovant::AppStyle::Classes(PhoneRowAt(w, 1)->NameText()), QStringList{QStringLiteral("devName")});
    EXPECT_EQ(PhoneRowAt(w, 1)->RenameButton()->toolTip(), QStringLiteral("Переименовать"));
    EXPECT_EQ(PhoneRowAt(w, 1)->RemoveButton()->toolTip(), QStringLiteral("Удалить из списка"));

    // An insert keeps the existing rows.
    const std::vector<QWidget*> before = Rows(w.PhoneList);
    ASSERT_TRUE(sessions->RegisterPhone(QStringLiteral("c"), QStringLiteral("Cee")));
    ASSERT_EQ(w.PhoneList->RowCount(), 3);
    EXPECT_EQ(w.PhoneList->RowWidget(0), before[0]);
    EXPECT_EQ(w.PhoneList->RowWidget(1), before[1]);
    EXPECT_EQ(PhoneRowAt(w, 2)->Entry(), sessions->Phones()->At(2));
    EXPECT_EQ(PhoneRowAt(w, 2)->RemoveButton()->property("Tag").value<Mirovant::Core::PhoneEntryPtr>(),
              sessions->Phones()->At(2));

    // A removal drops exactly its row.
    QPointer<QWidget> removed = before[1];
    sessions->RemovePhone(QStringLiteral("b"));
    ASSERT_EQ(w.PhoneList->RowCount(), 2);
    EXPECT_EQ(w.PhoneList->RowWidget(0), before[0]);
    EXPECT_EQ(PhoneRowAt(w, 1)->NameText()->text(), QStringLiteral("Cee"));
    FlushDeletes();
    EXPECT_TRUE(removed.isNull());

    // A rename updates both lines of the same row, and back again.
    QPointer<QWidget> first = w.PhoneList->RowWidget(0);
    sessions->RenamePhone(QStringLiteral("a"), QStringLiteral("Склад"));
    EXPECT_EQ(w.PhoneList->RowWidget(0), first.data());
    EXPECT_EQ(PhoneRowAt(w, 0)->NameText()->text(), QStringLiteral("Склад"));
    EXPECT_FALSE(PhoneRowAt(w, 0)->IdText()->isHidden());
    EXPECT_EQ(PhoneRowAt(w, 0)->IdText()->text(), QStringLiteral("a"));
    sessions->RenamePhone(QStringLiteral("a"), QStringLiteral("a"));
    EXPECT_EQ(w.PhoneList->RowWidget(0), first.data());
    EXPECT_TRUE(PhoneRowAt(w, 0)->IdText()->isHidden());

    // A reset rebuilds from the new list.
    sessions->SetServerPhones(PhoneRefList{PhoneRef{QStringLiteral("z"), QStringLiteral("Zed")}});
    ASSERT_EQ(w.PhoneList->RowCount(), 1);
    EXPECT_EQ(PhoneRowAt(w, 0)->NameText()->text(), QStringLiteral("Zed"));
    FlushDeletes();
    EXPECT_TRUE(first.isNull());
}

TEST(ItemLists, BufferRowsFollowTheBuffer)
{
    MainWindow w(ShellTest::NoRelay());
    auto* buffer = w.Buffer();
    auto older = std::make_shared<BufferEntry>(BufferEntry{QStringLiteral("09:00:01"), QStringLiteral("111")});
    auto newer = std::make_shared<BufferEntry>(BufferEntry{QStringLiteral("09:00:02"), QStringLiteral("222")});
    buffer->Insert(0, older);
    QWidget* olderRow = w.BufferList->RowWidget(0);
    buffer->Insert(0, newer);
    ASSERT_EQ(w.BufferList->RowCount(), 2);
    EXPECT_EQ(w.BufferList->RowWidget(1), olderRow);
    auto* top = qobject_cast<BufferRow*>(w.BufferList->RowWidget(0));
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->TimeText()->text(), QStringLiteral("09:00:02"));
    EXPECT_EQ(top->CodeText()->text(), QStringLiteral("222"));
    EXPECT_EQ(top->CopyButton()->text(), QStringLiteral("Копировать"));
    EXPECT_EQ(top->CopyButton()->property("Tag").value<Mirovant::BufferEntryPtr>(), newer);
    EXPECT_EQ(Mirovant::AppStyle::Classes(top->TimeText()), QStringList{QStringLiteral("devId")});
    EXPECT_EQ(Mirovant::AppStyle::Classes(top->CodeText()), QStringList{QStringLiteral("devName")});

    buffer->RemoveAt(1);  // the oldest goes
    ASSERT_EQ(w.BufferList->RowCount(), 1);
    EXPECT_EQ(w.BufferList->RowWidget(0), top);

    QPointer<QWidget> gone = top;
    buffer->Clear();
    EXPECT_EQ(w.BufferList->RowCount(), 0);
    FlushDeletes();
    EXPECT_TRUE(gone.isNull());
}

TEST(ItemLists, LongCodeIsCutAndTheRowKeepsItsColumns)
{
    MainWindow w(ShellTest::NoRelay());
    w.Buffer()->Insert(0, std::make_shared<BufferEntry>(BufferEntry{QStringLiteral("12:34:56"), QString(300, u'W')}));
    w.BufferCard->show();
    w.QrCard->hide();
    w.show();
    QCoreApplication::processEvents();

    auto* row = qobject_cast<BufferRow*>(w.BufferList->RowWidget(0));
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->CodeText()->DisplayedText().endsWith(QChar(0x2026)));
    EXPECT_EQ(row->TimeText()->width(), 66);
    // Three columns side by side: time, code, button.
    EXPECT_EQ(row->CodeText()->x(), row->TimeText()->x() + 66);
    EXPECT_EQ(row->CodeText()->x() + row->CodeText()->width(), row->CopyButton()->x());
    EXPECT_EQ(row->CopyButton()->width(), row->CopyButton()->sizeHint().width());
    // The row fits its list: nothing widened it beyond the viewport.
    EXPECT_LE(row->width(), w.BufferList->width());
    EXPECT_LE(w.BufferList->width(), w.BufferCard->width());
}

// --- start-up ---------------------------------------------------------------------------------

TEST(CommandLine, FlagsAreMatchedByHand)
{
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
        const App::StartFlags flags = App::ScanCommandLine(c.args);
        EXPECT_EQ(flags.Design, c.design);
        EXPECT_EQ(flags.Tray, c.tray);
    }
}

TEST(StartUp, FailureIsLoggedAndPassedOn)
{
    ShellTest::LogTail log;
    TheApp->FailCreate = true;
    EXPECT_THROW(TheApp->OnFrameworkInitializationCompleted(), std::runtime_error);
    TheApp->FailCreate = false;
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
    App::StartInTray = false;
}

TEST(StartUp, ApplicationLook)
{
    EXPECT_TRUE(QFontInfo(QApplication::font()).family().startsWith(QStringLiteral("Inter")));
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 64);  // dark
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
}

}  // namespace

int main(int argc, char** argv)
{
    // The session manager keeps its state under the user's folders: give it a private one.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toUtf8());

    ::testing::InitGoogleTest(&argc, argv);
    ShellTest::TestApp app(argc, argv, {QStringLiteral("shell_test"), QStringLiteral("--TrAy")}, ShellTest::NoRelay());
    app.Initialize();
    TheApp = &app;
    return RUN_ALL_TESTS();
}
