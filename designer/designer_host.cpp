#include "designer/designer_host.h"

#include "core/invariant.h"
#include "designer/design_canvas.h"

#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QMouseEvent>

namespace Mirovant::Design {

namespace {

constexpr int OutlineZ = 1000;
constexpr int HandleZ = 1001;
constexpr int HandleSide = 10;

}  // namespace

DesignerHost::DesignerHost(DesignCanvas* canvas, QWidget* block, QString name, LogCallback log)
    : QObject(block)
    , _canvas(canvas)
    , _block(block)
    , _name(std::move(name))
    , _log(std::move(log))
{
    _outline = new QFrame(canvas);
    _outline->setObjectName(QStringLiteral("designOutline"));
    _outline->setStyleSheet(QStringLiteral("QFrame { background: transparent; border: 1px solid #C62828; border-radius: 3px; }"));
    _outline->setAttribute(Qt::WA_TransparentForMouseEvents);  // the pointer passes through it
    _outline->hide();
    _canvas->SetZIndex(_outline, OutlineZ);

    _handle = new QFrame(canvas);
    _handle->setObjectName(QStringLiteral("designHandle"));
    _handle->setStyleSheet(QStringLiteral("QFrame { background-color: #C62828; border: none; }"));
    _handle->setCursor(Qt::SizeFDiagCursor);
    _canvas->SetWidth(_handle, HandleSide);
    _canvas->SetHeight(_handle, HandleSide);
    _handle->hide();
    _canvas->SetZIndex(_handle, HandleZ);
    _handle->installEventFilter(this);

    _block->installEventFilter(this);
    UpdateDecorations();
}

void DesignerHost::UpdateDecorations()
{
    const QRect laidOut = _block->geometry();
    _canvas->SetLeft(_outline, laidOut.x() - 2);
    _canvas->SetTop(_outline, laidOut.y() - 2);
    _canvas->SetWidth(_outline, laidOut.width() + 4);
    _canvas->SetHeight(_outline, laidOut.height() + 4);
    _canvas->SetLeft(_handle, laidOut.x() + laidOut.width() - 2);
    _canvas->SetTop(_handle, laidOut.y() + laidOut.height() - 2);
}

void DesignerHost::Commit()
{
    UpdateDecorations();
    _log(QStringLiteral("design: ")
         + PlaceText(_name, _canvas->Left(_block), _canvas->Top(_block), _canvas->Width(_block), _canvas->Height(_block)));
}

QString DesignerHost::PlaceText(const QString& name, double left, double top, double width, double height)
{
    using Core::Invariant::Number0;
    return name + QStringLiteral(" pos=(") + Number0(left) + u',' + Number0(top) + QStringLiteral(") size=")
           + Number0(width) + u'x' + Number0(height);
}

void DesignerHost::ShowDecorations(bool shown)
{
    _outline->setVisible(shown);
    _handle->setVisible(shown);
}

QPointF DesignerHost::PointerOnCanvas(const QMouseEvent* event) const
{
    // By hand: QWidget::mapFromGlobal rounds to whole pixels on the way through the window.
    return event->globalPosition() - QPointF(_canvas->mapToGlobal(QPoint(0, 0)));
}

bool DesignerHost::eventFilter(QObject* watched, QEvent* event)
{
    const bool onBlock = watched == _block;
    if (!onBlock && watched != _handle)
        return false;
    bool handled = false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:  // the second press of a double click
        handled = onBlock ? OnBlockPressed(static_cast<QMouseEvent*>(event))
                          : OnHandlePressed(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseMove:
        handled = onBlock ? OnBlockMoved(static_cast<QMouseEvent*>(event))
                          : OnHandleMoved(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::MouseButtonRelease:
        handled = onBlock ? OnBlockReleased(static_cast<QMouseEvent*>(event))
                          : OnHandleReleased(static_cast<QMouseEvent*>(event));
        break;
    case QEvent::Enter:
        if (onBlock)
            OnBlockEntered();
        break;
    case QEvent::Leave:
        if (onBlock)
            OnBlockExited();
        else
            OnHandleExited();
        break;
    default:
        break;
    }
    if (handled)
        event->accept();
    return handled;
}

// While a button is held, Qt sends every move and the release to the widget that took the
// press, wherever the pointer goes: that is the pointer capture of a gesture.

QPointF DesignerHost::MovedSincePress(const QMouseEvent* event) const
{
    return PointerOnCanvas(event) - _startPointer;
}

void DesignerHost::RecordPress(const QMouseEvent* event)
{
    _startPointer = PointerOnCanvas(event);
    _startLeft = _canvas->Left(_block);
    _startTop = _canvas->Top(_block);
}

bool DesignerHost::OnBlockPressed(QMouseEvent* event)
{
    RecordPress(event);
    _dragging = true;
    ShowDecorations(true);
    UpdateDecorations();
    return true;
}

bool DesignerHost::OnBlockMoved(QMouseEvent* event)
{
    if (!_dragging)
        return false;
    // Counted from the press each time, so a block held at an edge follows again on the way back.
    const QPointF moved = MovedSincePress(event);
    _canvas->SetLeft(_block, std::max(0.0, _startLeft + moved.x()));
    _canvas->SetTop(_block, std::max(0.0, _startTop + moved.y()));
    UpdateDecorations();
    return true;
}

bool DesignerHost::OnBlockReleased(QMouseEvent*)
{
    return EndGesture(_dragging);
}

bool DesignerHost::OnHandlePressed(QMouseEvent* event)
{
    RecordPress(event);  // the place is recorded too, though a resize does not use it
    _startWidth = _canvas->Width(_block);
    _startHeight = _canvas->Height(_block);
    _resizing = true;
    return true;
}

bool DesignerHost::OnHandleMoved(QMouseEvent* event)
{
    if (!_resizing)
        return false;
    const QPointF moved = MovedSincePress(event);
    // Written as "limit when the limit is greater": an unset size (NaN) compares false and stays unset.
    const double width = _startWidth + moved.x();
    const double height = _startHeight + moved.y();
    _canvas->SetWidth(_block, MinWidth > width ? MinWidth : width);
    _canvas->SetHeight(_block, MinHeight > height ? MinHeight : height);
    UpdateDecorations();
    return true;
}

bool DesignerHost::OnHandleReleased(QMouseEvent*)
{
    return EndGesture(_resizing);
}

bool DesignerHost::EndGesture(bool& inProgress)
{
    if (!inProgress)
        return false;
    inProgress = false;
    Commit();
    return true;
}

void DesignerHost::OnBlockEntered()
{
    ShowDecorations(true);
    UpdateDecorations();
}

void DesignerHost::OnBlockExited()
{
    HideUnlessOnBlock();
}

void DesignerHost::OnHandleExited()
{
    HideUnlessOnBlock();
}

// The handle lies over the block's last 2 by 2 pixels. Entering it there, Qt says the pointer
// left the block, yet it is still on the block: the handle stays, so it can be taken, and hides
// once the pointer leaves it for a place off the block. Straight from the block onto the handle's
// part beyond the block is off the block, and hides it as any other way off does.
void DesignerHost::HideUnlessOnBlock()
{
    if (_dragging || _resizing)
        return;
    if (_block->rect().contains(_block->mapFromGlobal(QCursor::pos())))
        return;
    ShowDecorations(false);
}

}  // namespace Mirovant::Design
