/*
 * Places child widgets at absolute positions read from dynamic properties on each child, without
 * any layout object. The setters write a property and post a LayoutRequest. event() answers that
 * request, and the first show, by calling Arrange, which turns the properties into geometry and
 * caches each child's desired size in _desired. A z-index change restacks at once, and childEvent
 * restacks when a child is polished and drops the cache entry of a removed child.
 */
#include "designer/design_canvas.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Mirovant::Design {

namespace {

constexpr char LeftProperty[] = "Canvas.Left";
constexpr char TopProperty[] = "Canvas.Top";
constexpr char WidthProperty[] = "Width";
constexpr char HeightProperty[] = "Height";
constexpr char ZIndexProperty[] = "ZIndex";

double Value(const QWidget* child, const char* name)
{
    const QVariant value = child->property(name);
    bool ok = false;
    const double number = value.toDouble(&ok);
    // An absent property gives an invalid QVariant and ok false, so an unset value reads as NaN;
    // callers test it with std::isnan.
    return ok ? number : std::numeric_limits<double>::quiet_NaN();
}

int Pixels(double value)
{
    // Rounds halves away from zero: 10.5 gives 11, -10.5 gives -11.
    return static_cast<int>(std::lround(value));
}

QList<QWidget*> ChildWidgets(const QObject* canvas)
{
    QList<QWidget*> widgets;
    for (QObject* child : canvas->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Top-level windows parented to the canvas are neither placed nor stacked.
        if (widget && !widget->isWindow())
            widgets << widget;
    }
    return widgets;
}

}  // namespace

DesignCanvas::DesignCanvas(QWidget* parent)
    : QWidget(parent)
{
}

double DesignCanvas::Left(const QWidget* child) const { return Value(child, LeftProperty); }
double DesignCanvas::Top(const QWidget* child) const { return Value(child, TopProperty); }
double DesignCanvas::Width(const QWidget* child) const { return Value(child, WidthProperty); }
double DesignCanvas::Height(const QWidget* child) const { return Value(child, HeightProperty); }

void DesignCanvas::SetLeft(QWidget* child, double value) { Set(child, LeftProperty, value); }
void DesignCanvas::SetTop(QWidget* child, double value) { Set(child, TopProperty, value); }
void DesignCanvas::SetWidth(QWidget* child, double value) { Set(child, WidthProperty, value); }
void DesignCanvas::SetHeight(QWidget* child, double value) { Set(child, HeightProperty, value); }

void DesignCanvas::Set(QWidget* child, const char* name, double value)
{
    child->setProperty(name, value);
    InvalidateArrange();
}

void DesignCanvas::SetZIndex(QWidget* child, int z)
{
    child->setProperty(ZIndexProperty, z);
    Restack();
}

QSize DesignCanvas::DesiredSize(const QWidget* child) const
{
    return _desired.value(child, QSize(0, 0));
}

void DesignCanvas::InvalidateArrange()
{
    // Posted events of this type are merged: many changes before the loop runs give one pass.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void DesignCanvas::Arrange()
{
    for (QWidget* child : ChildWidgets(this)) {
        const double width = Width(child);
        const double height = Height(child);
        const QSize hint = child->sizeHint().expandedTo(child->minimumSize()).boundedTo(child->maximumSize());
        // An explicit size wins after rounding. Otherwise the size hint is clamped to the minimum
        // and maximum, and an invalid hint of -1 is floored to 0. Example: an unset width with
        // hint 80 and minimum 100 gives 100.
        const QSize desired(std::isnan(width) ? std::max(hint.width(), 0) : Pixels(width),
                            std::isnan(height) ? std::max(hint.height(), 0) : Pixels(height));
        _desired.insert(child, desired);
        const double left = Left(child);
        const double top = Top(child);
        child->setGeometry(std::isnan(left) ? 0 : Pixels(left), std::isnan(top) ? 0 : Pixels(top), desired.width(),
                           desired.height());
    }
}

void DesignCanvas::Restack()
{
    QList<QWidget*> widgets = ChildWidgets(this);
    // The sort is ascending and stable, and each widget is then raised in turn, so the highest z
    // ends on top and equal ones keep their order from children(); a missing z reads as 0.
    std::stable_sort(widgets.begin(), widgets.end(), [](const QWidget* a, const QWidget* b) {
        return a->property(ZIndexProperty).toInt() < b->property(ZIndexProperty).toInt();
    });
    for (QWidget* widget : widgets)
        widget->raise();
}

bool DesignCanvas::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:  // a change here, or a child's size hint changed
    case QEvent::Show:
        Arrange();
        break;
    default:
        break;
    }
    // Arrange runs first, and the base handler still receives the event.
    return QWidget::event(event);
}

void DesignCanvas::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    if (event->removed())
        _desired.remove(event->child());
    else if (event->polished())
        Restack();  // a new child is fully made by now; it takes its place by its z-index
}

}  // namespace Mirovant::Design
