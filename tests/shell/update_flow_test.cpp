// The update flow on the main window against a web server on loopback: the loop's passes, the
// update button's looks, the question, the download and what follows it.
#include "window_test_support.h"

#include "core/intervals.h"
#include "http_double.h"
#include "relay_double.h"
#include "tests/fakes/fake_opener.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using Mirovant::CommonDialog;
using Mirovant::Core::UpdateSource;
using Mirovant::Core::Intervals::DownloadStallMs;
using Mirovant::Core::Intervals::DownloadTimeoutMs;
using Mirovant::Core::Intervals::ManifestTimeoutMs;
using Mirovant::Core::Intervals::UpdateLoopMs;
using Mirovant::Testing::HttpDouble;
using Mirovant::Testing::HttpResponse;
using Mirovant::Testing::WaitUntil;
using ShellTest::ButtonOf;
using ShellTest::OpenDialogs;
using ShellTest::TrayWindow;

namespace {

// Title that OpenDialogs is given to find the update question; several tests require exactly one
// such dialog to be open.
const QString Question = QStringLiteral("Доступно обновление");
const QString ManifestPath = QStringLiteral("/windows/latest.json");
const QString Downloading = QStringLiteral("Идёт скачивание обновления…");
const QString CheckFailed = QStringLiteral("Ошибка проверки обновлений");
const QString UpToDate = QStringLiteral("Обновлений нет");
// The glyph colour the tests expect while a found release is pending. Gray is the colour they see
// after a pass finds nothing new and once the installer has started.
const QColor Blue(0x1D, 0x4E, 0xD8);
const QColor Gray(0x88, 0x88, 0x88);
// Body served at /s.exe. Its MD5 goes into the announced manifest, and the downloaded file must
// equal it byte for byte.
const QByteArray Installer = "MZ the installer";

// Reads the update glyph's foreground colour. ensurePolished makes the style apply to the widget
// before its palette is read.
QColor GlyphColour(const Mirovant::MainWindow& w)
{
    w.UpdateGlyph->ensurePolished();
    return w.UpdateGlyph->palette().color(w.UpdateGlyph->foregroundRole());
}

// Fixture around one loopback HTTP double that serves the manifest and the installers. PATH and
// TMPDIR are redirected to fakes, and the process-wide intervals, which tests shorten, are put
// back in TearDown.
class UpdateFlowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without a listening server no manifest or installer can be served, so the test stops
        // here.
        ASSERT_TRUE(server.Listen());
        // /s.exe answers at once with Installer. /stall.exe never answers, which lets a download
        // run into its bound.
        server.Serve(QStringLiteral("/s.exe"), HttpResponse::Of(Installer));
        server.Serve(QStringLiteral("/stall.exe"), HttpResponse::Stalled());
        // Both are saved for TearDown. PATH becomes the fake opener's directory, so starting the
        // installer reaches the fake, and TMPDIR becomes the temporary directory, where the
        // downloaded installer is later looked for.
        _path = qgetenv("PATH");
        _tmp = qgetenv("TMPDIR");
        qputenv("PATH", opener.Path().toUtf8());
        qputenv("TMPDIR", temp.path().toUtf8());
        // A static member, so it is set again in every SetUp instead of keeping what an earlier
        // test left.
        Mirovant::App::StartInTray = false;
    }
    void TearDown() override
    {
        // The window is destroyed while PATH, TMPDIR and the short intervals still hold, and only
        // then are they restored.
        w.reset();
        qputenv("PATH", _path);
        qputenv("TMPDIR", _tmp);
        // Intervals are process-wide, so every test ends by restoring these values. 6 × 60 × 60 ×
        // 1000 = 21,600,000 ms, that is six hours.
        UpdateLoopMs = 6LL * 60 * 60 * 1000;
        DownloadTimeoutMs = 600000;
        DownloadStallMs = 120000;
        ManifestTimeoutMs = 8000;
    }

    // Serves a manifest with the version, the installer's absolute URL on this server and the hex
    // MD5 of Installer. Announcing again replaces the manifest, which tests use to change the
    // release while a window runs.
    void Announce(const QString& version, const QString& path)
    {
        const QByteArray md5 = QCryptographicHash::hash(Installer, QCryptographicHash::Md5).toHex();
        server.Serve(ManifestPath, HttpResponse::Of(QStringLiteral(R"({"version":"%1","url":"%2","md5":"%3"})")
                                                        .arg(version, server.Url(path).toString(), QString::fromLatin1(md5))
                                                        .toUtf8()));
    }

    // The relay goes nowhere and the update source is this server's base. With show false the
    // window stays hidden, which the hidden-window test needs.
    void Open(bool show = true)
    {
        w = std::make_unique<TrayWindow>(true, ShellTest::NoRelay(), UpdateSource{server.Base(), std::nullopt});
        if (show)
            w->show();
    }

    // Counts requests for the path; they accumulate over the server's life, so tests compare
    // against a count taken earlier.
    qsizetype Requests(const QString& path) const { return server.Requests().count(path); }

    // The window opened with a release announced and the loop shortened, once it asks.
    CommonDialog* OpenAsked(const QString& installerPath)
    {
        // 2.9.0 is newer than the running version, which the tests treat as 2.8.0: announcing
        // 2.8.0 finds nothing new.
        Announce(QStringLiteral("2.9.0"), installerPath);
        // A pass every 300 ms, so the loop's later passes can be watched; TearDown restores six
        // hours.
        UpdateLoopMs = 300;
        Open();
        return WaitQuestion();
    }

    CommonDialog* WaitQuestion()
    {
        // Null when the single question does not appear within 10 s; two open questions fail the
        // wait as well.
        if (!WaitUntil([] { return OpenDialogs(Question).size() == 1; }, 10000))
            return nullptr;
        return OpenDialogs(Question).front();
    }

    HttpDouble server;
    Mirovant::Tests::FakeOpener opener;
    QTemporaryDir temp;
    std::unique_ptr<TrayWindow> w;

private:
    QByteArray _path;
    QByteArray _tmp;
};

TEST_F(UpdateFlowTest, FoundAtStartAsksOnceAndAsksAgainAfterLater)
{
    CommonDialog* question = OpenAsked(QStringLiteral("/s.exe"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(GlyphColour(*w), Blue);
    EXPECT_EQ(w->BtnUpdate->toolTip(), QStringLiteral("Доступна версия 2.9.0. Нажмите, чтобы обновить"));
    ASSERT_TRUE(w->PendingUpdate());
    EXPECT_EQ(w->PendingUpdate()->version, QStringLiteral("2.9.0"));
    EXPECT_EQ(question->width(), 400);
    EXPECT_EQ(question->findChild<QLabel*>(QStringLiteral("UpdateText"))->text(),
              QStringLiteral("Доступна версия 2.9.0.\nОбновить сейчас?"));
    ASSERT_NE(ButtonOf(question, QStringLiteral("Позже")), nullptr);
    ASSERT_NE(ButtonOf(question, QStringLiteral("Обновить")), nullptr);
    EXPECT_LT(ButtonOf(question, QStringLiteral("Позже"))->x(), ButtonOf(question, QStringLiteral("Обновить"))->x());

    // Later passes find the release again while the question is open: still one question.
    const qsizetype before = Requests(ManifestPath);
    // Two more manifest requests means at least two passes ran while the question was open.
    ASSERT_TRUE(WaitUntil([&] { return Requests(ManifestPath) >= before + 2; }, 10000));
    // Gives any dialog a pass would open the time to appear before the count.
    Mirovant::Testing::Pump(100);
    EXPECT_EQ(OpenDialogs(Question).size(), 1);
    EXPECT_TRUE(w->AskingUpdate());

    // "Позже": nothing is downloaded, the button stays blue, and the next pass asks again.
    ButtonOf(question, QStringLiteral("Позже"))->click();
    EXPECT_TRUE(OpenDialogs(Question).isEmpty());
    EXPECT_FALSE(w->AskingUpdate());
    EXPECT_EQ(GlyphColour(*w), Blue);
    // After "Позже", the next 300 ms pass asks again without the button being clicked.
    ASSERT_NE(WaitQuestion(), nullptr);
    EXPECT_EQ(Requests(QStringLiteral("/s.exe")), 0);
    EXPECT_TRUE(w->BtnUpdate->isEnabled());
}

TEST_F(UpdateFlowTest, UpdateInTheQuestionDownloadsStartsTheInstallerAndExits)
{
    Announce(QStringLiteral("2.9.0"), QStringLiteral("/s.exe"));
    Open();
    CommonDialog* question = WaitQuestion();
    ASSERT_NE(question, nullptr);

    // The click is queued so that it runs inside exec. A return of 0 means the update flow ended
    // the loop, not the 1 from the bounding timer.
    QTimer::singleShot(0, w.get(), [&] { ButtonOf(question, QStringLiteral("Обновить"))->click(); });
    QTimer::singleShot(10000, w.get(), [] { QCoreApplication::exit(1); });  // the bound, gone with the window
    EXPECT_EQ(QApplication::exec(), 0);

    EXPECT_TRUE(w->Exiting());
    // The installer is saved in TMPDIR under a name carrying the announced version.
    const QString installer = QDir(temp.path()).filePath(QStringLiteral("Mirovant-Setup-2.9.0.exe"));
    EXPECT_EQ(ShellTest::ReadFile(installer), Installer);
    // The fake opener, found through PATH, records the file it was asked to start.
    ASSERT_TRUE(WaitUntil([&] { return !opener.Opened().isEmpty(); }, 5000));
    EXPECT_EQ(opener.Opened(), QStringList{installer});
    EXPECT_EQ(w->TxtQrHint->text(), QStringLiteral("Установщик запущен — приложение закрывается…"));
    EXPECT_EQ(GlyphColour(*w), Gray);
    EXPECT_FALSE(w->BtnUpdate->isEnabled());
    EXPECT_FALSE(w->Updating());
}

TEST_F(UpdateFlowTest, HiddenWindowLogsTheQuestionsFailureThenTheBlueButtonDownloadsAtOnce)
{
    Announce(QStringLiteral("2.9.0"), QStringLiteral("/stall.exe"));
    ShellTest::LogTail log;
    Open(false);
    // Hidden, the window still finds the release and holds it as pending.
    ASSERT_TRUE(WaitUntil([&] { return w->PendingUpdate() != nullptr; }, 10000));
    // The question cannot be shown over a hidden owner, so its failure is logged and no dialog
    // opens.
    ASSERT_TRUE(WaitUntil([&] { return !log.LinesStartingWith(QStringLiteral("update dialog error: ")).isEmpty(); }, 5000));
    EXPECT_EQ(log.LinesStartingWith(QStringLiteral("update dialog error: ")),
              QStringList{QStringLiteral("update dialog error: ") + Mirovant::Dialogs::HiddenOwnerMessage});
    EXPECT_TRUE(OpenDialogs(Question).isEmpty());
    EXPECT_FALSE(w->AskingUpdate());
    EXPECT_EQ(GlyphColour(*w), Blue);

    // Opened, the blue button downloads at once: no question, the hint says so, the button rests.
    w->show();
    // An 800 ms bound so the stalled download fails quickly.
    DownloadTimeoutMs = 800;
    const QString hint = w->TxtQrHint->text();
    w->BtnUpdate->click();
    EXPECT_TRUE(OpenDialogs(Question).isEmpty());
    EXPECT_TRUE(w->Updating());
    EXPECT_FALSE(w->BtnUpdate->isEnabled());
    EXPECT_EQ(w->TxtQrHint->text(), Downloading);
    ASSERT_TRUE(WaitUntil([&] { return Requests(QStringLiteral("/stall.exe")) == 1; }, 5000));
    // A second click while it runs does nothing.
    w->OnUpdateClickAsync();
    Mirovant::Testing::Pump(200);
    EXPECT_EQ(Requests(QStringLiteral("/stall.exe")), 1);

    // No answer within the bound: the hint, the glyph and the button come back, and the error shows.
    ASSERT_TRUE(WaitUntil([&] { return !w->Updating(); }, 10000));
    EXPECT_EQ(w->TxtQrHint->text(), hint);
    EXPECT_EQ(GlyphColour(*w), Blue);
    EXPECT_TRUE(w->BtnUpdate->isEnabled());
    ASSERT_TRUE(WaitUntil([] { return OpenDialogs(QStringLiteral("Ошибка обновления")).size() == 1; }, 5000));
    CommonDialog* error = OpenDialogs(QStringLiteral("Ошибка обновления")).front();
    EXPECT_TRUE(error->findChild<QLabel*>(QStringLiteral("MessageText"))->text().startsWith(
        QStringLiteral("Не удалось скачать обновление: ")));
    // Closes the error box with no answer.
    error->Finish(std::nullopt);
    // A failed download keeps the release pending, so it can be tried again.
    ASSERT_TRUE(w->PendingUpdate());

    // The next click tries the same release again.
    w->BtnUpdate->click();
    EXPECT_TRUE(WaitUntil([&] { return Requests(QStringLiteral("/stall.exe")) == 2; }, 5000));
}

TEST_F(UpdateFlowTest, AfterAPassFindsNothingTheGrayButtonStillDownloadsTheReleaseFoundBefore)
{
    CommonDialog* question = OpenAsked(QStringLiteral("/stall.exe"));
    ASSERT_NE(question, nullptr);
    ButtonOf(question, QStringLiteral("Позже"))->click();

    // The manifest now names an older release, so the next pass finds nothing new and turns the
    // glyph gray.
    Announce(QStringLiteral("2.8.0"), QStringLiteral("/stall.exe"));
    ASSERT_TRUE(WaitUntil([&] { return GlyphColour(*w) == Gray; }, 10000));
    EXPECT_EQ(w->BtnUpdate->toolTip(), QStringLiteral("Проверить обновление"));
    // Stops further passes so none interferes with the click below.
    UpdateLoopMs = 6LL * 60 * 60 * 1000;  // no more passes from the next one on
    ASSERT_TRUE(w->PendingUpdate());
    // The release found earlier is kept although the latest pass found nothing.
    EXPECT_EQ(w->PendingUpdate()->version, QStringLiteral("2.9.0"));

    w->BtnUpdate->click();
    EXPECT_EQ(w->TxtQrHint->text(), Downloading);
    EXPECT_TRUE(WaitUntil([&] { return Requests(QStringLiteral("/stall.exe")) == 1; }, 5000));
}

TEST_F(UpdateFlowTest, GrayButtonChecksOnceAndSaysWhenThereIsNothingNew)
{
    // Our own version announced: the first pass finds nothing new.
    Announce(QStringLiteral("2.8.0"), QStringLiteral("/s.exe"));
    Open();
    // Waits for the first pass only.
    ASSERT_TRUE(WaitUntil([&] { return Requests(ManifestPath) == 1; }, 5000));
    Mirovant::Testing::Pump(100);
    EXPECT_EQ(GlyphColour(*w), Gray);

    w->BtnUpdate->click();
    ASSERT_TRUE(WaitUntil([] { return OpenDialogs(UpToDate).size() == 1; }, 10000));
    CommonDialog* box = OpenDialogs(UpToDate).front();
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("MessageText"))->text(), QStringLiteral("У вас установлена последняя версия."));
    // The click made exactly one more check.
    EXPECT_EQ(Requests(ManifestPath), 2);
    EXPECT_EQ(w->BtnUpdate->toolTip(), QStringLiteral("Проверить обновление"));
    EXPECT_FALSE(w->PendingUpdate());
    box->Finish(std::nullopt);

    // A release announced since: the same click now offers it.
    Announce(QStringLiteral("2.10.0"), QStringLiteral("/s.exe"));
    w->BtnUpdate->click();
    CommonDialog* question = WaitQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(GlyphColour(*w), Blue);
    // Offering a release downloads nothing before the answer.
    EXPECT_EQ(Requests(QStringLiteral("/s.exe")), 0);
}

// A check that fails is not "no update": the click says that the check failed and why, while
// the passes of the loop stay silent and leave the button as it was.
TEST_F(UpdateFlowTest, FailedCheckOnAClickSaysSoAndThePassesStaySilent)
{
    // A 500 ms bound so the stalled manifest fails quickly.
    ManifestTimeoutMs = 500;
    // The manifest response and the reason the click's error text must end with. In the last case,
    // "2.9.0." has 6 characters, so 99,994 x's make the version exactly 100,000 characters long.
    const struct {
        const char* name;
        HttpResponse manifest;
        QString reason;
    } cases[] = {
        {"no answer", HttpResponse::Stalled(), QStringLiteral("сервер не ответил вовремя")},
        {"status 404", HttpResponse::Of("not found", 404), QStringLiteral("сервер ответил кодом 404")},
        {"not JSON", HttpResponse::Of("<html>"), QStringLiteral("сведения об обновлении не читаются")},
        {"version of 100,000 characters",
         HttpResponse::Of(R"({"version":"2.9.0.)" + QByteArray(100000 - 6, 'x') + R"(","url":"u"})"),
         QStringLiteral("в сведениях об обновлении недопустимый номер версии")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the manifest for this case; before is taken because the request count carries
        // over from earlier cases.
        server.Serve(ManifestPath, c.manifest);
        const qsizetype before = Requests(ManifestPath);
        Open();
        ASSERT_TRUE(WaitUntil([&] { return Requests(ManifestPath) == before + 1; }, 5000));
        // A failed pass turns the glyph gray and opens neither box.
        ASSERT_TRUE(WaitUntil([&] { return GlyphColour(*w) == Gray; }, 5000));
        EXPECT_TRUE(OpenDialogs(CheckFailed).isEmpty());
        EXPECT_TRUE(OpenDialogs(UpToDate).isEmpty());

        w->BtnUpdate->click();
        ASSERT_TRUE(WaitUntil([] { return OpenDialogs(CheckFailed).size() == 1; }, 5000));
        const QString text = OpenDialogs(CheckFailed).front()->findChild<QLabel*>(QStringLiteral("MessageText"))->text();
        const QString prefix = QStringLiteral("Не удалось проверить обновления: ");
        EXPECT_EQ(text, prefix + c.reason);
        EXPECT_TRUE(OpenDialogs(UpToDate).isEmpty());
        EXPECT_TRUE(OpenDialogs(Question).isEmpty());
        // A failed check leaves nothing pending.
        EXPECT_FALSE(w->PendingUpdate());
        EXPECT_EQ(w->BtnUpdate->toolTip(), QStringLiteral("Проверить обновление"));
        OpenDialogs(CheckFailed).front()->Finish(std::nullopt);
        // Each case opens a new window, so its first pass is the one counted.
        w.reset();
    }
}

// A download that cannot end well ends all the same: an installer sent compressed although it
// was asked for as it is, and one whose body stops coming. The button works again afterwards.
TEST_F(UpdateFlowTest, CompressedOrStalledInstallerEndsInTheErrorBoxAndTheButtonWorksAgain)
{
    // A 500 ms stall bound; /silent.exe stops after 100 KiB of its 1 MiB, and the download must
    // give up soon after.
    DownloadStallMs = 500;
    // 1024 zeros compressed with gzip and sent with gzip encoding.
    server.Serve(QStringLiteral("/bomb.exe"), HttpResponse::Of(HttpDouble::GzipOfZeros(1024)).Encoded("gzip"));
    server.Serve(QStringLiteral("/silent.exe"), HttpResponse::Generated(1024 * 1024).StallingAfter(100 * 1024));
    for (const QString& path : {QStringLiteral("/bomb.exe"), QStringLiteral("/silent.exe")}) {
        SCOPED_TRACE(path.toStdString());
        Announce(QStringLiteral("2.9.0"), path);
        Open();
        CommonDialog* question = WaitQuestion();
        ASSERT_NE(question, nullptr);
        // Kept so the test can check it is put back once the download fails.
        const QString hint = w->TxtQrHint->text();
        ButtonOf(question, QStringLiteral("Обновить"))->click();
        EXPECT_EQ(w->TxtQrHint->text(), Downloading);
        EXPECT_FALSE(w->BtnUpdate->isEnabled());

        ASSERT_TRUE(WaitUntil([] { return OpenDialogs(QStringLiteral("Ошибка обновления")).size() == 1; }, 10000));
        CommonDialog* error = OpenDialogs(QStringLiteral("Ошибка обновления")).front();
        EXPECT_TRUE(error->findChild<QLabel*>(QStringLiteral("MessageText"))->text().startsWith(
            QStringLiteral("Не удалось скачать обновление: ")));
        EXPECT_FALSE(w->Updating());
        EXPECT_TRUE(w->BtnUpdate->isEnabled());
        EXPECT_EQ(w->TxtQrHint->text(), hint);
        EXPECT_EQ(GlyphColour(*w), Blue);
        error->Finish(std::nullopt);
        // The next path needs a new window, whose first pass reads the newly announced manifest.
        w.reset();
    }
}

}  // namespace
