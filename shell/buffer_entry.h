#pragma once

#include <QAbstractListModel>
#include <QMetaType>
#include <QString>

#include <memory>
#include <vector>

namespace Mirovant {

// One row of the scan buffer. Set once when the scan arrives; never changes afterwards.
struct BufferEntry {
    QString Time;  // local time, "HH:mm:ss"
    QString Code;  // the scanned text as received
};
using BufferEntryPtr = std::shared_ptr<BufferEntry>;

// The scan buffer, newest first. Rows are shared so that a row's button keeps its entry across
// later inserts and removals.
class BufferListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Role { TimeRole = Qt::UserRole + 1, CodeRole };

    using QAbstractListModel::QAbstractListModel;

    int Count() const { return static_cast<int>(_entries.size()); }
    BufferEntryPtr At(int row) const;
    void Insert(int row, BufferEntryPtr entry);
    void RemoveAt(int row);
    void Clear();  // reported as a reset

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<BufferEntryPtr> _entries;
};

}  // namespace Mirovant

Q_DECLARE_METATYPE(Mirovant::BufferEntryPtr)
