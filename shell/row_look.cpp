/*
 * Hidden template widgets are created as children of the host so that its style sheet polishes
 * them like real rows. Every query first makes sure the template is polished. Paint calls build a
 * style option from a template and let that widget's style draw into any painter, such as a cached
 * pixmap. Button templates are made on demand by AddButton and then passed to the static
 * ButtonSize and PaintButton. Elide bounds how much text is measured.
 */
#include "shell/row_look.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

namespace Mirovant {

namespace {

// Style sheet selectors such as ".phoneRow" match on the "class" property, and hiding the widget
// keeps it out of sight and out of any layout.
template <typename T>
T* MakeTemplate(QWidget* host, const QString& classes)
{
    auto* widget = new T(host);
    widget->setProperty("class", classes);
    widget->hide();
    return widget;
}

constexpr QChar Ellipsis(0x2026);

}  // namespace

RowLook::RowLook(QWidget* host)
    : _host(host)
    , _frame(MakeTemplate<QFrame>(host, QStringLiteral("phoneRow")))
    , _id(MakeTemplate<QLabel>(host, QStringLiteral("devId")))
    , _name(MakeTemplate<QLabel>(host, QStringLiteral("devName")))
{
}

// The button is owned by the host; the caller keeps the pointer to paint and size it.
QPushButton* RowLook::AddButton(const QString& classes, const QString& caption, const QString& toolTip)
{
    auto* button = MakeTemplate<QPushButton>(_host, classes);
    button->setText(caption);
    button->setToolTip(toolTip);
    return button;
}

QMargins RowLook::FrameMargins() const
{
    _frame->ensurePolished();
    return _frame->contentsMargins();
}

// PE_Widget draws the style sheet's background and CE_ShapedFrame draws its border, in that order
// so the border stays on top.
void RowLook::PaintFrame(QPainter* painter, const QRect& frame) const
{
    _frame->ensurePolished();
    QStyleOptionFrame option;
    option.initFrom(_frame);
    option.rect = frame;
    option.frameShape = _frame->frameShape();
    _frame->style()->drawPrimitive(QStyle::PE_Widget, &option, painter, _frame);
    _frame->style()->drawControl(QStyle::CE_ShapedFrame, &option, painter, _frame);
}

const QLabel* RowLook::Template(Text text) const
{
    QLabel* label = text == Text::Id ? _id : _name;
    label->ensurePolished();
    return label;
}

QFontMetrics RowLook::Metrics(Text text) const
{
    return Template(text)->fontMetrics();
}

int RowLook::LineHeight(Text text) const
{
    return Metrics(text).height();
}

void RowLook::PaintText(QPainter* painter, const QRect& rect, Text text, const QString& shown, int alignment) const
{
    const QLabel* label = Template(text);
    painter->save();
    painter->setFont(label->font());
    painter->setPen(label->palette().color(QPalette::WindowText));
    painter->drawText(rect, alignment | Qt::TextSingleLine, shown);
    painter->restore();
}

QSize RowLook::ButtonSize(const QPushButton* button)
{
    // ensurePolished is not const, but it only applies the style; it is needed so sizeHint
    // reflects the style sheet.
    const_cast<QPushButton*>(button)->ensurePolished();
    return button->sizeHint().expandedTo(button->minimumSize()).boundedTo(button->maximumSize());
}

// Focus and hover taken from the hidden template are cleared, so the painted state comes only from
// the hover and down arguments.
void RowLook::PaintButton(QPainter* painter, const QRect& rect, const QPushButton* button, bool hover, bool down)
{
    const_cast<QPushButton*>(button)->ensurePolished();
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = rect;
    option.text = button->text();
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    option.state |= QStyle::State_Raised;
    if (hover)
        option.state |= QStyle::State_MouseOver;
    if (down)
        option.state |= QStyle::State_Sunken;
    painter->save();
    painter->setFont(button->font());
    button->style()->drawControl(QStyle::CE_PushButton, &option, painter, button);
    painter->restore();
}

// Example: width 100 and a text of 30,000 units measures at most 101 units; the one extra unit
// still makes elidedText cut. A negative width is treated as 0.
QString RowLook::Elide(const QFontMetrics& metrics, const QString& text, int width)
{
    width = std::max(width, 0);
    QStringView shown(text);
    const bool cut = shown.size() > width + 1;
    if (cut) {
        shown = shown.left(width + 1);
        // Keeping a lone high surrogate would split a character into a broken pair.
        if (shown.back().isHighSurrogate())
            shown.chop(1);
    }
    QString elided = metrics.elidedText(shown.toString(), Qt::ElideRight, width);
    // Units of no width can make the cut text fit: it still shows that it goes on.
    if (cut && !elided.endsWith(Ellipsis)) {
        // The last unit gives way so the ellipsis still fits the width.
        elided.chop(1);
        elided.append(Ellipsis);
    }
    return elided;
}

}  // namespace Mirovant
