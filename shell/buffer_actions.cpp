// The scan buffer card's actions: copy a row's code, clear, and the CSV and XLSX exports.
#include "shell/buffer_actions.h"

#include "core/exception_text.h"
#include "core/file_write.h"
#include "core/invariant.h"
#include "core/utf8.h"
#include "core/xlsx_writer.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/main_window.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <stdexcept>

namespace Mirovant {

// Built once on first call and returned by reference for the life of the program. The fields, in
// order, are title, baseName, extension, typeName, patterns and logName.
const ExportFormat& ExportFormat::Csv()
{
    static const ExportFormat format{QStringLiteral("Сохранить CSV для УПД"), QStringLiteral("chestniy-znak"),
                                     QStringLiteral("csv"), QStringLiteral("CSV"), {QStringLiteral("*.csv")},
                                     QStringLiteral("csv")};
    return format;
}

const ExportFormat& ExportFormat::Xlsx()
{
    static const ExportFormat format{QStringLiteral("Сохранить Excel для УПД"), QStringLiteral("chestniy-znak"),
                                     QStringLiteral("xlsx"), QStringLiteral("Excel"), {QStringLiteral("*.xlsx")},
                                     QStringLiteral("xlsx")};
    return format;
}

namespace {

// For example, "chestniy-znak-" followed by the stamp from Core::Invariant::StampYmdHm and then
// ".csv".
QString DefaultName(const ExportFormat& format)
{
    return format.baseName + u'-' + Core::Invariant::StampYmdHm(QDateTime::currentDateTime()) + u'.' + format.extension;
}

// The typed name, trimmed; nothing left gives a fresh default name; the extension is added unless
// the name already ends with it in any letter case.
QString ChosenName(const ExportFormat& format, const QString& typed)
{
    QString name = Core::Invariant::Trim(typed);
    if (name.isEmpty())
        return DefaultName(format);
    const QString suffix = u'.' + format.extension;
    // For example, "Report.CSV" is kept as it is, "report" becomes "report.csv", and "a.txt"
    // becomes "a.txt.csv". The size test stops right() from comparing a name shorter than the
    // suffix.
    if (name.size() < suffix.size() || !Core::Invariant::EqualsIgnoreCase(QStringView(name).right(suffix.size()), suffix))
        name += suffix;
    return name;
}

// Everything before the last dot, or the whole text when there is no dot after the first position.
void SelectStem(QLineEdit* box)
{
    const qsizetype dot = box->text().lastIndexOf(u'.');
    // "a.b.csv" selects "a.b". ".csv" has its dot at 0, and a name without a dot has none, so both
    // select all.
    if (dot >= 1)
        box->setSelection(0, static_cast<int>(dot));
    else
        box->selectAll();
}

// The buffer's entries, oldest first, without blank codes and without later repeats.
template <typename Keep>
void ForEachDistinct(const BufferListModel& buffer, Keep keep)
{
    QSet<QString> seen;
    // The model holds the newest entry first, so walking from the last row up gives the oldest
    // first, and the oldest copy of a code is kept. For example, rows [X, Y, X] visit X (row 2),
    // then Y, then skip X (row 0), giving X, Y.
    for (int i = buffer.Count() - 1; i >= 0; --i) {
        const BufferEntryPtr entry = buffer.At(i);
        // Null entries and blank codes are dropped. Codes are compared exactly, with case
        // mattering.
        if (!entry || Core::Invariant::IsNullOrWhiteSpace(entry->Code) || seen.contains(entry->Code))
            continue;
        seen.insert(entry->Code);
        keep(*entry);
    }
}

}  // namespace

void MainWindow::OnCopyClick(const BufferEntryPtr& entry)
{
    if (!entry)
        return;
    // If no clipboard is available, the copy does nothing; only std::exception failures are
    // logged.
    try {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard)
            return;
        clipboard->setText(entry->Code);
    } catch (const std::exception& e) {
        App::Log(QStringLiteral("clipboard error: ") + Core::ExceptionMessage(e));
    }
}

void MainWindow::OnBufferClear()
{
    _buffer->Clear();
}

QStringList MainWindow::UniqueCodesChronological() const
{
    QStringList codes;
    // The CSV and XLSX exports use the same selection, so they hold the same codes in the same
    // order. XLSX also carries the time.
    ForEachDistinct(*_buffer, [&](const BufferEntry& entry) { codes.append(entry.Code); });
    return codes;
}

Core::XlsxWriter::Rows MainWindow::UniqueRowsChronological() const
{
    Core::XlsxWriter::Rows rows;
    ForEachDistinct(*_buffer, [&](const BufferEntry& entry) { rows.append({entry.Code, entry.Time}); });
    return rows;
}

namespace {

// Only a comma or a double quote makes a code a quoted field.
bool NeedsQuotes(QStringView value)
{
    // Line breaks in a code do not cause quoting.
    return value.contains(u',') || value.contains(u'"');
}

}  // namespace

QString MainWindow::CsvQuote(const QString& value)
{
    if (!NeedsQuotes(value))
        return value;
    QString quoted = value;
    // Embedded quotes are doubled, so a"b becomes "a""b".
    quoted.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

QByteArray MainWindow::CsvLine(const QStringList& codes)
{
    // The reservation is only an estimate: 32 for the fixed fields, plus each code with a comma
    // and two possible quotes. The string still grows if the estimate is too small.
    qsizetype size = 32;
    for (const QString& code : codes)
        size += code.size() + 3;
    QString line;
    line.reserve(size);
    // The whole export is one line: fixed leading fields with the code count in the fourth, then
    // each code as its own field. For example, codes A and B give "1,,,2,796,без НДС,КИЗ,A,B"
    // followed by a newline.
    line += QStringLiteral("1,,,") + QString::number(codes.size()) + QStringLiteral(",796,без НДС,КИЗ");
    for (const QString& code : codes) {
        line += u',';
        line += NeedsQuotes(code) ? CsvQuote(code) : code;
    }
    line += u'\n';
    return Core::Utf8::Encode(line);
}

void MainWindow::OnBufferCsv()
{
    // The count goes out through the reference. Empty bytes come back when there is nothing to
    // export, so RunExport can stop before any dialog opens.
    RunExport(ExportFormat::Csv(), [this](int& count) {
        const QStringList codes = UniqueCodesChronological();
        count = static_cast<int>(codes.size());
        return count ? CsvLine(codes) : QByteArray();
    });
}

void MainWindow::OnBufferXlsx()
{
    RunExport(ExportFormat::Xlsx(), [this](int& count) {
        const Core::XlsxWriter::Rows rows = UniqueRowsChronological();
        count = static_cast<int>(rows.size());
        return count ? Core::XlsxWriter::Build(rows) : QByteArray();
    });
}

void MainWindow::RunExport(const ExportFormat& format, const std::function<QByteArray(int& count)>& prepare)
{
    // Used for every failure along the export: preparing the data, the name dialog, the save
    // picker and the write. It logs under the format's prefix and shows the message to the user.
    const auto failed = [this, prefix = format.logName + QStringLiteral(" export error: ")](const QString& message) {
        App::Log(prefix + message);
        ShowMessageAsync(QStringLiteral("Ошибка выгрузки"), message);
    };
    try {
        int count = 0;
        // Fixed before the dialog opens: scans that arrive meanwhile are not in the file.
        const QByteArray bytes = prepare(count);
        // An empty buffer only shows a notice; no dialog or file follows.
        if (count == 0) {
            ShowMessageAsync(QStringLiteral("Буфер пуст"), QStringLiteral("Нет отсканированных кодов для выгрузки."));
            return;
        }
        // done logs the count only when a file was written; a cancel logs nothing.
        SaveExportAsync(
            format, bytes,
            [line = format.logName + QStringLiteral(" export: ") + QString::number(count) + QStringLiteral(" codes")](bool saved) {
                if (saved)
                    App::Log(line);
            },
            failed);
    } catch (const std::exception& e) {
        failed(Core::ExceptionMessage(e));
    }
}

void MainWindow::SaveExportAsync(const ExportFormat& format, const QByteArray& bytes, std::function<void(bool)> done,
                                 std::function<void(const QString&)> failed)
{
    // The dialog's controls, read once it has closed.
    struct Controls {
        QPointer<QLineEdit> name;
        QPointer<QCheckBox> clear;
    };
    // Shared by the build and confirm callbacks. The QPointers turn null if the dialog's widgets
    // are destroyed before the confirm callback reads them.
    auto controls = std::make_shared<Controls>();
    const auto build = [this, &format, controls] {
        auto* dialog = new CommonDialog(this, format.title, 420);
        dialog->setObjectName(QStringLiteral("ExportNameDialog"));
        dialog->Content()->setSpacing(10);
        dialog->AddText(QStringLiteral("Имя файла:"), 12, BrushGray().color().name());
        controls->name = dialog->AddNameBox(DefaultName(format), QString(), 300);
        controls->name->setObjectName(QStringLiteral("ExportName"));
        SelectStem(controls->name);
        controls->clear = new QCheckBox(QStringLiteral("Очистить буфер после сохранения"), dialog);
        controls->clear->setObjectName(QStringLiteral("ExportClear"));
        controls->clear->setChecked(_sessions->ClearAfterExport());
        dialog->Content()->addSpacing(4);
        dialog->Content()->addWidget(controls->clear);
        dialog->AddButton(QStringLiteral("Отмена"), false);
        dialog->AddButton(QStringLiteral("Сохранить"), true);
        dialog->FitHeight();
        Dialogs::CentreOn(dialog, this);
        return dialog;
    };
    // format, bytes and the callbacks are captured by value, so the callback keeps its own copies
    // after this function returns.
    const auto confirmed = [this, format, bytes, controls, done, failed](std::optional<bool> outcome) {
        try {
            // An empty or false outcome means the dialog was cancelled or closed; the export then
            // ends with done(false).
            if (!outcome.value_or(false) || !controls->name || !controls->clear) {
                done(false);
                return;
            }
            const bool clear = controls->clear->isChecked();
            _sessions->SetClearAfterExport(clear);
            const QString name = ChosenName(format, controls->name->text());
            Dialogs::ShowSavePicker(this, format.title, name, format.extension, format.typeName, format.patterns,
                                    [this, bytes, clear, done, failed](const QString& path) {
                                        try {
                                            // An empty path means the save picker was cancelled.
                                            if (path.isEmpty()) {
                                                done(false);
                                                return;
                                            }
                                            // WriteExport throws on any failure, so done(true) is
                                            // reached only after the file is in place.
                                            WriteExport(path, bytes, clear);
                                            done(true);
                                        } catch (const std::exception& e) {
                                            failed(Core::ExceptionMessage(e));
                                        }
                                    });
        } catch (const std::exception& e) {
            failed(Core::ExceptionMessage(e));
        }
    };
    try {
        Dialogs::Show(this, build, confirmed);
    } catch (const std::exception& e) {
        failed(Core::ExceptionMessage(e));
    }
}

void MainWindow::WriteExport(const QString& path, const QByteArray& bytes, bool clear)
{
    // Written beside the target and renamed into place, so a failed write leaves no partial file
    // under the chosen name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
    if (QString reason; !Core::WriteWhole(file, bytes, reason)) {
        // Drops the temporary file so commit never replaces the target with a partial write.
        file.cancelWriting();
        throw std::runtime_error((path + QStringLiteral(": ") + reason).toStdString());
    }
    // commit moves the finished file into place under the chosen name; its failure is reported
    // like a write failure.
    if (!file.commit())
        throw std::runtime_error((path + QStringLiteral(": ") + file.errorString()).toStdString());
    // Everything the buffer holds now goes, also scans that arrived while the dialogs were open.
    if (clear)
        _buffer->Clear();
}

}  // namespace Mirovant
