/*
 * Paints the scan buffer through RowListView. Each row is a fixed-width time column, the code
 * filling the middle, and a copy button on the right. The button's size comes from the _copy
 * widget made through EditLook. A click on a row's button is mapped back to the row's shared entry
 * and sent out as CopyClicked.
 */
#include "shell/buffer_list_view.h"

#include <QPushButton>

namespace Mirovant {

namespace {

// Width of the time column in pixels, the same width BufferRow uses.
constexpr int TimeWidth = 66;

}  // namespace

BufferListView::BufferListView(QWidget* parent)
    : RowListView(parent)
    , _copy(EditLook().AddButton(QStringLiteral("btnAction"), QStringLiteral("Копировать"), QString()))
{
    // Every row is one line high.
    setUniformItemSizes(true);
}

int BufferListView::ContentHeight(const QModelIndex&) const
{
    // A row is as tall as the tallest of the two text lines and the button.
    return std::max({Look().LineHeight(RowLook::Text::Id), Look().LineHeight(RowLook::Text::Name),
                     RowLook::ButtonSize(_copy).height()});
}

void BufferListView::LayOut(const QModelIndex& index, const QRect& content, RowContent& into) const
{
    const QSize button = RowLook::ButtonSize(_copy);
    // Right-aligned and centred vertically. For example, content at x 0..299 with height 30 and a
    // 90×24 button gives left 210 and top 3.
    const QRect copy(content.right() + 1 - button.width(), content.top() + (content.height() - button.height()) / 2,
                     button.width(), button.height());
    const QRect time(content.left(), content.top(), TimeWidth, content.height());
    // The code takes the space between the time column and the button; the width is clamped to 0
    // when the row is too narrow.
    const QRect code(time.right() + 1, content.top(), std::max(copy.left() - time.right() - 1, 0), content.height());
    const auto text = [&](RowLook::Text look, const QRect& rect, int role, int alignment) {
        const QString value = index.data(role).toString();
        // Each text is elided to fit the width of its rectangle.
        into.texts.append({rect, look, RowLook::Elide(Look().Metrics(look), value, rect.width()), alignment});
    };
    text(RowLook::Text::Id, time, BufferListModel::TimeRole, Qt::AlignLeft | Qt::AlignTop);
    text(RowLook::Text::Name, code, BufferListModel::CodeRole, Qt::AlignLeft | Qt::AlignVCenter);
    into.buttons.append({copy, _copy});
}

const void* BufferListView::RowKey(const QModelIndex& index) const
{
    auto* buffer = qobject_cast<BufferListModel*>(model());
    // The key is the entry's address, so a row keeps its identity as other rows are inserted or
    // removed. It is null when the model is not a BufferListModel or the row is out of range.
    return buffer ? buffer->At(index.row()).get() : nullptr;
}

void BufferListView::ButtonClicked(const QModelIndex& index, int)
{
    // The entry is looked up when the click happens. The button index is ignored because each row
    // has only one button.
    if (auto* buffer = qobject_cast<BufferListModel*>(model()))
        if (BufferEntryPtr entry = buffer->At(index.row()))
            emit CopyClicked(entry);
}

}  // namespace Mirovant
