// Scan intake: every scan is recorded in the buffer at once; a repeated code is asked about when
// its turn to be typed comes; the typing itself runs on the typing queue's worker.
#include "core/exception_text.h"
#include "core/intervals.h"
#include "core/invariant.h"
#include "core/log_writer.h"
#include "core/send_input_helper.h"
#include "core/session_manager.h"
#include "core/typing_queue.h"
#include "shell/app.h"
#include "shell/buffer_list_view.h"
#include "shell/dialogs.h"
#include "shell/main_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include <exception>

namespace Mirovant {

namespace {

// Errors in handling a scan are only logged, so one bad scan never escapes into the event loop.
void LogHandlingError(const std::exception& e)
{
    App::Log(QStringLiteral("scan handling error: ") + Core::ExceptionMessage(e));
}

}  // namespace

// Newest entries go first; past 200, the oldest are dropped from the end, so the 201st insert
// removes the entry at index 200.
void MainWindow::AddToBuffer(const QString& code)
{
    _buffer->Insert(0, std::make_shared<BufferEntry>(BufferEntry{Core::Invariant::TimeHms(QTime::currentTime()), code}));
    while (_buffer->Count() > 200)
        _buffer->RemoveAt(_buffer->Count() - 1);
}

// Codes that are not repeats, or any code while the check is off, go straight to typing.
void MainWindow::HandleScanReceived(const QString& code)
{
    try {
        if (_sessions->DuplicateCheckEnabled() && _sessions->IsDuplicate(code)) {
            // The question waits for the codes before it to be typed, so that it cannot take
            // their keys; the codes after it wait for the answer.
            _typing->EnqueueAsked(code, Core::Intervals::ScanKeyPauseMs.load(),
                                  [self = QPointer<MainWindow>(this), code](std::function<void(bool)> answer) {
                                      // The window may be gone by the time the question's turn
                                      // comes; answering false skips the code and lets the queue
                                      // go on.
                                      if (!self) {
                                          answer(false);
                                          return;
                                      }
                                      // A failure to ask still answers, so the codes queued after
                                      // this one do not wait forever.
                                      try {
                                          self->ConfirmDuplicateAsync(code, answer);
                                      } catch (const std::exception& e) {
                                          LogHandlingError(e);
                                          answer(false);
                                      }
                                  });
            return;
        }
        TypeScan(code);
    } catch (const std::exception& e) {
        LogHandlingError(e);
    }
}

// Each key is sent with the current scan pause, read once when the code is queued.
void MainWindow::TypeScan(const QString& code)
{
    _typing->Enqueue(code, Core::Intervals::ScanKeyPauseMs.load());
}

// done gets the dialog's answer, or false when Dialogs::Show reports no outcome; the Отправить
// button is added with true and Отмена with false.
void MainWindow::ConfirmDuplicateAsync(const QString& code, std::function<void(bool)> done)
{
    App::Log(QStringLiteral("duplicate scan: ") + Core::LogWriter::Outside(code) + QStringLiteral(" — awaiting user"));
    Dialogs::Show(
        this,
        [this, code] {
            auto* dialog = new CommonDialog(this, QStringLiteral("ВНИМАНИЕ: ДУБЛЬ"), 420);
            dialog->setObjectName(QStringLiteral("DuplicateQuestion"));
            dialog->setWindowFlag(Qt::WindowStaysOnTopHint, true);
            QVBoxLayout* content = dialog->Content();
            content->setSpacing(0);
            // Each gap is the stack's spacing of 10 plus the margin below the text above it.
            QLabel* title = dialog->AddText(QStringLiteral("Повторное сканирование того же кода"), 16, BrushRed().color().name());
            title->setStyleSheet(title->styleSheet() + QStringLiteral(" font-weight: 600;"));
            content->addSpacing(8 + 10);
            QLabel* message = dialog->AddText(QStringLiteral("Код уже был отсканирован:\n") + code, 14);
            message->setObjectName(QStringLiteral("DuplicateCode"));
            message->setMaximumWidth(360);
            content->addSpacing(12 + 10);
            dialog->AddText(QStringLiteral("Отправить этот код на компьютер ещё раз?"), 13, QStringLiteral("#9A1C1C"));
            content->addSpacing(16 + 10);
            dialog->AddButton(QStringLiteral("Отмена"), false);
            dialog->AddButton(QStringLiteral("Отправить"), true);
            dialog->setFixedSize(420, 220);
            Dialogs::CentreOnScreen(dialog, screen());
            return dialog;
        },
        [done = std::move(done)](std::optional<bool> outcome) { done(outcome.value_or(false)); });
}

// Only a full check counts as on; a partial state turns the check off.
void MainWindow::OnDupCheckChanged()
{
    const bool on = CbxDupCheck->checkState() == Qt::Checked;
    _sessions->SetDuplicateCheckEnabled(on);
    App::Log(QStringLiteral("duplicates mode: ") + (on ? QStringLiteral("ON") : QStringLiteral("OFF")));
}

// AutoNextDelayMs is set to the next-order delay while on and 0 while off; the glyph and button
// are optional and only updated when present.
void MainWindow::OnWbNextToggle()
{
    _wbAutoNext = !_wbAutoNext;
    Core::SendInputHelper::AutoNextDelayMs = _wbAutoNext ? Core::Intervals::NextOrderDelayMs.load() : 0;
    if (WbGlyph)
        SetForeground(WbGlyph, _wbAutoNext ? BrushBlue() : BrushGray());
    if (BtnWbNext)
        BtnWbNext->setToolTip(_wbAutoNext ? QStringLiteral("Авто «Следующий заказ» ВКЛ: шлёт goNext как сканер (откл.)")
                                          : QStringLiteral("Авто «Следующий заказ» (WB): вкл/выкл"));
    App::Log(QStringLiteral("wb auto-next: ") + (_wbAutoNext ? QStringLiteral("ON (1s goNext)") : QStringLiteral("OFF")));
}

}  // namespace Mirovant
