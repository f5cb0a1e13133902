#pragma once

#include <QString>
#include <QStringList>

namespace Mirovant {

// What tells the two exports apart: the texts of the dialog and the picker, the file's name and
// type, and the word that starts their log lines.
struct ExportFormat {
    QString title;
    QString baseName;
    QString extension;  // without the dot
    QString typeName;
    QStringList patterns;
    QString logName;    // "csv" or "xlsx"

    static const ExportFormat& Csv();
    static const ExportFormat& Xlsx();
};

}  // namespace Mirovant
