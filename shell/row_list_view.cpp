/*
 * A list view whose rows are painted rather than built from widgets: a subclass supplies each
 * row's height, layout, cache key and click handling, and the private Delegate routes Qt's
 * painting and sizing back into this class. Each row is laid out anew through ContentOf whenever
 * it is painted, sized or hit-tested. Rows at rest are drawn from two caches: _painted holds whole
 * rows by RowKey, and _blanks holds frames with idle buttons by geometry. The rows under the
 * pointer or pressed are always painted live. The mouse handlers keep _hover and _pressed, repaint
 * the rows whose state changes and report a click on release. Model signals and style or font
 * changes drop the cache entries they make stale.
 */
#include "shell/row_list_view.h"

#include <QAbstractItemDelegate>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolTip>

namespace Mirovant {

namespace {

// The rows' margins: neighbours stand 4 apart.
constexpr QMargins RowMargins(0, 2, 0, 2);
// Pixels of painted rows kept: a few screens' worth.
constexpr int PaintedPixels = 2'000'000;

}  // namespace

// Owned by the view through its parent; it only forwards to the view, so all painting and sizing
// rules live in RowListView.
class RowListView::Delegate : public QAbstractItemDelegate
{
public:
    explicit Delegate(RowListView* view)
        : QAbstractItemDelegate(view)
        , _view(view)
    {
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        _view->Paint(painter, option.rect, index);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        return _view->RowSize(index);
    }

private:
    RowListView* _view;
};

// _painted's cost is counted in logical pixels (width × height per insert), so about 83 rows of
// 400×60 fit in 2,000,000; _blanks keeps 8 entries at the default cost of 1.
RowListView::RowListView(QWidget* parent)
    : QListView(parent)
    , _look(this)
    , _painted(PaintedPixels)
    , _blanks(8)
{
    // The view is the delegate's parent and so owns it.
    setItemDelegate(new Delegate(this));
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With the bar always shown, the viewport width does not change when the list first outgrows
    // the screen, so row widths and every cached size stay put.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFrameShape(QFrame::NoFrame);
    setSpacing(0);
    // Without tracking, moves with no button held would not reach mouseMoveEvent and hover would
    // never be set.
    viewport()->setMouseTracking(true);  // the buttons' pointer-over look
}

// Returns an empty RowContent when there is no model or the row is out of range; the rectangles
// are in viewport coordinates, since they come from visualRect.
RowListView::RowContent RowListView::Content(int row) const
{
    const QModelIndex index = model() ? model()->index(row, 0) : QModelIndex();
    return index.isValid() ? ContentOf(index, visualRect(index)) : RowContent{};
}

// Worked example: an item at (0,0) of 400×60 gives a frame at (0,2) of 400×56, and LayOut gets
// that frame less the style sheet's border and padding.
RowListView::RowContent RowListView::ContentOf(const QModelIndex& index, const QRect& item) const
{
    RowContent content;
    content.frame = item.marginsRemoved(RowMargins);
    LayOut(index, content.frame.marginsRemoved(_look.FrameMargins()), content);
    return content;
}

// Example: ContentHeight 40 with frame margins of 8 above and 8 below gives 40 + 16 + 2 + 2 = 60.
QSize RowListView::RowSize(const QModelIndex& index) const
{
    const QMargins frame = _look.FrameMargins();
    // As wide as the viewport: no sideways scrolling, the text is cut instead.
    return {viewport()->width(),
            ContentHeight(index) + frame.top() + frame.bottom() + RowMargins.top() + RowMargins.bottom()};
}

// The pixel buffer is the logical size times the device ratio (400×60 at 1.5 is 600×90); setting
// the ratio lets painters keep using logical coordinates.
QPixmap RowListView::NewPixmap(QSize size) const
{
    const qreal ratio = viewport()->devicePixelRatioF();
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // On an opaque list the kept pieces are opaque too, and cheap to copy.
    const QColor background = viewport()->palette().color(viewport()->backgroundRole());
    pixmap.fill(background.alpha() == 255 ? background : QColor(Qt::transparent));
    return pixmap;
}

// Rows without a key are painted directly every time. Cached rows are reused only at the same
// size, so a width change repaints them even if invalidation is missed.
void RowListView::Paint(QPainter* painter, const QRect& item, const QModelIndex& index) const
{
    // The row under the pointer or pressed shows its buttons' states: painted as it is.
    const void* key = RowKey(index);
    if (!key || _hover.row == index || _pressed.row == index) {
        PaintContent(painter, item, index);
        return;
    }
    if (const QPixmap* kept = _painted.object(key); kept && kept->deviceIndependentSize().toSize() == item.size()) {
        painter->drawPixmap(item.topLeft(), *kept);
        return;
    }
    QPixmap row = NewPixmap(item.size());
    QPainter rowPainter(&row);
    // The pixmap has its own origin, so the row is laid out at (0,0) rather than at the item's
    // place in the viewport.
    PaintContent(&rowPainter, QRect(QPoint(), item.size()), index);
    rowPainter.end();
    painter->drawPixmap(item.topLeft(), row);
    // Costed by area, so wide or tall rows push more older rows out of the cache.
    _painted.insert(key, new QPixmap(row), item.width() * item.height());
}

// Rows at rest draw the shared blank, which already holds the idle buttons; only live rows paint
// the frame and buttons themselves. Texts are drawn last so they lie over the frame in both cases.
void RowListView::PaintContent(QPainter* painter, const QRect& item, const QModelIndex& index) const
{
    const RowContent content = ContentOf(index, item);
    const bool live = _hover.row == index || _pressed.row == index;
    if (live)
        _look.PaintFrame(painter, content.frame);
    else
        painter->drawPixmap(item.topLeft(), Blank(content, item));
    for (const PaintedText& text : content.texts)
        _look.PaintText(painter, text.rect, text.look, text.text, text.alignment);
    for (int i = 0; live && i < content.buttons.size(); ++i) {
        const bool hover = _hover.row == index && _hover.button == i;
        // The sunken look shows only while the pointer is still over the button that was pressed;
        // dragging off it shows that button raised again.
        const bool down = hover && _pressed == _hover;
        RowLook::PaintButton(painter, content.buttons[i].rect, content.buttons[i].look, hover, down);
    }
}

// The key is the item size plus each button's offset within it, e.g. "400x60 320,12 360,12". Texts
// are not part of it, because they are painted over the blank.
QPixmap RowListView::Blank(const RowContent& content, const QRect& item) const
{
    // Rows of one size have their frame and buttons in the same places: painted once.
    QString key = QStringLiteral("%1x%2").arg(item.width()).arg(item.height());
    for (const PaintedButton& button : content.buttons)
        key += QStringLiteral(" %1,%2").arg(button.rect.left() - item.left()).arg(button.rect.top() - item.top());
    if (const QPixmap* blank = _blanks.object(key))
        return *blank;
    QPixmap blank = NewPixmap(item.size());
    QPainter painter(&blank);
    // The content rectangles are in the item's coordinates; shifting by the item's top-left puts
    // them on the pixmap's origin.
    painter.translate(-item.topLeft());
    _look.PaintFrame(&painter, content.frame);
    for (const PaintedButton& button : content.buttons)
        RowLook::PaintButton(&painter, button.rect, button.look, false, false);
    painter.end();
    _blanks.insert(key, new QPixmap(blank));
    return blank;
}

// Returns an empty Hit off every row and button -1 inside a row but off its buttons. The row is
// laid out again, so the hit areas match what was painted.
RowListView::Hit RowListView::HitAt(const QPoint& pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return {};
    const RowContent content = ContentOf(index, visualRect(index));
    for (int i = 0; i < content.buttons.size(); ++i)
        if (content.buttons[i].rect.contains(pos))
            return {QPersistentModelIndex(index), i};
    return {QPersistentModelIndex(index), -1};
}

// An invalid persistent index (a removed row, or no hover) repaints nothing.
void RowListView::UpdateRow(const QPersistentModelIndex& row)
{
    if (row.isValid())
        viewport()->update(visualRect(row));
}

// Only hits on a button are kept, so moving across a row's empty parts causes no repaint. Both the
// old and new rows are repainted, because each switches between cached and live painting.
void RowListView::SetHover(const Hit& hit)
{
    const Hit onButton = hit.button >= 0 ? hit : Hit{};
    if (onButton == _hover)
        return;
    UpdateRow(_hover.row);
    _hover = onButton;
    UpdateRow(_hover.row);
    viewport()->setCursor(_hover.button >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// The base class is not called, so the view neither selects rows nor starts its own click
// handling. Only a left press on a button is recorded.
void RowListView::mousePressEvent(QMouseEvent* event)
{
    // Rows are not selected: only their buttons answer.
    SetHover(HitAt(event->position().toPoint()));
    if (event->button() == Qt::LeftButton && _hover.button >= 0) {
        _pressed = _hover;
        UpdateRow(_pressed.row);
    }
    event->accept();
}

void RowListView::mouseMoveEvent(QMouseEvent* event)
{
    SetHover(HitAt(event->position().toPoint()));
    event->accept();
}

// Other buttons' releases leave a left press pending. _pressed is cleared before ButtonClicked
// runs, so a handler that re-enters the view finds no press. The click counts only if the pointer
// is still over the same button of the same row, and that row still exists.
void RowListView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const Hit pressed = std::exchange(_pressed, Hit{});
    SetHover(HitAt(event->position().toPoint()));
    UpdateRow(pressed.row);
    if (pressed.button >= 0 && pressed.row.isValid() && pressed == _hover)
        ButtonClicked(pressed.row, pressed.button);
    event->accept();
}

// Without this, the second press of a double click would reach the base class and never press the
// button.
void RowListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second click of a double click is a click of its own, as on a real button.
    mousePressEvent(event);
}

// Tooltips come from the template button under the pointer; returning true keeps the base view
// from showing a model tooltip. Passing the button's rectangle makes Qt hide the tip once the
// pointer leaves that button.
bool RowListView::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = HitAt(help->pos());
        if (hit.button >= 0) {
            const RowContent content = ContentOf(hit.row, visualRect(hit.row));
            // Safe to index: HitAt just laid out the same row and found this button.
            const PaintedButton& button = content.buttons[hit.button];
            QToolTip::showText(help->globalPos(), button.look->toolTip(), viewport(), button.rect);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    // Leaving the viewport drops the hover, so the row goes back to cached painting and the cursor
    // to an arrow.
    case QEvent::Leave:
        SetHover({});
        break;
    default:
        break;
    }
    return QListView::viewportEvent(event);
}

// Both caches are cleared because colours, frame margins and fonts all come from the style. The
// delayed layout asks for every row's sizeHint again.
void RowListView::changeEvent(QEvent* event)
{
    QListView::changeEvent(event);
    // A new style sheet or font can change every row's look and height.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange) {
        _painted.clear();
        _blanks.clear();
        scheduleDelayedItemsLayout();
    }
}

void RowListView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Rows are as wide as the list; the list itself lays them out again only for a new height.
    if (event->size().width() != event->oldSize().width())
        scheduleDelayedItemsLayout();
}

// Only per-row paintings are dropped; blanks depend on geometry, not on content, and stay.
void RowListView::Forget(const QModelIndex& first, const QModelIndex& last)
{
    for (int row = first.row(); row <= last.row(); ++row)
        if (const void* key = RowKey(model()->index(row, 0)))
            _painted.remove(key);
}

void RowListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles)
{
    Forget(topLeft, bottomRight);
    QListView::dataChanged(topLeft, bottomRight, roles);
}

// Called before removal, so the indexes still resolve to the entries being removed; only top-level
// rows are rows of this list.
void RowListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    // The entry goes, and a new one may later take its address.
    if (!parent.isValid())
        Forget(model()->index(start, 0), model()->index(end, 0));
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

// Blanks survive a reset, since they do not depend on the model.
void RowListView::reset()
{
    _painted.clear();
    QListView::reset();
}

}  // namespace Mirovant
