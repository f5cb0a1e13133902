/*
 * A widget that asks the layout for naturalSize and paints its pixmap scaled to fit, keeping its
 * aspect ratio, centred.
 */
#include "shell/image_view.h"

#include <QPainter>

namespace Mirovant {

ImageView::ImageView(QWidget* parent)
    : QWidget(parent)
{
}

void ImageView::setNaturalSize(const QSize& size)
{
    _naturalSize = size;
    updateGeometry();
}

void ImageView::setPixmap(const QPixmap& pixmap)
{
    _pixmap = pixmap;
    update();
}

void ImageView::paintEvent(QPaintEvent*)
{
    if (_pixmap.isNull() || width() <= 0 || height() <= 0)
        return;
    const QSizeF source = _pixmap.deviceIndependentSize();
    const QSizeF target = source.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // Example: a 200x100 picture in a 300x300 widget scales to 300x150 and is drawn at (0,75).
    const QRectF rect(QPointF((width() - target.width()) / 2.0, (height() - target.height()) / 2.0), target);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(rect, _pixmap, QRectF(_pixmap.rect()));
}

}  // namespace Mirovant
