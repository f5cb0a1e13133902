#include "http_double.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace Mirovant::Testing {

namespace {

constexpr qint64 Piece = 64 * 1024;
constexpr qint64 AheadLimit = 256 * 1024;  // written but not yet taken by the client

const QByteArray& Noise()
{
    static const QByteArray noise = [] {
        QByteArray bytes(Piece, Qt::Uninitialized);
        QRandomGenerator generator(12345);
        for (char& c : bytes)
            c = static_cast<char>(generator.bounded(256));
        return bytes;
    }();
    return noise;
}

QByteArray ReasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

HttpDouble::HttpDouble(std::optional<QSslConfiguration> tls, QObject* parent)
    : QTcpServer(parent), _tls(std::move(tls))
{
}

HttpDouble::~HttpDouble()
{
    close();
}

bool HttpDouble::Listen()
{
    return listen(QHostAddress::LocalHost, 0);
}

QUrl HttpDouble::Base() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(_tls ? "https" : "http").arg(serverPort()));
}

QByteArray HttpDouble::GeneratedPiece(qint64 offset, qint64 size)
{
    QByteArray out;
    out.reserve(size);
    while (size > 0) {
        const qint64 index = offset / Piece;
        QByteArray piece = Noise();
        const QByteArray stamp = QByteArray::number(index);
        std::copy(stamp.begin(), stamp.end(), piece.begin());
        const qint64 from = offset % Piece;
        const qint64 n = std::min(size, Piece - from);
        out.append(piece.constData() + from, n);
        offset += n;
        size -= n;
    }
    return out;
}

QString HttpDouble::GeneratedMd5(qint64 size)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (qint64 offset = 0; offset < size; offset += Piece)
        md5.addData(GeneratedPiece(offset, std::min(Piece, size - offset)));
    return QString::fromLatin1(md5.result().toHex());
}

void HttpDouble::incomingConnection(qintptr descriptor)
{
    QTcpSocket* socket = nullptr;
    if (_tls) {
        auto* secure = new QSslSocket(this);
        secure->setSocketDescriptor(descriptor);
        secure->setSslConfiguration(*_tls);
        secure->startServerEncryption();
        socket = secure;
    } else {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
    }
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Pump(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    ++_open;
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        --_open;
        _received.remove(socket);
        _sending.remove(socket);
        socket->deleteLater();
    });
}

void HttpDouble::OnReadable(QTcpSocket* socket)
{
    QByteArray& received = _received[socket];
    received += socket->readAll();
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0 || _sending.contains(socket))
        return;
    const QList<QByteArray> requestLine = received.left(received.indexOf("\r\n")).split(' ');
    const QString path = requestLine.size() >= 2 ? QString::fromUtf8(requestLine[1]) : QString();
    _requests << path;
    Answer(socket, path);
}

void HttpDouble::Answer(QTcpSocket* socket, const QString& path)
{
    const HttpResponse response = _routes.value(path, HttpResponse::Of("not found", 404));
    Sending sending;
    sending.stall = response.stall;
    if (sending.stall) {
        _sending.insert(socket, sending);
        return;
    }
    sending.generated = response.generatedSize.has_value();
    sending.pauseMs = response.pauseMs;
    sending.body = response.body;
    sending.total = sending.generated ? *response.generatedSize : response.body.size();
    sending.end = std::min(sending.total, response.breakAfter.value_or(sending.total));
    const QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + ReasonPhrase(response.status)
                            + (response.location.isEmpty() ? QByteArray() : "\r\nLocation: " + response.location)
                            + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                            + QByteArray::number(sending.total) + "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    _sending.insert(socket, sending);
    Pump(socket);
}

void HttpDouble::Pump(QTcpSocket* socket)
{
    auto it = _sending.find(socket);
    if (it == _sending.end() || it->stall || it->pausing)
        return;
    Sending& s = *it;
    while (s.offset < s.end && socket->bytesToWrite() < AheadLimit) {
        const qint64 n = std::min(Piece, s.end - s.offset);
        socket->write(s.generated ? GeneratedPiece(s.offset, n) : s.body.mid(s.offset, n));
        s.offset += n;
        if (s.pauseMs > 0 && s.offset < s.end) {
            s.pausing = true;
            QTimer::singleShot(s.pauseMs, socket, [this, socket] {
                if (auto again = _sending.find(socket); again != _sending.end()) {
                    again->pausing = false;
                    Pump(socket);
                }
            });
            return;
        }
    }
    if (s.offset >= s.end && socket->bytesToWrite() == 0) {
        // Everything promised is out, or the script breaks off here: either way the line goes.
        if (s.end < s.total)
            socket->abort();
        else
            socket->disconnectFromHost();
    }
}

}  // namespace Mirovant::Testing
