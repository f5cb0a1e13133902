#pragma once

#include "core/session_manager.h"
#include "core/update_checker.h"
#include "core/xlsx_writer.h"
#include "shell/buffer_entry.h"

#include <QBrush>
#include <QColor>
#include <QHash>
#include <QSet>
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QLayout;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QTimer;

namespace Mirovant {

namespace Core {
class RelayClient;
class ScanHandOver;
class TypingQueue;
}
namespace Ui {
class MainWindow;
}
class EllipseShape;
class GlobeIndicator;
class ImageView;
class BufferListView;
class PhoneListView;
struct ExportFormat;

// The program's main window: pairing QR code, scan buffer, device list and status. It owns the
// session manager, the relay link, the scan buffer and the notification-area icon for the life
// of the process; closing it only hides it, ExitApp ends the program.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    MainWindow();
    // Tests point the relay link at a local relay and the update check at a local web server;
    // the program always uses the built-in ones.
    explicit MainWindow(const QUrl& relayEndpoint, Core::UpdateSource updates = Core::UpdateSource::BuiltIn());
    ~MainWindow() override;

    // The window's brush resources, each made on its first lookup.
    QBrush BrushGreen();
    QBrush BrushRed();
    QBrush BrushGray();
    QBrush BrushBlack();
    // Not a resource: a new brush on every read.
    QBrush BrushBlue() const;

    Core::SessionManager* Sessions() const { return _sessions.get(); }
    BufferListModel* Buffer() const { return _buffer.get(); }
    Core::RelayClient* Relay() const { return _relay.get(); }
    Core::TypingQueue* Typing() const { return _typing.get(); }
    QSystemTrayIcon* Tray() const { return _tray; }
    QString View() const { return _view; }
    bool WbAutoNext() const { return _wbAutoNext; }
    bool Exiting() const { return _exiting; }
    // The pairing flash's timer; running while the QR frame is green.
    const QTimer* FlashTimer() const { return _flashTimer; }
    // The QR frame's current border, as the flash left it.
    QColor QrFrameBorderColor() const { return _qrFrameBorder; }
    int QrFrameBorderThickness() const { return _qrFrameThickness; }

    // Runs the action on the UI thread: inline when called there, otherwise posted.
    static void Dispatch(std::function<void()> action);

    // Status.
    void RenderQr();
    void UpdateServerStatus();
    void UpdateBottomStatus();
    void SetupTray();
    void UpdateTrayIcon();
    void ShowFromTray();
    void OnPhoneConnected(const Core::PhoneEntryPtr& entry);
    void OnExitClick();
    void ExitApp();

    // Relay events: called on the relay link's thread, each hands its work to the UI thread.
    void OnRelayLog(const QString& line);
    void OnScanReceived(const QString& code);
    void OnConnectionChanged(bool connected);
    void OnFatalError(const QString& reason);

    // Scan intake.
    void AddToBuffer(const QString& code);
    void HandleScanReceived(const QString& code);
    // Asks whether a repeated code is to be sent again; `done` gets the answer once the question
    // closes (false when it was closed without an answer). Throws DialogError when the window is
    // hidden, before anything is shown.
    void ConfirmDuplicateAsync(const QString& code, std::function<void(bool)> done);
    void OnDupCheckChanged();
    void OnWbNextToggle();

    // The plain message box; `done` runs once it has closed, or at once when it could not open.
    void ShowMessageAsync(const QString& title, const QString& text, std::function<void()> done = {});

    // Scan buffer actions (buffer_actions.cpp).
    void OnCopyClick(const BufferEntryPtr& entry);
    void OnBufferClear();
    void OnBufferCsv();
    void OnBufferXlsx();
    // The buffer's distinct non-blank codes, oldest first, compared exactly; the rows pair each
    // with the time of its oldest buffered scan.
    QStringList UniqueCodesChronological() const;
    Core::XlsxWriter::Rows UniqueRowsChronological() const;
    static QString CsvQuote(const QString& value);
    // The one-line CSV of the codes, UTF-8 without a byte-order mark, ended by a line feed.
    static QByteArray CsvLine(const QStringList& codes);
    // Asks for the file name and the clear-after-export choice, then for the file, writes the
    // bytes and clears the buffer when asked to. `done` gets true once written and false when
    // the user cancelled; `failed` gets the message of a failure.
    void SaveExportAsync(const ExportFormat& format, const QByteArray& bytes, std::function<void(bool)> done,
                         std::function<void(const QString&)> failed);

    // Device list actions (device_actions.cpp).
    void OnRenameClick(const Core::PhoneEntryPtr& entry);
    void OnRemoveClick(const Core::PhoneEntryPtr& entry);
    void PromptRenameAsync(const Core::PhoneEntryPtr& entry);
    void ConfirmRemoveAsync(const Core::PhoneEntryPtr& entry);

    // Update flow (update_flow.cpp).
    void CheckForUpdateAsync();
    void CheckForUpdateOnceAsync();
    void AskUpdateAsync(const Core::ReleaseInfo& release);
    void OnUpdateClick();
    void OnUpdateClickAsync();
    std::shared_ptr<const Core::ReleaseInfo> PendingUpdate() const { return _pendingUpdate.load(); }
    bool Updating() const { return _updating.load(); }
    bool AskingUpdate() const { return _askingUpdate; }

    // Views and layout log.
    void OnViewClick(QObject* sender);
    void UpdateViewButtons();
    void OnWindowResized();
    void OnLayoutTimerTick();
    void LogLayout();
    void LogBounds(const QString& name, QWidget* element);

    // Named elements of the layout, filled by InitializeComponent.
    QCheckBox* CbxDupCheck = nullptr;
    QPushButton* BtnUpdate = nullptr;
    QLabel* UpdateGlyph = nullptr;
    QPushButton* BtnWbNext = nullptr;
    QLabel* WbGlyph = nullptr;
    EllipseShape* DotRegStatus = nullptr;
    QLabel* TxtRegStatus = nullptr;
    QLabel* TxtRegStatusSub = nullptr;
    QWidget* QrCard = nullptr;
    QFrame* QrFrame = nullptr;
    ImageView* ImgQr = nullptr;
    ImageView* ImgDownloadQr = nullptr;
    QLabel* TxtQrHint = nullptr;
    QLabel* TxtBottom = nullptr;
    QFrame* BufferCard = nullptr;
    BufferListView* BufferList = nullptr;
    QFrame* DevicesCard = nullptr;
    PhoneListView* PhoneList = nullptr;
    QPushButton* BtnBuffer = nullptr;
    QPushButton* BtnDevices = nullptr;
    QPushButton* BtnExit = nullptr;
    GlobeIndicator* GlobePath = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Whether the desktop has a notification area to hide into.
    virtual bool TrayAvailable() const;

private:
    void Construct(const QUrl& relayEndpoint);
    void InitializeComponent();
    QBrush FindResource(const QString& key);
    static QIcon AppIcon();
    // A text's colour at run time: the widget's own sheet wins over the window's rules.
    static void SetForeground(QWidget* widget, const QBrush& brush);

    // Hides the window to the notification area, or minimises it where there is none.
    void HideToTray();
    void StartHiddenStep(int waitsDone);
    void FlashGreenAsync();
    void OnFlashElapsed();
    void SetQrFrameBorder(const QBrush& brush, int thickness);
    void TypeScan(const QString& code);
    // An export: counts and prepares the bytes (none when there is nothing to export), then saves.
    void RunExport(const ExportFormat& format, const std::function<QByteArray(int& count)>& prepare);
    void WriteExport(const QString& path, const QByteArray& bytes, bool clear);
    // One manifest check: a release found becomes the pending one and is offered; otherwise
    // `nothingFound` runs on the UI thread with why the check failed, or "" when it found no newer
    // release. `afterwards` runs once the check has ended.
    void RunUpdateCheck(std::function<void(const QString& failure)> nothingFound, std::function<void()> afterwards);
    // The update flow's two looks of the update button: a release to offer, or none.
    void OnUpdateFound(const Core::ReleaseInfo& release);
    void OnUpdateIdle();
    // Where the element's panel in the window's tree starts, in the element's parent widget.
    QPoint PanelOrigin(QWidget* element) const;

    std::shared_ptr<Core::SessionManager> _sessions;  // shared with the relay link
    std::unique_ptr<BufferListModel> _buffer;
    // Codes are typed on its worker, in the order they were let through.
    std::unique_ptr<Core::TypingQueue> _typing;
    QString _view = QStringLiteral("qr");
    std::unique_ptr<Ui::MainWindow> _ui;
    QHash<QString, QBrush> _resources;
    // Scans from the relay link reach the UI thread through it, in batches.
    std::unique_ptr<Core::ScanHandOver> _scanHandOver;
    // Declared after the session manager and the hand-over, so it goes first: no relay event
    // outlives the window.
    std::unique_ptr<Core::RelayClient> _relay;
    QSystemTrayIcon* _tray = nullptr;
    QMenu* _trayMenu = nullptr;
    QTimer* _flashTimer = nullptr;
    QTimer* _layoutTimer = nullptr;
    QHash<QWidget*, QLayout*> _panels;
    QSet<const QWidget*> _neverShown;  // cards not yet laid out
    QColor _qrFrameBorder;
    int _qrFrameThickness = 1;
    Core::UpdateChecker _updates;
    // The newest release found; written by every check that finds one, never cleared.
    std::atomic<std::shared_ptr<const Core::ReleaseInfo>> _pendingUpdate;
    std::atomic<bool> _updating{false};
    bool _askingUpdate = false;
    bool _exiting = false;
    bool _wbAutoNext = false;
    bool _resizeSubscribed = false;
    bool _minimiseLogged = false;
};

}  // namespace Mirovant
