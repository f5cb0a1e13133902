// The update flow: a check at start-up and every 6 hours, the update button's two looks, the
// question, and the download that ends the program once the installer runs.
#include "core/exception_text.h"
#include "core/intervals.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/main_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <exception>

namespace Mirovant {

namespace {

std::chrono::milliseconds ManifestTimeout()
{
    return std::chrono::milliseconds(Core::Intervals::ManifestTimeoutMs.load());
}


}  // namespace

void MainWindow::CheckForUpdateAsync()
{
    // One pass, then the next one 6 hours after this one ends: a timer, so nothing sleeps and
    // nothing keeps the program alive at exit. A pass that fails says nothing.
    RunUpdateCheck([this](const QString&) { OnUpdateIdle(); }, [this] {
        QTimer::singleShot(std::chrono::milliseconds(Core::Intervals::UpdateLoopMs.load()), this,
                           [this] { CheckForUpdateAsync(); });
    });
}

void MainWindow::CheckForUpdateOnceAsync()
{
    // Asked for, the check answers: no newer release, or why it could not tell.
    RunUpdateCheck(
        [this](const QString& failure) {
            if (failure.isEmpty())
                ShowMessageAsync(QStringLiteral("Обновлений нет"), QStringLiteral("У вас установлена последняя версия."));
            else
                ShowMessageAsync(QStringLiteral("Ошибка проверки обновлений"),
                                 QStringLiteral("Не удалось проверить обновления: ") + failure);
        },
        {});
}

void MainWindow::RunUpdateCheck(std::function<void(const QString& failure)> nothingFound, std::function<void()> afterwards)
{
    const auto answer = [this, nothingFound, afterwards](Core::CheckOutcome outcome) {
        if (outcome.release) {
            _pendingUpdate.store(std::make_shared<const Core::ReleaseInfo>(*outcome.release));
            Dispatch([this, release = *outcome.release] { OnUpdateFound(release); });
        } else {
            Dispatch([nothingFound, failure = outcome.failure] { nothingFound(failure); });
        }
        if (afterwards)
            afterwards();
    };
    try {
        _updates.CheckAsync(ManifestTimeout(), this, answer);
    } catch (const std::exception& e) {
        // Not expected: the checker reports its own failures in its outcome.
        App::Log(QStringLiteral("update check error: ") + Core::ExceptionMessage(e));
        answer(Core::CheckOutcome{std::nullopt, Core::ExceptionMessage(e)});
    }
}

void MainWindow::OnUpdateFound(const Core::ReleaseInfo& release)
{
    SetForeground(UpdateGlyph, BrushBlue());
    BtnUpdate->setToolTip(QStringLiteral("Доступна версия ") + release.version.value_or(QString())
                          + QStringLiteral(". Нажмите, чтобы обновить"));
    AskUpdateAsync(release);
}

void MainWindow::OnUpdateIdle()
{
    SetForeground(UpdateGlyph, BrushGray());
    BtnUpdate->setToolTip(QStringLiteral("Проверить обновление"));
}

void MainWindow::AskUpdateAsync(const Core::ReleaseInfo& release)
{
    // One question at a time: a later pass that finds the release again leaves it be.
    if (_askingUpdate)
        return;
    _askingUpdate = true;
    try {
        Dialogs::Show(
            this,
            [this, &release] {
                auto* dialog = new CommonDialog(this, QStringLiteral("Доступно обновление"), 400);
                dialog->setObjectName(QStringLiteral("UpdateQuestion"));
                dialog->Content()->setSpacing(14);
                QLabel* text = dialog->AddText(QStringLiteral("Доступна версия ") + release.version.value_or(QString())
                                                   + QStringLiteral(".\nОбновить сейчас?"),
                                               14, QStringLiteral("#1A1A1A"));
                text->setObjectName(QStringLiteral("UpdateText"));
                text->setMaximumWidth(340);
                dialog->AddButton(QStringLiteral("Позже"), false);
                dialog->AddButton(QStringLiteral("Обновить"), true);
                dialog->FitHeight();
                Dialogs::CentreOn(dialog, this);
                return dialog;
            },
            [this](std::optional<bool> outcome) {
                try {
                    // The pending release is installed: the one shown, or a newer one found since.
                    if (outcome.value_or(false) && _pendingUpdate.load())
                        OnUpdateClickAsync();
                } catch (const std::exception& e) {
                    App::Log(QStringLiteral("update dialog error: ") + Core::ExceptionMessage(e));
                }
                _askingUpdate = false;
            });
    } catch (const std::exception& e) {
        App::Log(QStringLiteral("update dialog error: ") + Core::ExceptionMessage(e));
        _askingUpdate = false;
    }
}

void MainWindow::OnUpdateClick()
{
    OnUpdateClickAsync();
}

void MainWindow::OnUpdateClickAsync()
{
    if (_updating.load())
        return;
    const std::shared_ptr<const Core::ReleaseInfo> release = _pendingUpdate.load();
    if (!release) {
        CheckForUpdateOnceAsync();
        return;
    }
    _updating.store(true);
    BtnUpdate->setEnabled(false);
    const QString hint = TxtQrHint->text();
    TxtQrHint->setText(QStringLiteral("Идёт скачивание обновления…"));
    try {
        _updates.DownloadAndLaunchAsync(
            *release, [this] { Dispatch([this] { ExitApp(); }); }, this,
            [this, hint](std::optional<QString> error) {
                Dispatch([this, hint, error] {
                    if (error) {
                        TxtQrHint->setText(hint);
                        SetForeground(UpdateGlyph, BrushBlue());
                        BtnUpdate->setEnabled(true);
                        ShowMessageAsync(QStringLiteral("Ошибка обновления"), *error);
                    } else {
                        TxtQrHint->setText(QStringLiteral("Установщик запущен — приложение закрывается…"));
                        SetForeground(UpdateGlyph, BrushGray());
                    }
                });
                _updating.store(false);
            });
    } catch (const std::exception&) {
        // Not expected: the checker reports its failures through its result.
        TxtQrHint->setText(hint);
        BtnUpdate->setEnabled(true);
        _updating.store(false);
    }
}

}  // namespace Mirovant
