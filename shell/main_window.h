#pragma once

#include "shell/buffer_entry.h"

#include <QBrush>
#include <QHash>
#include <QWidget>

#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace Mirovant {

namespace Core {
class SessionManager;
}
namespace Ui {
class MainWindow;
}
class EllipseShape;
class GlobeIndicator;
class ImageView;
class ItemsControl;

// The program's main window: pairing QR code, scan buffer, device list and status.
class MainWindow : public QWidget
{
    Q_OBJECT
public:
    MainWindow();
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
    ItemsControl* BufferList = nullptr;
    QFrame* DevicesCard = nullptr;
    ItemsControl* PhoneList = nullptr;
    QPushButton* BtnBuffer = nullptr;
    QPushButton* BtnDevices = nullptr;
    QPushButton* BtnExit = nullptr;
    GlobeIndicator* GlobePath = nullptr;

private:
    void InitializeComponent();
    QBrush FindResource(const QString& key);

    std::unique_ptr<Core::SessionManager> _sessions;
    std::unique_ptr<BufferListModel> _buffer;
    std::unique_ptr<Ui::MainWindow> _ui;
    QHash<QString, QBrush> _resources;
};

}  // namespace Mirovant
