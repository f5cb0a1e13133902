/*
 * Paints each device-list row from the model's roles instead of child widgets. ContentHeight sizes
 * a row, and LayOut places the icon, the name, the optional id and the two buttons inside the
 * content rectangle. RowKey identifies a row by its phone entry, and ButtonClicked maps a painted
 * button back to that entry and emits the matching signal. The two buttons made in the constructor
 * through EditLook give every row's buttons their look and size.
 */
#include "shell/phone_list_view.h"

#include <QPushButton>

namespace Mirovant {

namespace {

const QString Icon = QStringLiteral("📱");
constexpr int IconGap = 6;       // right of the icon
constexpr int RenameLeft = 4;    // left of the rename button
constexpr int RenameRight = 2;   // between the two buttons

bool ShowsId(const QModelIndex& index)
{
    return index.data(Core::PhoneListModel::ShowIdRole).toBool();
}

}  // namespace

PhoneListView::PhoneListView(QWidget* parent)
    : RowListView(parent)
    , _rename(EditLook().AddButton(QStringLiteral("btnMini"), QStringLiteral("✎"), QStringLiteral("Переименовать")))
    , _remove(EditLook().AddButton(QStringLiteral("btnMini remove"), QStringLiteral("✕"), QStringLiteral("Удалить из списка")))
{
}

int PhoneListView::ContentHeight(const QModelIndex& index) const
{
    // The row is as tall as its tallest part: the name block (name line plus id line while the id
    // shows), a lone id line, or either button.
    const int names = Look().LineHeight(RowLook::Text::Name) + (ShowsId(index) ? Look().LineHeight(RowLook::Text::Id) : 0);
    return std::max({names, Look().LineHeight(RowLook::Text::Id), RowLook::ButtonSize(_rename).height(),
                     RowLook::ButtonSize(_remove).height()});
}

void PhoneListView::LayOut(const QModelIndex& index, const QRect& content, RowContent& into) const
{
    // Centres a box of the given size vertically in the content; for a content height of 30 and a
    // box height of 20 the box starts 5 below the top.
    const auto centred = [&](int left, QSize size) {
        return QRect(left, content.top() + (content.height() - size.height()) / 2, size.width(), size.height());
    };
    const QSize removeSize = RowLook::ButtonSize(_remove);
    const QSize renameSize = RowLook::ButtonSize(_rename);
    // content.right() is inclusive, so right() + 1 minus the width puts the remove button flush
    // against the right edge.
    const QRect remove = centred(content.right() + 1 - removeSize.width(), removeSize);
    const QRect rename = centred(remove.left() - RenameRight - renameSize.width(), renameSize);

    const int idHeight = Look().LineHeight(RowLook::Text::Id);
    const QRect icon = centred(content.left(), {Look().Metrics(RowLook::Text::Id).horizontalAdvance(Icon), idHeight});
    into.texts.append({icon, RowLook::Text::Id, Icon, Qt::AlignLeft | Qt::AlignVCenter});

    // The name, and the id beneath it while they differ, centred as one block.
    const bool showId = ShowsId(index);
    const int nameHeight = Look().LineHeight(RowLook::Text::Name);
    const int left = icon.right() + 1 + IconGap;
    // Clamped at 0 so a narrow row gives the texts no width instead of a negative one.
    const int width = std::max(rename.left() - RenameLeft - left, 0);
    // Name and id are centred as one block, so a hidden id leaves the name alone in the middle.
    const QRect names = centred(left, {width, nameHeight + (showId ? idHeight : 0)});
    const QRect name(names.left(), names.top(), width, nameHeight);
    const auto text = [&](RowLook::Text look, const QRect& rect, int role) {
        const QString value = index.data(role).toString();
        // Texts are elided to the width of their rectangle.
        into.texts.append({rect, look, RowLook::Elide(Look().Metrics(look), value, rect.width()), Qt::AlignLeft | Qt::AlignVCenter});
    };
    text(RowLook::Text::Name, name, Core::PhoneListModel::NameRole);
    if (showId)
        text(RowLook::Text::Id, QRect(names.left(), name.bottom() + 1, width, idHeight), Core::PhoneListModel::IdRole);

    // Rename is appended first, in the order of the Button enum.
    into.buttons.append({rename, _rename});
    into.buttons.append({remove, _remove});
}

const void* PhoneListView::RowKey(const QModelIndex& index) const
{
    auto* phones = qobject_cast<Core::PhoneListModel*>(model());
    // Null when the model is not a PhoneListModel.
    return phones ? phones->At(index.row()).get() : nullptr;
}

void PhoneListView::ButtonClicked(const QModelIndex& index, int button)
{
    auto* phones = qobject_cast<Core::PhoneListModel*>(model());
    const Core::PhoneEntryPtr entry = phones ? phones->At(index.row()) : nullptr;
    // Nothing is emitted when there is no entry for the row.
    if (!entry)
        return;
    // Any button other than Rename counts as Remove.
    if (button == Rename)
        emit RenameClicked(entry);
    else
        emit RemoveClicked(entry);
}

}  // namespace Mirovant
