/*
 * Runs the program's main window: it pairs phones through a QR code, shows the relay link's state,
 * keeps a buffer of received scans and a list of connected phones, and stays in the tray when
 * closed. The constructor builds the UI, then wires the relay client, whose signals arrive on the
 * emitting thread and are passed on through Dispatch or the scan hand-over, and only then starts
 * the link. Three cards share one area and the view buttons switch between them. Closing only
 * hides; ExitApp alone stops typing, the tray and the relay and ends the loop.
 */
#include "shell/main_window.h"

#include "core/dispatch.h"
#include "core/exception_text.h"
#include "core/focus_give_back.h"
#include "core/intervals.h"
#include "core/invariant.h"
#include "core/log_writer.h"
#include "core/qr_generator.h"
#include "core/qr_icon.h"
#include "core/relay_client.h"
#include "core/scan_hand_over.h"
#include "core/send_input_helper.h"
#include "core/session_manager.h"
#include "core/typing_queue.h"
#include "build_config.h"
#include "shell/app.h"
#include "shell/buffer_list_view.h"
#include "shell/dialogs.h"
#include "shell/keyboard_focus.h"
#include "shell/phone_list_view.h"
#include "shell/show_without_focus.h"
#include "shell/user_presses.h"
#include "shell/window_look.h"
#include "ui_main_window.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTime>
#include <QTimer>

#include <exception>

namespace Mirovant {

namespace {

// A named colour that FindResource turns into a cached brush.
struct BrushKey {
    const char16_t* key;
    QRgb colour;
};
// The only keys FindResource knows; any other key gives an empty brush.
constexpr BrushKey BrushResources[] = {
    {u"BrushGreen", 0xFF2E7D32},
    {u"BrushRed", 0xFFC62828},
    {u"BrushGray", 0xFF888888},
    {u"BrushBlack", 0xFF000000},
};

}  // namespace

MainWindow::MainWindow()
    : MainWindow(Core::RelayClient::DefaultEndpoint())
{
}

MainWindow::MainWindow(const QUrl& relayEndpoint, Core::UpdateSource updates)
    : QWidget(nullptr)
    , _sessions(std::make_shared<Core::SessionManager>())
    , _buffer(std::make_unique<BufferListModel>())
    , _typing(std::make_unique<Core::TypingQueue>())
    , _updates(std::move(updates))
{
    App::Log(QStringLiteral("MainWindow ctor begin"));
    HearUserPresses(this);
    InitializeComponent();
    App::Log(QStringLiteral("InitializeComponent ok"));

    setWindowIcon(AppIcon());

    // Runs once the loop has started, after start-up has shown the window.
    if (App::StartInTray)
        QTimer::singleShot(0, this, [this] { StartHiddenStep(0); });

    // With DirectConnection the handler runs on the emitting thread, so it only dispatches; the
    // QPointer lets the dispatched action skip a window destroyed meanwhile.
    connect(
        _sessions.get(), &Core::SessionManager::PhoneConnected, this,
        [this](const Core::PhoneEntryPtr& entry) {
            Dispatch([self = QPointer<MainWindow>(this), entry] {
                if (self)
                    self->OnPhoneConnected(entry);
            });
        },
        Qt::DirectConnection);

    PhoneList->setModel(_sessions->Phones());

    // The relay link raises its events on its own thread; the handlers hand them over.
    _scanHandOver = std::make_unique<Core::ScanHandOver>([this](const QString& code) {
        AddToBuffer(code);
        HandleScanReceived(code);
    });
    // Created after the scan hand-over, which OnScanReceived needs from the first scan on.
    _relay = std::make_unique<Core::RelayClient>(_sessions, relayEndpoint);
    // Each relay handler passes its work on instead of touching widgets on the relay's thread.
    connect(_relay.get(), &Core::RelayClient::Log, this, [this](const QString& line) { OnRelayLog(line); },
            Qt::DirectConnection);
    connect(_relay.get(), &Core::RelayClient::ScanReceived, this, [this](const QString& code) { OnScanReceived(code); },
            Qt::DirectConnection);
    connect(_relay.get(), &Core::RelayClient::ConnectionChanged, this,
            [this](bool connected) { OnConnectionChanged(connected); }, Qt::DirectConnection);
    connect(_relay.get(), &Core::RelayClient::FatalError, this, [this](const QString& reason) { OnFatalError(reason); },
            Qt::DirectConnection);

    SetupTray();
    App::Log(QStringLiteral("tray setup ok"));

    BufferList->setModel(_buffer.get());

    // A stored "on" checks the box, whose handler logs the mode; the setting itself is unchanged.
    CbxDupCheck->setChecked(_sessions->DuplicateCheckEnabled());

    // Started only after every handler is connected, so no event from the link's start is missed.
    _relay->StartAsync();

    UpdateServerStatus();
    UpdateBottomStatus();
    RenderQr();
    CheckForUpdateAsync();

    // Set last, so resizes during construction log no layout.
    _resizeSubscribed = true;
    App::Log(QStringLiteral("ctor done"));
}

MainWindow::~MainWindow()
{
    // The relay link stops first (within its own bound), so none of its events reaches a window
    // that is going away.
    _relay.reset();
    // The lists let go of their models before the models go.
    PhoneList->setModel(nullptr);
    BufferList->setModel(nullptr);
}

void MainWindow::InitializeComponent()
{
    _ui = std::make_unique<Ui::MainWindow>();
    _ui->setupUi(this);

    WindowLook::SetUpTopLevel(this, {630, 560}, {540, 480}, QColor(0xF0, 0xF0, 0xF0));
    WindowLook::ApplyWindowStyles(_ui->rootGrid, QStringLiteral("main_window.qss"));

    // The glyphs are the buttons' content: clicks go to the buttons.
    _ui->UpdateGlyph->setAttribute(Qt::WA_TransparentForMouseEvents);
    _ui->WbGlyph->setAttribute(Qt::WA_TransparentForMouseEvents);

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

    // The panels of the window's tree that are layouts here rather than widgets: the card area
    // (its margin lies outside it) and the row of view buttons.
    for (QWidget* card : {QrCard, static_cast<QWidget*>(BufferCard), static_cast<QWidget*>(DevicesCard)})
        _panels.insert(card, _ui->cardAreaLayout);
    // Hidden cards have never been laid out; LogBounds reports empty bounds for them until
    // OnViewClick first shows them.
    _neverShown = {_ui->BufferCard, _ui->DevicesCard};
    for (QWidget* button : {BtnBuffer, BtnDevices, BtnExit})
        _panels.insert(button, _ui->viewButtons);

    // Event wiring of the layout.
    connect(CbxDupCheck, &QCheckBox::toggled, this, [this] { OnDupCheckChanged(); });
    connect(BtnUpdate, &QPushButton::clicked, this, [this] { OnUpdateClick(); });
    connect(BtnWbNext, &QPushButton::clicked, this, [this] { OnWbNextToggle(); });
    connect(BtnBuffer, &QPushButton::clicked, this, [this] { OnViewClick(BtnBuffer); });
    connect(BtnDevices, &QPushButton::clicked, this, [this] { OnViewClick(BtnDevices); });
    connect(BtnExit, &QPushButton::clicked, this, [this] { OnExitClick(); });
    connect(_ui->btnCsv, &QPushButton::clicked, this, [this] { OnBufferCsv(); });
    connect(_ui->btnXlsx, &QPushButton::clicked, this, [this] { OnBufferXlsx(); });
    connect(_ui->btnClear, &QPushButton::clicked, this, [this] { OnBufferClear(); });
    connect(BufferList, &BufferListView::CopyClicked, this, [this](const BufferEntryPtr& entry) { OnCopyClick(entry); });
    connect(PhoneList, &PhoneListView::RenameClicked, this, [this](const Core::PhoneEntryPtr& entry) { OnRenameClick(entry); });
    connect(PhoneList, &PhoneListView::RemoveClicked, this, [this](const Core::PhoneEntryPtr& entry) { OnRemoveClick(entry); });

    // Run after every child exists, since it changes only the widgets present now.
    KeepKeyboardOnWindow(this);
}

QBrush MainWindow::FindResource(const QString& key)
{
    // Found brushes are cached in _resources; an unknown key is not cached and gives a default
    // brush.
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
// A fixed colour, not looked up in the resource table.
QBrush MainWindow::BrushBlue() const { return QBrush(QColor::fromRgba(0xFF1D4ED8)); }

// --- status, tray and exit ---------------------------------------------------------------------

namespace {

QString CssColour(const QColor& colour)
{
    // Example: QColor(255, 0, 0, 128) gives "rgba(255, 0, 0, 128)".
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(colour.alpha());
}

}  // namespace

void MainWindow::SetForeground(QWidget* widget, const QBrush& brush)
{
    WindowLook::SetOwnSheet(widget, QStringLiteral("color: ") + CssColour(brush.color()) + QLatin1Char(';'));
}

void MainWindow::Dispatch(std::function<void()> action)
{
    Core::Dispatch(std::move(action));
}

QIcon MainWindow::AppIcon()
{
    QIcon icon = Core::QrIcon::LoadAppIcon();
    // Falls back to a generated 32-pixel bitmap when no icon loads.
    if (icon.isNull())
        icon = QIcon(QPixmap::fromImage(Core::QrIcon::MakeBitmap(32)));
    return icon;
}

void MainWindow::RenderQr()
{
    // The pairing code carries the session's payload at 340 pixels; the smaller code carries the
    // download address built from the configured host.
    ImgQr->setPixmap(QPixmap::fromImage(Core::QrGenerator::MakeQr(_sessions->QrPayload(), 340)));
    TxtQrHint->setText(QStringLiteral("Сканируйте код телефоном, чтобы подключить устройство"));
    const QString download = QStringLiteral("https://") + QString::fromUtf8(Core::BuildConfig::DownloadHost)
                             + QStringLiteral("/android/Mirovant.apk");
    ImgDownloadQr->setPixmap(QPixmap::fromImage(Core::QrGenerator::MakeQr(download, 150)));
}

void MainWindow::UpdateServerStatus()
{
    // Green only while a relay exists and reports itself connected; red otherwise, including
    // before _relay is created.
    if (GlobePath)
        GlobePath->SetStroke(_relay && _relay->IsConnected() ? BrushGreen() : BrushRed());
}

void MainWindow::UpdateBottomStatus()
{
    if (!TxtBottom)
        return;
    // The text follows the phone count only: any connected phone gives the green line.
    if (_sessions->Phones()->Count() > 0) {
        TxtBottom->setText(QStringLiteral("Подключение установлено"));
        SetForeground(TxtBottom, BrushGreen());
    } else {
        TxtBottom->setText(QStringLiteral("Нет подключенных устройств"));
        SetForeground(TxtBottom, BrushGray());
    }
}

void MainWindow::SetupTray()
{
    _tray = new QSystemTrayIcon(this);
    _tray->setToolTip(QStringLiteral("Mirovant Companion"));
    _tray->setIcon(AppIcon());

    _trayMenu = new QMenu(this);
    QAction* open = _trayMenu->addAction(QStringLiteral("Открыть"));
    open->setObjectName(QStringLiteral("TrayOpen"));
    // Tray actions go through Dispatch rather than acting inside the menu's signal.
    connect(open, &QAction::triggered, this, [this] { Dispatch([this] { ShowFromTray(); }); });
    QAction* exit = _trayMenu->addAction(QStringLiteral("Выход"));
    exit->setObjectName(QStringLiteral("TrayExit"));
    connect(exit, &QAction::triggered, this, [this] { Dispatch([this] { ExitApp(); }); });
    _tray->setContextMenu(_trayMenu);

    // A click on the icon shows the window; the context click only opens the menu.
    connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            Dispatch([this] { ShowFromTray(); });
    });
    _tray->show();

    UpdateTrayIcon();
}

void MainWindow::UpdateTrayIcon()
{
    if (!_tray)
        return;
    // Failures are logged, not thrown, since this also runs from connection changes.
    try {
        _tray->setIcon(AppIcon());
    } catch (const std::exception& e) {
        App::Log(QStringLiteral("tray icon error: ") + Core::ExceptionMessage(e));
    }
}

bool MainWindow::TrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void MainWindow::HideToTray()
{
    if (TrayAvailable()) {
        hide();
        return;
    }
    // Hidden without a notification area, the program could not be reached again.
    if (!_minimiseLogged) {
        _minimiseLogged = true;
        App::Log(QStringLiteral("notification area unavailable: minimising instead of hiding"));
    }
    showMinimized();
}

void MainWindow::ShowFromTray()
{
    Core::FocusGiveBack::UserPressed();  // asked for by the user, whichever way the tray told us
    show();
    // Clears a minimised state left by HideToTray's fallback or by the user.
    setWindowState(Qt::WindowNoState);
    raise();
    activateWindow();
}

void MainWindow::StartHiddenStep(int waitsDone)
{
    try {
        // Polls for the tray every TrayWaitStepMs, at most TrayWaitSteps times, then hides whether
        // or not it appeared. Example: with 3 steps, calls 0, 1 and 2 wait and call 3 hides.
        if (!_tray && waitsDone < Core::Intervals::TrayWaitSteps.load()) {
            QTimer::singleShot(Core::Intervals::TrayWaitStepMs.load(), this,
                               [this, waitsDone] { StartHiddenStep(waitsDone + 1); });
            return;
        }
        HideToTray();
    } catch (const std::exception& e) {
        App::Log(QStringLiteral("tray-start hide: ") + Core::ExceptionMessage(e));
    }
}

void MainWindow::OnPhoneConnected(const Core::PhoneEntryPtr&)
{
    // Brought up without taking the focus only when hidden or minimised; a window already on
    // screen is left alone.
    if (!isVisible() || isMinimized())
        ShowWithoutTakingFocus(this);
    UpdateBottomStatus();
    FlashGreenAsync();
}

void MainWindow::FlashGreenAsync()
{
    // One timer: restarting it cancels the running flash, which then neither restores the frame
    // nor hides the window.
    if (!_flashTimer) {
        _flashTimer = new QTimer(this);
        _flashTimer->setSingleShot(true);
        _flashTimer->setTimerType(Qt::PreciseTimer);
        connect(_flashTimer, &QTimer::timeout, this, [this] { OnFlashElapsed(); });
    }
    _flashTimer->stop();
    // A green 4-pixel frame for PairingFlashMs; OnFlashElapsed then restores the black 2-pixel
    // frame.
    SetQrFrameBorder(BrushGreen(), 4);
    _flashTimer->start(Core::Intervals::PairingFlashMs.load());
}

void MainWindow::OnFlashElapsed()
{
    SetQrFrameBorder(BrushBlack(), 2);
    // After a pairing flash the window goes back to the tray unless the program is leaving.
    if (!_exiting)
        HideToTray();
}

void MainWindow::SetQrFrameBorder(const QBrush& brush, int thickness)
{
    _qrFrameBorder = brush.color();
    _qrFrameThickness = thickness;
    WindowLook::SetOwnSheet(QrFrame, QStringLiteral("#QrFrame { border: %1px solid %2; }").arg(thickness).arg(CssColour(brush.color())));
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The base handler runs first; the ignore below overrides its acceptance.
    QWidget::closeEvent(event);
    if (_exiting)
        return;
    // Closing only hides: the relay link and the tray icon go on.
    event->ignore();
    HideToTray();
}

void MainWindow::OnExitClick()
{
    ExitApp();
}

void MainWindow::ExitApp()
{
    // Set first, so a close event or a flash ending during shutdown no longer hides the window.
    _exiting = true;
    // First of all: not one more key once the user has asked to leave.
    _typing->StopAtExit();
    if (_flashTimer)
        _flashTimer->stop();
    if (_tray) {
        _tray->hide();
        delete _tray;
        // Null again, so UpdateTrayIcon and StartHiddenStep see the tray is gone.
        _tray = nullptr;
    }
    // Not waited for here: once the loop has returned, the link's thread gets a short bound.
    if (_relay)
        _relay->DisposeAsync();
    QCoreApplication::exit(0);
}

// --- relay events ------------------------------------------------------------------------------

void MainWindow::OnRelayLog(const QString& line)
{
    // The line is captured by value, since the action may run after the relay's call has returned.
    Dispatch([line] { App::Log(QStringLiteral("relay: ") + line); });
}

void MainWindow::OnScanReceived(const QString& code)
{
    // Each code goes through the hand-over, whose callback adds it to the buffer and then handles
    // the scan.
    _scanHandOver->Push(code);
}

void MainWindow::OnConnectionChanged(bool)
{
    Dispatch([self = QPointer<MainWindow>(this)] {
        if (!self)
            return;
        self->UpdateServerStatus();
        self->UpdateTrayIcon();
    });
}

void MainWindow::OnFatalError(const QString&)
{
    Dispatch([self = QPointer<MainWindow>(this)] {
        if (!self)
            return;
        // The texts are fixed; the reason from the relay is not displayed.
        self->TxtRegStatus->setText(QStringLiteral("Регистрация отклонена"));
        self->TxtRegStatusSub->setText(QStringLiteral("Этот компьютер уже подключён (дубль). Закройте копию приложения"));
        self->TxtRegStatusSub->setVisible(true);
        self->DotRegStatus->SetFill(self->BrushRed());
    });
}

// --- dialogs -----------------------------------------------------------------------------------

void MainWindow::ShowMessageAsync(const QString& title, const QString& text, std::function<void()> done)
{
    try {
        // Capturing title and text by reference works because Show calls build before it returns.
        Dialogs::Show(
            this, [this, &title, &text] { return Dialogs::BuildMessageBox(this, title, text); },
            [done](std::optional<bool>) {
                if (done)
                    done();
            });
    } catch (const std::exception& e) {
        // A refused dialog still runs done, so the caller goes on as if the message had been
        // closed.
        App::Log(QStringLiteral("dialog error: ") + Core::ExceptionMessage(e));
        if (done)
            done();
    }
}

// --- views and layout log ----------------------------------------------------------------------

void MainWindow::OnViewClick(QObject* sender)
{
    auto* button = qobject_cast<QAbstractButton*>(sender);
    if (!button)
        return;
    const QVariant tagValue = button->property("Tag");
    // A button without a string Tag leads to the pairing card.
    QString tag = tagValue.typeId() == QMetaType::QString ? tagValue.toString() : QStringLiteral("qr");
    // The button of the card that is showing leads back to the pairing card.
    if (tag == _view && (tag == u"buffer" || tag == u"devices"))
        tag = QStringLiteral("qr");
    // Example: with _view "buffer", another click on Buffer yields "qr" and the pairing card; a
    // click on Devices switches straight to devices.
    _view = tag;
    QrCard->hide();
    BufferCard->hide();
    DevicesCard->hide();
    if (tag == u"buffer") {
        BufferCard->show();
        // Once shown, the card is laid out and LogBounds reports its real bounds.
        _neverShown.remove(BufferCard);
    } else if (tag == u"devices") {
        DevicesCard->show();
        _neverShown.remove(DevicesCard);
    } else {
        // Any other tag is stored as "qr".
        _view = QStringLiteral("qr");
        QrCard->show();
    }
    UpdateViewButtons();
}

void MainWindow::UpdateViewButtons()
{
    BtnBuffer->setText(_view == u"buffer" ? QStringLiteral("← Назад") : QStringLiteral("Буфер"));
    BtnDevices->setText(_view == u"devices" ? QStringLiteral("← Назад") : QStringLiteral("Устройства"));
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Guarded by _resizeSubscribed, which the constructor sets only at its end.
    if (_resizeSubscribed)
        OnWindowResized();
}

void MainWindow::OnWindowResized()
{
    if (!_layoutTimer) {
        _layoutTimer = new QTimer(this);
        connect(_layoutTimer, &QTimer::timeout, this, [this] { OnLayoutTimerTick(); });
    }
    // A burst of resizes gives one log, once the last of them has settled.
    _layoutTimer->stop();
    // Each resize restarts the single timer, so only the last one of a burst reaches the tick.
    _layoutTimer->start(Core::Intervals::LayoutDebounceMs.load());
}

void MainWindow::OnLayoutTimerTick()
{
    // The timer repeats by default; stopping it gives one log per burst.
    _layoutTimer->stop();
    LogLayout();
}

void MainWindow::LogLayout()
{
    using Core::Invariant::Number0;
    try {
        // A top-level widget's size is its client area's; the frame is the window manager's.
        App::Log(QStringLiteral("layout: window ") + QString::number(width()) + u'x' + QString::number(height())
                 + QStringLiteral("  client ") + Number0(width()) + u'x' + Number0(height()));
        LogBounds(QStringLiteral("qrcard"), QrCard);
        LogBounds(QStringLiteral("qrhint"), TxtQrHint);
        LogBounds(QStringLiteral("status"), TxtBottom);
        LogBounds(QStringLiteral("buffer"), BufferCard);
        LogBounds(QStringLiteral("devices"), DevicesCard);
        LogBounds(QStringLiteral("btnBuffer"), BtnBuffer);
        LogBounds(QStringLiteral("btnDevices"), BtnDevices);
        LogBounds(QStringLiteral("btnExit"), BtnExit);
    } catch (const std::exception& e) {
        App::Log(QStringLiteral("layout log error: ") + Core::ExceptionMessage(e));
    }
}

QPoint MainWindow::PanelOrigin(QWidget* element) const
{
    const QLayout* panel = _panels.value(element);
    // Only the cards and the view buttons have a panel; any other element keeps its position
    // relative to its parent widget.
    if (!panel)
        return {};
    if (!panel->alignment())
        return panel->contentsRect().topLeft();
    // An aligned row takes only its items' room inside the cell it was given.
    QRect items;
    // The union of the item rectangles; its top-left is where the row begins. Example: items at x
    // 300 and 430 on one row start the row at 300.
    for (int i = 0; i < panel->count(); ++i)
        items |= panel->itemAt(i)->geometry();
    return items.topLeft();
}

void MainWindow::LogBounds(const QString& name, QWidget* element)
{
    using Core::Invariant::Number0;
    if (!element)
        return;
    // A card that has never been shown has never been laid out: it has no bounds yet.
    const QRect bounds = _neverShown.contains(element) ? QRect()
                                                        : element->geometry().translated(-PanelOrigin(element));
    App::Log(QStringLiteral("layout: ") + name + QStringLiteral(" pos=(") + Number0(bounds.x()) + u',' + Number0(bounds.y())
             + QStringLiteral(") size=") + Number0(bounds.width()) + u'x' + Number0(bounds.height()));
}

}  // namespace Mirovant
