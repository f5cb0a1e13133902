#pragma once

#include "core/records.h"

#include <QFuture>
#include <QSslConfiguration>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <array>
#include <chrono>
#include <functional>
#include <optional>

class QObject;

namespace Mirovant::Core {

// Where releases are announced: "https://<download host>" for the program. Tests hand in a
// loopback server, and an HTTPS test trusts its own certificate for its requests alone.
struct UpdateSource {
    QUrl base;  // scheme, host and port; the manifest path is appended
    std::optional<QSslConfiguration> tls;

    static UpdateSource BuiltIn();
    QUrl ManifestUrl() const;
};

// What one manifest check came to: a newer release, none, or a check that could not be used.
struct CheckOutcome {
    std::optional<ReleaseInfo> release;  // the newer release, when there is one
    QString failure;                     // why the check could not be used, for the user; else empty

    bool Failed() const { return !failure.isEmpty(); }
};

// Finds a newer release in the manifest on the download host, and downloads, checks and starts
// its installer. Holds nothing between calls: each call makes its own network access manager and
// lets it go when it ends. The network work runs on the calling thread's event loop, so call from
// a thread that has one (the UI thread); `done` is called there, later, never inside the call.
// An operation is abandoned without calling back when its context object is destroyed.
class UpdateChecker
{
public:
    static constexpr const char* OwnVersion = "2.8.0";
    static constexpr const char* ManifestPath = "/windows/latest.json";
    static constexpr const char* MismatchText = "Файл повреждён при скачивании (MD5 не совпал). Попробуйте ещё раз.";
    static constexpr const char* FailurePrefix = "Не удалось скачать обновление: ";

    explicit UpdateChecker(UpdateSource source = UpdateSource::BuiltIn());
    const UpdateSource& Source() const { return _source; }

    // The release the manifest announces when it is newer than ours, or none when it is not; a
    // failure, with its reason, when there was no usable answer: no answer, an error status, a
    // body that is no manifest, a version that is not a plain version text, no installer address.
    // The time-out bounds the whole request, body included.
    void CheckAsync(std::chrono::milliseconds timeout, QObject* context, std::function<void(CheckOutcome)> done) const;

    // Downloads the release's installer into the temporary folder, checks its MD5 digest, starts
    // it through the shell and calls `launched`. `done` gets nothing on success, else the text
    // for the user.
    void DownloadAndLaunchAsync(const ReleaseInfo& release, std::function<void()> launched, QObject* context,
                                std::function<void(std::optional<QString> error)> done) const;

    // Up to three dot-separated signed 32-bit numbers; a piece that is not one counts as 0.
    static std::array<int, 3> Parse(QStringView version);
    static bool IsNewer(QStringView version);
    // A version fit to show the user as it stands: at most 64 UTF-16 units, and no control,
    // line-breaking or text-direction character that could reshape the text around it.
    static bool IsPlainVersion(QStringView version);
    // The file's MD5 digest as 32 lower-case hexadecimal digits, computed on a pool thread while
    // reading the file in pieces. A file that cannot be read makes the future throw.
    static QFuture<QString> Md5Async(const QString& path);

    // "Mirovant-Setup-" + version + ".exe", or nothing when the version would take the
    // file out of the temporary folder or is not something a file name can hold.
    static std::optional<QString> InstallerName(QStringView version);

private:
    UpdateSource _source;
};

}  // namespace Mirovant::Core
