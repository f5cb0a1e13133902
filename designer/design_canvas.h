#pragma once

#include <QHash>
#include <QSize>
#include <QWidget>

namespace Mirovant::Design {

// The designer's canvas: every child stands at its own left and top and has its own width and
// height, kept as doubles on the child itself (dynamic properties; NaN or absent when unset). An
// unset position is 0, an unset size the child's desired size. A change is laid out in a pass
// posted to the canvas, as Qt lays out its own layouts, and children stack by their z-index.
class DesignCanvas : public QWidget
{
    Q_OBJECT
public:
    explicit DesignCanvas(QWidget* parent = nullptr);

    double Left(const QWidget* child) const;
    double Top(const QWidget* child) const;
    double Width(const QWidget* child) const;
    double Height(const QWidget* child) const;
    void SetLeft(QWidget* child, double value);
    void SetTop(QWidget* child, double value);
    void SetWidth(QWidget* child, double value);
    void SetHeight(QWidget* child, double value);
    // Children with a higher z-index draw over those with a lower one; equal ones keep the order
    // in which they were added.
    void SetZIndex(QWidget* child, int z);

    // The size the child asked for in the last layout pass; 0 by 0 before its first pass.
    QSize DesiredSize(const QWidget* child) const;
    // The layout pass: places every child from its values.
    void Arrange();

protected:
    bool event(QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    void Set(QWidget* child, const char* name, double value);
    void InvalidateArrange();
    void Restack();

    QHash<const QObject*, QSize> _desired;
};

}  // namespace Mirovant::Design
