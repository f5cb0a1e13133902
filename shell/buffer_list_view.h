#pragma once

#include "shell/buffer_entry.h"
#include "shell/row_list_view.h"

namespace Mirovant {

// The scan buffer list: per row the time, the code and a "Копировать" button, all painted.
class BufferListView : public RowListView
{
    Q_OBJECT
public:
    explicit BufferListView(QWidget* parent = nullptr);

    const QPushButton* CopyLook() const { return _copy; }

signals:
    void CopyClicked(Mirovant::BufferEntryPtr entry);

protected:
    void LayOut(const QModelIndex& index, const QRect& content, RowContent& into) const override;
    int ContentHeight(const QModelIndex& index) const override;
    const void* RowKey(const QModelIndex& index) const override;
    void ButtonClicked(const QModelIndex& index, int button) override;

private:
    QPushButton* _copy;
};

}  // namespace Mirovant
