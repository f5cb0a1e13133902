#pragma once

#include <QObject>
#include <QPointF>
#include <QString>

#include <functional>

class QFrame;
class QMouseEvent;
class QWidget;

namespace Mirovant::Design {

class DesignCanvas;

// Makes one block of the designer's canvas movable and resizable: a red outline and a red resize
// handle over the block while the pointer is on it, a drag of the block moves it, a drag of the
// handle resizes it, and each gesture ends with one log line of the block's place and size.
// It belongs to the block and ends with it; the window keeps no reference to it.
class DesignerHost : public QObject
{
    Q_OBJECT
public:
    using LogCallback = std::function<void(const QString&)>;

    DesignerHost(DesignCanvas* canvas, QWidget* block, QString name, LogCallback log);

    // Places the outline and the handle around the block as the last layout pass left it.
    void UpdateDecorations();
    // Places the decorations and logs the block's position and size.
    void Commit();
    // "<name> pos=(<left>,<top>) size=<width>x<height>", each number whole (halves away from
    // zero) or "NaN".
    static QString PlaceText(const QString& name, double left, double top, double width, double height);

    // The two decorations: children of the canvas, never of the block.
    QFrame* Outline() const { return _outline; }
    QFrame* Handle() const { return _handle; }
    bool Dragging() const { return _dragging; }
    bool Resizing() const { return _resizing; }

    static constexpr double MinWidth = 40;
    static constexpr double MinHeight = 20;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Each returns whether it handled the event; an unhandled one goes on to the block's parents.
    bool OnBlockPressed(QMouseEvent* event);
    bool OnBlockMoved(QMouseEvent* event);
    bool OnBlockReleased(QMouseEvent* event);
    void OnBlockEntered();
    void OnBlockExited();
    void OnHandleExited();
    void HideUnlessOnBlock();
    bool OnHandlePressed(QMouseEvent* event);
    bool OnHandleMoved(QMouseEvent* event);
    bool OnHandleReleased(QMouseEvent* event);

    QPointF PointerOnCanvas(const QMouseEvent* event) const;
    // The pointer and the block's place at a press on the block or on the handle.
    void RecordPress(const QMouseEvent* event);
    QPointF MovedSincePress(const QMouseEvent* event) const;
    // The release that ends a drag or a resize: the gesture's flag off, then the log line.
    bool EndGesture(bool& inProgress);
    void ShowDecorations(bool shown);

    DesignCanvas* _canvas;
    QWidget* _block;
    QString _name;
    LogCallback _log;
    QFrame* _outline;
    QFrame* _handle;
    QPointF _startPointer;
    double _startLeft = 0;
    double _startTop = 0;
    double _startWidth = 0;
    double _startHeight = 0;
    bool _dragging = false;
    bool _resizing = false;
};

}  // namespace Mirovant::Design
