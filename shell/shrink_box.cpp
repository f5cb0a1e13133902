/*
 * Holds one child widget and reports that child's size hint, capped by its own maximum, as its
 * own. Resizing scales the child down uniformly to fit and centres it, never enlarging it past its
 * natural size. Placement is redone on every resize and whenever a child is added or polished.
 */
#include "shell/shrink_box.h"

#include <QChildEvent>

#include <algorithm>

namespace Mirovant {

ShrinkBox::ShrinkBox(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QWidget* ShrinkBox::Child() const
{
    // Only the first direct child widget found is managed.
    return findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

QSize ShrinkBox::ChildNaturalSize() const
{
    QWidget* child = Child();
    return child ? child->sizeHint().boundedTo(maximumSize()) : QSize(0, 0);
}

QSize ShrinkBox::sizeHint() const
{
    return ChildNaturalSize();
}

void ShrinkBox::PlaceChild()
{
    QWidget* child = Child();
    if (!child)
        return;
    const QSize natural = ChildNaturalSize();
    // An empty natural size leaves the child where it is and avoids dividing by zero.
    if (natural.isEmpty())
        return;
    // Example: natural 200×100 in a 150×150 box gives min(1, 0.75, 1.5) = 0.75, so 150×75 placed
    // at (0, 37).
    const double scale = std::min({1.0, double(width()) / natural.width(), double(height()) / natural.height()});
    const QSize shown(qRound(natural.width() * scale), qRound(natural.height() * scale));
    child->setGeometry((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
}

void ShrinkBox::resizeEvent(QResizeEvent*)
{
    PlaceChild();
}

void ShrinkBox::childEvent(QChildEvent* event)
{
    QWidget::childEvent(event);
    // updateGeometry makes the parent's layout ask for the new size hint, since that hint comes
    // from the child.
    if (event->added() || event->polished()) {
        updateGeometry();
        PlaceChild();
    }
}

}  // namespace Mirovant
