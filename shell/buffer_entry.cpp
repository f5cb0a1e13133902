/*
 * A flat list model over shared scan entries. Rows are addressed by index with bounds checks, and
 * every change is wrapped in Qt's begin/end notifications so attached views stay in step. The time
 * and the code are exposed as separate roles, and the display role returns the code.
 */
#include "shell/buffer_entry.h"

#include <algorithm>

namespace Mirovant {

BufferEntryPtr BufferListModel::At(int row) const
{
    // An out-of-range row gives null rather than failing, so callers test the result.
    if (row < 0 || row >= Count())
        return nullptr;
    return _entries[static_cast<size_t>(row)];
}

void BufferListModel::Insert(int row, BufferEntryPtr entry)
{
    // For example, with 3 rows, row 10 appends at 3 and row -5 inserts at 0.
    row = std::clamp(row, 0, Count());
    beginInsertRows({}, row, row);
    _entries.insert(_entries.begin() + row, std::move(entry));
    endInsertRows();
}

void BufferListModel::RemoveAt(int row)
{
    if (row < 0 || row >= Count())
        return;
    // An out-of-range row is ignored without any notification.
    beginRemoveRows({}, row, row);
    _entries.erase(_entries.begin() + row);
    endRemoveRows();
}

void BufferListModel::Clear()
{
    beginResetModel();
    _entries.clear();
    endResetModel();
}

int BufferListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : Count();
}

QVariant BufferListModel::data(const QModelIndex& index, int role) const
{
    const BufferEntryPtr entry = index.isValid() ? At(index.row()) : nullptr;
    if (!entry)
        return {};
    switch (role) {
    case TimeRole:
        return entry->Time;
    case Qt::DisplayRole:
    case CodeRole:
        return entry->Code;
    default:
        return {};
    }
}

QHash<int, QByteArray> BufferListModel::roleNames() const
{
    // Only the two custom roles are named; Qt's default role names are not included.
    return {{TimeRole, "Time"}, {CodeRole, "Code"}};
}

}  // namespace Mirovant
