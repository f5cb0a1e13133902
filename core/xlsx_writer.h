#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <zip.h>

#include <utility>

namespace Mirovant::Core {

// The scan buffer as a workbook: one sheet "Лист1" with a bold header ("ШК", "Дата") and one row
// of inline strings per (code, time) pair. Everything is built in memory; no state.
class XlsxWriter
{
public:
    // (code, time) pairs, in the order of their rows.
    using Rows = QList<std::pair<QString, QString>>;

    // The whole .xlsx file: six ZIP entries, each deflated at level 6. Throws std::runtime_error
    // when the archive cannot be written; the archive is released on every path.
    static QByteArray Build(const Rows& rows);

    // Adds one deflated entry holding the text as UTF-8 (an unpaired surrogate becomes U+FFFD).
    static void AddEntry(zip_t* archive, const char* name, QStringView text);

    // The worksheet part for the pairs, rows numbered from 2.
    static QString Sheet(const Rows& rows);

    // Element text: the five XML special characters as entity references. Characters that XML
    // does not allow (C0 controls other than tab and LF; U+FFFE, U+FFFF) and CR, which XML reads
    // back as LF, become the spreadsheet escape "_xHHHH_", so a GS separator in a marking code
    // reads back as GS and CR as CR; an underscore that would otherwise start such an escape is
    // itself written "_x005F_".
    static QString Esc(const QString& text);
};

}  // namespace Mirovant::Core
