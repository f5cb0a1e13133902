// The update end to end: the built program finds a newer release on a web server on loopback,
// "Обновить" in its question downloads the installer, the desktop's opener (a fake first on
// PATH) is started with the installer's path, and the program ends with exit code 0.
#include "e2e_harness.h"
#include "http_double.h"
#include "tests/fakes/fake_opener.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Mirovant::E2e;
using Mirovant::Testing::HttpDouble;
using Mirovant::Testing::HttpResponse;

namespace {

const QString Title = QStringLiteral("Mirovant Companion");
const QString QuestionTitle = QStringLiteral("Доступно обновление");
constexpr QRgb ButtonAtRest = 0xFF1F1F1F;

TEST(UpdateE2e, NewerReleaseIsDownloadedOpenedAndTheProgramExits)
{
    Program program;
    ASSERT_TRUE(program.Valid());
    program.WriteFreshState(true, false);
    XServer x;
    ASSERT_TRUE(x.Start(1280, 1024));
    x.MovePointer({0, 0});

    // Big enough to arrive in many pieces.
    const qint64 size = 3 * 1024 * 1024 + 17;
    HttpDouble server;
    ASSERT_TRUE(server.Listen());
    server.Serve(QStringLiteral("/files/setup.exe"), HttpResponse::Generated(size));
    server.Serve(QStringLiteral("/windows/latest.json"),
                 HttpResponse::Of(QStringLiteral(R"({"version":"2.9.0","url":"%1","md5":"%2","notes":"e2e"})")
                                      .arg(server.Url(QStringLiteral("/files/setup.exe")).toString(),
                                           HttpDouble::GeneratedMd5(size).toUpper())
                                      .toUtf8()));

    QTemporaryDir temp;
    Mirovant::Tests::FakeOpener opener;
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("MIROVANT_TEST_DOWNLOAD_BASE"), server.Base().toString());
    extra.insert(QStringLiteral("PATH"), opener.Path());
    extra.insert(QStringLiteral("TMPDIR"), temp.path());
    ASSERT_TRUE(program.Start(x, {}, extra));
    ASSERT_NE(x.WaitTopLevel(program.Pid(), Title, 10s), 0u);

    // The check at start-up finds the release and asks.
    const XWindow question = x.WaitTopLevel(program.Pid(), QuestionTitle, 10s);
    ASSERT_NE(question, 0u) << program.LogTexts().join(u'\n').toStdString();
    EXPECT_EQ(x.Geometry(question).width(), 400);
    EXPECT_EQ(server.Requests(), QStringList{"/windows/latest.json"});

    std::vector<QRect> buttons;
    ASSERT_TRUE(WaitFor([&] {
        const QImage shot = x.GrabWindow(question);
        buttons = FindBlocks(shot, QRect(0, shot.height() - 60, shot.width(), 60), ButtonAtRest, 60);
        return buttons.size() == 2;
    }, 3s)) << SaveShot(x.GrabWindow(question), QStringLiteral("update-question")).toStdString();
    SaveShot(x.GrabWindow(question), QStringLiteral("update-question"));
    x.Click(buttons[1].center() + x.Geometry(question).topLeft());  // "Обновить", right of "Позже"

    // The installer lands in the temporary folder under its name and is handed to the opener.
    const QString installer = QDir(temp.path()).filePath(QStringLiteral("Mirovant-Setup-2.9.0.exe"));
    ASSERT_TRUE(WaitFor([&] { return !opener.Opened().isEmpty(); }, 30s)) << program.LogTexts().join(u'\n').toStdString();
    EXPECT_EQ(opener.Opened(), QStringList{installer});
    EXPECT_TRUE(WaitFor([&] { return !program.Running(); }, 10s));
    EXPECT_EQ(program.WaitExit(5s), 0);

    EXPECT_EQ(server.Requests(), (QStringList{"/windows/latest.json", "/files/setup.exe"}));
    QFile file(installer);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), size);
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex()),
              HttpDouble::GeneratedMd5(size));
    EXPECT_FALSE(QFile::exists(installer + QStringLiteral(".part")));
}

}  // namespace
