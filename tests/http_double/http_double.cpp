/*
 * Serves scripted HTTP answers to tests from one QTcpServer. incomingConnection wraps each
 * accepted descriptor in a plain or TLS socket, and OnReadable gathers bytes until the request
 * head ends. Answer then looks the path up and writes the status line and headers, and Pump feeds
 * the body in 64 KiB pieces as the socket drains. Per-socket state lives in _received and _sending
 * and is dropped when the socket disconnects. The static helpers build large bodies on demand: a
 * fixed noise stream with its MD5, and a gzip stream of zeros assembled from repeated compressed
 * blocks.
 */
#include "http_double.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <zlib.h>

#include <algorithm>

namespace Mirovant::Testing {

namespace {

constexpr qint64 Piece = 64 * 1024;
// Pump stops writing while this many bytes are still queued in the socket and resumes on
// bytesWritten, so a slow client never makes the server buffer a whole large body.
constexpr qint64 AheadLimit = 256 * 1024;  // written but not yet taken by the client

const QByteArray& Noise()
{
    // Built once on first use from a fixed seed, so every call and every run sees the same bytes
    // and GeneratedMd5 matches what Pump sends.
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
        // Example: offset 70000 with size 100000 gives index 1, from 4464 and n 61072, then offset
        // 131072 gives index 2, from 0 and the remaining 38928. The bytes depend only on the
        // absolute offset, so any split of a range gives the same data.
        const qint64 index = offset / Piece;
        QByteArray piece = Noise();
        const QByteArray stamp = QByteArray::number(index);
        // The decimal index overwrites the start of the noise, so no two pieces are alike and a
        // misplaced piece shows in the data.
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

QByteArray HttpDouble::GzipOfZeros(qint64 mebibytes)
{
    // Deflated once and repeated: after a full flush the compressor starts afresh, so every MiB of
    // zeros after the first compresses to the same bytes. The trailer is the whole stream's.
    const QByteArray zeros(1024 * 1024, '\0');
    z_stream z{};
    // Window bits 15 + 16 make zlib write a gzip header and trailer. The header lands in `first`,
    // which is why the first MiB is kept apart from the repeated `next`.
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    const auto step = [&z](const QByteArray& in, int flush) {
        // Sized past deflateBound so one deflate call takes all of the input; truncate keeps only
        // what was written.
        QByteArray out(static_cast<qsizetype>(deflateBound(&z, static_cast<uLong>(in.size()))) + 64, Qt::Uninitialized);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, flush);
        out.truncate(out.size() - z.avail_out);
        return out;
    };
    const QByteArray first = step(zeros, Z_FULL_FLUSH);
    const QByteArray next = step(zeros, Z_FULL_FLUSH);
    const QByteArray finish = step({}, Z_FINISH);  // the last, empty block, then CRC and size
    deflateEnd(&z);

    const uLong crcOfOne = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), static_cast<uInt>(zeros.size()));
    uLong crc = crcOfOne;
    // Extends the checksum by one more MiB of zeros per turn, giving the CRC of the whole stream
    // without hashing it.
    for (qint64 i = 1; i < mebibytes; ++i)
        crc = crc32_combine(crc, crcOfOne, static_cast<z_off_t>(zeros.size()));
    // For example, 5000 MiB is 5242880000 bytes, which is stored as 947912704.
    const quint32 size = static_cast<quint32>(mebibytes * zeros.size());  // modulo 2^32, as gzip keeps it
    QByteArray out = first;
    out.reserve(first.size() + next.size() * (mebibytes - 1) + finish.size());
    for (qint64 i = 1; i < mebibytes; ++i)
        out += next;
    // Drops the 8-byte trailer zlib wrote for two MiB and appends the CRC and size of the whole
    // stream, each little-endian.
    out += finish.chopped(8);
    for (const quint32 value : {static_cast<quint32>(crc), size})
        for (int shift = 0; shift < 32; shift += 8)
            out += static_cast<char>((value >> shift) & 0xFF);
    return out;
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
    // bytesWritten drives Pump, so the body keeps flowing as fast as the client takes it.
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { Pump(socket); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { OnReadable(socket); });
    ++_open;
    // Removing the per-socket entries here is what lets Pump and the pause timer find nothing for
    // a closed connection.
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
    // Only the first complete head on a connection is answered. Once Answer has put the socket in
    // _sending, even when it stalls, later bytes are kept but ignored.
    if (headEnd < 0 || _sending.contains(socket))
        return;
    _heads << received.left(headEnd);
    // From a request line such as "GET /a?x=1 HTTP/1.1", the second word is the path, query
    // included, and that is the key looked up in _routes.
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
    // A stalled answer sends no head at all; its entry only keeps Pump and OnReadable from acting.
    if (sending.stall) {
        _sending.insert(socket, sending);
        return;
    }
    sending.stallAt = response.stallAfter.value_or(-1);
    sending.generated = response.generatedSize.has_value();
    sending.pauseMs = response.pauseMs;
    sending.body = response.body;
    sending.total = sending.generated ? *response.generatedSize : response.body.size();
    // breakAfter can only shorten the body. With total 200000 and breakAfter 100000, end is 100000
    // while Content-Length still announces 200000.
    sending.end = std::min(sending.total, response.breakAfter.value_or(sending.total));
    const QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + ReasonPhrase(response.status)
                            + (response.location.isEmpty() ? QByteArray() : "\r\nLocation: " + response.location)
                            + (response.contentEncoding.isEmpty() ? QByteArray() : "\r\nContent-Encoding: " + response.contentEncoding)
                            + "\r\nContent-Type: application/octet-stream\r\nContent-Length: "
                            + QByteArray::number(sending.total) + "\r\nConnection: close\r\n\r\n";
    socket->write(head);
    _sending.insert(socket, sending);
    Pump(socket);
}

void HttpDouble::Pump(QTcpSocket* socket)
{
    auto it = _sending.find(socket);
    // Called from Answer, from every bytesWritten and from the pause timer; the early return keeps
    // a stalled or pausing transfer silent.
    if (it == _sending.end() || it->stall || it->pausing)
        return;
    Sending& s = *it;
    const qint64 stop = s.stallAt >= 0 ? std::min(s.end, s.stallAt) : s.end;
    while (s.offset < stop && socket->bytesToWrite() < AheadLimit) {
        const qint64 n = std::min(Piece, stop - s.offset);
        socket->write(s.generated ? GeneratedPiece(s.offset, n) : s.body.mid(s.offset, n));
        s.offset += n;
        // With a pause, one piece goes out per turn. The timer is tied to the socket and looks in
        // _sending again, because a disconnect removes the entry.
        if (s.pauseMs > 0 && s.offset < stop) {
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
    if (s.stallAt >= 0 && s.offset >= stop)
        return;  // the rest never comes
    // Closing waits until nothing is left to write, which a later bytesWritten call sees. abort
    // cuts the line so the client gets a short body, while disconnectFromHost ends a complete one
    // normally.
    if (s.offset >= s.end && socket->bytesToWrite() == 0) {
        // Everything promised is out, or the script breaks off here: either way the line goes.
        if (s.end < s.total)
            socket->abort();
        else
            socket->disconnectFromHost();
    }
}

QList<QByteArray> HttpDouble::RequestHeaders(const QByteArray& name) const
{
    QList<QByteArray> values;
    for (const QByteArray& head : _heads) {
        QByteArray value;
        // Splitting on newline and trimming also drops the carriage returns. The first line whose
        // name matches in any case gives the value, and a request without the header adds an empty
        // entry, so indexes match Requests.
        for (const QByteArray& line : head.split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                value = line.mid(colon + 1).trimmed();
                break;
            }
        }
        values << value;
    }
    return values;
}

}  // namespace Mirovant::Testing
