#include "core/update_checker.h"

#include "build_config.h"
#include "core/app_json_context.h"
#include "core/file_write.h"
#include "core/intervals.h"
#include "platform/folders.h"
#include "platform/shell_start.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QPromise>
#include <QThreadPool>
#include <QTimer>

#include <climits>
#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace Mirovant::Core {

namespace {

int StatusOf(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool IsSuccessStatus(int status)
{
    return status >= 200 && status < 300;
}

// Only a 2xx answer counts as an answer.
bool Succeeded(const QNetworkReply* reply)
{
    return reply->error() == QNetworkReply::NoError && IsSuccessStatus(StatusOf(reply));
}

// Our own reasons, shown to the user after "Не удалось проверить обновления: " or
// "Не удалось скачать обновление: ". The network's own descriptions are shown as Qt gives them.
namespace Reason {
const QString NoAnswerInTime = QStringLiteral("сервер не ответил вовремя");
const QString ManifestTooLarge = QStringLiteral("сведения об обновлении больше 1 МиБ");
const QString ManifestUnreadable = QStringLiteral("сведения об обновлении не читаются");
const QString NoVersion = QStringLiteral("в сведениях об обновлении нет номера версии");
const QString VersionNotPlain = QStringLiteral("в сведениях об обновлении недопустимый номер версии");
const QString NoInstallerAddress = QStringLiteral("в сведениях об обновлении нет адреса установщика");
const QString VersionNotAFileName = QStringLiteral("номер версии не годится для имени файла установщика");
const QString EncodedBody = QStringLiteral("сервер прислал установщик в сжатом виде");
const QString BodyStalled = QStringLiteral("сервер перестал присылать данные");
}  // namespace Reason

// Why a request did not succeed: the status, when the server answered with one that is not
// success, else the network's own description.
QString FailureOf(const QNetworkReply* reply)
{
    const int status = StatusOf(reply);
    if (status != 0 && !IsSuccessStatus(status))
        return QStringLiteral("сервер ответил кодом %1").arg(status);
    return reply->errorString();
}

constexpr qint64 ManifestLimitBytes = 1024 * 1024;

bool IsRedirect(const QNetworkReply* reply)
{
    const int status = StatusOf(reply);
    return status >= 300 && status < 400;
}

QNetworkRequest MakeRequest(const QUrl& url, const UpdateSource& source)
{
    QNetworkRequest request(url);
    if (source.tls)
        request.setSslConfiguration(*source.tls);
    return request;
}

bool Blank(const NullableString& text)
{
    return !text || text->isEmpty();
}

bool IsWhite(QChar c)
{
    return (c.unicode() >= 0x09 && c.unicode() <= 0x0D) || c.unicode() == 0x20;
}

// A piece as a signed 32-bit decimal number: blanks around it, an optional sign, ASCII digits.
std::optional<int> ReadInt(QStringView piece)
{
    qsizetype i = 0, end = piece.size();
    while (i < end && IsWhite(piece[i]))
        ++i;
    while (end > i && IsWhite(piece[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (piece[i] == u'+' || piece[i] == u'-')) {
        negative = piece[i] == u'-';
        ++i;
    }
    if (i == end)
        return std::nullopt;
    long long value = 0;
    for (; i < end; ++i) {
        const char16_t c = piece[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            return std::nullopt;
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

// One manifest request: its own access manager, dropped when the request ends.
class CheckOperation : public QObject
{
public:
    CheckOperation(QObject* context, std::function<void(CheckOutcome)> done)
        : QObject(context), _done(std::move(done))
    {
    }

    void Start(const UpdateSource& source, std::chrono::milliseconds timeout)
    {
        _reply = _network.get(MakeRequest(source.ManifestUrl(), source));
        connect(_reply, &QNetworkReply::finished, this, [this] { Finish(); });
        // The bound covers the whole request: connection, headers and body.
        QTimer::singleShot(timeout, _reply, [this] { Abort(Reason::NoAnswerInTime); });
        // A manifest is a few hundred bytes; a body far past that is not one, and is not kept:
        // the network reads no further ahead than the limit, and the reply ends once past it.
        _reply->setReadBufferSize(ManifestLimitBytes + 1);
        connect(_reply, &QNetworkReply::readyRead, _reply, [this] {
            if (_reply->bytesAvailable() > ManifestLimitBytes)
                Abort(Reason::ManifestTooLarge);
        });
    }

private:
    void Abort(const QString& reason)
    {
        _failure = reason;
        _reply->abort();
    }

    void Finish()
    {
        CheckOutcome outcome;
        try {
            outcome = Read();
        } catch (const std::exception&) {
            outcome.failure = Reason::ManifestUnreadable;
        }
        _reply->deleteLater();
        deleteLater();
        _done(std::move(outcome));
    }

    CheckOutcome Read() const
    {
        if (!_failure.isEmpty())
            return {std::nullopt, _failure};
        if (!Succeeded(_reply))
            return {std::nullopt, FailureOf(_reply)};
        const QByteArray body = _reply->read(ManifestLimitBytes + 1);
        if (body.size() > ManifestLimitBytes)
            return {std::nullopt, Reason::ManifestTooLarge};
        std::optional<ReleaseInfo> release = AppJsonContext::ReadReleaseInfo(body);
        if (!release)
            return {std::nullopt, Reason::ManifestUnreadable};
        if (Blank(release->version))
            return {std::nullopt, Reason::NoVersion};
        // The version is shown in the question as it stands: a text that could swamp or reshape
        // the question makes the manifest unusable, whatever its number.
        if (!UpdateChecker::IsPlainVersion(*release->version))
            return {std::nullopt, Reason::VersionNotPlain};
        if (!UpdateChecker::IsNewer(*release->version))
            return {};
        if (Blank(release->url))
            return {std::nullopt, Reason::NoInstallerAddress};
        return {std::move(release), QString()};
    }

    QNetworkAccessManager _network{this};
    QNetworkReply* _reply = nullptr;
    QString _failure;
    std::function<void(CheckOutcome)> _done;
};

// One installer download: streamed into the partial file, checked, moved and started.
class DownloadOperation : public QObject
{
public:
    DownloadOperation(QObject* context, std::function<void()> launched, std::function<void(std::optional<QString>)> done)
        : QObject(context), _launched(std::move(launched)), _done(std::move(done))
    {
    }

    void Start(const ReleaseInfo& release, const UpdateSource& source)
    {
        const std::optional<QString> name = UpdateChecker::InstallerName(release.version.value_or(QString()));
        if (!name)
            return FailLater(Reason::VersionNotAFileName);
        _md5 = release.md5.value_or(QString());
        const QDir temp(QString::fromStdU16String(Platform::TempFolder().u16string()));
        _target = temp.filePath(*name);
        // The partial file begins empty, as a new file of our own: whatever had its name goes first,
        // and a name that someone else holds in a shared folder, or that is made a link meanwhile,
        // fails the download instead of being written through.
        _file.setFileName(_target + QStringLiteral(".part"));
        QFile::remove(_file.fileName());
        if (!_file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
            return FailLater(_file.errorString());

        QNetworkRequest request = MakeRequest(QUrl(release.url.value_or(QString())), source);
        // The installer as it is: Qt would otherwise ask for it compressed and expand whatever
        // comes, to a size that the compressed body does not tell.
        request.setRawHeader("Accept-Encoding", "identity");
        _reply = _network.get(request);
        // The network reads no further ahead than this, so the body never piles up in memory.
        _reply->setReadBufferSize(256 * 1024);
        connect(_reply, &QNetworkReply::readyRead, this, [this] { WriteArrived(); });
        connect(_reply, &QNetworkReply::finished, this, [this] { Downloaded(); });
        connect(_reply, &QNetworkReply::metaDataChanged, this, [this] { Answered(); });
        // The time-out ends once the response headers are here; the body may take its time, as
        // long as it keeps coming.
        _headersTimer.setSingleShot(true);
        connect(&_headersTimer, &QTimer::timeout, this, [this] { Abort(Reason::NoAnswerInTime); });
        _silenceTimer.setSingleShot(true);
        connect(&_silenceTimer, &QTimer::timeout, this, [this] { Abort(Reason::BodyStalled); });
        _headersTimer.start(Intervals::DownloadTimeoutMs.load());
    }

private:
    // The final answer's headers are here (a redirect's own are not the answer). False when the
    // answer is refused and the download has ended.
    bool Answered()
    {
        if (_answered || IsRedirect(_reply))
            return true;
        _answered = true;
        _headersTimer.stop();
        const QByteArray encoding = _reply->rawHeader("Content-Encoding").trimmed();
        if (IsSuccessStatus(StatusOf(_reply)) && !encoding.isEmpty() && encoding.compare("identity", Qt::CaseInsensitive) != 0) {
            Abort(Reason::EncodedBody);
            return false;
        }
        _silenceTimer.start(Intervals::DownloadStallMs.load());
        return true;
    }

    void Abort(const QString& reason)
    {
        _failure = reason;
        _reply->abort();  // finishes at once
    }

    void WriteArrived()
    {
        if (!Answered())
            return;
        _silenceTimer.start(Intervals::DownloadStallMs.load());
        // An error page is not the installer.
        if (!IsSuccessStatus(StatusOf(_reply))) {
            _reply->skip(_reply->bytesAvailable());
            return;
        }
        while (_reply->bytesAvailable() > 0) {
            const QByteArray piece = _reply->read(64 * 1024);
            if (QString reason; !WriteWhole(_file, piece, reason))
                return Abort(reason);
        }
    }

    void Downloaded()
    {
        _headersTimer.stop();
        _silenceTimer.stop();
        if (_failure.isEmpty() && !Succeeded(_reply))
            _failure = FailureOf(_reply);
        _reply->deleteLater();
        _reply = nullptr;
        _file.close();
        if (_file.error() != QFileDevice::NoError && _failure.isEmpty())
            _failure = _file.errorString();
        if (!_failure.isEmpty())
            return Fail(_failure);

        auto* watcher = new QFutureWatcher<QString>(this);
        connect(watcher, &QFutureWatcher<QString>::finished, this, [this, watcher] {
            watcher->deleteLater();
            try {
                Digested(watcher->result());
            } catch (const std::exception& e) {
                Fail(QString::fromUtf8(e.what()));
            }
        });
        watcher->setFuture(UpdateChecker::Md5Async(_file.fileName()));
    }

    void Digested(const QString& digest)
    {
        // A manifest without a digest never matches: an installer nobody vouched for is not run.
        if (_md5.isEmpty() || digest.compare(_md5, Qt::CaseInsensitive) != 0)
            return End(QString::fromUtf8(UpdateChecker::MismatchText));
        std::error_code ec;
        const std::filesystem::path target(_target.toStdU16String());
        std::filesystem::rename(_file.filesystemFileName(), target, ec);
        if (ec)
            return Fail(QString::fromStdString(ec.message()));
        std::string error;
        if (!Platform::ShellStart(target, error))
            return Fail(QString::fromStdString(error));
        if (_launched)
            _launched();
        End(std::nullopt);
    }

    void FailLater(const QString& message)
    {
        // The caller hears of it after the call has returned, as with any other failure.
        QTimer::singleShot(0, this, [this, message] { Fail(message); });
    }

    void Fail(const QString& message) { End(QString::fromUtf8(UpdateChecker::FailurePrefix) + message); }

    void End(std::optional<QString> result)
    {
        deleteLater();
        _done(std::move(result));
    }

    QNetworkAccessManager _network{this};
    QNetworkReply* _reply = nullptr;
    QFile _file;
    QTimer _headersTimer{this};
    QTimer _silenceTimer{this};
    bool _answered = false;
    QString _target;
    QString _md5;
    QString _failure;
    std::function<void()> _launched;
    std::function<void(std::optional<QString>)> _done;
};

}  // namespace

UpdateSource UpdateSource::BuiltIn()
{
    UpdateSource source{QUrl(QStringLiteral("https://") + QString::fromUtf8(BuildConfig::DownloadHost)), std::nullopt};
#ifdef MIROVANT_TEST_HOOKS
    // Test builds on loopback only: the end-to-end test's server speaks plain HTTP on a port of
    // its own. It may change the scheme and the port, never the host.
    const QUrl test(qEnvironmentVariable("MIROVANT_TEST_DOWNLOAD_BASE"));
    if (test.isValid() && test.host() == source.base.host() && QHostAddress(source.base.host()).isLoopback())
        source.base = test;
#endif
    return source;
}

QUrl UpdateSource::ManifestUrl() const
{
    QUrl url = base;
    url.setPath(QString::fromUtf8(UpdateChecker::ManifestPath));
    return url;
}

UpdateChecker::UpdateChecker(UpdateSource source)
    : _source(std::move(source))
{
}

void UpdateChecker::CheckAsync(std::chrono::milliseconds timeout, QObject* context,
                               std::function<void(CheckOutcome)> done) const
{
    (new CheckOperation(context, std::move(done)))->Start(_source, timeout);
}

void UpdateChecker::DownloadAndLaunchAsync(const ReleaseInfo& release, std::function<void()> launched, QObject* context,
                                           std::function<void(std::optional<QString>)> done) const
{
    (new DownloadOperation(context, std::move(launched), std::move(done)))->Start(release, _source);
}

std::array<int, 3> UpdateChecker::Parse(QStringView version)
{
    std::array<int, 3> numbers{0, 0, 0};
    qsizetype start = 0;
    for (int place = 0; place < 3 && start <= version.size(); ++place) {
        qsizetype dot = version.indexOf(u'.', start);
        if (dot < 0)
            dot = version.size();
        numbers[place] = ReadInt(version.sliced(start, dot - start)).value_or(0);
        start = dot + 1;
    }
    return numbers;
}

bool UpdateChecker::IsNewer(QStringView version)
{
    const std::array<int, 3> own = Parse(QString::fromUtf8(OwnVersion));
    const std::array<int, 3> other = Parse(version);
    for (int i = 0; i < 3; ++i)
        if (other[i] != own[i])
            return other[i] > own[i];
    return false;
}

QFuture<QString> UpdateChecker::Md5Async(const QString& path)
{
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path] {
        try {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error(file.errorString().toStdString());
            QCryptographicHash md5(QCryptographicHash::Md5);
            QByteArray piece(64 * 1024, Qt::Uninitialized);
            qint64 n = 0;
            while ((n = file.read(piece.data(), piece.size())) > 0)
                md5.addData(QByteArrayView(piece.constData(), n));
            if (n < 0)
                throw std::runtime_error(file.errorString().toStdString());
            promise->addResult(QString::fromLatin1(md5.result().toHex()));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

bool UpdateChecker::IsPlainVersion(QStringView version)
{
    if (version.size() > 64)
        return false;
    for (const QChar c : version) {
        const char16_t u = c.unicode();
        const bool control = c.category() == QChar::Other_Control;  // C0, DEL, C1
        const bool lineBreak = u == 0x2028 || u == 0x2029;
        // The bidirectional formatting characters: marks, embeddings, overrides, isolates.
        const bool direction = u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E)
                               || (u >= 0x2066 && u <= 0x2069);
        if (control || lineBreak || direction)
            return false;
    }
    return true;
}

std::optional<QString> UpdateChecker::InstallerName(QStringView version)
{
    const QString name = QStringLiteral("Mirovant-Setup-") + version.toString() + QStringLiteral(".exe");
    // Characters Windows refuses in a name, and the separators of both systems.
    static const QString refused = QStringLiteral("<>:\"/\\|?*");
    bool fits = !version.contains(u"..");
    for (qsizetype i = 0; fits && i < version.size(); ++i) {
        const QChar c = version[i];
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || refused.contains(c))
            fits = false;
        else if (c.isHighSurrogate() && i + 1 < version.size() && version[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            fits = false;
    }
    // The partial file's name is the longest; 255 is the limit of both systems' names.
    const QString partial = name + QStringLiteral(".part");
    if (fits && (partial.size() > 255 || partial.toUtf8().size() > 255))
        fits = false;
    if (!fits)
        return std::nullopt;
    return name;
}

}  // namespace Mirovant::Core
