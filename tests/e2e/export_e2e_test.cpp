// The XLSX export end to end: scans arrive through the relay double, the user opens the buffer,
// clicks "XLSX", confirms the name dialog and the save picker with Enter, and the written
// workbook is read back by LibreOffice.
#include "e2e_harness.h"
#include "tests/xlsx/libreoffice.h"

#include <QDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <X11/keysym.h>

using namespace Mirovant::E2e;
using Mirovant::Tests::ConvertWithLibreOffice;
using Mirovant::Tests::ParseCsv;

namespace {

const QString Title = QStringLiteral("Mirovant Companion");
const QString ExportTitle = QStringLiteral("Сохранить Excel для УПД");
constexpr QRgb ButtonAtRest = 0xFF1F1F1F;

TEST(ExportE2e, BufferToWorkbookReadBackByLibreOffice)
{
    XServer x;
    Relay relay;
    Program program;
    ASSERT_TRUE(program.Valid());
    ASSERT_TRUE(x.Start(1280, 1024));
    x.MovePointer({1279, 0});
    ASSERT_TRUE(relay.Start(ChildEnvironment(x.Name())));
    ASSERT_TRUE(relay.Command("mode registered"));
    Terminal terminal;  // where the scans are typed
    ASSERT_TRUE(terminal.Start(x, program.Folder(), QStringLiteral("export-target")));
    program.WriteFreshState(true, false);
    ASSERT_TRUE(program.Start(x));
    const XWindow window = x.WaitTopLevel(program.Pid(), Title, 10s);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(program.WaitLog(QStringLiteral("relay: Подключено к серверу"), 10s));
    x.SetFocus(terminal.Window());

    // A marking code with GS separators, a repeat, and a code that needs XML escaping.
    const QString marking = QStringLiteral("0104600439931256215Cs!eXmGq\x1D" "91EE06\x1D" "92YwCjpB0gJ+3Tt8Rj6YuzNfEo8AJmPKeu6J4o+bAZmnM=");
    ASSERT_TRUE(relay.Command(QStringLiteral(R"(text {"type":"scan","text":"0104600439931256215Cs!eXmGq\u001d91EE06\u001d92YwCjpB0gJ+3Tt8Rj6YuzNfEo8AJmPKeu6J4o+bAZmnM="})")));
    ASSERT_TRUE(relay.Command("scan A&B <c>"));
    ASSERT_TRUE(relay.Command("scan A&B <c>"));
    ASSERT_TRUE(WaitFor([&] { return program.LogCount([](const QString& t) { return t.startsWith("TypeText: input size="); }) == 3; }, 10s))
        << program.LogTexts().join(u'\n').toStdString();

    // "Буфер", then "XLSX" in the card's row of CSV, XLSX and "Очистить".
    std::vector<QRect> bottom;
    const auto buttons = [&](XWindow w, const QRect& area, int minWidth) {
        const QImage shot = x.GrabWindow(w);
        std::vector<QRect> blocks = FindBlocks(shot, area.isNull() ? shot.rect() : area, ButtonAtRest, minWidth);
        for (QRect& block : blocks)
            block.translate(x.Geometry(w).topLeft());
        return blocks;
    };
    const QRect geometry = x.Geometry(window);
    ASSERT_TRUE(WaitFor([&] { return (bottom = buttons(window, QRect(0, geometry.height() - 70, geometry.width() - 70, 70), 60)).size() == 3; }, 3s));
    x.Click(bottom[0].center());
    x.MovePointer({1279, 0});
    std::vector<QRect> card;
    ASSERT_TRUE(WaitFor([&] { return (card = buttons(window, QRect(0, 0, geometry.width(), geometry.height() - 70), 40)).size() == 3; }, 3s))
        << SaveShot(x.GrabWindow(window), "export-buffer-card").toStdString();
    // The rows' "Копировать" buttons below the card's row, in window coordinates.
    const QRect rowsArea(0, card[1].bottom() + 8 - geometry.top(), geometry.width(), geometry.height() - 70 - (card[1].bottom() + 8 - geometry.top()));
    const auto rowButtonPixels = [&] { return CountColour(x.GrabWindow(window), rowsArea, ButtonAtRest, 0); };
    EXPECT_GT(rowButtonPixels(), 0);
    x.Click(card[1].center());

    // The name dialog: Enter in its name box confirms the default name.
    const XWindow nameDialog = x.WaitTopLevel(program.Pid(), ExportTitle, 5s);
    ASSERT_NE(nameDialog, 0u);
    // Painted once its "Отмена" and "Сохранить" show.
    ASSERT_TRUE(WaitFor([&] { return x.Viewable(nameDialog) && buttons(nameDialog, {}, 100).size() == 2; }, 3s));
    SaveShot(x.GrabWindow(nameDialog), "export-name-dialog");
    x.SetFocus(nameDialog);
    x.PressKey(XK_Return);
    ASSERT_TRUE(WaitFor([&] { return !x.Viewable(nameDialog) || !x.IsTopLevel(nameDialog); }, 3s));

    // The save picker opens in the program's folder with the name; Enter saves there.
    XWindow picker = 0;
    ASSERT_TRUE(WaitFor([&] {
        for (XWindow w : x.TopLevels(program.Pid()))
            if (w != nameDialog && x.Title(w) == ExportTitle && x.Viewable(w))
                picker = w;
        return picker != 0;
    }, 5s));
    x.SetFocus(picker);
    x.PressKey(XK_Return);
    ASSERT_TRUE(program.WaitLog(QStringLiteral("xlsx export: 2 codes"), 10s)) << program.LogTexts().join(u'\n').toStdString();

    const QStringList written = QDir(program.Folder()).entryList({QStringLiteral("*.xlsx")}, QDir::Files);
    ASSERT_EQ(written.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^chestniy-znak-20\\d{6}-\\d{4}\\.xlsx$")).match(written.front()).hasMatch())
        << written.front().toStdString();
    EXPECT_TRUE(program.State().value("clearAfterExport").toBool());
    // The box was checked: the buffer is empty now.
    EXPECT_TRUE(WaitFor([&] { return rowButtonPixels() == 0; }, 3s)) << SaveShot(x.GrabWindow(window), "export-after").toStdString();

    // LibreOffice reads the header and every code back exactly, GS included, and shows the
    // header in bold.
    QTemporaryDir convert;
    ASSERT_TRUE(convert.isValid());
    const QString workbook = QDir(program.Folder()).filePath(written.front());
    const std::optional<QString> csv = ConvertWithLibreOffice(workbook, convert.path());
    ASSERT_TRUE(csv.has_value());
    const std::vector<QStringList> records = ParseCsv(*csv);
    ASSERT_EQ(records.size(), 3u) << csv->toStdString();
    EXPECT_EQ(records[0], QStringList({"ШК", "Дата"}));
    EXPECT_EQ(records[1].value(0), marking);
    EXPECT_EQ(records[2].value(0), QStringLiteral("A&B <c>"));
    for (int row : {1, 2})
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(records[row].value(1)).hasMatch());
    const std::optional<QString> html = ConvertWithLibreOffice(workbook, convert.path(), QStringLiteral("html"), QStringLiteral("html"));
    ASSERT_TRUE(html.has_value());
    const auto bold = [&](const QString& text) {
        return QRegularExpression(QStringLiteral("<b>(<font[^>]*>)?") + text + QStringLiteral("(</font>)?</b>")).match(*html).hasMatch();
    };
    EXPECT_TRUE(bold(QStringLiteral("ШК"))) << html->toStdString();
    EXPECT_TRUE(bold(QStringLiteral("Дата")));
    EXPECT_FALSE(bold(QStringLiteral("A&amp;B &lt;c&gt;")));
    EXPECT_TRUE(html->contains(QStringLiteral("A&amp;B &lt;c&gt;")));
}

}  // namespace
