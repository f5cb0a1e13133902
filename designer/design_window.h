#pragma once

#include <QString>
#include <QWidget>

#include <memory>

class QFrame;
class QPushButton;
class QScrollArea;

namespace Mirovant {

class ImageView;
namespace Design {
class DesignCanvas;
class PassThroughPanel;
}
namespace Ui {
class DesignWindow;
}

// The layout designer: mock-ups of the main window's blocks on a canvas, with fixed sample
// contents, that the user drags and resizes; every block's place and size goes to the log.
// Nothing of the companion's core runs with it but the QR writer of its placeholder code.
class DesignWindow : public QWidget
{
    Q_OBJECT
public:
    DesignWindow();
    ~DesignWindow() override;

    // Named elements of the layout, filled by InitializeComponent.
    Design::DesignCanvas* Host = nullptr;
    QFrame* BlockMode = nullptr;
    QFrame* BlockServer = nullptr;
    QFrame* BlockQr = nullptr;
    QFrame* BlockBuffer = nullptr;
    QFrame* BlockDevices = nullptr;
    Design::PassThroughPanel* BlockBottomBtns = nullptr;
    ImageView* DesignQrImage = nullptr;
    QScrollArea* BufferScroll = nullptr;
    QWidget* BufferRows = nullptr;
    QWidget* DeviceRows = nullptr;

    static constexpr char16_t QrPlaceholder[] = u"MIROVANT2|design|c0ffee42";

protected:
    void showEvent(QShowEvent* event) override;

private:
    void InitializeComponent();
    // Hands the block to a decorator and logs where it starts.
    void Attach(const QString& name, QWidget* block);
    void FillDeviceRows();
    void FillBufferRows();
    static QWidget* MakeDeviceRow(const QString& name, const QString& id);
    static QWidget* MakeBufferRow(const QString& time, const QString& code);
    static QPushButton* MakeMiniButton(const QString& content);
    void RenderQrPlaceholder();
    void OnOpened();

    std::unique_ptr<Ui::DesignWindow> _ui;
    bool _opened = false;
};

}  // namespace Mirovant
