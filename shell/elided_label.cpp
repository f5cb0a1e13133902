/*
 * A one-line label that paints its text cut with an ellipsis to the width it is given; its size
 * hints ask for zero width, so the row decides the width and only the height comes from the text.
 */
#include "shell/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace Mirovant {

ElidedLabel::ElidedLabel(QWidget* parent)
    : ElidedLabel(QString(), parent)
{
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ElidedLabel::sizeHint() const
{
    const QSize full = QLabel::sizeHint();
    return {0, full.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::DisplayedText() const
{
    // Elided against the contents rect, so margins and frame narrow the text too.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), alignment(), palette(), isEnabled(), DisplayedText(),
                          foregroundRole());
}

}  // namespace Mirovant
