/*
 * The label wraps and paints its text itself with a QTextLayout, so the height reported to layouts
 * and the lines painted come from the same LayOut pass. heightForWidth and paintEvent both run
 * LayOut. sizeHint measures the longest hard line and then asks heightForWidth. setLineHeight asks
 * for a new geometry and a repaint, so both are worked out again.
 */
#include "shell/wrap_label.h"

#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace Mirovant {

WrapLabel::WrapLabel(QWidget* parent)
    : WrapLabel(QString(), parent)
{
}

WrapLabel::WrapLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrapLabel::setLineHeight(int pixels)
{
    // Negative values clamp to 0, which keeps the font's natural line spacing.
    _lineHeight = std::max(pixels, 0);
    updateGeometry();
    update();
}

int WrapLabel::LayOut(QTextLayout& layout, int width) const
{
    QTextOption option(alignment());
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setFont(font());
    // Line breaks of the text are its own lines.
    QString text = this->text();
    text.replace(u'\n', QChar::LineSeparator);
    layout.setText(text);
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        if (_lineHeight > 0) {
            // Example: with a line height of 24 and a font line of 18, the first line sits at y 3
            // and the second at 27, and the total grows by 24 per line.
            line.setPosition(QPointF(0, height + (_lineHeight - line.height()) / 2));
            height += _lineHeight;
        } else {
            line.setPosition(QPointF(0, height));
            height += line.height();
        }
    }
    layout.endLayout();
    // Rounded up so that a fractional last line is not cut off.
    return static_cast<int>(std::ceil(height));
}

int WrapLabel::heightForWidth(int width) const
{
    // A layout asks at the width of its column but places the label no wider than its maximum,
    // where the text wraps to more lines.
    width = std::min(width, maximumWidth());
    const QMargins margins = contentsMargins();
    QTextLayout layout;
    return LayOut(layout, width - margins.left() - margins.right()) + margins.top() + margins.bottom();
}

QSize WrapLabel::sizeHint() const
{
    // As wide as the longest line, within the label's maximum width.
    const QMargins margins = contentsMargins();
    const QFontMetrics metrics(font());
    int natural = 0;
    for (const QString& line : text().split(u'\n'))
        natural = std::max(natural, metrics.horizontalAdvance(line));
    // Example: a longest line of 500 px, zero margins and a maximum width of 340 give a width of
    // 340, with the height of the text wrapped at 340.
    const int width = std::min(natural + margins.left() + margins.right(), maximumWidth());
    return QSize(width, heightForWidth(width));
}

QSize WrapLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    // One average character wide and one font line high, so layouts may squeeze the label far
    // below its text.
    return QSize(margins.left() + margins.right() + QFontMetrics(font()).averageCharWidth(),
                 margins.top() + margins.bottom() + QFontMetrics(font()).height());
}

void WrapLabel::paintEvent(QPaintEvent*)
{
    const QRect area = contentsRect();
    QTextLayout layout;
    LayOut(layout, area.width());
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Drawn from the contents origin, matching the margins that heightForWidth subtracts.
    layout.draw(&painter, area.topLeft());
}

}  // namespace Mirovant
