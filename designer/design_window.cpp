/*
 * Sets up the designer window. The form's setupUi builds the widgets, and the named elements are
 * then copied into public pointers. Each mock block is handed to a DesignerHost, which makes it
 * draggable and resizable on the Design::DesignCanvas and logs its starting place. The device and
 * buffer lists get fixed sample rows built here from QLabel and QPushButton and tagged through
 * their "class" property, and the QR block shows a code generated from QrPlaceholder. The first
 * show logs the window's size once.
 */
#include "designer/design_window.h"

#include "core/invariant.h"
#include "core/qr_generator.h"
#include "designer/design_canvas.h"
#include "designer/designer_host.h"
#include "designer/pass_through_panel.h"
#include "shell/app.h"
#include "shell/image_view.h"
#include "shell/keyboard_focus.h"
#include "shell/shapes.h"
#include "shell/window_look.h"
#include "ui_design_window.h"

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <cmath>
#include <exception>

// The designer's style sheet lives in this static library; referencing it keeps it linked in.
static void InitDesignerResources()
{
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this helper sits at global scope and
    // the class calls it.
    Q_INIT_RESOURCE(designer);
}

namespace Mirovant {

namespace {

// For devices the two fields are name and id, for scans time and code, in that order.
struct SampleRow {
    const char16_t* first;
    const char16_t* second;
};
constexpr SampleRow SampleDevices[] = {
    {u"Xiaomi Redmi Note 12", u"abcd1234-ef56"},
    {u"Samsung Galaxy A54", u"a1b2c3d4-e5f6"},
    {u"iPhone 13", u"9876-5432-10fe"},
};
constexpr SampleRow SampleScans[] = {
    {u"12:00:01", u"4607123456789"},
    {u"12:00:04", u"978020137962"},
    {u"12:01:22", u"5901234123457"},
};

QLabel* MakeText(const QString& text, const QString& classes)
{
    auto* label = new QLabel(text);
    // Plain text, so sample values are never parsed as rich text.
    label->setTextFormat(Qt::PlainText);
    if (!classes.isEmpty())
        label->setProperty("class", classes);
    return label;
}

QFrame* MakeRowFrame()
{
    auto* frame = new QFrame;
    frame->setProperty("class", QStringLiteral("phoneRow"));
    return frame;
}

// A row goes above the list's closing stretch, after the rows already there.
void AppendRow(QWidget* list, QWidget* row)
{
    // The list's layout is taken to be a box layout whose last item is a stretch; inserting at
    // count - 1 keeps the stretch last. Example: with only the stretch, count is 1 and the row
    // goes to index 0.
    auto* layout = static_cast<QBoxLayout*>(list->layout());
    layout->insertWidget(layout->count() - 1, row);
}

}  // namespace

DesignWindow::DesignWindow()
    : QWidget(nullptr)
{
    // Must run first, because Attach and the Fill calls read the pointers it sets.
    InitializeComponent();
    setWindowTitle(QStringLiteral("Mirovant Designer — расставьте блоки как в программе"));

    Attach(QStringLiteral("mode"), BlockMode);
    Attach(QStringLiteral("server"), BlockServer);
    Attach(QStringLiteral("qr"), BlockQr);
    Attach(QStringLiteral("buffer"), BlockBuffer);
    Attach(QStringLiteral("devices"), BlockDevices);
    Attach(QStringLiteral("buttons"), BlockBottomBtns);

    FillDeviceRows();
    FillBufferRows();
    RenderQrPlaceholder();
    // A mock button that is pressed only looks pressed: it takes no focus frame either.
    KeepKeyboardOnWindow(this);
}

DesignWindow::~DesignWindow() = default;

void DesignWindow::InitializeComponent()
{
    InitDesignerResources();
    // _ui holds only the form's pointers; the widgets themselves belong to the window through Qt
    // parenting.
    _ui = std::make_unique<Ui::DesignWindow>();
    _ui->setupUi(this);

    WindowLook::SetUpTopLevel(this, {1280, 860}, {960, 640}, QColor(0xE9, 0xE9, 0xE9));
    // The main window's window-local styles, shared, then the designer's own element values.
    WindowLook::ApplyWindowStyles(_ui->rootGrid, QStringLiteral("design_window.qss"));
    _ui->serverDot->SetFill(QColor::fromRgba(0xFF2E7D32));

    Host = _ui->Host;
    BlockMode = _ui->BlockMode;
    BlockServer = _ui->BlockServer;
    BlockQr = _ui->BlockQr;
    BlockBuffer = _ui->BlockBuffer;
    BlockDevices = _ui->BlockDevices;
    BlockBottomBtns = _ui->BlockBottomBtns;
    DesignQrImage = _ui->DesignQrImage;
    BufferScroll = _ui->BufferScroll;
    BufferRows = _ui->BufferRows;
    DeviceRows = _ui->DeviceRows;
}

void DesignWindow::Attach(const QString& name, QWidget* block)
{
    // The host is not kept: its QObject parent is the block, which owns and deletes it.
    new Design::DesignerHost(Host, block, name, &App::Log);

    double left = Host->Left(block);
    double top = Host->Top(block);
    // An unset position is written as 0, so a later drag starts from a number rather than NaN.
    if (std::isnan(left)) {
        left = 0;
        Host->SetLeft(block, left);
    }
    if (std::isnan(top)) {
        top = 0;
        Host->SetTop(block, top);
    }
    // An unset size is what the block asked for in its last layout pass: nothing before the first.
    double width = Host->Width(block);
    double height = Host->Height(block);
    // This is still the constructor, before any layout pass, so an unset size is logged as 0.
    if (std::isnan(width))
        width = Host->DesiredSize(block).width();
    if (std::isnan(height))
        height = Host->DesiredSize(block).height();
    App::Log(QStringLiteral("design: added ") + Design::DesignerHost::PlaceText(name, left, top, width, height));
}

void DesignWindow::FillDeviceRows()
{
    // Skipped when the form has no such element.
    if (!DeviceRows)
        return;
    for (const SampleRow& row : SampleDevices)
        AppendRow(DeviceRows, MakeDeviceRow(QString::fromUtf16(row.first), QString::fromUtf16(row.second)));
}

void DesignWindow::FillBufferRows()
{
    if (!BufferRows)
        return;
    for (const SampleRow& row : SampleScans)
        AppendRow(BufferRows, MakeBufferRow(QString::fromUtf16(row.first), QString::fromUtf16(row.second)));
}

QWidget* DesignWindow::MakeDeviceRow(const QString& name, const QString& id)
{
    QFrame* row = MakeRowFrame();
    auto* columns = new QHBoxLayout(row);
    columns->setContentsMargins(0, 0, 0, 0);
    // Spacing 0, so only the explicit addSpacing gaps separate the columns.
    columns->setSpacing(0);

    QLabel* glyph = MakeText(QStringLiteral("📱"), {});
    glyph->setObjectName(QStringLiteral("deviceGlyph"));
    columns->addWidget(glyph, 0, Qt::AlignVCenter);
    columns->addSpacing(6);

    auto* lines = new QVBoxLayout;
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    lines->addWidget(MakeText(name, QStringLiteral("devName")));
    lines->addWidget(MakeText(id, QStringLiteral("devId")));
    columns->addLayout(lines, 1);
    columns->setAlignment(lines, Qt::AlignVCenter);

    QPushButton* remove = MakeMiniButton(QStringLiteral("✕"));
    // Replaces the "btnMini" class set by MakeMiniButton with both classes.
    remove->setProperty("class", QStringLiteral("btnMini remove"));
    // The edit button comes first, then remove.
    for (QPushButton* button : {MakeMiniButton(QStringLiteral("✎")), remove}) {
        // The mini buttons' margin of 4 left and 2 right.
        columns->addSpacing(4);
        columns->addWidget(button);
        columns->addSpacing(2);
    }
    return row;
}

QWidget* DesignWindow::MakeBufferRow(const QString& time, const QString& code)
{
    QFrame* row = MakeRowFrame();
    auto* columns = new QHBoxLayout(row);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(0);

    QLabel* timeText = MakeText(time, QStringLiteral("devId"));
    // A fixed width keeps the codes aligned in one column across rows.
    timeText->setFixedWidth(66);
    columns->addWidget(timeText);
    columns->addWidget(MakeText(code, QStringLiteral("devName")), 1);
    auto* copy = new QPushButton(QStringLiteral("Копировать"));
    copy->setProperty("class", QStringLiteral("btnAction"));
    columns->addWidget(copy);
    return row;
}

QPushButton* DesignWindow::MakeMiniButton(const QString& content)
{
    auto* button = new QPushButton(content);
    button->setProperty("class", QStringLiteral("btnMini"));
    return button;
}

void DesignWindow::RenderQrPlaceholder()
{
    try {
        DesignQrImage->setPixmap(QPixmap::fromImage(Core::QrGenerator::MakeQr(QString::fromUtf16(QrPlaceholder), 340)));
    } catch (const std::exception& e) {
        // Logged rather than thrown, so a QR failure lets the constructor finish, and the pixmap
        // is then never set.
        App::Log(QStringLiteral("design: qr placeholder error: ") + QString::fromUtf8(e.what()));
    }
}

void DesignWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Later shows, after a hide, do not log again.
    if (!_opened) {
        _opened = true;
        OnOpened();
    }
}

void DesignWindow::OnOpened()
{
    using Core::Invariant::Number0;
    App::Log(QStringLiteral("design: window opened ") + Number0(width()) + u'x' + Number0(height()));
}

}  // namespace Mirovant
