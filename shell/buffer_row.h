#pragma once

#include "shell/buffer_entry.h"

#include <QFrame>

class QPushButton;

namespace Mirovant {

class ElidedLabel;

// One row of the scan buffer list: time, code, and a "Копировать" button whose tag is the entry.
class BufferRow : public QFrame
{
    Q_OBJECT
public:
    explicit BufferRow(BufferEntryPtr entry, QWidget* parent = nullptr);

    BufferEntryPtr Entry() const { return _entry; }
    ElidedLabel* TimeText() const { return _time; }
    ElidedLabel* CodeText() const { return _code; }
    QPushButton* CopyButton() const { return _copy; }

private:
    BufferEntryPtr _entry;
    ElidedLabel* _time;
    ElidedLabel* _code;
    QPushButton* _copy;
};

}  // namespace Mirovant

Q_DECLARE_METATYPE(Mirovant::BufferEntryPtr)
