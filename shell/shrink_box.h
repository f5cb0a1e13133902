#pragma once

#include <QSize>
#include <QWidget>

namespace Mirovant {

// Holds one child at its natural size (bounded by the box's maximum size) and shrinks it
// uniformly when the box itself is given less room; it never enlarges the child. The child is
// expected to paint itself scaled to its geometry (an ImageView).
class ShrinkBox : public QWidget
{
    Q_OBJECT
public:
    explicit ShrinkBox(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    QWidget* Child() const;
    QSize ChildNaturalSize() const;
    void PlaceChild();
};

}  // namespace Mirovant
