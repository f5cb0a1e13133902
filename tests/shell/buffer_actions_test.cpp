// The scan buffer card's actions: copy, clear, the CSV line and the two exports through the
// name dialog and the save picker.
#include "window_test_support.h"

#include "core/xlsx_writer.h"
#include "relay_double.h"
#include "shell/buffer_list_view.h"
#include "tests/fakes/small_tmpfs.h"
#include "tests/xlsx/zip_reader.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>

using Mirovant::BufferEntry;
using Mirovant::CommonDialog;
using Mirovant::MainWindow;
using Mirovant::Testing::WaitUntil;

namespace {

// Window titles by which the tests find the two name dialogs and the two message boxes, both to
// drive them and to close any left open in TearDown.
const QString CsvTitle = QStringLiteral("Сохранить CSV для УПД");
const QString XlsxTitle = QStringLiteral("Сохранить Excel для УПД");
const QString Empty = QStringLiteral("Буфер пуст");
const QString Failure = QStringLiteral("Ошибка выгрузки");

// Scans the top-level widgets for a shown file dialog; null when none is visible, which tests use
// to prove that no picker opened.
QFileDialog* OpenPicker()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
            return d;
    return nullptr;
}

// Drops the final newline and splits on every comma, so it suits only lines whose codes hold no
// comma; e.g. "1,,,2,796,без НДС,КИЗ,A1,B2\n" gives nine fields, the codes from index 7.
QStringList CsvFields(const QByteArray& line)
{
    return QString::fromUtf8(line).chopped(1).split(u',');
}

class BufferActionsTest : public ::testing::Test
{
protected:
    // The window is shown and events are run before any test starts, so its widgets exist; a
    // temporary folder that cannot be made stops the test here.
    void SetUp() override
    {
        w = std::make_unique<ShellTest::TrayWindow>(true);
        w->show();
        QApplication::processEvents();
        ASSERT_TRUE(folder.isValid());
    }
    // Closes whatever a failing test left open, so no dialog or picker reaches the next test, then
    // puts the stored setting back to checked.
    void TearDown() override
    {
        for (const QString& title : {CsvTitle, XlsxTitle, Empty, Failure})
            for (CommonDialog* d : ShellTest::OpenDialogs(title))
                d->close();
        if (QFileDialog* picker = OpenPicker())
            picker->reject();
        QApplication::processEvents();
        // Tests turn the clear-after-export setting off and the setting is kept in the state file,
        // so it is restored here; NameDialogKeysAndCancels and
        // CancelledPickerKeepsTheBufferButStoresTheChoice rely on it starting checked.
        w->Sessions()->SetClearAfterExport(true);
        w.reset();
    }

    // Buffer rows as scans would leave them, oldest first.
    void Fill(const QList<std::pair<QString, QString>>& oldestFirst)
    {
        for (const auto& [code, time] : oldestFirst)
            w->Buffer()->Insert(0, std::make_shared<BufferEntry>(BufferEntry{time, code}));
    }
    // Adds the codes through the window's own AddToBuffer, in the order given.
    void Fill(const QStringList& codes)
    {
        for (const QString& code : codes)
            w->AddToBuffer(code);
    }

    // Card buttons are found by object name, e.g. "btnCsv", "btnXlsx" or "btnClear".
    QPushButton* CardButton(const char* name) { return w->findChild<QPushButton*>(QString::fromLatin1(name)); }

    // Starts the export and returns its name dialog.
    CommonDialog* StartExport(const char* button, const QString& title)
    {
        CardButton(button)->click();
        QApplication::processEvents();
        const QList<CommonDialog*> open = ShellTest::OpenDialogs(title);
        return open.size() == 1 ? open.front() : nullptr;
    }
    // The name box and the clear box are found by object name inside the given dialog.
    static QLineEdit* NameBox(CommonDialog* d) { return d->findChild<QLineEdit*>(QStringLiteral("ExportName")); }
    static QCheckBox* ClearBox(CommonDialog* d) { return d->findChild<QCheckBox*>(QStringLiteral("ExportClear")); }

    // Accepts the picker in the test's folder with the name it suggests; the written path.
    QString AcceptPicker()
    {
        // An empty string comes back when no picker is open.
        QFileDialog* picker = OpenPicker();
        if (!picker)
            return {};
        // Moving to the test's folder keeps the picker's suggested file name, so selectedFiles()
        // gives that name inside the folder.
        picker->setDirectory(folder.path());
        const QString path = picker->selectedFiles().value(0);
        static_cast<QDialog*>(picker)->accept();  // as the picker's own button does
        QApplication::processEvents();
        return path;
    }

    // One whole export of the buffer to `name` in the test's folder; the file's bytes.
    QByteArray Export(const char* button, const QString& title, const QString& name = QStringLiteral("out"))
    {
        CommonDialog* d = StartExport(button, title);
        if (!d)
            return "<no dialog>";
        NameBox(d)->setText(name);
        ShellTest::ButtonOf(d, QStringLiteral("Сохранить"))->click();
        QApplication::processEvents();
        return ShellTest::ReadFile(AcceptPicker());
    }

    // Reset in TearDown, so the window is gone before folder's destructor removes the directory.
    std::unique_ptr<ShellTest::TrayWindow> w;
    QTemporaryDir folder;
};

TEST_F(BufferActionsTest, CsvFieldsAndQuoting)
{
    // Seven fixed fields come first and the fourth holds the count of codes, here 2 for A1 and B2;
    // the codes follow, one field each.
    EXPECT_EQ(MainWindow::CsvLine({"A1", "B2"}), QByteArray("1,,,2,796,без НДС,КИЗ,A1,B2\n"));
    const struct {
        const char* code;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"semi;colon tab\tline\nbreak", "semi;colon tab\tline\nbreak"},  // written bare
        {"", ""},
    };
    // A field is quoted only when it holds a comma or a quote, and each inner quote is doubled;
    // semicolons, tabs and line breaks stay bare, and an empty code stays empty.
    for (const auto& c : cases)
        EXPECT_EQ(MainWindow::CsvQuote(QString::fromUtf8(c.code)), QString::fromUtf8(c.field)) << c.code;
    // No byte-order mark; an unpaired surrogate becomes U+FFFD.
    EXPECT_EQ(MainWindow::CsvLine({QString(QChar(0xD800))}), QByteArray("1,,,1,796,без НДС,КИЗ,\xEF\xBF\xBD\n"));
}

TEST_F(BufferActionsTest, DistinctCodesAreOldestFirstExactAndWithoutBlanks)
{
    // Nine rows: case and outer spaces make codes distinct, while the empty row, the single space
    // and the no-break plus em space row count as blank.
    Fill({{"abc", "10:00:01"}, {"ABC", "10:00:02"}, {"abc", "10:00:03"}, {" ", "10:00:04"}, {"", "10:00:05"},
          {" x", "10:00:06"}, {"x", "10:00:07"}, {"x ", "10:00:08"}, {"\u00A0\u2003", "10:00:09"}});
    // Each code keeps its first, oldest place: abc once, before ABC; the result is five codes.
    EXPECT_EQ(w->UniqueCodesChronological(), QStringList({"abc", "ABC", " x", "x", "x "}));
    // Each row carries the time of the code's first scan, so abc keeps 10:00:01 and not 10:00:03.
    EXPECT_EQ(w->UniqueRowsChronological(),
              Mirovant::Core::XlsxWriter::Rows({{"abc", "10:00:01"}, {"ABC", "10:00:02"}, {" x", "10:00:06"},
                                                {"x", "10:00:07"}, {"x ", "10:00:08"}}));
    EXPECT_EQ(w->Buffer()->Count(), 9);  // read, never changed
}

TEST_F(BufferActionsTest, CsvExportWritesTheLineAndLogs)
{
    // Five scans give three codes: the second abc is a repeat and the two spaces are blank.
    Fill(QStringList{"abc", "ABC", "abc", "  ", "a,\"b\""});
    // With the setting off the name dialog's box starts unchecked, so the export leaves the buffer
    // as it was.
    w->Sessions()->SetClearAfterExport(false);
    ShellTest::LogTail log;
    // The count field says 3, and the code with a comma and quotes is quoted with its quotes
    // doubled.
    EXPECT_EQ(Export("btnCsv", CsvTitle), QByteArray("1,,,3,796,без НДС,КИЗ,abc,ABC,\"a,\"\"b\"\"\"\n"));
    EXPECT_TRUE(QFile::exists(folder.filePath("out.csv")));
    // One log line for the export, counting the distinct codes written and not the five buffer
    // rows.
    EXPECT_EQ(ShellTest::WithoutRelayLines(log.Lines()), QStringList({"csv export: 3 codes"}));
    EXPECT_EQ(w->Buffer()->Count(), 5);  // the box was unchecked
}

TEST_F(BufferActionsTest, AFullBufferGives207FieldsOr201Rows)
{
    QStringList codes;
    // 200 distinct codes, none with a comma, so CsvFields can split the line.
    for (int i = 0; i < 200; ++i)
        codes << QStringLiteral("code-%1").arg(i);
    Fill(codes);
    // The buffer must survive the CSV export, since the Excel export below reads the same 200
    // codes.
    w->Sessions()->SetClearAfterExport(false);
    const QStringList fields = CsvFields(Export("btnCsv", CsvTitle));
    // Seven fixed fields plus 200 codes make 207.
    ASSERT_EQ(fields.size(), 207);
    EXPECT_EQ(fields[3], QStringLiteral("200"));
    EXPECT_EQ(fields.mid(7), codes);

    // A second name, "book", so the Excel file is written apart from out.csv.
    const auto zip = Mirovant::Tests::ReadZip(Export("btnXlsx", XlsxTitle, QStringLiteral("book")));
    ASSERT_TRUE(zip.has_value());
    const auto sheet = std::find_if(zip->begin(), zip->end(),
                                    [](const auto& e) { return e.name == u"xl/worksheets/sheet1.xml"; });
    ASSERT_NE(sheet, zip->end());
    EXPECT_EQ(QString::fromUtf8(sheet->data), Mirovant::Core::XlsxWriter::Sheet(w->UniqueRowsChronological()));
    // The sheet has one row more than there are codes, 201 for 200, and no row 202.
    EXPECT_TRUE(sheet->data.contains("<row r=\"201\">"));
    EXPECT_FALSE(sheet->data.contains("<row r=\"202\">"));
}

TEST_F(BufferActionsTest, XlsxRowsCarryTheOldestTimeAndSurviveGs)
{
    // A code with a group separator, U+001D, in it.
    const QString gs = QStringLiteral("010460\u001D21abc");
    Fill({{"abc", "09:00:00"}, {"ABC", "09:00:01"}, {"abc", "09:00:02"}, {gs, "09:00:03"}});
    w->Sessions()->SetClearAfterExport(false);
    ShellTest::LogTail log;
    const auto zip = Mirovant::Tests::ReadZip(Export("btnXlsx", XlsxTitle));
    ASSERT_TRUE(zip.has_value());
    EXPECT_TRUE(QFile::exists(folder.filePath("out.xlsx")));
    // abc keeps its first time, 09:00:00; the repeat at 09:00:02 adds no row.
    const Mirovant::Core::XlsxWriter::Rows rows{{"abc", "09:00:00"}, {"ABC", "09:00:01"}, {gs, "09:00:03"}};
    bool found = false;
    for (const auto& entry : *zip)
        if (entry.name == u"xl/worksheets/sheet1.xml") {
            found = true;
            EXPECT_EQ(QString::fromUtf8(entry.data), Mirovant::Core::XlsxWriter::Sheet(rows));
            // The control character is written in the sheet as the escape _x001D_ and not as the
            // raw byte.
            EXPECT_TRUE(entry.data.contains("_x001D_"));
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(ShellTest::WithoutRelayLines(log.Lines()), QStringList({"xlsx export: 3 codes"}));
}

TEST_F(BufferActionsTest, NameDialogLookAndSelection)
{
    Fill(QStringList{"A1"});
    // The setting is off here, which the clear box's unchecked state below checks.
    w->Sessions()->SetClearAfterExport(false);
    // Both exports share the same dialog and differ only in button, title and extension.
    for (const auto& [button, title, extension] : {std::tuple{"btnCsv", CsvTitle, "csv"}, std::tuple{"btnXlsx", XlsxTitle, "xlsx"}}) {
        SCOPED_TRACE(extension);
        CommonDialog* d = StartExport(button, title);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->width(), 420);
        EXPECT_EQ(d->parentWidget(), w.get());
        QLineEdit* box = NameBox(d);
        ASSERT_NE(box, nullptr);
        // The suggested name is chestniy-znak-, then 20 and six digits, a dash, four digits and
        // the export's extension.
        const QRegularExpression name(QStringLiteral("^chestniy-znak-20\\d{6}-\\d{4}\\.") + extension + u'$');
        EXPECT_TRUE(name.match(box->text()).hasMatch()) << box->text().toStdString();
        // Only the part before the first dot is selected, so typing replaces the name and keeps
        // the extension.
        EXPECT_EQ(box->selectedText(), box->text().section(u'.', 0, 0));
        EXPECT_EQ(d->focusWidget(), box);
        EXPECT_TRUE(box->placeholderText().isEmpty());
        EXPECT_FALSE(ClearBox(d)->isChecked());  // preset from the setting
        EXPECT_EQ(ClearBox(d)->text(), QStringLiteral("Очистить буфер после сохранения"));
        ClearBox(d)->ensurePolished();  // its text in the dialog's grey, as the label's
        EXPECT_EQ(ClearBox(d)->palette().color(ClearBox(d)->foregroundRole()), QColor(0x88, 0x88, 0x88));
        ShellTest::ExpectCheckStatesPlain(ClearBox(d));  // on the light dialog as in the main window
        QStringList labels;
        for (auto* label : d->findChildren<QLabel*>())
            labels << label->text();
        EXPECT_TRUE(labels.contains(QStringLiteral("Имя файла:")));
        ASSERT_NE(ShellTest::ButtonOf(d, "Отмена"), nullptr);
        ASSERT_NE(ShellTest::ButtonOf(d, "Сохранить"), nullptr);
        // Cancel sits left of Save.
        EXPECT_LT(ShellTest::ButtonOf(d, "Отмена")->x(), ShellTest::ButtonOf(d, "Сохранить")->x());
        d->close();
        QApplication::processEvents();
    }
}

TEST_F(BufferActionsTest, TypedNamesBecomeFileNames)
{
    Fill(QStringList{"A1"});
    // With the box unchecked the single code stays for every case, so each file holds the same
    // line.
    w->Sessions()->SetClearAfterExport(false);
    const struct {
        const char* typed;
        // "report.CSV" keeps its extension in any case, "report.txt" gets .csv added after .txt,
        // and blank input falls back to the suggested name.
        const char* written;  // empty: the default name
    } cases[] = {
        {"report", "report.csv"},     {"  report  ", "report.csv"}, {"report.CSV", "report.CSV"},
        {"report.txt", "report.txt.csv"}, {"   ", ""},             {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        CommonDialog* d = StartExport("btnCsv", CsvTitle);
        ASSERT_NE(d, nullptr);
        NameBox(d)->setText(QString::fromUtf8(c.typed));
        ShellTest::ButtonOf(d, QStringLiteral("Сохранить"))->click();
        QApplication::processEvents();
        // The typed name reaches the picker as its suggested file, which AcceptPicker keeps.
        const QString path = AcceptPicker();
        const QString file = QFileInfo(path).fileName();
        if (*c.written)
            EXPECT_EQ(file, QString::fromUtf8(c.written));
        else
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^chestniy-znak-20\\d{6}-\\d{4}\\.csv$")).match(file).hasMatch()) << file.toStdString();
        EXPECT_EQ(ShellTest::ReadFile(path), QByteArray("1,,,1,796,без НДС,КИЗ,A1\n"));
        // Removes each file so that no case finds one left by another.
        QFile::remove(path);
    }
}

// Every way of leaving the name dialog without confirming: nothing stored, written, logged or
// cleared. Enter in the name box confirms.
TEST_F(BufferActionsTest, NameDialogKeysAndCancels)
{
    Fill(QStringList{"A1"});
    // The state file is read first to prove at the end that no way of leaving stored anything.
    const QByteArray stateBefore = ShellTest::ReadFile(ShellTest::StatePath());
    for (const char* how : {"escape", "Отмена", "close"}) {
        SCOPED_TRACE(how);
        ShellTest::LogTail log;
        CommonDialog* d = StartExport("btnCsv", CsvTitle);
        ASSERT_NE(d, nullptr);
        // Unchecking the box is a choice that would be stored on confirming; here it must be
        // dropped, so ClearAfterExport stays true below.
        ClearBox(d)->setChecked(false);
        if (QString::fromUtf8(how) == u"escape")
            QTest::keyClick(NameBox(d), Qt::Key_Escape);
        else if (QString::fromUtf8(how) == u"close")
            d->close();
        else
            ShellTest::ButtonOf(d, QString::fromUtf8(how))->click();
        QApplication::processEvents();
        EXPECT_TRUE(ShellTest::OpenDialogs(CsvTitle).isEmpty());
        EXPECT_EQ(OpenPicker(), nullptr);
        EXPECT_TRUE(w->Sessions()->ClearAfterExport());
        EXPECT_TRUE(ShellTest::WithoutRelayLines(log.Lines()).isEmpty());
        EXPECT_EQ(w->Buffer()->Count(), 1);
    }
    EXPECT_EQ(ShellTest::ReadFile(ShellTest::StatePath()), stateBefore);

    // Escape and Enter elsewhere in the dialog do nothing; Enter in the name box confirms.
    CommonDialog* d = StartExport("btnCsv", CsvTitle);
    ASSERT_NE(d, nullptr);
    // Escape on the clear box and Return on the dialog itself leave it open.
    QTest::keyClick(ClearBox(d), Qt::Key_Escape);
    QTest::keyClick(d, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(d->isVisible());
    // Return in the name box confirms as Save does: the dialog goes and the picker opens, to be
    // rejected in TearDown.
    QTest::keyClick(NameBox(d), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(ShellTest::OpenDialogs(CsvTitle).isEmpty());
    EXPECT_NE(OpenPicker(), nullptr);
}

TEST_F(BufferActionsTest, CancelledPickerKeepsTheBufferButStoresTheChoice)
{
    Fill(QStringList{"A1", "B2"});
    ShellTest::LogTail log;
    CommonDialog* d = StartExport("btnCsv", CsvTitle);
    ASSERT_NE(d, nullptr);
    // The box starts checked because TearDown restored the setting.
    ASSERT_TRUE(ClearBox(d)->isChecked());
    ClearBox(d)->setChecked(false);
    // Confirming the name dialog stores the unchecked box at once, before the picker, so the
    // choice holds even when the picker is cancelled.
    ShellTest::ButtonOf(d, QStringLiteral("Сохранить"))->click();
    QApplication::processEvents();
    QFileDialog* picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    // The picker takes the export's title, asks to save, and adds csv to names typed without it.
    EXPECT_EQ(picker->windowTitle(), CsvTitle);
    EXPECT_EQ(picker->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(picker->defaultSuffix(), QStringLiteral("csv"));
    EXPECT_EQ(picker->nameFilters(), QStringList({"CSV (*.csv)"}));
    picker->setDirectory(folder.path());
    picker->reject();
    QApplication::processEvents();
    // The rejected picker writes nothing into the folder.
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
    EXPECT_EQ(w->Buffer()->Count(), 2);
    EXPECT_TRUE(ShellTest::WithoutRelayLines(log.Lines()).isEmpty());
    EXPECT_FALSE(w->Sessions()->ClearAfterExport());
    EXPECT_TRUE(ShellTest::ReadFile(ShellTest::StatePath()).contains("\"clearAfterExport\":false"));
    // Reopening shows the stored choice: unchecked.
    d = StartExport("btnCsv", CsvTitle);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(ClearBox(d)->isChecked());
}

// Scans that arrive while the dialog and the picker are open are not in the file, and a checked
// box clears them with the rest.
TEST_F(BufferActionsTest, ClearAfterExportTakesLateScansToo)
{
    for (bool clear : {true, false}) {
        SCOPED_TRACE(clear);
        // Each round starts from an empty buffer with a single code.
        w->OnBufferClear();
        Fill(QStringList{"A1"});
        CommonDialog* d = StartExport("btnCsv", CsvTitle);
        ASSERT_NE(d, nullptr);
        ClearBox(d)->setChecked(clear);
        // Different names, so the second round does not meet the first round's file.
        NameBox(d)->setText(clear ? QStringLiteral("cleared") : QStringLiteral("kept"));
        // late1 arrives while the name dialog is open and late2 while the picker is open.
        w->OnScanReceived(QStringLiteral("late1"));
        ShellTest::ButtonOf(d, QStringLiteral("Сохранить"))->click();
        QApplication::processEvents();
        w->OnScanReceived(QStringLiteral("late2"));
        const QString path = AcceptPicker();
        // The file holds only A1: the scans that came after the export began are not written.
        EXPECT_EQ(ShellTest::ReadFile(path), QByteArray("1,,,1,796,без НДС,КИЗ,A1\n"));
        // A checked box clears the late scans too, leaving 0; unchecked, A1 plus the two late
        // scans stay, 3.
        EXPECT_EQ(w->Buffer()->Count(), clear ? 0 : 3);
    }
    ShellTest::Typed(*w);  // the late scans were typed; let the queue finish
}

TEST_F(BufferActionsTest, AnUnwritableTargetShowsTheReasonAndKeepsEverything)
{
    Fill(QStringList{"A1"});
    // A regular file where the folder should be: root cannot write through it either.
    QFile blocker(folder.filePath("blocker"));
    // An empty regular file named blocker, so a path through it cannot be opened for writing.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ShellTest::LogTail log;
    CommonDialog* d = StartExport("btnCsv", CsvTitle);
    ASSERT_NE(d, nullptr);
    // The box is checked, yet the failed write must leave the buffer whole.
    ASSERT_TRUE(ClearBox(d)->isChecked());
    ShellTest::ButtonOf(d, QStringLiteral("Сохранить"))->click();
    QApplication::processEvents();
    QFileDialog* picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    // A file under blocker, which is a file and not a folder.
    picker->selectFile(folder.filePath("blocker/out.csv"));
    static_cast<QDialog*>(picker)->accept();
    QApplication::processEvents();
    const QList<CommonDialog*> boxes = ShellTest::OpenDialogs(Failure);
    ASSERT_EQ(boxes.size(), 1);
    const QString message = boxes.front()->findChild<QLabel*>(QStringLiteral("MessageText"))->text();
    // The message names the path that could not be written.
    EXPECT_TRUE(message.contains(folder.filePath("blocker/"))) << message.toStdString();
    // The same message is logged after "csv export error: ".
    EXPECT_EQ(ShellTest::WithoutRelayLines(log.Lines()), QStringList({"csv export error: " + message}));
    EXPECT_EQ(w->Buffer()->Count(), 1);
    // Only blocker is in the folder: no file was made anywhere.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList({"blocker"}));
}

// A disk that fills up while the file is written: the message names the cause.
TEST_F(BufferActionsTest, AFullDiskIsNamedAsTheCause)
{
    // Mounts a 64k tmpfs bound to the name disk for this test.
    MIROVANT_MOUNT_SMALL_TMPFS(disk, "64k");
    // 200 codes of 600 characters: a CSV line of about 120 KB, twice what the disk holds.
    QStringList codes;
    for (int i = 0; i < 200; ++i)
        codes << QStringLiteral("%1").arg(i, 600, 10, QChar(u'0'));
    Fill(codes);
    ShellTest::LogTail log;
    CommonDialog* d = StartExport("btnCsv", CsvTitle);
    ASSERT_NE(d, nullptr);
    ShellTest::ButtonOf(d, QStringLiteral("Сохранить"))->click();
    QApplication::processEvents();
    QFileDialog* picker = OpenPicker();
    ASSERT_NE(picker, nullptr);
    picker->setDirectory(disk.Path());
    // The picker's suggested file inside the small disk.
    const QString path = picker->selectedFiles().value(0);
    ASSERT_TRUE(path.startsWith(disk.Path() + u'/')) << path.toStdString();
    static_cast<QDialog*>(picker)->accept();
    QApplication::processEvents();
    const QList<CommonDialog*> boxes = ShellTest::OpenDialogs(Failure);
    ASSERT_EQ(boxes.size(), 1);
    const QString message = boxes.front()->findChild<QLabel*>(QStringLiteral("MessageText"))->text();
    // The message is the path, a colon and the system text for ENOSPC, the no-space error.
    EXPECT_EQ(message, path + QStringLiteral(": ") + qt_error_string(ENOSPC));
    EXPECT_EQ(ShellTest::WithoutRelayLines(log.Lines()), QStringList({"csv export error: " + message}));
    // The buffer keeps all 200 codes although the box was checked.
    EXPECT_EQ(w->Buffer()->Count(), 200);
    // Nothing half-written is left under the chosen name.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(BufferActionsTest, NothingToExportSaysSo)
{
    // An empty buffer and one holding only blank codes are both treated as empty.
    for (const QStringList& codes : {QStringList{}, QStringList{" ", "\t", ""}}) {
        for (const auto& [button, title] : {std::pair{"btnCsv", CsvTitle}, std::pair{"btnXlsx", XlsxTitle}}) {
            // Empties the buffer before each case so codes from a case cannot reach the next.
            w->OnBufferClear();
            Fill(codes);
            ShellTest::LogTail log;
            CardButton(button)->click();
            QApplication::processEvents();
            // No name dialog opens; only the "Буфер пуст" message box is shown, and nothing is
            // logged.
            EXPECT_TRUE(ShellTest::OpenDialogs(title).isEmpty());
            const QList<CommonDialog*> boxes = ShellTest::OpenDialogs(Empty);
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_EQ(boxes.front()->findChild<QLabel*>(QStringLiteral("MessageText"))->text(),
                      QStringLiteral("Нет отсканированных кодов для выгрузки."));
            boxes.front()->close();
            QApplication::processEvents();
            EXPECT_TRUE(ShellTest::WithoutRelayLines(log.Lines()).isEmpty());
        }
    }
}

TEST_F(BufferActionsTest, CopyPutsExactlyTheRowsCodeAndClearEmpties)
{
    // Row 0 holds " second " and row 1 the code with a group separator, since Fill puts the last
    // pair on top.
    Fill({{"first\u001D01", "10:00:00"}, {" second ", "10:00:01"}});
    ShellTest::LogTail log;
    for (int row : {0, 1}) {
        emit w->BufferList->CopyClicked(w->Buffer()->At(row));
        // The clipboard gets the code exactly, with its spaces and its control character.
        EXPECT_EQ(QGuiApplication::clipboard()->text(), w->Buffer()->At(row)->Code);
    }
    // Emitting with a null entry must leave the clipboard at the last copied code, row 1's.
    emit w->BufferList->CopyClicked(nullptr);  // no entry: nothing happens
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("first\u001D01"));
    w->Sessions()->SetClearAfterExport(false);
    // The clear button empties both the buffer and its list's model, and logs nothing.
    CardButton("btnClear")->click();
    EXPECT_EQ(w->Buffer()->Count(), 0);
    EXPECT_EQ(w->BufferList->model()->rowCount(), 0);
    EXPECT_TRUE(ShellTest::WithoutRelayLines(log.Lines()).isEmpty());
}

}  // namespace
