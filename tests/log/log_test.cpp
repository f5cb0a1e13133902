/*
 * Checks how LogWriter formats and keeps its log. Each AppendLine call adds one line: a 13-byte
 * time stamp ("hh:mm:ss.zzz" and a blank), then the message as UTF-8 with control characters
 * escaped, then CR LF. Outside shortens long outside text to 1000 characters and adds the full
 * length. Past 10 MiB the log is renamed to ".1" and begun again, an unwritable path loses the
 * line without an error, and concurrent callers never mix their lines. Every test writes into its
 * own QTemporaryDir except the last, which writes beside the executable and removes the file
 * before and after.
 */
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

// An unopenable or missing file reads as an empty array, so a lost log shows up as a failed
// comparison rather than an error here.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Anchored at both ends and applied to exactly the first 13 bytes of a line, so a stamp with one
// digit too few or too many fails.
const QRegularExpression Stamp(QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3} $"));

TEST(LogWriter, LineBytes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sub/deeper/mirovant.log"));  // folders made on demand
    LogWriter::AppendLine(path, QString::fromUtf8("relay: Подключено"));
    LogWriter::AppendLine(path, QString());
    LogWriter::AppendLine(path, QStringLiteral("first\nsecond"));

    const QByteArray bytes = ReadAll(path);
    // The final CR LF leaves an empty element after the last '\n', which is why three lines give
    // four parts.
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 4);  // three lines and the end: a message's own break is escaped
    // Time stamp, one blank, the message as UTF-8 without BOM, CR LF.
    EXPECT_TRUE(Stamp.match(QString::fromLatin1(lines[0].left(13))).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(lines[0].mid(13), QByteArray("relay: \xD0\x9F\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB5\xD0\xBD\xD0\xBE\r"));
    // 13 stamp bytes plus the CR give 14; an empty message adds nothing between them.
    EXPECT_EQ(lines[1].size(), 14);  // an empty message: time, blank, CR
    EXPECT_TRUE(Stamp.match(QString::fromLatin1(lines[1].left(13))).hasMatch());
    // The message's own LF comes out as the two characters backslash and n, so the file still has
    // only one line break per call.
    EXPECT_EQ(lines[2].mid(13), QByteArray("first\\nsecond\r"));
    EXPECT_EQ(lines[3], QByteArray());
}

TEST(LogWriter, ControlCharactersAreWrittenAsEscapes)
{
    // Each case pairs a message with the exact bytes expected after the stamp and before CR LF.
    const struct {
        const char* label;
        QString message;
        QByteArray written;
    } cases[] = {
        {"a forged line after CR LF",
         QString::fromUtf8("duplicate scan: 4600\r\n23:59:59.999 relay: Подключено к серверу — awaiting user"),
         QString::fromUtf8("duplicate scan: 4600\\r\\n23:59:59.999 relay: Подключено к серверу — awaiting user").toUtf8()},
        {"tab and group separator", QStringLiteral("a\tb\x1D" "c"), "a\\tb\\x1Dc"},
        {"NUL, escape and DEL", QString(QChar(0)) + QStringLiteral("\x1B[31m\x7F"), "\\x00\\x1B[31m\\x7F"},
        {"C1 next line", QStringLiteral("a") + QChar(0x85) + QStringLiteral("b"), "a\\x85b"},
        {"Unicode line and paragraph separators", QString(QChar(0x2028)) + QChar(0x2029), "\\u2028\\u2029"},
        {"a lone CR", QStringLiteral("x\ry"), "x\\ry"},
        {"backslashes and text beyond ASCII stay", QString::fromUtf8("C:\\x \\n é😀"),
         QString::fromUtf8("C:\\x \\n é😀").toUtf8()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("mirovant.log"));
        LogWriter::AppendLine(path, c.message);
        const QByteArray bytes = ReadAll(path);
        // Only the terminating CR LF may appear raw; the first case alone would otherwise give two
        // of each.
        EXPECT_EQ(bytes.count('\n'), 1);
        EXPECT_EQ(bytes.count('\r'), 1);
        EXPECT_TRUE(Stamp.match(QString::fromLatin1(bytes.left(13))).hasMatch());
        EXPECT_EQ(bytes.mid(13), c.written + "\r\n");
    }
}

TEST(LogWriter, OutsideTextIsCutWithItsLength)
{
    // One character outside the Basic Multilingual Plane, stored as two UTF-16 units, and QString
    // lengths count units.
    const QString pair = QString::fromUtf8("😀");
    const struct {
        const char* label;
        QString text;
        QString logged;
    } cases[] = {
        {"short", QStringLiteral("duplicate machine"), QStringLiteral("duplicate machine")},
        {"exactly the limit", QString(1000, u'a'), QString(1000, u'a')},
        {"one over", QString(1001, u'b'), QString(1000, u'b') + QStringLiteral("… [cut, 1001 characters in all]")},
        {"a refusal of 60,000 characters", QString(60000, u'c'), QString(1000, u'c') + QStringLiteral("… [cut, 60000 characters in all]")},
        {"never half a character", QString(999, u'd') + pair + QStringLiteral("e"),
         QString(999, u'd') + QStringLiteral("… [cut, 1002 characters in all]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // In the last case 999 'd' plus the two-unit pair plus 'e' make 1002 units. A cut at 1000
        // would split the pair, so the text keeps only 999, but the note still reports 1002.
        EXPECT_EQ(LogWriter::Outside(c.text), c.logged);
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mirovant.log"));
    LogWriter::AppendLine(path, QString::fromUtf8("relay: Сервер отказал: ") + LogWriter::Outside(QString(60000, u'x')));
    // 13 stamp bytes, the prefix, 1000 'x', the note and CR LF stay well under 1100, where the
    // uncut text would be about 60 KB.
    EXPECT_LT(QFileInfo(path).size(), 1100);
}

TEST(LogWriter, PastTenMegabytesTheLogIsRenamedAndBegunAgain)
{
    // 10 * 1024 * 1024 = 10485760 bytes.
    constexpr qint64 TenMegabytes = 10 * 1024 * 1024;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mirovant.log"));
    const QString older = dir.filePath(QStringLiteral("mirovant.log.1"));
    {
        QFile f(older);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the older one\r\n");
    }
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Only the size matters here: resize fills the file with zeros up to one byte below the
        // bound.
        ASSERT_TRUE(f.resize(TenMegabytes - 1));
    }

    // Below the bound the line is appended, even when it carries the file past it.
    LogWriter::AppendLine(path, QStringLiteral("last of the first"));
    const qint64 full = QFileInfo(path).size();
    // The size is checked before writing. At 10485759 bytes the file is below the bound, so the
    // line goes in: 13 stamp bytes plus 17 characters plus CR LF, giving 10485791 bytes.
    EXPECT_EQ(full, TenMegabytes - 1 + 13 + 19);
    EXPECT_EQ(ReadAll(older), QByteArray("the older one\r\n"));

    // Past it, the file becomes the ".1" (the older one is gone) and the line starts a new one.
    LogWriter::AppendLine(path, QStringLiteral("first of the next"));
    // The whole oversized file replaced the 15-byte ".1" that was there before.
    EXPECT_EQ(QFileInfo(older).size(), full);
    {
        QFile f(older);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Seeking 19 bytes from the end lands just past the stamp of the last line.
        ASSERT_TRUE(f.seek(full - 19));
        EXPECT_EQ(f.readAll(), QByteArray("last of the first\r\n"));
    }
    QByteArray fresh = ReadAll(path);
    // The new file holds only the line that triggered the rotation: 13 + 17 + 2.
    EXPECT_EQ(fresh.size(), 13 + 19);
    EXPECT_TRUE(fresh.endsWith(" first of the next\r\n"));

    LogWriter::AppendLine(path, QStringLiteral("and on"));
    // The fresh file is far below the bound, so the third line is appended without rotating again.
    EXPECT_TRUE(ReadAll(path).startsWith(fresh));
    EXPECT_EQ(QFileInfo(older).size(), full);
    // Rotation keeps exactly one older file; no ".2" appears.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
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
    // 13 old bytes + 13 stamp bytes + "new" and CR LF (5): no BOM is put in front of the appended
    // line.
    EXPECT_EQ(bytes.size(), 13 + 13 + 5);
}

TEST(LogWriter, UnwritableLogIsSilentlyLost)
{
    QTemporaryDir dir;
    // A directory where the file should be: no write can succeed, even for root.
    const QString path = dir.filePath(QStringLiteral("mirovant.log"));
    // A directory under the log's name makes opening it for writing fail whatever the permissions.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("mirovant.log")));
    LogWriter::AppendLine(path, QStringLiteral("lost"));
    // AppendLine returns normally and leaves the directory as it was.
    EXPECT_TRUE(QFileInfo(path).isDir());

    // A regular file where the folder should be.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The parent folder cannot be created because a regular file holds its name.
    LogWriter::AppendLine(dir.filePath(QStringLiteral("blocker/mirovant.log")), QStringLiteral("lost"));
    // The blocking file stays empty, so the writer did not write into it in place of the folder.
    EXPECT_EQ(QFileInfo(blocker.fileName()).size(), 0);
}

TEST(LogWriter, OverlappingCallsLoseNoLine)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mirovant.log"));
    // 8 threads × 200 lines = 1600 lines, and the split adds one empty element after the final
    // break.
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
    // The application object is needed for applicationDirPath; argc and argv outlive it because
    // both are locals of this test.
    QCoreApplication app(argc, argv);
    const QString expected = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("mirovant.log"));
    EXPECT_EQ(LogWriter::LogPath(), expected);
    // Removed first so that only this call's line is checked, and removed again afterwards so
    // nothing stays beside the test binary.
    QFile::remove(expected);
    LogWriter::Log(QStringLiteral("hello"));
    EXPECT_TRUE(ReadAll(expected).endsWith(" hello\r\n"));
    QFile::remove(expected);
}

}  // namespace
