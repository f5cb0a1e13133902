#pragma once

#include <QBrush>
#include <QWidget>

namespace Mirovant {

// A filled ellipse filling the widget; draws nothing while its fill is empty (Qt::NoBrush).
class EllipseShape : public QWidget
{
    Q_OBJECT
public:
    explicit EllipseShape(QWidget* parent = nullptr);

    QBrush Fill() const { return _fill; }
    void SetFill(const QBrush& fill);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QBrush _fill = Qt::NoBrush;
};

// The relay indicator's globe: three stroked ellipses (outline, equator band, meridian band)
// centred at (10, 10) and scaled uniformly into the widget. Only the stroke changes at run time.
class GlobeIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit GlobeIndicator(QWidget* parent = nullptr);

    QBrush Stroke() const { return _stroke; }
    void SetStroke(const QBrush& stroke);
    static constexpr double StrokeThickness = 1.6;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QBrush _stroke;
};

// The window's root panel: a vertical gradient whose end point lies one logical pixel below the
// top edge, so only the first pixel row blends and the rest shows the end colour.
class GradientPanel : public QWidget
{
    Q_OBJECT
public:
    explicit GradientPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Mirovant
