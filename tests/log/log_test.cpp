#include "core/log_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Mirovant::Core::LogWriter;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

const QRegularExpression Stamp(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3} $"));

TEST(LogWriter, LineBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/deeper/mirovant.log"));  // folders made on demand
    LogWriter::AppendLine(path, QString::fromUtf8("relay: Подключено"));
    LogWriter::AppendLine(path, QString());
    LogWriter::AppendLine(path, QStringLiteral("first\nsecond"));

    const QByteArray bytes = ReadAll(path);
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 5);  // three lines, the second message's own break, and the end
    // Time stamp, one blank, the message as UTF-8 without BOM, CR LF.
    EXPECT_TRUE(Stamp.match(QString::fromLatin1(lines[0].left(13))).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(lines[0].mid(13), QByteArray("relay: \xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB5\xD0\xBD\xD0\xBE\r"));
    EXPECT_EQ(lines[1].size(), 14);  // an empty message: time, blank, CR
    EXPECT_TRUE(Stamp.match(QString::fromLatin1(lines[1].left(13))).hasMatch());
    EXPECT_EQ(lines[2].mid(13), QByteArray("first"));  // a multi-line message is written unchanged
    EXPECT_EQ(lines[3], QByteArray("second\r"));
    EXPECT_EQ(lines[4], QByteArray());
}

TEST(LogWriter, AppendsToExistingFileWithoutBom)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mirovant.log"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old content\r\n");
    }
    LogWriter::AppendLine(path, QStringLiteral("new"));
    const QByteArray bytes = ReadAll(path);
    EXPECT_TRUE(bytes.startsWith("old content\r\n"));
    EXPECT_TRUE(bytes.endsWith(" new\r\n"));
    EXPECT_EQ(bytes.size(), 13 + 13 + 5);
}

TEST(LogWriter, UnwritableLogIsSilentlyLost)
{
    QTemporaryDir dir;
    // A directory where the file should be: no write can succeed, even for root.
    const QString path = dir.filePath(QStringLiteral("mirovant.log"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("mirovant.log")));
    LogWriter::AppendLine(path, QStringLiteral("lost"));
    EXPECT_TRUE(QFileInfo(path).isDir());

    // A regular file where the folder should be.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogWriter::AppendLine(dir.filePath(QStringLiteral("blocker/mirovant.log")), QStringLiteral("lost"));
    EXPECT_EQ(QFileInfo(blocker.fileName()).size(), 0);
}

TEST(LogWriter, OverlappingCallsLoseNoLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mirovant.log"));
    constexpr int Threads = 8, PerThread = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i)
                LogWriter::AppendLine(path, QStringLiteral("t%1 line %2").arg(t).arg(i));
        });
    for (auto& th : threads)
        th.join();
    const QList<QByteArray> lines = ReadAll(path).split('\n');
    EXPECT_EQ(lines.size(), Threads * PerThread + 1);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        ASSERT_TRUE(lines[i].endsWith('\r') && Stamp.match(QString::fromLatin1(lines[i].left(13))).hasMatch()) << i;
}

TEST(LogWriter, LogsBesideTheRunningExecutable)
{
    int argc = 1;
    char name[] = "log_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    const QString expected = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("mirovant.log"));
    EXPECT_EQ(LogWriter::LogPath(), expected);
    QFile::remove(expected);
    LogWriter::Log(QStringLiteral("hello"));
    EXPECT_TRUE(ReadAll(expected).endsWith(" hello\r\n"));
    QFile::remove(expected);
}

}  // namespace
