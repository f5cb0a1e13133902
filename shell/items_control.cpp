/*
 * Keeps one row widget per top-level row of a list model in a vertical layout. SetItems wires the
 * model's signals to row-level inserts, removals and refreshes, and sends resets, moves and layout
 * changes to a full Rebuild. _rows and the layout stay in the same order, so a model row, its
 * vector index and its layout index agree. No row is built until SetItemTemplate supplies the
 * maker.
 */
#include "shell/items_control.h"

#include <QVBoxLayout>

#include <algorithm>

namespace Mirovant {

ItemsControl::ItemsControl(QWidget* parent)
    : QWidget(parent)
    , _layout(new QVBoxLayout(this))
{
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(0);
    _layout->addStretch(1);  // rows stack from the top
}

void ItemsControl::SetItemTemplate(MakeRow make, RefreshRow refresh)
{
    _make = std::move(make);
    _refresh = std::move(refresh);
    Rebuild();
}

void ItemsControl::SetItemMargins(const QMargins& margins)
{
    _layout->setContentsMargins(margins);
    // Example: top 4 and bottom 6 give spacing 10, one row's bottom plus the next row's top.
    _layout->setSpacing(margins.top() + margins.bottom());
}

void ItemsControl::SetItems(QAbstractItemModel* model)
{
    // The old model's connections go first, so it can no longer touch the rows.
    for (const auto& connection : _connections)
        disconnect(connection);
    _connections.clear();
    _model = model;
    if (model) {
        _connections = {
            connect(model, &QAbstractItemModel::rowsInserted, this,
                    [this](const QModelIndex& parent, int first, int last) {
                        // Rows of a tree model's children are ignored; only the top level has row
                        // widgets.
                        if (!parent.isValid())
                            InsertRows(first, last);
                    }),
            connect(model, &QAbstractItemModel::rowsRemoved, this,
                    [this](const QModelIndex& parent, int first, int last) {
                        if (!parent.isValid())
                            RemoveRows(first, last);
                    }),
            connect(model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                        if (!topLeft.parent().isValid())
                            RefreshRows(topLeft.row(), bottomRight.row());
                    }),
            connect(model, &QAbstractItemModel::modelReset, this, &ItemsControl::Rebuild),
            // Moves and re-sorts are not reported row by row: start over.
            connect(model, &QAbstractItemModel::rowsMoved, this, &ItemsControl::Rebuild),
            connect(model, &QAbstractItemModel::layoutChanged, this, &ItemsControl::Rebuild),
            connect(model, &QObject::destroyed, this, &ItemsControl::ClearRows),
        };
    }
    Rebuild();
}

QWidget* ItemsControl::RowWidget(int row) const
{
    return row >= 0 && row < RowCount() ? _rows[static_cast<size_t>(row)] : nullptr;
}

void ItemsControl::Rebuild()
{
    ClearRows();
    if (_model && _make && _model->rowCount() > 0)
        InsertRows(0, _model->rowCount() - 1);
}

void ItemsControl::InsertRows(int first, int last)
{
    // Inserting past the end would break the index match between _rows and the layout; the
    // trailing stretch stays last because each row goes in at its own index.
    if (!_make || first < 0 || first > RowCount())
        return;
    for (int row = first; row <= last; ++row) {
        QWidget* widget = _make(row, this);
        _rows.insert(_rows.begin() + row, widget);
        _layout->insertWidget(row, widget);
    }
}

void ItemsControl::RemoveRows(int first, int last)
{
    // Clamped to the existing rows, so a range reaching past the stack removes only what exists.
    last = std::min(last, RowCount() - 1);
    if (first < 0 || first > last)
        return;
    for (int row = first; row <= last; ++row) {
        QWidget* widget = _rows[static_cast<size_t>(row)];
        _layout->removeWidget(widget);
        widget->hide();
        widget->deleteLater();  // a row may be removed from inside its own button's click
    }
    // Erased in one step after the loop, so the loop's indices still name the original rows.
    _rows.erase(_rows.begin() + first, _rows.begin() + last + 1);
}

void ItemsControl::RefreshRows(int first, int last)
{
    if (!_refresh)
        return;
    last = std::min(last, RowCount() - 1);
    // Both ends are clamped, so a change report for rows that have no widget is skipped.
    for (int row = std::max(first, 0); row <= last; ++row)
        _refresh(_rows[static_cast<size_t>(row)], row);
}

void ItemsControl::ClearRows()
{
    if (!_rows.empty())
        RemoveRows(0, RowCount() - 1);
}

}  // namespace Mirovant
