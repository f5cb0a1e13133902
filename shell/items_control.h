#pragma once

#include <QAbstractItemModel>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace Mirovant {

// A plain vertical stack with one row widget per item of a list model. It follows the model's
// inserts, removals, resets and data changes: existing rows are kept, not rebuilt.
class ItemsControl : public QWidget
{
    Q_OBJECT
public:
    // Makes the row widget of one model row, as a child of the given parent.
    using MakeRow = std::function<QWidget*(int row, QWidget* parent)>;
    // Brings an existing row widget up to date after the model reported a change of its data.
    using RefreshRow = std::function<void(QWidget* rowWidget, int row)>;

    explicit ItemsControl(QWidget* parent = nullptr);

    void SetItemTemplate(MakeRow make, RefreshRow refresh = {});
    // The margin around every row; rows' top and bottom margins add up between neighbours.
    void SetItemMargins(const QMargins& margins);
    void SetItems(QAbstractItemModel* model);
    QAbstractItemModel* Items() const { return _model; }

    int RowCount() const { return static_cast<int>(_rows.size()); }
    QWidget* RowWidget(int row) const;

private:
    void Rebuild();
    void InsertRows(int first, int last);
    void RemoveRows(int first, int last);
    void RefreshRows(int first, int last);
    void ClearRows();

    MakeRow _make;
    RefreshRow _refresh;
    QPointer<QAbstractItemModel> _model;
    std::vector<QMetaObject::Connection> _connections;
    std::vector<QWidget*> _rows;
    QVBoxLayout* _layout;
};

}  // namespace Mirovant
