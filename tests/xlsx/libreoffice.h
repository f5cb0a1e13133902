#pragma once

// An independent reader of workbooks: LibreOffice converts them, and the CSV it writes is split
// here. Used where a test must see what a spreadsheet program sees.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <vector>

#include <unistd.h>

namespace Mirovant::Tests {

// Splits LibreOffice's CSV (comma, double quotes doubled inside quoted fields) into records.
inline std::vector<QStringList> ParseCsv(const QString& csv)
{
    std::vector<QStringList> records(1);
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < csv.size(); ++i) {
        const QChar c = csv[i];
        if (quoted) {
            if (c == u'"' && i + 1 < csv.size() && csv[i + 1] == u'"')
                field.append(csv[++i]);
            else if (c == u'"')
                quoted = false;
            else
                field.append(c);
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            records.back().append(field);
            field.clear();
        } else if (c == u'\n') {
            records.back().append(field);
            field.clear();
            records.emplace_back();
        } else if (c != u'\r') {
            field.append(c);
        }
    }
    if (!field.isEmpty() || !records.back().isEmpty())
        records.back().append(field);
    else
        records.pop_back();
    return records;
}

// The CSV filter: comma, double quote, UTF-8, from line 1, every text cell quoted.
inline const QString CsvFilter = QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true");

// Converts the workbook with LibreOffice (to CSV unless another filter and extension are given)
// in its own profile and process group, within a bound. The converted text, or nothing when the
// conversion did not finish.
inline std::optional<QString> ConvertWithLibreOffice(const QString& workbook, const QString& folder,
                                                     const QString& filter = CsvFilter,
                                                     const QString& extension = QStringLiteral("csv"))
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        ADD_FAILURE() << "soffice not found (libreoffice-calc-nogui)";
        return std::nullopt;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), folder);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([] { setsid(); });
    process.start(soffice, {QStringLiteral("--headless"), QStringLiteral("--norestore"),
                            "-env:UserInstallation=file://" + folder + "/profile", QStringLiteral("--convert-to"),
                            filter, QStringLiteral("--outdir"), folder, workbook});
    if (!process.waitForStarted(10000)) {
        ADD_FAILURE() << "soffice did not start: " << process.errorString().toStdString();
        return std::nullopt;
    }
    const pid_t group = static_cast<pid_t>(process.processId());
    const bool finished = process.waitForFinished(120000);
    // Whatever it left running goes too (nothing, when it ended normally).
    if (group > 0)
        ::kill(-group, SIGKILL);
    if (!finished)
        process.waitForFinished(5000);
    const QByteArray output = process.readAll();
    if (!finished || process.exitCode() != 0) {
        ADD_FAILURE() << "soffice " << (finished ? "failed" : "timed out") << ": " << output.toStdString();
        return std::nullopt;
    }
    QFile converted(QDir(folder).filePath(QFileInfo(workbook).completeBaseName() + u'.' + extension));
    if (!converted.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "nothing written: " << output.toStdString();
        return std::nullopt;
    }
    return QString::fromUtf8(converted.readAll());
}

}  // namespace Mirovant::Tests
