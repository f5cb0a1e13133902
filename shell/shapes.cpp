/*
 * Three small self-painted widgets: a filled ellipse, a stroked globe scaled to fit, and a flat
 * gradient background. Each setter stores its brush and schedules a repaint, and paintEvent draws
 * only from that brush and the widget's size.
 */
#include "shell/shapes.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace Mirovant {

EllipseShape::EllipseShape(QWidget* parent)
    : QWidget(parent)
{
}

void EllipseShape::SetFill(const QBrush& fill)
{
    _fill = fill;
    update();
}

void EllipseShape::paintEvent(QPaintEvent*)
{
    // With no brush, nothing at all is painted and the parent shows through.
    if (_fill.style() == Qt::NoBrush)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_fill);
    painter.drawEllipse(QRectF(rect()));
}

GlobeIndicator::GlobeIndicator(QWidget* parent)
    : QWidget(parent)
    , _stroke(QColor(0xC6, 0x28, 0x28))
{
}

void GlobeIndicator::SetStroke(const QBrush& stroke)
{
    _stroke = stroke;
    update();
}

void GlobeIndicator::paintEvent(QPaintEvent*)
{
    QPainterPath globe;
    const QPointF centre(10, 10);
    globe.addEllipse(centre, 8.5, 8.5);
    globe.addEllipse(centre, 8.5, 3.2);
    globe.addEllipse(centre, 4, 8.5);

    // Uniform stretch: the geometry's bounds fill the box, the stroke kept inside it.
    const QRectF bounds = globe.boundingRect();
    const QRectF box = QRectF(rect()).adjusted(StrokeThickness / 2, StrokeThickness / 2, -StrokeThickness / 2,
                                               -StrokeThickness / 2);
    const double scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The order matters: the bounds' centre is moved to the origin, then scaled, then placed at
    // the box's centre.
    painter.translate(box.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());
    QPen pen(_stroke, StrokeThickness / scale);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(globe);
}

GradientPanel::GradientPanel(QWidget* parent)
    : QWidget(parent)
{
}

void GradientPanel::paintEvent(QPaintEvent*)
{
    // Stops at y 0 and 1 in widget coordinates, padded below, so only the top row blends.
    QLinearGradient gradient(QPointF(0, 0), QPointF(0, 1));
    gradient.setSpread(QGradient::PadSpread);
    gradient.setColorAt(0, QColor(0xE3, 0xE3, 0xE3));
    gradient.setColorAt(1, QColor(0xD4, 0xD4, 0xD4));
    QPainter painter(this);
    painter.fillRect(rect(), gradient);
}

}  // namespace Mirovant
