// The device list's actions: rename and remove a paired phone. The session manager's events take
// the change on to the relay.
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/main_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace Mirovant {

// Null entries are ignored; the remove action does the same.
void MainWindow::OnRenameClick(const Core::PhoneEntryPtr& entry)
{
    if (entry)
        PromptRenameAsync(entry);
}

void MainWindow::OnRemoveClick(const Core::PhoneEntryPtr& entry)
{
    if (entry)
        ConfirmRemoveAsync(entry);
}

// A failure while asking or applying ends the operation quietly; the window goes on working.

void MainWindow::PromptRenameAsync(const Core::PhoneEntryPtr& entry)
{
    // Shared by both callbacks. The QPointer turns null if the line edit is destroyed before the
    // confirm callback reads it.
    auto box = std::make_shared<QPointer<QLineEdit>>();
    try {
        Dialogs::Show(
            this,
            [this, &entry, box] {
                auto* dialog = new CommonDialog(this, QStringLiteral("Переименовать устройство"), 380);
                dialog->setObjectName(QStringLiteral("RenameDialog"));
                dialog->Content()->setSpacing(10);
                dialog->AddText(QStringLiteral("Название будет показано в списке устройств. Пустое имя — вернуть исходный ID."),
                                12, BrushGray().color().name());
                *box = dialog->AddNameBox(entry->Name(), QStringLiteral("Имя устройства"), 280);
                (*box)->setObjectName(QStringLiteral("RenameBox"));
                // A name of its own is edited from its end; the bare id from its start.
                (*box)->setCursorPosition(entry->Name() != entry->Id() ? static_cast<int>(entry->Name().size()) : 0);
                dialog->AddButton(QStringLiteral("Отмена"), false);
                dialog->AddButton(QStringLiteral("Сохранить"), true);
                dialog->FitHeight();
                Dialogs::CentreOn(dialog, this);
                return dialog;
            },
            [this, entry, box](std::optional<bool> outcome) {
                // Nothing changes on cancel, on close, or if the box is already gone.
                if (!outcome.value_or(false) || !*box)
                    return;
                try {
                    const QString typed = (*box)->text();
                    // The typed text goes to the session manager unchanged. The dialog tells the
                    // user that an empty name restores the original id.
                    _sessions->RenamePhone(entry->Id(), typed);
                    // The bottom status is refreshed after the change, and only then is the rename
                    // logged.
                    UpdateBottomStatus();
                    App::Log(QStringLiteral("renamed phone ") + entry->Id() + QStringLiteral(" -> '") + typed + u'\'');
                } catch (const std::exception&) {
                }
            });
    } catch (const std::exception&) {
    }
}

void MainWindow::ConfirmRemoveAsync(const Core::PhoneEntryPtr& entry)
{
    try {
        Dialogs::Show(
            this,
            [this, &entry] {
                auto* dialog = new CommonDialog(this, QStringLiteral("Удалить устройство?"), 380);
                dialog->setObjectName(QStringLiteral("RemoveDialog"));
                dialog->Content()->setSpacing(12);
                // The question quotes the name as it is when the dialog is built.
                QLabel* question = dialog->AddText(
                    QStringLiteral("Убрать \"") + entry->Name() + QStringLiteral("\" из списка?\n")
                        + QStringLiteral("Сканер этого телефона больше не будет подключаться, пока вы не отсканируете QR-код заново."),
                    13);
                question->setObjectName(QStringLiteral("RemoveQuestion"));
                question->setMaximumWidth(320);
                dialog->AddButton(QStringLiteral("Отмена"), false);
                dialog->AddButton(QStringLiteral("Удалить"), true);
                dialog->FitHeight();
                Dialogs::CentreOn(dialog, this);
                return dialog;
            },
            [this, entry](std::optional<bool> outcome) {
                // Only a confirmed "Удалить" removes the phone; cancel or close does nothing.
                if (!outcome.value_or(false))
                    return;
                try {
                    // The phone is removed by its id. The bottom status is then refreshed, and
                    // only after that is the removal logged.
                    _sessions->RemovePhone(entry->Id());
                    UpdateBottomStatus();
                    App::Log(QStringLiteral("removed phone ") + entry->Id());
                } catch (const std::exception&) {
                }
            });
    } catch (const std::exception&) {
    }
}

}  // namespace Mirovant
