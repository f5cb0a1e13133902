/*
 * Checks the workbooks that XlsxWriter::Build produces by reading them back three ways: the test's
 * own ZIP reader for the six package parts, a strict QXmlStreamReader pass (ParseSheet) for the
 * worksheet's rows and cells, and a LibreOffice conversion to CSV for what a spreadsheet program
 * shows. Expected sheets are assembled from SheetStart, the row markup and SheetEnd. Cell texts
 * are compared after DecodeEscapes undoes the _xHHHH_ escapes that XlsxWriter::Esc writes.
 * NumberedRows supplies distinct marking-code rows for the tests that need many rows.
 */
#include "core/xlsx_writer.h"
#include "libreoffice.h"
#include "zip_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using Mirovant::Core::XlsxWriter;
using namespace Mirovant::Tests;

namespace {

// The group separator, character 0x1D, which XML 1.0 does not allow raw in text, so the writer
// must escape it.
const QString GS = QStringLiteral("\x1D");
// A marking code as a phone scans it: GS before the crypto tail's application identifiers.
const QString MarkingCode = QStringLiteral("0104600439931256215Cs!eXmGq\x1D" "91EE06\x1D" "92YwCjpB0gJ+3Tt8Rj6YuzNfEo8AJmPKeu6J4o+bAZmnM=");

// The order Build must write the parts in; index i matches entries[i] and, for i below 5,
// FixedTexts[i].
const char* const EntryNames[] = {
    "[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels", "xl/styles.xml", "xl/worksheets/sheet1.xml",
};

// The five parts that do not depend on the rows, as the reader must find them.
const char* const FixedTexts[] = {
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)",
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)",
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"\xD0\x9B\xD0\xB8\xD1\x81\xD1\x82" "1\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>",
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)",
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="2"><xf fontId="0" xfId="0"/><xf fontId="1" xfId="0" applyFont="1"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)",
};

// The worksheet up to the end of the header row, the only row whose cells carry s="1", the second
// cellXfs entry, which uses the bold font.
const QByteArray SheetStart = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
                              "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\" s=\"1\"><is><t>\xD0\xA8\xD0\x9A</t></is></c>"
                              "<c r=\"B1\" t=\"inlineStr\" s=\"1\"><is><t>\xD0\x94\xD0\xB0\xD1\x82\xD0\xB0</t></is></c></row>";
const QByteArray SheetEnd = "</sheetData></worksheet>";

// The entries of a built workbook; fails the test when our reader cannot read the file.
QList<ZipEntry> Entries(const QByteArray& file)
{
    const std::optional<QList<ZipEntry>> entries = ReadZip(file);
    EXPECT_TRUE(entries.has_value()) << "not a readable ZIP file";
    // A failed read still returns an empty list, so callers' size checks fail instead of indexing
    // past the end.
    return entries.value_or(QList<ZipEntry>());
}

QByteArray SheetBytes(const XlsxWriter::Rows& rows)
{
    const QList<ZipEntry> entries = Entries(XlsxWriter::Build(rows));
    // An empty result when the package does not have exactly six entries; the sixth,
    // xl/worksheets/sheet1.xml, is the worksheet.
    return entries.size() == 6 ? entries[5].data : QByteArray();
}

// Reads "_xHHHH_" the way spreadsheet programs do: left to right, each escape once.
QString DecodeEscapes(const QString& text)
{
    // An escape needs exactly four hex digits between "_x" and "_", in either case.
    const auto isHex = [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f'); };
    QString out;
    for (qsizetype i = 0; i < text.size();) {
        // All seven characters of "_xHHHH_" must lie inside the text. A match is consumed whole,
        // so "_x005F_x001D_" decodes to "_" followed by the plain text "x001D_", never to a GS.
        if (i + 7 <= text.size() && text[i] == u'_' && text[i + 1] == u'x' && text[i + 6] == u'_' && isHex(text[i + 2]) &&
            isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5])) {
            // Base 16 gives the UTF-16 unit, e.g. "001D" becomes 0x1D.
            out.append(QChar(text.mid(i + 2, 4).toUShort(nullptr, 16)));
            i += 7;
        } else {
            out.append(text[i++]);
        }
    }
    return out;
}

// One c element: its r, t and s attributes (s reads "none" when absent) and the text of its t
// child.
struct Cell
{
    QString ref, type, style, text;
};
struct Row
{
    // The row's r attribute as written, compared as text.
    QString number;
    std::vector<Cell> cells;
};

// The worksheet's rows as a strict XML reader sees them, or the reader's error.
std::vector<Row> ParseSheet(const QByteArray& sheet, QString* error)
{
    std::vector<Row> rows;
    QXmlStreamReader xml(sheet);
    while (!xml.atEnd()) {
        // Only start elements matter; a c before any row, or a t before any cell, is ignored.
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"row") {
            rows.push_back({xml.attributes().value("r").toString(), {}});
        } else if (xml.name() == u"c" && !rows.empty()) {
            const QXmlStreamAttributes a = xml.attributes();
            rows.back().cells.push_back({a.value("r").toString(), a.value("t").toString(),
                                         a.hasAttribute("s") ? a.value("s").toString() : QStringLiteral("none"), {}});
        } else if (xml.name() == u"t" && !rows.empty() && !rows.back().cells.empty()) {
            // readElementText also consumes the t's end tag.
            rows.back().cells.back().text = xml.readElementText();
        }
    }
    *error = xml.hasError() ? xml.errorString() : QString();
    // An empty error means the whole document parsed; the rows read before an error are still
    // returned.
    return rows;
}

XlsxWriter::Rows NumberedRows(int count)
{
    XlsxWriter::Rows rows;
    for (int i = 0; i < count; ++i)
        rows.append({MarkingCode + QString::number(i), QStringLiteral("10:%1:%2").arg(i / 60, 2, 10, QChar(u'0')).arg(i % 60, 2, 10, QChar(u'0'))});
    return rows;
}

TEST(XlsxWriter, PackageHoldsTheSixPartsInOrderDeflatedAtLevelSix)
{
    const QByteArray file = XlsxWriter::Build(NumberedRows(3));
    // The file must begin with a ZIP local file header signature.
    ASSERT_TRUE(file.startsWith("PK\x03\x04"));
    const QList<ZipEntry> entries = Entries(file);
    ASSERT_EQ(entries.size(), 6);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(EntryNames[i]);
        EXPECT_EQ(entries[i].name, QLatin1StringView(EntryNames[i]));
        EXPECT_EQ(entries[i].method, 8);  // deflate
        // Bits 1 and 2 are 00 for normal compression; libzip's default level 9 would set bit 1.
        EXPECT_EQ(entries[i].flags & 0x6, 0);
        EXPECT_TRUE(entries[i].crcMatches);
        // The sixth part depends on the rows and is checked by the tests below.
        if (i < 5) {
            EXPECT_EQ(entries[i].data, QByteArray(FixedTexts[i]));
        }
    }
}

TEST(XlsxWriter, RowsAndCellReferencesFollowTheInputOrder)
{
    // Zero rows leaves only the header; 200 rows takes row numbers to 201, three digits.
    for (const int count : {0, 3, 200}) {
        SCOPED_TRACE(count);
        const XlsxWriter::Rows input = NumberedRows(count);
        const QByteArray sheet = SheetBytes(input);
        EXPECT_TRUE(sheet.startsWith(SheetStart));
        EXPECT_TRUE(sheet.endsWith(SheetEnd));
        // None of these inputs holds a line feed, so any newline would be formatting added by the
        // writer.
        EXPECT_FALSE(sheet.contains('\n'));
        QString error;
        const std::vector<Row> rows = ParseSheet(sheet, &error);
        ASSERT_EQ(error, QString());
        // The header row comes first, hence count + 1.
        ASSERT_EQ(rows.size(), static_cast<std::size_t>(count) + 1);
        for (int r = 0; r <= count; ++r) {
            const QString n = QString::number(r + 1);
            ASSERT_EQ(rows[r].number, n);
            ASSERT_EQ(rows[r].cells.size(), 2u) << r;
            // Only the header cells carry a style; data cells have no s attribute.
            const QString style = r == 0 ? QStringLiteral("1") : QStringLiteral("none");
            // The expected code is decoded as well, so both sides are compared as a spreadsheet
            // reader sees them; these codes hold no _xHHHH_ text, so decoding leaves them
            // unchanged.
            const QString a = r == 0 ? QStringLiteral("ШК") : DecodeEscapes(input[r - 1].first);
            const QString b = r == 0 ? QStringLiteral("Дата") : input[r - 1].second;
            EXPECT_EQ(rows[r].cells[0].ref, "A" + n);
            EXPECT_EQ(rows[r].cells[1].ref, "B" + n);
            for (const Cell& cell : rows[r].cells) {
                EXPECT_EQ(cell.type, "inlineStr") << cell.ref.toStdString();
                EXPECT_EQ(cell.style, style) << cell.ref.toStdString();
            }
            EXPECT_EQ(DecodeEscapes(rows[r].cells[0].text), a);
            EXPECT_EQ(rows[r].cells[1].text, b);
        }
    }
}

TEST(XlsxWriter, SheetTextIsExact)
{
    const XlsxWriter::Rows rows = {
        {QStringLiteral("4600439931256"), QStringLiteral("09:15:00")},
        {QStringLiteral("Код-ё"), QString()},  // Cyrillic as UTF-8; a null time is an empty string
        {QString(), QStringLiteral("23:59:59")},
        {QString(QChar(0xD800)) + "x", QStringLiteral("")},  // an unpaired surrogate becomes U+FFFD
    };
    // Data rows start at 2, data cells have no s attribute, and an empty text still gets an empty
    // t element.
    const QByteArray expected = SheetStart +
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>4600439931256</t></is></c><c r="B2" t="inlineStr"><is><t>09:15:00</t></is></c></row>)"
        "<row r=\"3\"><c r=\"A3\" t=\"inlineStr\"><is><t>\xD0\x9A\xD0\xBE\xD0\xB4-\xD1\x91</t></is></c><c r=\"B3\" t=\"inlineStr\"><is><t></t></is></c></row>"
        R"(<row r="4"><c r="A4" t="inlineStr"><is><t></t></is></c><c r="B4" t="inlineStr"><is><t>23:59:59</t></is></c></row>)"
        "<row r=\"5\"><c r=\"A5\" t=\"inlineStr\"><is><t>\xEF\xBF\xBDx</t></is></c><c r=\"B5\" t=\"inlineStr\"><is><t></t></is></c></row>" +
        SheetEnd;
    EXPECT_EQ(SheetBytes(rows), expected);
    // No rows gives the header-only sheet.
    EXPECT_EQ(SheetBytes({}), SheetStart + SheetEnd);
}

TEST(XlsxWriter, EscapesEntitiesAndCharactersXmlForbids)
{
    // Each case pairs a text with what Esc must write: the five XML entities, characters XML 1.0
    // forbids as _xHHHH_ with four upper-case hex digits, and, as _x005F_, an underscore that
    // would begin a readable escape.
    const struct {
        QString text;
        QString written;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral(""), QString()},
        {QStringLiteral(R"(a&b<c>d"e'f)"), QStringLiteral("a&amp;b&lt;c&gt;d&quot;e&apos;f")},
        {QStringLiteral("&amp;"), QStringLiteral("&amp;amp;")},
        {QStringLiteral("ab") + GS + "cd", QStringLiteral("ab_x001D_cd")},
        {QString(QChar(0)) + QChar(0x1F) + QChar(0x7F), QStringLiteral("_x0000__x001F_\x7F")},  // DEL is allowed
        // A raw CR would be read back as LF.
        {QStringLiteral("\t\n\r"), QStringLiteral("\t\n_x000D_")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a_x000D_\nb")},
        {QString(QChar(0xFFFE)) + QChar(0xFFFF) + QChar(0xFFFD), QStringLiteral("_xFFFE__xFFFF_") + QChar(0xFFFD)},
        // A literal escape's underscore is escaped itself, in either hex case.
        {QStringLiteral("_x001D_"), QStringLiteral("_x005F_x001D_")},
        {QStringLiteral("_x00aF_"), QStringLiteral("_x005F_x00aF_")},
        {QStringLiteral("_x001D_x0041_"), QStringLiteral("_x005F_x001D_x005F_x0041_")},
        // ... also where the closing underscore comes from the next character's escape.
        {QStringLiteral("_x001D") + GS, QStringLiteral("_x005F_x001D_x001D_")},
        {QStringLiteral("_x000D\r"), QStringLiteral("_x005F_x000D_x000D_")},
        {QStringLiteral("_x000D_"), QStringLiteral("_x005F_x000D_")},
        // Texts that no reader takes for an escape stay as they are.
        {QStringLiteral("_X001D_ _x01D_ _x001G_ _x001D a_b __"), QStringLiteral("_X001D_ _x01D_ _x001G_ _x001D a_b __")},
        {QStringLiteral("Код №5"), QStringLiteral("Код №5")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XlsxWriter::Esc(c.text), c.written) << c.text.toStdString();
}

TEST(XlsxWriter, SheetWithControlCharactersIsWellFormedAndDecodesBack)
{
    // Raw control characters, literal escape texts, CR and CR LF, and entities; each must parse
    // and decode back to itself.
    const QString codes[] = {
        MarkingCode, QStringLiteral("_x001D_"), QStringLiteral("_x001D") + GS, QString(QChar(0)) + "z" + QChar(0xFFFF),
        QStringLiteral("cr\rmid\r\n"),
        QStringLiteral(R"(&<>"')"),
    };
    XlsxWriter::Rows rows;
    for (const QString& code : codes)
        rows.append({code, QStringLiteral("12:00:00")});
    QString error;
    const std::vector<Row> parsed = ParseSheet(SheetBytes(rows), &error);
    ASSERT_EQ(error, QString());
    // parsed[0] is the header, so code i is in row i + 1.
    ASSERT_EQ(parsed.size(), std::size(codes) + 1);
    for (std::size_t i = 0; i < std::size(codes); ++i)
        EXPECT_EQ(DecodeEscapes(parsed[i + 1].cells.at(0).text), codes[i]) << i;

    // The reader above is strict: the same GS written raw is refused.
    QByteArray raw = SheetStart + "<row r=\"2\"><c r=\"A2\" t=\"inlineStr\"><is><t>a\x1D</t></is></c></row>" + SheetEnd;
    // Only the error matters here; the rows are discarded.
    ParseSheet(raw, &error);
    EXPECT_NE(error, QString());
}

TEST(XlsxWriter, SameInputGivesTheSameParts)
{
    // Building twice must give byte-equal parts; only each part's inflated data is compared, not
    // the ZIP headers around it.
    const XlsxWriter::Rows rows = NumberedRows(20);
    const QList<ZipEntry> first = Entries(XlsxWriter::Build(rows));
    const QList<ZipEntry> second = Entries(XlsxWriter::Build(rows));
    ASSERT_EQ(first.size(), 6);
    ASSERT_EQ(second.size(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(first[i].data, second[i].data) << EntryNames[i];
}

TEST(XlsxLibreOffice, ReadsEveryCodeBackExactly)
{
    // Texts that a spreadsheet program might alter: literal escapes, control characters, leading
    // zeros, a formula-like "=1+1", surrounding spaces, a tab and carriage returns; each must come
    // back unchanged.
    const QString codes[] = {
        MarkingCode,
        QStringLiteral("_x001D_"),
        QStringLiteral("_x001D") + GS,
        QStringLiteral("_x005F_ and _x00e9_"),
        QStringLiteral("[)>\x1E" "06\x1D" "1P12345"),
        QStringLiteral(R"(A&B <c> "q" 'a')"),
        QStringLiteral("Код-ёЖ №5"),
        QStringLiteral("0001234567890"),
        QStringLiteral("=1+1"),
        QStringLiteral("  padded  "),
        QStringLiteral("tab\there"),
        // A carriage return stays one. (A cell that holds a line feed LibreOffice keeps as lines,
        // reading CR LF as one line break, so CR LF is checked with the strict reader above.)
        QStringLiteral("cr\rmid"),
        QStringLiteral("\rcr at both ends\r"),
        QStringLiteral("_x000D_\r"),
    };
    XlsxWriter::Rows rows;
    // Each row gets its own time from its index, e.g. index 3 gives 08:03:59.
    for (std::size_t i = 0; i < std::size(codes); ++i)
        rows.append({codes[i], QStringLiteral("08:%1:59").arg(i, 2, 10, QChar(u'0'))});

    // One folder holds the workbook, LibreOffice's home and profile and the CSV it writes;
    // QTemporaryDir removes it when the test ends.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString workbook = folder.filePath(QStringLiteral("scans.xlsx"));
    QFile file(workbook);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(XlsxWriter::Build(rows));
    file.close();

    // On failure ConvertWithLibreOffice has already recorded a test failure that includes
    // soffice's output.
    const std::optional<QString> csv = ConvertWithLibreOffice(workbook, folder.path());
    ASSERT_TRUE(csv.has_value());
    const std::vector<QStringList> records = ParseCsv(*csv);
    // On a count mismatch the whole CSV is printed, to show where records were split or merged.
    ASSERT_EQ(records.size(), std::size(codes) + 1) << csv->toStdString();
    EXPECT_EQ(records[0], QStringList({QStringLiteral("ШК"), QStringLiteral("Дата")}));
    // Cells are compared with the raw input, so no _xHHHH_ escape may be left undecoded and no
    // character may be lost or changed.
    for (std::size_t i = 0; i < std::size(codes); ++i)
        EXPECT_EQ(records[i + 1], QStringList({rows[i].first, rows[i].second})) << i << ": " << records[i + 1].join(u'|').toStdString();
}

}  // namespace
