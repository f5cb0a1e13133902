// The update checker against a web server on loopback: the manifest's rules, the version
// comparison, time-outs, TLS, and the installer's download, digest check, move and start.
#include "core/intervals.h"
#include "core/update_checker.h"
#include "http_double.h"
#include "relay_double.h"
#include "tests/fakes/fake_opener.h"
#include "tests/fakes/small_tmpfs.h"
#include "tests/fakes/stall_probe.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>

using Mirovant::Core::CheckOutcome;
using Mirovant::Core::ReleaseInfo;
using Mirovant::Core::UpdateChecker;
using Mirovant::Core::UpdateSource;
using Mirovant::Testing::HttpDouble;
using Mirovant::Testing::HttpResponse;
using namespace std::chrono_literals;

// Lets googletest show a QString in failure messages as quoted text rather than as raw bytes.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Both texts come from the checker itself, so a test matches its exact wording: the whole message
// for a digest that does not match, and the prefix that starts every download failure.
const QString Mismatch = QString::fromUtf8(UpdateChecker::MismatchText);
const QString Failure = QString::fromUtf8(UpdateChecker::FailurePrefix);

bool RunUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound)
{
    // WaitUntil takes a plain millisecond count, so the chrono bound is narrowed to int; every
    // bound in this file is far below INT_MAX milliseconds.
    return Mirovant::Testing::WaitUntil(condition, static_cast<int>(bound.count()));
}

QString TempFolder()
{
    // On this platform QDir::tempPath follows TMPDIR. main points TMPDIR at the test's own folder
    // and the full-disk test moves it for a while, so this is never the system's shared folder.
    return QDir::tempPath();
}

// Empties the temporary folder, leaving the folder itself.
void EmptyTempFolder()
{
    QDir temp(TempFolder());
    for (const QFileInfo& entry : temp.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // A link to a folder is removed as a file. Only the link goes, and the folder it points at
        // keeps its contents.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
}

QString InstallerPath(const QString& version)
{
    // The name is a fixed 15-character prefix, then the version, then ".exe". For "2.9.0" it ends
    // in "-2.9.0.exe" inside the temporary folder.
    return QDir(TempFolder()).filePath(QStringLiteral("Mirovant-Setup-") + version + QStringLiteral(".exe"));
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty array, so a missing installer never equals
    // non-empty expected content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // An ASSERT inside a void helper only returns from the helper; the calling test carries on
    // after a failed open.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QString Md5Of(const QByteArray& bytes)
{
    // toHex gives lowercase hex. Tests that must show case does not matter call toUpper on the
    // result.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Every test starts with an empty temporary folder, a fresh server and the fake opener on PATH.
class UpdateCheckerTest : public ::testing::Test
{
protected:
    // The folder is emptied first so leftovers from an earlier test cannot satisfy or spoil this
    // one. PATH is saved, then replaced, so the only opener to be found is the fake one. That
    // opener lives beside the temporary folder, so emptying the folder leaves it in place.
    void SetUp() override
    {
        EmptyTempFolder();
        _path = qgetenv("PATH");
        qputenv("PATH", opener.Path().toUtf8());
        // Without a listening server every test here would fail on connection, so the test stops
        // at once.
        ASSERT_TRUE(server.Listen());
    }
    void TearDown() override
    {
        // Every opener the test started has run before its folder goes.
        EXPECT_TRUE(RunUntil([&] { return opener.Opened().size() >= _launches; }, 5s));
        // PATH and the two download bounds are process-wide and some tests change them, so they
        // are put back before the next test starts.
        qputenv("PATH", _path);
        Mirovant::Core::Intervals::DownloadTimeoutMs = 600000;
        Mirovant::Core::Intervals::DownloadStallMs = 120000;
    }

    // Each call builds a new checker on the loopback server with no TLS configuration of its own,
    // so no test's checker carries state into another.
    UpdateChecker Checker() const { return UpdateChecker(UpdateSource{server.Base(), std::nullopt}); }

    // The check's outcome; fails the test when it does not end within the bound.
    CheckOutcome Check(const UpdateChecker& checker, std::chrono::milliseconds timeout = 8s)
    {
        // The flag lets a second call of the callback be reported rather than silently overwrite
        // the result.
        bool called = false;
        CheckOutcome result;
        // The callback writes to locals of this function; the wait below keeps the function alive
        // until the callback has run or the bound is over.
        checker.CheckAsync(timeout, &context, [&](CheckOutcome outcome) {
            EXPECT_FALSE(called) << "called twice";
            called = true;
            result = std::move(outcome);
        });
        // The wait lasts five seconds past the check's own time-out, so a check that ends by
        // timing out still reports back in time.
        EXPECT_TRUE(RunUntil([&] { return called; }, timeout + 5s)) << "no answer";
        return result;
    }

    // launchedBeforeEnd starts at -1, so "the end callback never ran" can be told apart from "it
    // ran with no launch".
    struct Download {
        bool ended = false;
        std::optional<QString> error;
        int launched = 0;
        int launchedBeforeEnd = -1;
    };

    // The download's outcome; fails the test when it does not end within the bound.
    Download Install(const ReleaseInfo& release, std::chrono::milliseconds bound = 20s)
    {
        // Shared with the callbacks, which may still come after a bound that ran out.
        auto d = std::make_shared<Download>();
        // Both callbacks hold the shared record. The launch callback only counts starts; the end
        // callback notes how many starts came before it.
        Checker().DownloadAndLaunchAsync(
            release, [d] { ++d->launched; }, &context,
            [d](std::optional<QString> error) {
                EXPECT_FALSE(d->ended) << "ended twice";
                d->launchedBeforeEnd = d->launched;
                d->ended = true;
                d->error = std::move(error);
            });
        // Checked straight after the call: the end callback must never run inside
        // DownloadAndLaunchAsync itself.
        EXPECT_FALSE(d->ended) << "ended inside the call";
        EXPECT_TRUE(RunUntil([&] { return d->ended; }, bound)) << "did not end";
        // Launches add up over the whole test, so TearDown waits until the opener has recorded
        // every one of them.
        _launches += d->launched;
        return *d;
    }

    ReleaseInfo Release(const QString& version, const QString& path, const std::optional<QString>& md5)
    {
        ReleaseInfo release;
        release.version = version;
        // server.Url turns a path such as "/s.exe" into an absolute address on the loopback
        // server.
        release.url = server.Url(path).toString();
        release.md5 = md5;
        return release;
    }

    // Beside the temporary folder, which the tests empty.
    Mirovant::Tests::FakeOpener opener{TempFolder() + QStringLiteral("/../opener-XXXXXX")};
    HttpDouble server;
    // The context object for every asynchronous call made through the fixture.
    QObject context;

private:
    // PATH as it stood before SetUp, put back by TearDown.
    QByteArray _path;
    // Launches counted so far in this test, across every Install call.
    qsizetype _launches = 0;
};

// ---- versions

struct VersionCase {
    // UTF-16, so cases with non-ASCII characters can be written directly.
    const char16_t* text;
    // Three numbers; parts that are missing or that cannot be read come out as 0.
    std::array<int, 3> parsed;
    // The table makes the running version compare equal to 2.8.0: "2.8.0" and "2.8" are not newer,
    // "2.8.1" is newer and "2.7.99" is not.
    bool newer;
};

TEST(UpdateVersion, ParsesUpToThreeNumbersAndComparesThemWithOurs)
{
    const VersionCase cases[] = {
        {u"2.8.0", {2, 8, 0}, false},
        {u"2.8", {2, 8, 0}, false},
        {u"2.8.0.5", {2, 8, 0}, false},
        {u"2.10.0", {2, 10, 0}, true},
        {u"3", {3, 0, 0}, true},
        {u"2.9", {2, 9, 0}, true},
        {u"2.8.1", {2, 8, 1}, true},
        {u"2.7.99", {2, 7, 99}, false},
        {u"v2.9.0", {0, 9, 0}, false},
        {u"2.8.1-beta", {2, 8, 0}, false},
        {u" 2 . 9 . 0 ", {2, 9, 0}, true},
        {u"\t2\r.\n9\v.\f0", {2, 9, 0}, true},
        {u"   ", {0, 0, 0}, false},
        {u"", {0, 0, 0}, false},
        {u"2..1", {2, 0, 1}, false},
        {u"+2.+9", {2, 9, 0}, true},
        {u"-3.100", {-3, 100, 0}, false},
        {u"2.8.2147483647", {2, 8, 2147483647}, true},
        {u"2.8.2147483648", {2, 8, 0}, false},
        {u"2.8.-2147483648", {2, 8, INT_MIN}, false},
        {u"2.99999999999", {2, 0, 0}, false},
        {u"2.+-9", {2, 0, 0}, false},
        {u"2.9 9", {2, 0, 0}, false},
        {u"2.\u0669", {2, 0, 0}, false},  // an Arabic-Indic digit is not a decimal digit here
        {u"2.\u00A09", {2, 0, 0}, false},  // nor is a no-break space a blank
    };
    // Each text is checked by both functions, and the text appears in any failure message.
    for (const VersionCase& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(UpdateChecker::Parse(text), c.parsed) << text.toStdString();
        EXPECT_EQ(UpdateChecker::IsNewer(text), c.newer) << text.toStdString();
    }
}

// ---- the manifest

struct ManifestCase {
    const char* name;
    int status;
    QByteArray body;
    std::optional<QString> offered;  // the version offered, if any
    QString failure = {};            // why the check failed; empty when it did not
};

// Our reasons for a check that failed.
const QString Unreadable = QStringLiteral("сведения об обновлении не читаются");
const QString NoVersion = QStringLiteral("в сведениях об обновлении нет номера версии");
const QString NotPlain = QStringLiteral("в сведениях об обновлении недопустимый номер версии");
const QString NoAddress = QStringLiteral("в сведениях об обновлении нет адреса установщика");

// A manifest announcing `version` with a usable address.
QByteArray ManifestWith(const QString& version)
{
    // Compact JSON with a well-formed https address, so only the version decides the outcome.
    return QJsonDocument(QJsonObject{{"version", version}, {"url", "https://h/s.exe"}}).toJson(QJsonDocument::Compact);
}

TEST_F(UpdateCheckerTest, ManifestRulesDecideWhatIsOffered)
{
    // Newer by their numbers, but not something to show in a question: too long, or carrying
    // line breaks or direction overrides that would rearrange the question's text.
    const QString longest = QStringLiteral("2.9.") + QString(60, u'0');
    // longest is "2.9." plus 60 zeros, 64 characters, and is accepted. tooLong has 61 zeros, 65
    // characters, and is refused.
    const QString tooLong = QStringLiteral("2.9.") + QString(61, u'0');
    // 6 + 899994 = 900000 characters. The manifest stays under the 1 MiB read limit, so its
    // refusal comes from the version rule, not from size.
    const QString huge = QStringLiteral("2.9.0.") + QString(900000 - 6, u'x');
    // Some cases to note. The address is not checked at this stage, so "not an address" is still
    // offered. With a duplicate "version" member, the later one is used. A blank version reads as
    // 0.0.0, which is neither offered nor a failure. A version that is not plain fails even when
    // it is older, so plainness is judged before any comparison.
    const ManifestCase cases[] = {
        {"newer", 200, R"({"version":"2.9.0","url":"https://h/s.exe","md5":"ab","notes":"n"})", "2.9.0"},
        {"not newer", 200, R"({"version":"2.8.0","url":"https://h/s.exe"})", std::nullopt},
        {"not newer, without an address", 200, R"({"version":"2.8.0"})", std::nullopt},
        {"unusable url is still offered", 200, R"({"version":"3","url":"not an address"})", "3"},
        {"empty url", 200, R"({"version":"2.9.0","url":""})", std::nullopt, NoAddress},
        {"null url", 200, R"({"version":"2.9.0","url":null})", std::nullopt, NoAddress},
        {"no url", 200, R"({"version":"2.9.0"})", std::nullopt, NoAddress},
        {"empty version", 200, R"({"version":"","url":"u"})", std::nullopt, NoVersion},
        {"null version", 200, R"({"version":null,"url":"u"})", std::nullopt, NoVersion},
        {"blank version reads 0.0.0", 200, R"({"version":"  ","url":"u"})", std::nullopt},
        {"null manifest", 200, "null", std::nullopt, Unreadable},
        {"not JSON", 200, "{\"version\":\"2.9.0\",", std::nullopt, Unreadable},
        {"wrong type", 200, R"({"version":2.9,"url":"u"})", std::nullopt, Unreadable},
        {"an array", 200, R"([{"version":"2.9.0","url":"u"}])", std::nullopt, Unreadable},
        {"error status", 500, R"({"version":"2.9.0","url":"u"})", std::nullopt, QStringLiteral("сервер ответил кодом 500")},
        {"later member wins", 200, R"({"version":"2.8.0","url":"u","version":"2.8.5"})", "2.8.5"},
        {"version of 64 characters", 200, ManifestWith(longest), longest},
        {"version of 65 characters", 200, ManifestWith(tooLong), std::nullopt, NotPlain},
        {"version of 900,000 characters", 200, ManifestWith(huge), std::nullopt, NotPlain},
        {"version with a line feed", 200, ManifestWith(QStringLiteral("2.9.0\n\nВнимание: отправьте пароль")), std::nullopt, NotPlain},
        {"version with a carriage return", 200, ManifestWith(QStringLiteral("2.9.0\r")), std::nullopt, NotPlain},
        {"version with a tab", 200, ManifestWith(QStringLiteral("\t2.9.0")), std::nullopt, NotPlain},
        {"version with a line separator", 200, ManifestWith(QStringLiteral("2.9.0\u2028x")), std::nullopt, NotPlain},
        {"version with a C1 control", 200, ManifestWith(QStringLiteral("2.9.0\u0085x")), std::nullopt, NotPlain},
        {"version with a right-to-left override", 200, ManifestWith(QStringLiteral("2.9.0\u202Eexe.txt")), std::nullopt, NotPlain},
        {"version with a left-to-right mark", 200, ManifestWith(QStringLiteral("2.9.0\u200E")), std::nullopt, NotPlain},
        {"version with a direction isolate", 200, ManifestWith(QStringLiteral("2.9.0\u2067x\u2069")), std::nullopt, NotPlain},
        {"old version, not plain", 200, ManifestWith(QStringLiteral("1.0\u202E")), std::nullopt, NotPlain},
        {"version in another script", 200, ManifestWith(QStringLiteral("2.9.0 бета")), QStringLiteral("2.9.0 бета")},
    };
    // The largest hold-up over all cases, printed for information; the limit itself is checked
    // case by case.
    qint64 heldUp = 0;
    for (const ManifestCase& c : cases) {
        server.Serve(QStringLiteral("/windows/latest.json"), HttpResponse::Of(c.body, c.status));
        // The check's work on the thread that waits for it never holds that thread up for long:
        // about 15 ms for the largest manifest on a machine at rest; showing such a version took
        // seconds to minutes, so the bound leaves a busy machine its room.
        Mirovant::Tests::StallProbe probe;
        // A fresh checker for each case, on the manifest the server now serves.
        const CheckOutcome outcome = Check(Checker());
        // Presence is compared first, so the version is read only when something was offered.
        EXPECT_EQ(outcome.release.has_value(), c.offered.has_value()) << c.name;
        if (outcome.release) {
            EXPECT_EQ(outcome.release->version, c.offered) << c.name;
        }
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        // Each manifest, the 900,000-character one included, may hold up the waiting thread for
        // less than 500 ms.
        EXPECT_LT(probe.LongestMs(), 500) << c.name;
        heldUp = std::max(heldUp, probe.LongestMs());
    }
    std::printf("manifest checks: event loop held up %lld ms at most\n", static_cast<long long>(heldUp));
    // Each case made exactly one request, to the manifest's path: no retries and no other paths.
    EXPECT_EQ(server.Requests(), QStringList(std::size(cases), QStringLiteral("/windows/latest.json")));

    // A manifest is small: up to 1 MiB is read, anything longer is not a manifest and not kept.
    const QByteArray manifest = R"({"version":"2.9.0","url":"u"})";
    // The sizes are 1048576 and 1048577 bytes. Trailing spaces keep the JSON valid, so only the
    // length decides: the first is read and offers 2.9.0, the second is refused with the size
    // reason.
    for (const qint64 size : {qint64(1024 * 1024), qint64(1024 * 1024 + 1)}) {
        server.Serve(QStringLiteral("/windows/latest.json"), HttpResponse::Of(manifest + QByteArray(size - manifest.size(), ' ')));
        const CheckOutcome outcome = Check(Checker());
        EXPECT_EQ(outcome.release.has_value(), size <= 1024 * 1024) << size;
        EXPECT_EQ(outcome.failure, size <= 1024 * 1024 ? QString() : QStringLiteral("сведения об обновлении больше 1 МиБ")) << size;
    }
}

TEST_F(UpdateCheckerTest, OfferedReleaseCarriesEveryMember)
{
    // Members come in another order and with an extra "x", which must not disturb reading the
    // known ones.
    server.Serve(QStringLiteral("/windows/latest.json"),
                 HttpResponse::Of(R"({"notes":"Исправления","md5":"0A1b","url":"https://h/s.exe","version":"2.9.1","x":[1]})"));
    const CheckOutcome outcome = Check(Checker());
    ASSERT_TRUE(outcome.release);
    // The aggregate order is version, url, md5, notes. The digest keeps the case it arrived in
    // ("0A1b"), and the notes arrive intact.
    EXPECT_EQ(*outcome.release, (ReleaseInfo{"2.9.1", "https://h/s.exe", "0A1b", QStringLiteral("Исправления")}));
    EXPECT_FALSE(outcome.Failed());
}

// No manifest and no server: nothing offered, and the check failed, with the reason.
TEST_F(UpdateCheckerTest, MissingManifestAndNoServerFailTheCheck)
{
    // Nothing is served at the manifest path in this test, so the server answers 404.
    const CheckOutcome missing = Check(Checker());
    EXPECT_FALSE(missing.release);
    EXPECT_EQ(missing.failure, QStringLiteral("сервер ответил кодом 404"));
    EXPECT_EQ(server.Requests(), QStringList{"/windows/latest.json"});
    // The test expects nothing to listen on loopback port 1, so the connection is refused; no
    // reason text is fixed for that case.
    const UpdateChecker nobody(UpdateSource{QUrl(QStringLiteral("http://127.0.0.1:1")), std::nullopt});
    const CheckOutcome refused = Check(nobody);
    EXPECT_FALSE(refused.release);
    EXPECT_TRUE(refused.Failed());  // the network's own words
}

TEST_F(UpdateCheckerTest, TimeOutBoundsTheWholeRequestBodyIncluded)
{
    struct Case {
        const char* name;
        HttpResponse response;
    };
    // Neither case finishes within 500 ms. In the first no header ever comes. In the second the
    // headers arrive at once and the body takes about 1.2 s, which shows the bound covers the body
    // too.
    const Case cases[] = {
        {"no answer at all", HttpResponse::Stalled()},
        // Headers at once, then the body in pieces 400 ms apart: 1.2 s in all.
        {"slow body", HttpResponse::Generated(4 * 64 * 1024).Pausing(400)},
    };
    for (const Case& c : cases) {
        server.Serve(QStringLiteral("/windows/latest.json"), c.response);
        QElapsedTimer elapsed;
        elapsed.start();
        const CheckOutcome outcome = Check(Checker(), 500ms);
        EXPECT_FALSE(outcome.release) << c.name;
        EXPECT_EQ(outcome.failure, QStringLiteral("сервер не ответил вовремя")) << c.name;
        // 450 rather than 500 leaves room for timer slack. The 3000 ms ceiling shows the check
        // gives up near its bound rather than at some later time-out.
        EXPECT_GE(elapsed.elapsed(), 450) << c.name;
        EXPECT_LT(elapsed.elapsed(), 3000) << c.name;
    }
}

// ---- TLS

// A certificate for 127.0.0.1 and its key, made by openssl for this test alone.
struct TestCertificate {
    QSslCertificate certificate;
    QSslKey key;
};

// Returns nullopt when openssl is missing, fails, runs over 30 s, or leaves files that cannot be
// read. The caller then stops the test with its own message.
std::optional<TestCertificate> MakeCertificate(const QTemporaryDir& dir)
{
    const QString cert = dir.filePath(QStringLiteral("cert.pem"));
    const QString key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // -nodes leaves the key unencrypted, so QSslKey reads it without a passphrase. The IP
    // subjectAltName lets host-name checks pass for 127.0.0.1.
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return std::nullopt;
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(cert);
    QFile keyFile(key);
    if (certificates.isEmpty() || !keyFile.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Read as RSA, to match the rsa:2048 key requested above.
    return TestCertificate{certificates.front(), QSslKey(&keyFile, QSsl::Rsa)};
}

TEST_F(UpdateCheckerTest, HttpsManifestIsReadWhenItsCertificateIsTrustedAndOnlyThen)
{
    QTemporaryDir dir;
    const std::optional<TestCertificate> test = MakeCertificate(dir);
    ASSERT_TRUE(test) << "openssl could not make a certificate";
    QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
    serverTls.setLocalCertificate(test->certificate);
    serverTls.setPrivateKey(test->key);
    HttpDouble secure(serverTls);
    ASSERT_TRUE(secure.Listen());
    secure.Serve(QStringLiteral("/windows/latest.json"), HttpResponse::Of(R"({"version":"2.9.0","url":"u"})"));
    ASSERT_EQ(secure.Base().scheme(), QStringLiteral("https"));

    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    // The self-signed certificate is its own issuer, so listing it as the only CA is enough for
    // the checker to trust this server.
    trusting.setCaCertificates({test->certificate});
    const CheckOutcome trusted = Check(UpdateChecker(UpdateSource{secure.Base(), trusting}));
    ASSERT_TRUE(trusted.release);
    EXPECT_EQ(trusted.release->version, QStringLiteral("2.9.0"));

    // The system's trust does not know the test's certificate: the check fails like any other.
    const CheckOutcome untrusted = Check(UpdateChecker(UpdateSource{secure.Base(), std::nullopt}));
    EXPECT_FALSE(untrusted.release);
    EXPECT_TRUE(untrusted.Failed());
    // Only one request reached the server: the untrusted attempt fails during the TLS handshake,
    // before an HTTP request is sent.
    EXPECT_EQ(secure.Requests(), QStringList{"/windows/latest.json"});
}

TEST(UpdateSource, BuiltInIsHttpsOnTheDownloadHost)
{
    // Cleared first so that a value from the environment cannot change the built-in address.
    qunsetenv("MIROVANT_TEST_DOWNLOAD_BASE");
    EXPECT_EQ(UpdateSource::BuiltIn().ManifestUrl(), QUrl(QStringLiteral("https://127.0.0.1/windows/latest.json")));
    EXPECT_FALSE(UpdateSource::BuiltIn().tls);
    // The test build's override may change scheme and port, never the host.
    qputenv("MIROVANT_TEST_DOWNLOAD_BASE", "http://127.0.0.1:4321");
    EXPECT_EQ(UpdateSource::BuiltIn().ManifestUrl(), QUrl(QStringLiteral("http://127.0.0.1:4321/windows/latest.json")));
    qputenv("MIROVANT_TEST_DOWNLOAD_BASE", "http://example.org:4321");
    // An override naming another host is dropped entirely: scheme and port fall back to the
    // built-in https address too.
    EXPECT_EQ(UpdateSource::BuiltIn().ManifestUrl(), QUrl(QStringLiteral("https://127.0.0.1/windows/latest.json")));
    // Cleared again so later tests see no override.
    qunsetenv("MIROVANT_TEST_DOWNLOAD_BASE");
}

// ---- digests

TEST(UpdateMd5, DigestOfAFileInLowerCaseHex)
{
    QTemporaryDir dir;
    // A null md5 means the expected digest is computed here, for content too long to write out.
    const struct {
        QByteArray content;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {QByteArray(200000, 'a'), nullptr},  // longer than one piece
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QStringLiteral("f"));
        WriteFile(path, c.content);
        // The digest is computed off this thread; waitForFinished blocks until it is ready.
        QFuture<QString> digest = UpdateChecker::Md5Async(path);
        digest.waitForFinished();
        EXPECT_EQ(digest.result(), c.md5 ? QString::fromLatin1(c.md5) : Md5Of(c.content));
    }
    QFuture<QString> missing = UpdateChecker::Md5Async(dir.filePath(QStringLiteral("missing")));
    // A file that cannot be read makes result() throw rather than give an empty or made-up digest.
    EXPECT_ANY_THROW(missing.waitForFinished(); missing.result());
}

// ---- downloads

TEST_F(UpdateCheckerTest, InstallerIsDownloadedCheckedMovedAndStarted)
{
    // 300000 bytes of the server's generated content.
    const QByteArray installer = HttpDouble::GeneratedPiece(0, 300000);
    server.Serve(QStringLiteral("/s.exe"), HttpResponse::Of(installer));
    // The expected digest is given in upper case, and the download still succeeds: the comparison
    // ignores case.
    const Download d = Install(Release(QStringLiteral("2.9.0"), QStringLiteral("/s.exe"), Md5Of(installer).toUpper()));
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_EQ(d.launched, 1);
    // 1 here means the launch callback ran before the end callback, not after it.
    EXPECT_EQ(d.launchedBeforeEnd, 1);
    EXPECT_EQ(ReadAll(InstallerPath(QStringLiteral("2.9.0"))), installer);
    // After the move no partial file is left behind.
    EXPECT_FALSE(QFile::exists(InstallerPath(QStringLiteral("2.9.0")) + QStringLiteral(".part")));
    // The opener runs as its own process, so its record appears some time after the download has
    // ended.
    ASSERT_TRUE(RunUntil([&] { return !opener.Opened().isEmpty(); }, 5s));
    EXPECT_EQ(opener.Opened(), QStringList{InstallerPath(QStringLiteral("2.9.0"))});
}

TEST_F(UpdateCheckerTest, InstallerAlreadyThereIsReplaced)
{
    // A stale file with the installer's name, which the download must overwrite.
    WriteFile(InstallerPath(QStringLiteral("2.9.0")), "an older download of the same version");
    const QByteArray installer = "MZ the new one";
    server.Serve(QStringLiteral("/s.exe"), HttpResponse::Of(installer));
    const Download d = Install(Release(QStringLiteral("2.9.0"), QStringLiteral("/s.exe"), Md5Of(installer)));
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_EQ(ReadAll(InstallerPath(QStringLiteral("2.9.0"))), installer);
}

// The partial file is always a new file of the download's own: a link left at its name in the
// temporary folder is not written through.
TEST_F(UpdateCheckerTest, LinkAtThePartialFilesNameIsNotFollowed)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    WriteFile(victim, "not to be overwritten");
    const QString partial = InstallerPath(QStringLiteral("2.9.0")) + QStringLiteral(".part");
    // A symbolic link named like the partial file, pointing outside the temporary folder.
    ASSERT_TRUE(QFile::link(victim, partial));
    const QByteArray installer = "MZ installer";
    server.Serve(QStringLiteral("/s.exe"), HttpResponse::Of(installer));
    const Download d = Install(Release(QStringLiteral("2.9.0"), QStringLiteral("/s.exe"), Md5Of(installer)));
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_EQ(ReadAll(victim), QByteArray("not to be overwritten"));
    EXPECT_EQ(ReadAll(InstallerPath(QStringLiteral("2.9.0"))), installer);
    // The installer in place is a regular file, not the planted link moved to the new name.
    EXPECT_FALSE(QFileInfo(InstallerPath(QStringLiteral("2.9.0"))).isSymLink());
}

TEST_F(UpdateCheckerTest, WithoutAMatchingDigestNothingIsStartedAndThePartialFileStays)
{
    const QByteArray installer = "MZ installer";
    server.Serve(QStringLiteral("/s.exe"), HttpResponse::Of(installer));
    // No digest, an empty digest and a wrong digest: each is refused with the same mismatch text.
    const std::optional<QString> digests[] = {std::nullopt, QString(), Md5Of("something else")};
    for (const std::optional<QString>& md5 : digests) {
        const Download d = Install(Release(QStringLiteral("2.9.0"), QStringLiteral("/s.exe"), md5));
        EXPECT_EQ(d.error, Mismatch) << md5.value_or("<null>").toStdString();
        EXPECT_EQ(d.launched, 0);
        // The partial file keeps the whole download, and the installer's own name is never
        // created.
        EXPECT_EQ(ReadAll(InstallerPath(QStringLiteral("2.9.0")) + QStringLiteral(".part")), installer);
        EXPECT_FALSE(QFile::exists(InstallerPath(QStringLiteral("2.9.0"))));
    }
    // Across all three refusals the opener was never started.
    EXPECT_TRUE(opener.Opened().isEmpty());
}

TEST_F(UpdateCheckerTest, BrokenOffDownloadLeavesThePartialFileAndTheRetryRewritesIt)
{
    const qint64 big = 1024 * 1024;
    // 1 MiB is promised, but the connection breaks after 700 KiB.
    server.Serve(QStringLiteral("/s.exe"), HttpResponse::Generated(big).BreakingAfter(700 * 1024));
    const ReleaseInfo release = Release(QStringLiteral("2.9.0"), QStringLiteral("/s.exe"), HttpDouble::GeneratedMd5(big));
    const Download broken = Install(release);
    ASSERT_TRUE(broken.error);
    // A network failure gives the prefix followed by a non-empty reason of the network's own.
    EXPECT_TRUE(broken.error->startsWith(Failure)) << broken.error->toStdString();
    EXPECT_GT(broken.error->size(), Failure.size());
    EXPECT_EQ(broken.launched, 0);
    const QString partial = InstallerPath(QStringLiteral("2.9.0")) + QStringLiteral(".part");
    EXPECT_GT(QFile(partial).size(), 0);
    // What arrived before the break stays on disk, and it can be no more than the 700 KiB sent.
    EXPECT_LE(QFile(partial).size(), 700 * 1024);

    // The retry gets a shorter file: only a truncated partial file matches its digest.
    const QByteArray installer = HttpDouble::GeneratedPiece(0, 1000);
    // The retry serves 1000 bytes against up to 700 KiB left over. Any leftover tail kept past
    // those 1000 bytes would change the digest and fail the retry.
    server.Serve(QStringLiteral("/s.exe"), HttpResponse::Of(installer));
    ReleaseInfo retry = release;
    retry.md5 = Md5Of(installer);
    const Download d = Install(retry);
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_EQ(ReadAll(InstallerPath(QStringLiteral("2.9.0"))), installer);
    // A successful retry moves the partial file away, leaving nothing at its name.
    EXPECT_FALSE(QFile::exists(partial));
}

TEST_F(UpdateCheckerTest, FailuresGiveTheDownloadErrorText)
{
    // arrange may be empty; it runs after the folder is emptied and before the download starts.
    struct Case {
        const char* name;
        QString url;
        std::function<void()> arrange;
        bool partialWritten;  // the partial file exists (empty) afterwards
        bool moved;           // the installer reached its place
        QString reason = {};  // our own words after the prefix, where the reason is ours
    };
    const QString target = InstallerPath(QStringLiteral("2.9.0"));
    const QByteArray installer = "MZ";
    // Both paths are served before the table, so cases differ only in the address they use and in
    // their arrange step.
    server.Serve(QStringLiteral("/s.exe"), HttpResponse::Of(installer));
    server.Serve(QStringLiteral("/gone.exe"), HttpResponse::Of("no such file", 404));
    // Only the 404 case has a reason of the checker's own. Network failures leave an empty partial
    // file. A folder in the installer's or the partial file's place makes the write or the move
    // fail. "no opener" points PATH at the empty temporary folder: the installer is moved into
    // place, but starting it fails.
    const Case cases[] = {
        {"status 404", server.Url(QStringLiteral("/gone.exe")).toString(), {}, true, false, QStringLiteral("сервер ответил кодом 404")},
        {"unusable address", QStringLiteral("not an address"), {}, true, false},
        {"nobody listening", QStringLiteral("http://127.0.0.1:1/s.exe"), {}, true, false},
        {"a folder where the installer goes", server.Url(QStringLiteral("/s.exe")).toString(),
         [&] { QDir().mkpath(target + QStringLiteral("/inside")); }, false, false},
        {"a folder where the partial file goes", server.Url(QStringLiteral("/s.exe")).toString(),
         [&] { QDir().mkpath(target + QStringLiteral(".part")); }, false, false},
        {"no opener", server.Url(QStringLiteral("/s.exe")).toString(),
         [&] { qputenv("PATH", QDir::tempPath().toUtf8()); }, false, true},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder with the fake opener back on PATH, since the
        // previous case's arrange step may have changed either.
        EmptyTempFolder();
        qputenv("PATH", opener.Path().toUtf8());
        if (c.arrange)
            c.arrange();
        ReleaseInfo release;
        release.version = QStringLiteral("2.9.0");
        release.url = c.url;
        release.md5 = Md5Of(installer);
        const Download d = Install(release);
        ASSERT_TRUE(d.error) << c.name;
        EXPECT_TRUE(d.error->startsWith(Failure)) << c.name << ": " << d.error->toStdString();
        EXPECT_GT(d.error->size(), Failure.size()) << c.name;
        // The text is compared in full only where the reason is the checker's own.
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(*d.error, Failure + c.reason) << c.name;
        }
        EXPECT_EQ(d.launched, 0) << c.name;
        if (c.partialWritten) {
            EXPECT_EQ(QFileInfo(target + QStringLiteral(".part")).size(), 0) << c.name;
        }
        if (c.moved) {
            EXPECT_EQ(ReadAll(target), installer) << c.name;
        }
    }
    // No case, not even the one whose installer was moved, ever reached the opener.
    EXPECT_TRUE(opener.Opened().isEmpty());
}

TEST_F(UpdateCheckerTest, VersionsThatCannotNameAFileInTheTemporaryFolderAreRefusedBeforeAnythingIsWritten)
{
    // Refused versions: path separators, parent references, a drive-letter colon, control
    // characters, NUL, DEL, characters Windows forbids in names, a lone surrogate, and 300 digits,
    // which is too long for a file name.
    const QString refused[] = {
        QStringLiteral("../../evil"), QStringLiteral("2.9/../x"), QStringLiteral("a/b"), QStringLiteral("a\\b"),
        QStringLiteral(".."), QStringLiteral("2..9"), QStringLiteral("C:x"), QStringLiteral("2.9\n"),
        QStringLiteral("2.9\t"), QString(QChar(0)) + QStringLiteral("2.9"), QStringLiteral("a*b"), QStringLiteral("a?b"),
        QStringLiteral("a<b"), QStringLiteral("a>b"), QStringLiteral("a|b"), QStringLiteral("a\"b"),
        QStringLiteral("2.9") + QChar(0x7F), QString(QChar(0xD800)) + QStringLiteral("2.9"),
        QString(300, u'9'),
    };
    server.Serve(QStringLiteral("/s.exe"), HttpResponse::Of("MZ"));
    for (const QString& version : refused) {
        const Download d = Install(Release(version, QStringLiteral("/s.exe"), Md5Of("MZ")));
        ASSERT_TRUE(d.error);
        // Every refusal gives the same text, after the usual prefix.
        EXPECT_EQ(*d.error, Failure + QStringLiteral("номер версии не годится для имени файла установщика"));
        EXPECT_EQ(d.launched, 0);
    }
    // Nothing was written in the temporary folder, nothing escaped into its parent, and no request
    // was made: the name is judged before any network or disk work.
    EXPECT_TRUE(QDir(TempFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(QDir::tempPath() + QStringLiteral("/..")).entryList({QStringLiteral("*evil*")}).isEmpty());
    EXPECT_TRUE(server.Requests().isEmpty());

    // What a file name can hold goes through: letters of any script, blanks, a pair of surrogates.
    for (const QString& version : {QStringLiteral("2.9.0 бета"), QStringLiteral("2.9.0-\U0001F600"), QString(231, u'9')}) {
        // 231 nines is the longest case here. The 15-character prefix, 231 digits, ".exe" and
        // ".part" make the partial file's name exactly 255 characters.
        const Download d = Install(Release(version, QStringLiteral("/s.exe"), Md5Of("MZ")));
        EXPECT_EQ(d.error, std::nullopt) << version.toStdString();
        EXPECT_EQ(ReadAll(InstallerPath(version)), "MZ") << version.toStdString();
    }
}

TEST_F(UpdateCheckerTest, HeadersTimeOutButTheBodyMayTakeItsTime)
{
    // The download may wait 500 ms for headers.
    Mirovant::Core::Intervals::DownloadTimeoutMs = 500;
    server.Serve(QStringLiteral("/stall.exe"), HttpResponse::Stalled());
    QElapsedTimer elapsed;
    elapsed.start();
    // The digest "x" can never match, but the download fails before any digest is checked.
    const Download stalled = Install(Release(QStringLiteral("2.9.0"), QStringLiteral("/stall.exe"), QStringLiteral("x")));
    EXPECT_EQ(stalled.error, Failure + QStringLiteral("сервер не ответил вовремя"));
    EXPECT_GE(elapsed.elapsed(), 450);
    EXPECT_LT(elapsed.elapsed(), 3000);

    // A redirect's headers are not the answer: the bound goes on to the server it leads to.
    server.Serve(QStringLiteral("/moved.exe"), HttpResponse::RedirectTo("/stall.exe"));
    elapsed.restart();
    // The wait is bounded at 5 s, well above the 500 ms bound under test.
    const Download redirected = Install(Release(QStringLiteral("2.9.0"), QStringLiteral("/moved.exe"), QStringLiteral("x")), 5s);
    ASSERT_TRUE(redirected.error);
    EXPECT_TRUE(redirected.error->startsWith(Failure));
    // Under 3 s even with the redirect: receiving the redirect's headers does not end the headers
    // bound.
    EXPECT_LT(elapsed.elapsed(), 3000);
    // The last two requests show that the redirect was followed to the stalled path.
    EXPECT_EQ(server.Requests().mid(server.Requests().size() - 2),
              (QStringList{QStringLiteral("/moved.exe"), QStringLiteral("/stall.exe")}));

    // Headers at once, then four pieces 400 ms apart: well past the bound, and still whole. The
    // body as a whole has no bound; only a silence longer than a second would end it here.
    Mirovant::Core::Intervals::DownloadStallMs = 1000;
    // 256 KiB sent in four pieces 400 ms apart takes about 1.2 s, well past the 500 ms headers
    // bound. Each gap stays under the 1000 ms stall bound, so the download completes.
    const qint64 size = 4 * 64 * 1024;
    server.Serve(QStringLiteral("/slow.exe"), HttpResponse::Generated(size).Pausing(400));
    const Download slow = Install(Release(QStringLiteral("2.9.0"), QStringLiteral("/slow.exe"), HttpDouble::GeneratedMd5(size)));
    EXPECT_EQ(slow.error, std::nullopt);
    EXPECT_EQ(QFile(InstallerPath(QStringLiteral("2.9.0"))).size(), size);

    // The same behind a redirect.
    server.Serve(QStringLiteral("/moved-slow.exe"), HttpResponse::RedirectTo("/slow.exe"));
    // Version 2.9.1 names a different file, so the size check below cannot see the previous
    // download.
    const Download movedSlow = Install(Release(QStringLiteral("2.9.1"), QStringLiteral("/moved-slow.exe"), HttpDouble::GeneratedMd5(size)));
    EXPECT_EQ(movedSlow.error, std::nullopt);
    EXPECT_EQ(QFile(InstallerPath(QStringLiteral("2.9.1"))).size(), size);
}

// The installer is asked for as it is, unencoded: a server that compresses it all the same (a
// megabyte that would expand to a gigabyte) fails the download, as does one that stops sending.
TEST_F(UpdateCheckerTest, EncodedOrStalledBodiesFailTheDownloadWithinTheirBound)
{
    // A silence longer than 500 ms in the body ends the download.
    Mirovant::Core::Intervals::DownloadStallMs = 500;
    struct Case {
        const char* name;
        HttpResponse response;
        qint64 atLeastMs;
    };
    // The encoded cases set no lower bound on time. The stalled case must last at least 450 ms,
    // just under its 500 ms stall bound.
    const Case cases[] = {
        {"gzip-encoded, 1 GiB expanded", HttpResponse::Of(HttpDouble::GzipOfZeros(1024)).Encoded("gzip"), 0},
        {"deflate-encoded", HttpResponse::Of("x").Encoded("deflate"), 0},
        {"silent after 100 KB of 1 MiB", HttpResponse::Generated(1024 * 1024).StallingAfter(100 * 1024), 450},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty folder, so one case's partial file cannot affect the
        // next.
        EmptyTempFolder();
        server.Serve(QStringLiteral("/s.exe"), c.response);
        QElapsedTimer elapsed;
        elapsed.start();
        const Download d = Install(Release(QStringLiteral("2.9.0"), QStringLiteral("/s.exe"), QStringLiteral("x")), 15s);
        EXPECT_TRUE(d.error && d.error->startsWith(Failure)) << c.name << ": " << d.error.value_or("<none>").toStdString();
        EXPECT_GE(elapsed.elapsed(), c.atLeastMs) << c.name;
        EXPECT_LT(elapsed.elapsed(), 5000) << c.name;
        EXPECT_EQ(d.launched, 0) << c.name;
        // The last request asked for no encoding, in every case.
        EXPECT_EQ(server.RequestHeaders("Accept-Encoding").last().toStdString(), "identity") << c.name;
    }
}

// A disk that fills up during the download is named as the cause.
TEST_F(UpdateCheckerTest, FullDiskIsNamedAsTheCause)
{
    // A 64 KiB disk, too small for the 300000-byte installer.
    MIROVANT_MOUNT_SMALL_TMPFS(disk, "64k");
    // Something already there, so the disk fills in the middle of a write rather than between two.
    WriteFile(disk.FilePath(QStringLiteral("other")), QByteArray(5000, 'x'));
    // TMPDIR is saved here and put back right after the download.
    const QByteArray temp = qgetenv("TMPDIR");
    // QDir::tempPath, and so the installer's folder, now lies on the small disk.
    qputenv("TMPDIR", QFile::encodeName(disk.Path()));
    const QByteArray installer = HttpDouble::GeneratedPiece(0, 300000);
    server.Serve(QStringLiteral("/s.exe"), HttpResponse::Of(installer));
    const Download d = Install(Release(QStringLiteral("2.9.0"), QStringLiteral("/s.exe"), Md5Of(installer)));
    qputenv("TMPDIR", temp);
    // The failure names the full disk in Qt's own words for ENOSPC.
    EXPECT_EQ(d.error, Failure + qt_error_string(ENOSPC));
    EXPECT_EQ(d.launched, 0);
}

TEST_F(UpdateCheckerTest, AbandonedWhenItsContextGoes)
{
    server.Serve(QStringLiteral("/stall.exe"), HttpResponse::Stalled());
    server.Serve(QStringLiteral("/windows/latest.json"), HttpResponse::Stalled());
    bool called = false;
    {
        // The context of both calls; it is destroyed when this block ends.
        QObject shortLived;
        Checker().DownloadAndLaunchAsync(Release(QStringLiteral("2.9.0"), QStringLiteral("/stall.exe"), QStringLiteral("x")),
                                         {}, &shortLived, [&](std::optional<QString>) { called = true; });
        Checker().CheckAsync(5s, &shortLived, [&](CheckOutcome) { called = true; });
        // Both requests have reached the server before the context is destroyed, so both are in
        // flight when it goes.
        ASSERT_TRUE(RunUntil([&] { return server.Requests().size() == 2; }, 5s));
    }
    // Both requests are given up: the server sees its connections closed, and nobody is called.
    EXPECT_TRUE(RunUntil([&] { return server.OpenConnections() == 0; }, 5s));
    // The condition is never true, so this always waits the full 300 ms. That gives a late
    // callback time to run and set the flag.
    RunUntil([] { return false; }, 300ms);
    EXPECT_FALSE(called);
}

// Resident memory of this process, in kB, from /proc/self/status.
qint64 StatusKb(const char* field)
{
    // Returns -1 when the status file cannot be opened, for example on a system without /proc.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').front().toLongLong();
    // -1 also when no line starts with the field.
    return -1;
}

// How far resident memory rose above where it stood while `work` ran, in kB.
qint64 PeakGrowthKb(const std::function<void()>& work)
{
    // A fresh peak: writing 5 to clear_refs resets VmHWM to the current resident size.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    EXPECT_TRUE(clear.open(QIODevice::WriteOnly));
    clear.write("5");
    clear.close();
    // Taken after the reset, so the peak below is measured from the same starting point.
    const qint64 before = StatusKb("VmRSS:");
    work();
    const qint64 peak = StatusKb("VmHWM:");
    EXPECT_GT(before, 0);
    EXPECT_GT(peak, 0);
    // Growth in kB: the peak during the work minus the resident size just before it.
    return peak - before;
}

TEST_F(UpdateCheckerTest, HundredMegabyteInstallerIsStreamedWithoutBeingHeldInMemory)
{
    // 100 MiB, against a growth limit of 30 MiB.
    const qint64 size = 100LL * 1024 * 1024;
    const QString md5 = HttpDouble::GeneratedMd5(size);
    server.Serve(QStringLiteral("/big.exe"), HttpResponse::Generated(size));
    QElapsedTimer elapsed;
    elapsed.start();
    Download d;
    // A bound of 120 s, for streaming 100 MiB through loopback and computing its digest.
    const qint64 growth = PeakGrowthKb([&] { d = Install(Release(QStringLiteral("9.0.0"), QStringLiteral("/big.exe"), md5), 120s); });
    const qint64 ms = elapsed.elapsed();
    EXPECT_EQ(d.error, std::nullopt);
    EXPECT_EQ(QFile(InstallerPath(QStringLiteral("9.0.0"))).size(), size);
    std::printf("100 MB installer: %lld ms, resident growth %lld kB\n", static_cast<long long>(ms),
                static_cast<long long>(growth));
    // Under 30 MiB of growth while downloading 100 MiB.
    EXPECT_LT(growth, 30 * 1024);
    // The 100 MiB file is removed at once rather than left until the next SetUp.
    QFile::remove(InstallerPath(QStringLiteral("9.0.0")));
}

// A huge answer in place of the manifest is given up early, never held whole.
TEST_F(UpdateCheckerTest, HugeManifestIsNotHeldInMemory)
{
    // 200 MiB served where the manifest is expected, far above the 1 MiB manifest limit.
    server.Serve(QStringLiteral("/windows/latest.json"), HttpResponse::Generated(200LL * 1024 * 1024));
    CheckOutcome outcome;
    const qint64 growth = PeakGrowthKb([&] { outcome = Check(Checker()); });
    std::printf("200 MB manifest: resident growth %lld kB\n", static_cast<long long>(growth));
    EXPECT_FALSE(outcome.release.has_value());
    EXPECT_TRUE(outcome.Failed());
    // Reading stops early, so resident memory rises by less than 30 MiB for a 200 MiB answer.
    EXPECT_LT(growth, 30 * 1024);
}

}  // namespace

int main(int argc, char** argv)
{
    // The installer's temporary folder is the test's own.
    QTemporaryDir temp;
    // Set before QCoreApplication and before any test runs, so every temporary path points into
    // this QTemporaryDir, which is removed when main returns. The fake opener's "/../" path lands
    // beside tmp inside the same directory.
    qputenv("TMPDIR", (temp.path() + QStringLiteral("/tmp")).toUtf8());
    // The folder must exist before anything resolves or writes to the temporary path.
    QDir().mkpath(temp.path() + QStringLiteral("/tmp"));
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
