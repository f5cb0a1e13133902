#pragma once

#include "core/session_manager.h"

#include <QFrame>

class QPushButton;

namespace Mirovant {

class ElidedLabel;

// One row of the device list: the phone's name, its id beneath while the name differs from it,
// and the rename and remove buttons, whose tags are the entry. Follows the entry's name changes.
class PhoneRow : public QFrame
{
    Q_OBJECT
public:
    explicit PhoneRow(Core::PhoneEntryPtr entry, QWidget* parent = nullptr);

    Core::PhoneEntryPtr Entry() const { return _entry; }
    ElidedLabel* NameText() const { return _name; }
    ElidedLabel* IdText() const { return _id; }
    QPushButton* RenameButton() const { return _rename; }
    QPushButton* RemoveButton() const { return _remove; }

    void Refresh();

private:
    Core::PhoneEntryPtr _entry;
    ElidedLabel* _name;
    ElidedLabel* _id;
    QPushButton* _rename;
    QPushButton* _remove;
};

}  // namespace Mirovant
