#include "shell/main_window.h"

#include "core/session_manager.h"
#include "shell/app.h"
#include "shell/buffer_row.h"
#include "shell/phone_row.h"
#include "ui_main_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace Mirovant {

namespace {

struct BrushKey {
    const char16_t* key;
    QRgb colour;
};
constexpr BrushKey BrushResources[] = {
    {u"BrushGreen", 0xFF2E7D32},
    {u"BrushRed", 0xFFC62828},
    {u"BrushGray", 0xFF888888},
    {u"BrushBlack", 0xFF000000},
};

}  // namespace

MainWindow::MainWindow()
    : QWidget(nullptr)
    , _sessions(std::make_unique<Core::SessionManager>())
    , _buffer(std::make_unique<BufferListModel>())
{
    App::Log(QStringLiteral("MainWindow ctor begin"));
    InitializeComponent();
    App::Log(QStringLiteral("InitializeComponent ok"));

    PhoneList->SetItems(_sessions->Phones());
    BufferList->SetItems(_buffer.get());

    App::Log(QStringLiteral("ctor done"));
}

MainWindow::~MainWindow()
{
    // The lists let go of their models before the models go.
    PhoneList->SetItems(nullptr);
    BufferList->SetItems(nullptr);
}

void MainWindow::InitializeComponent()
{
    _ui = std::make_unique<Ui::MainWindow>();
    _ui->setupUi(this);

    // Window properties.
    resize(630, 560);
    setMinimumSize(540, 480);
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
    setPalette(windowPalette);
    setAutoFillBackground(true);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

    // Window-local styles live on the content widget, so that dialogs owned by the window keep
    // the application's look.
    _ui->rootGrid->setStyleSheet(App::StyleSheet(QStringLiteral("window.qss"))
                                 + App::StyleSheet(QStringLiteral("main_window.qss")));

    // The glyphs are the buttons' content: clicks go to the buttons.
    _ui->UpdateGlyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    _ui->WbGlyph->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Row templates.
    _ui->BufferList->SetItemMargins(QMargins(0, 2, 0, 2));
    _ui->BufferList->SetItemTemplate([this](int row, QWidget* parent) -> QWidget* { return new BufferRow(_buffer->At(row), parent); });
    _ui->PhoneList->SetItemMargins(QMargins(0, 2, 0, 2));
    _ui->PhoneList->SetItemTemplate(
        [this](int row, QWidget* parent) -> QWidget* {
            return new PhoneRow(_sessions->Phones()->At(row), parent);
        },
        [](QWidget* rowWidget, int) { static_cast<PhoneRow*>(rowWidget)->Refresh(); });

    CbxDupCheck = _ui->CbxDupCheck;
    BtnUpdate = _ui->BtnUpdate;
    UpdateGlyph = _ui->UpdateGlyph;
    BtnWbNext = _ui->BtnWbNext;
    WbGlyph = _ui->WbGlyph;
    DotRegStatus = _ui->DotRegStatus;
    TxtRegStatus = _ui->TxtRegStatus;
    TxtRegStatusSub = _ui->TxtRegStatusSub;
    QrCard = _ui->QrCard;
    QrFrame = _ui->QrFrame;
    ImgQr = _ui->ImgQr;
    ImgDownloadQr = _ui->ImgDownloadQr;
    TxtQrHint = _ui->TxtQrHint;
    TxtBottom = _ui->TxtBottom;
    BufferCard = _ui->BufferCard;
    BufferList = _ui->BufferList;
    DevicesCard = _ui->DevicesCard;
    PhoneList = _ui->PhoneList;
    BtnBuffer = _ui->BtnBuffer;
    BtnDevices = _ui->BtnDevices;
    BtnExit = _ui->BtnExit;
    GlobePath = _ui->GlobePath;
}

QBrush MainWindow::FindResource(const QString& key)
{
    if (auto it = _resources.constFind(key); it != _resources.constEnd())
        return *it;
    for (const BrushKey& resource : BrushResources) {
        if (key == QStringView(resource.key))
            return *_resources.insert(key, QBrush(QColor::fromRgba(resource.colour)));
    }
    return {};
}

QBrush MainWindow::BrushGreen() { return FindResource(QStringLiteral("BrushGreen")); }
QBrush MainWindow::BrushRed() { return FindResource(QStringLiteral("BrushRed")); }
QBrush MainWindow::BrushGray() { return FindResource(QStringLiteral("BrushGray")); }
QBrush MainWindow::BrushBlack() { return FindResource(QStringLiteral("BrushBlack")); }
QBrush MainWindow::BrushBlue() const { return QBrush(QColor::fromRgba(0xFF1D4ED8)); }

}  // namespace Mirovant
