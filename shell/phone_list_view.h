#pragma once

#include "core/session_manager.h"
#include "shell/row_list_view.h"

namespace Mirovant {

// The device list: per row "📱", the phone's name, its id beneath while the name differs from it,
// and the rename and remove buttons, all painted.
class PhoneListView : public RowListView
{
    Q_OBJECT
public:
    enum Button { Rename, Remove };

    explicit PhoneListView(QWidget* parent = nullptr);

    const QPushButton* RenameLook() const { return _rename; }
    const QPushButton* RemoveLook() const { return _remove; }

signals:
    void RenameClicked(Mirovant::Core::PhoneEntryPtr entry);
    void RemoveClicked(Mirovant::Core::PhoneEntryPtr entry);

protected:
    void LayOut(const QModelIndex& index, const QRect& content, RowContent& into) const override;
    int ContentHeight(const QModelIndex& index) const override;
    const void* RowKey(const QModelIndex& index) const override;
    void ButtonClicked(const QModelIndex& index, int button) override;

private:
    QPushButton* _rename;
    QPushButton* _remove;
};

}  // namespace Mirovant
