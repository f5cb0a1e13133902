/*
 * Builds one device row from real widgets: the icon, a column holding the name and the id, and the
 * rename and remove buttons, spaced by 6, 4 and 2 pixels. Each button carries the entry in its Tag
 * property. Refresh copies the entry's name, its id and whether the id shows, and runs once at
 * construction and again on each PropertyChanged.
 */
#include "shell/phone_row.h"

#include "shell/elided_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Mirovant {

PhoneRow::PhoneRow(Core::PhoneEntryPtr entry, QWidget* parent)
    : QFrame(parent)
    , _entry(std::move(entry))
    , _name(new ElidedLabel(this))
    , _id(new ElidedLabel(this))
    , _rename(new QPushButton(QStringLiteral("✎"), this))
    , _remove(new QPushButton(QStringLiteral("✕"), this))
{
    setProperty("class", QStringLiteral("phoneRow"));
    auto* icon = new QLabel(QStringLiteral("📱"), this);
    icon->setTextFormat(Qt::PlainText);
    icon->setProperty("class", QStringLiteral("devId"));
    _name->setProperty("class", QStringLiteral("devName"));
    _id->setProperty("class", QStringLiteral("devId"));
    _rename->setProperty("class", QStringLiteral("btnMini"));
    _rename->setToolTip(QStringLiteral("Переименовать"));
    _rename->setProperty("Tag", QVariant::fromValue(_entry));
    _remove->setProperty("class", QStringLiteral("btnMini remove"));
    _remove->setToolTip(QStringLiteral("Удалить из списка"));
    _remove->setProperty("Tag", QVariant::fromValue(_entry));

    auto* names = new QVBoxLayout;
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(0);
    names->addWidget(_name);
    names->addWidget(_id);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    layout->addSpacing(6);
    // Stretch 1 gives the names all leftover width and keeps the buttons at the right edge.
    layout->addLayout(names, 1);
    layout->setAlignment(names, Qt::AlignVCenter);
    layout->addSpacing(4);
    layout->addWidget(_rename);
    layout->addSpacing(2);
    layout->addWidget(_remove);

    // The bound texts follow the entry's own change notifications.
    connect(_entry.get(), &Core::PhoneEntry::PropertyChanged, this, &PhoneRow::Refresh);
    Refresh();
}

void PhoneRow::Refresh()
{
    _name->setText(_entry->Name());
    _id->setText(_entry->Id());
    // A hidden id takes no space in the column, so the name is centred alone.
    _id->setVisible(_entry->ShowId());
}

}  // namespace Mirovant
