/*
 * Builds an .xlsx workbook entirely in memory: libzip writes into a growable buffer source, five
 * fixed XML parts and one generated worksheet go in as deflated entries, and the finished archive
 * bytes are read back out of that source. Build drives the whole sequence. AddEntry encodes each
 * part to UTF-8 and hands libzip a copy it owns, while Sheet assembles the worksheet and passes
 * every cell value through AppendEscaped. Every cell is an inline string, because the content
 * types list no shared-strings part. libzip failures become std::runtime_error, and small RAII
 * holders release the source and the archive during unwinding.
 */
#include "core/xlsx_writer.h"

#include "core/utf8.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace Mirovant::Core {

namespace {

// The five parts that never change, one line each.
constexpr char16_t ContentTypes[] =
    uR"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)";
// The package's single relationship names xl/workbook.xml as the main document.
constexpr char16_t PackageRels[] =
    uR"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
constexpr char16_t Workbook[] =
    uR"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Лист1" sheetId="1" r:id="rId1"/></sheets></workbook>)";
// Targets are relative to xl/, the workbook's folder: rId1 is the sheet named in Workbook, rId2
// the styles part.
constexpr char16_t WorkbookRels[] =
    uR"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)";
// Font 1 is the bold one and cellXfs entry 1 selects it; header cells pick that entry with s="1",
// while cells without s use entry 0.
constexpr char16_t Styles[] =
    uR"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="2"><xf fontId="0" xfId="0"/><xf fontId="1" xfId="0" applyFont="1"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";

constexpr int DeflateLevel = 6;

// Used with a source's error record, which stays with the source and is only read here, not
// released.
[[noreturn]] void Fail(const char* what, zip_error_t* error)
{
    throw std::runtime_error(std::string(what) + ": " + zip_error_strerror(error));
}

// The same for an error record of our own, which is released first.
[[noreturn]] void FailAndRelease(const char* what, zip_error_t* error)
{
    // The text is copied out before zip_error_fini releases the record it was read from.
    const std::string message = std::string(what) + ": " + zip_error_strerror(error);
    zip_error_fini(error);
    throw std::runtime_error(message);
}

[[noreturn]] void Fail(const char* what, zip_t* archive)
{
    // zip_strerror reads the archive's last error, so this must run while the archive is still
    // open; the ArchiveRef discards it afterwards, during unwinding.
    throw std::runtime_error(std::string(what) + ": " + zip_strerror(archive));
}

// One reference to a libzip source; libzip counts them, zip_source_free drops one.
struct SourceRef
{
    zip_source_t* source;
    ~SourceRef() { zip_source_free(source); }
};

// An archive that is discarded unless it was closed.
struct ArchiveRef
{
    zip_t* archive;
    ~ArchiveRef()
    {
        if (archive)
            zip_discard(archive);
    }
};

bool IsHexDigit(char16_t u)
{
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F') || (u >= u'a' && u <= u'f');
}

// Code units that the sheet cannot hold as they are: those XML 1.0 does not allow in text at
// all, and the carriage return, which every XML reader turns into a line feed.
bool NeedsEscape(char16_t u)
{
    // Tab and LF pass through; every other unit below 0x20, CR included, and the two noncharacters
    // U+FFFE and U+FFFF are escaped.
    return (u < 0x20 && u != u'\t' && u != u'\n') || u == 0xFFFE || u == 0xFFFF;
}

// Whether the underscore at i would be read back as the start of an "_xHHHH_" escape: the
// closing underscore may be a literal one or the first unit of the next character's escape.
bool StartsEscapeLookalike(QStringView text, qsizetype i)
{
    // The escape is seven units long, so i + 6 must still lie inside the text; in "ab_x004" the
    // underscore at 2 needs index 8 and cannot start one.
    if (i + 6 >= text.size() || text[i + 1] != u'x')
        return false;
    for (qsizetype k = i + 2; k < i + 6; ++k)
        if (!IsHexDigit(text[k].unicode()))
            return false;
    // Example: in "_x0041_" the underscore at 0 matches and is written "_x005F_", giving
    // "_x005F_x0041_"; in "_x0041" followed by CR, the CR becomes "_x000D_", whose first
    // underscore would close the lookalike, so it matches too.
    const char16_t closing = text[i + 6].unicode();
    return closing == u'_' || NeedsEscape(closing);
}

void AppendEscape(QString& out, char16_t unit)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    // Four hex digits from the high nibble down: unit 0x1D gives "_x001D_", an underscore (0x5F)
    // gives "_x005F_".
    const char16_t escape[] = {u'_', u'x', char16_t(Hex[(unit >> 12) & 0xF]), char16_t(Hex[(unit >> 8) & 0xF]),
                               char16_t(Hex[(unit >> 4) & 0xF]), char16_t(Hex[unit & 0xF]), u'_'};
    out.append(QStringView(escape, 7));
}

// Esc, appended to the sheet in runs of unchanged units rather than unit by unit.
void AppendEscaped(QString& out, QStringView text)
{
    qsizetype copied = 0;
    // Flushes the unchanged units between copied and i, appends the replacement and moves past
    // unit i. Example: "a<b" appends "a", then "&lt;", and leaves copied at 2.
    const auto replace = [&](qsizetype i, QLatin1StringView with) {
        out.append(text.sliced(copied, i - copied)).append(with);
        copied = i + 1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        switch (u) {
        case u'"': replace(i, QLatin1StringView("&quot;")); break;
        case u'&': replace(i, QLatin1StringView("&amp;")); break;
        case u'\'': replace(i, QLatin1StringView("&apos;")); break;
        case u'<': replace(i, QLatin1StringView("&lt;")); break;
        case u'>': replace(i, QLatin1StringView("&gt;")); break;
        default:
            if (NeedsEscape(u) || (u == u'_' && StartsEscapeLookalike(text, i))) {
                // An empty replacement only flushes the pending run, so the escape lands after it
                // in order.
                replace(i, {});
                AppendEscape(out, u);
            }
        }
    }
    // The tail after the last replacement; with no replacement at all this is the whole text.
    out.append(text.sliced(copied));
}

void AppendCell(QString& out, QLatin1StringView column, const QString& row, const QString& value)
{
    // The cell reference is the column letter followed by the row number, for instance "B7".
    out.append(QLatin1StringView("<c r=\"")).append(column).append(row);
    out.append(QLatin1StringView("\" t=\"inlineStr\"><is><t>"));
    AppendEscaped(out, value);
    out.append(QLatin1StringView("</t></is></c>"));
}

}  // namespace

QByteArray XlsxWriter::Build(const Rows& rows)
{
    zip_error_t error;
    zip_error_init(&error);
    // A zero-length buffer source not yet tied to an archive; ZIP_TRUNCATE below starts an empty
    // archive inside it.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer)
        FailAndRelease("cannot create the in-memory archive", &error);
    // Holds our own reference, so every throw below also drops it.
    SourceRef ours{buffer};
    // The archive takes its own reference and drops it when closed, so the bytes outlive it.
    zip_source_keep(buffer);
    zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!za) {
        // The open failed and the archive took nothing, so the reference kept for it is dropped
        // here.
        zip_source_free(buffer);
        FailAndRelease("cannot open the in-memory archive", &error);
    }
    zip_error_fini(&error);
    ArchiveRef archive{za};

    AddEntry(za, "[Content_Types].xml", ContentTypes);
    AddEntry(za, "_rels/.rels", PackageRels);
    AddEntry(za, "xl/workbook.xml", Workbook);
    AddEntry(za, "xl/_rels/workbook.xml.rels", WorkbookRels);
    AddEntry(za, "xl/styles.xml", Styles);
    AddEntry(za, "xl/worksheets/sheet1.xml", Sheet(rows));

    // On failure the archive stays open and still sits in the holder, which discards it while the
    // exception unwinds.
    if (zip_close(za) < 0)
        Fail("cannot write the archive", za);
    // A successful zip_close has already freed the archive; clearing the holder keeps its
    // destructor from touching it.
    archive.archive = nullptr;

    zip_stat_t stat;
    zip_stat_init(&stat);
    // The buffer source now holds the written archive, and its size is needed to allocate the
    // result.
    if (zip_source_stat(buffer, &stat) < 0 || !(stat.valid & ZIP_STAT_SIZE))
        Fail("cannot size the archive", zip_source_error(buffer));
    QByteArray bytes(static_cast<qsizetype>(stat.size), Qt::Uninitialized);
    if (zip_source_open(buffer) < 0)
        Fail("cannot read the archive", zip_source_error(buffer));
    // One read covers the whole size, and a short read counts as failure; the source is closed
    // before the check either way, and ours drops the last reference on return.
    const zip_int64_t read = zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    if (read != static_cast<zip_int64_t>(stat.size))
        Fail("cannot read the archive", zip_source_error(buffer));
    return bytes;
}

void XlsxWriter::AddEntry(zip_t* archive, const char* name, QStringView text)
{
    const QByteArray utf8 = Utf8::Encode(text);
    // libzip reads the data only when the archive is closed: hand it a copy it frees itself.
    void* data = std::malloc(static_cast<std::size_t>(utf8.size()) + 1);
    if (!data)
        throw std::bad_alloc();
    // The block is one byte longer than the data, so an empty text still asked malloc for a
    // nonzero size.
    std::memcpy(data, utf8.constData(), static_cast<std::size_t>(utf8.size()));
    // The final 1 makes libzip free the copy together with the source.
    zip_source_t* source = zip_source_buffer(archive, data, static_cast<zip_uint64_t>(utf8.size()), 1);
    if (!source) {
        std::free(data);
        Fail("cannot add an archive entry", archive);
    }
    const zip_int64_t index = zip_file_add(archive, name, source, 0);
    if (index < 0) {
        // The archive did not take the source, so freeing it here also frees the copy.
        zip_source_free(source);
        Fail("cannot add an archive entry", archive);
    }
    // libzip would otherwise use level 9.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, DeflateLevel) < 0)
        Fail("cannot set the entry's compression", archive);
}

QString XlsxWriter::Sheet(const Rows& rows)
{
    QString out;
    out.reserve(300 + rows.size() * 140);
    out.append(QLatin1StringView(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));
    out.append(QLatin1StringView(R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"));
    out.append(QLatin1StringView("<sheetData>"));
    out.append(QStringView(uR"(<row r="1"><c r="A1" t="inlineStr" s="1"><is><t>ШК</t></is></c>)"
                           uR"(<c r="B1" t="inlineStr" s="1"><is><t>Дата</t></is></c></row>)"));
    // Row 1 is the header, so the first pair gets row 2.
    int n = 1;
    for (const auto& [code, time] : rows) {
        const QString row = QString::number(++n);
        out.append(QLatin1StringView("<row r=\"")).append(row).append(QLatin1StringView("\">"));
        AppendCell(out, QLatin1StringView("A"), row, code);
        AppendCell(out, QLatin1StringView("B"), row, time);
        out.append(QLatin1StringView("</row>"));
    }
    out.append(QLatin1StringView("</sheetData></worksheet>"));
    return out;
}

QString XlsxWriter::Esc(const QString& text)
{
    QString out;
    // The same escaping as sheet cells, written into a fresh string.
    AppendEscaped(out, text);
    return out;
}

}  // namespace Mirovant::Core
