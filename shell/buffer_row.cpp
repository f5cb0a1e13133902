/*
 * A widget form of a buffer row: two elided labels and a copy button in a zero-margin horizontal
 * layout. The "class" properties feed AppStyle and the style sheet. The entry must not be null,
 * because its texts are read while the members are constructed.
 */
#include "shell/buffer_row.h"

#include "shell/elided_label.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace Mirovant {

BufferRow::BufferRow(BufferEntryPtr entry, QWidget* parent)
    : QFrame(parent)
    , _entry(std::move(entry))
    , _time(new ElidedLabel(_entry->Time, this))
    , _code(new ElidedLabel(_entry->Code, this))
    , _copy(new QPushButton(QStringLiteral("Копировать"), this))
{
    setProperty("class", QStringLiteral("phoneRow"));
    _time->setProperty("class", QStringLiteral("devId"));
    // Matches the time column width of BufferListView.
    _time->setFixedWidth(66);
    _time->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _code->setProperty("class", QStringLiteral("devName"));
    _code->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _copy->setProperty("class", QStringLiteral("btnAction"));
    // The tag carries the shared entry; Q_DECLARE_METATYPE lets a QVariant hold it.
    _copy->setProperty("Tag", QVariant::fromValue(_entry));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_time);
    // The stretch factor 1 gives the code all the width left over.
    layout->addWidget(_code, 1);
    layout->addWidget(_copy);
}

}  // namespace Mirovant
