#include "designer/pass_through_panel.h"

#include <QChildEvent>
#include <QEvent>
#include <QRegion>

namespace Mirovant::Design {

PassThroughPanel::PassThroughPanel(QWidget* parent)
    : QWidget(parent)
{
}

void PassThroughPanel::UpdateMask()
{
    QRegion children;
    for (QObject* child : this->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget && !widget->isWindow() && !widget->isHidden())
            children += widget->geometry();
    }
    // An empty mask would mean no mask at all, and the whole panel would take the pointer.
    setMask(children.isEmpty() ? QRegion(0, 0, 1, 1) : children);
}

bool PassThroughPanel::event(QEvent* event)
{
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        UpdateMask();
    return result;
}

bool PassThroughPanel::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        UpdateMask();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void PassThroughPanel::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (event->added() && event->child()->isWidgetType())
        event->child()->installEventFilter(this);
    UpdateMask();
}

}  // namespace Mirovant::Design
