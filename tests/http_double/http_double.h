#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QUrl>

#include <optional>

class QTcpSocket;

namespace Mirovant::Testing {

// What the server answers for one path.
struct HttpResponse {
    int status = 200;
    QByteArray body;
    // When set, the body is this many bytes made on the fly (see GeneratedBody) instead of `body`,
    // written as the client takes them, so that the server holds only a few pieces at a time.
    std::optional<qint64> generatedSize;
    // When set, the connection is dropped after this many bytes of the announced body.
    std::optional<qint64> breakAfter;
    // When set, nothing more is sent after this many bytes of the body; the connection stays open.
    std::optional<qint64> stallAfter;
    QByteArray contentEncoding;  // sent as the Content-Encoding header; the body is sent as given
    QByteArray location;  // sent as the Location header (a redirect's target)
    bool stall = false;  // never answers, keeps the connection open
    int pauseMs = 0;     // between the body's 64 KiB pieces

    static HttpResponse Of(QByteArray body, int status = 200)
    {
        HttpResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static HttpResponse Generated(qint64 size)
    {
        HttpResponse r;
        r.generatedSize = size;
        return r;
    }
    static HttpResponse RedirectTo(QByteArray target)
    {
        HttpResponse r;
        r.status = 302;
        r.location = std::move(target);
        return r;
    }
    static HttpResponse Stalled()
    {
        HttpResponse r;
        r.stall = true;
        return r;
    }
    HttpResponse BreakingAfter(qint64 bytes) const
    {
        HttpResponse r = *this;
        r.breakAfter = bytes;
        return r;
    }
    HttpResponse StallingAfter(qint64 bytes) const
    {
        HttpResponse r = *this;
        r.stallAfter = bytes;
        return r;
    }
    HttpResponse Encoded(QByteArray encoding) const
    {
        HttpResponse r = *this;
        r.contentEncoding = std::move(encoding);
        return r;
    }
    HttpResponse Pausing(int ms) const
    {
        HttpResponse r = *this;
        r.pauseMs = ms;
        return r;
    }
};

// A small HTTP/1.1 server for tests on 127.0.0.1 (a free port): one request per connection, the
// answer scripted per path, 404 for paths it does not know. With a TLS configuration it speaks
// HTTPS. Lives on the thread that creates it and works from that thread's event loop.
class HttpDouble : public QTcpServer
{
    Q_OBJECT
public:
    explicit HttpDouble(std::optional<QSslConfiguration> tls = std::nullopt, QObject* parent = nullptr);
    ~HttpDouble() override;

    bool Listen();
    QUrl Base() const;  // http(s)://127.0.0.1:<port>
    QUrl Url(const QString& path) const { return Base().resolved(QUrl(path)); }

    void Serve(const QString& path, HttpResponse response) { _routes.insert(path, std::move(response)); }
    QStringList Requests() const { return _requests; }  // paths, in order of arrival
    // The value of a header of each request, in order of arrival ("" where it was not sent).
    QList<QByteArray> RequestHeaders(const QByteArray& name) const;
    int OpenConnections() const { return _open; }

    // The generated body: 64 KiB pieces of fixed noise, each stamped with its index.
    static QByteArray GeneratedPiece(qint64 offset, qint64 size);
    static QString GeneratedMd5(qint64 size);
    // A gzip stream of `mebibytes` MiB of zero bytes, about a thousandth of that in size.
    static QByteArray GzipOfZeros(qint64 mebibytes);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void OnReadable(QTcpSocket* socket);
    void Answer(QTcpSocket* socket, const QString& path);
    void Pump(QTcpSocket* socket);

    struct Sending {
        qint64 offset = 0;
        qint64 end = 0;    // where writing stops
        qint64 total = 0;  // the announced size
        bool generated = false;
        bool stall = false;
        qint64 stallAt = -1;  // where writing pauses for good
        bool pausing = false;
        int pauseMs = 0;
        QByteArray body;
    };

    std::optional<QSslConfiguration> _tls;
    QHash<QString, HttpResponse> _routes;
    QHash<QTcpSocket*, QByteArray> _received;
    QHash<QTcpSocket*, Sending> _sending;
    QStringList _requests;
    QList<QByteArray> _heads;
    int _open = 0;
};

}  // namespace Mirovant::Testing
