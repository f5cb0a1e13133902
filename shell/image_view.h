#pragma once

#include <QPixmap>
#include <QWidget>

namespace Mirovant {

// A picture scaled uniformly into the widget's own size and centred; nothing without a picture.
// naturalSize is the size the layout asks for (the image element's width and height).
class ImageView : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QSize naturalSize READ naturalSize WRITE setNaturalSize)
public:
    explicit ImageView(QWidget* parent = nullptr);

    QSize naturalSize() const { return _naturalSize; }
    void setNaturalSize(const QSize& size);
    QPixmap pixmap() const { return _pixmap; }
    void setPixmap(const QPixmap& pixmap);

    QSize sizeHint() const override { return _naturalSize; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize _naturalSize;
    QPixmap _pixmap;
};

}  // namespace Mirovant
