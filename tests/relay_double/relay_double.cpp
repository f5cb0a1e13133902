/*
 * Runs a loopback WebSocket server for tests that can also put arbitrary raw frames onto each
 * connection. Its own QTcpServer accepts every socket and either parks it silently or passes it to
 * a QWebSocketServer for the handshake. Each upgraded socket becomes a Peer, paired by client port
 * with its TCP socket, so replies can be written as raw bytes on that socket while the QWebSocket
 * keeps parsing what the client sends. Received frames and closes go into one log through Record,
 * and a register message triggers the configured script. Every send, close, drop, stream and
 * stop-reading call acts on the newest peer that is still connected.
 */
#include "relay_double.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtEndian>

namespace Mirovant::Testing {

RelayDouble::RelayDouble(QObject* parent)
    : QObject(parent),
      _tcp(new QTcpServer(this)),
      _server(new QWebSocketServer(QStringLiteral("relay-double"), QWebSocketServer::NonSecureMode, this))
{
    // Our own TCP server hands each socket to the WebSocket server, so that frames no
    // well-behaved server would send can still be written straight onto the connection.
    connect(_tcp, &QTcpServer::newConnection, this, [this] {
        // Drains every pending socket in one pass, since one newConnection signal can stand for
        // several connections.
        while (QTcpSocket* tcp = _tcp->nextPendingConnection()) {
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // as relays do: no Nagle delay
            // Silent sockets use up the count set by SetSilentHandshakes; the WebSocket server
            // never sees them, so their handshake is never answered.
            if (_silentHandshakes > 0) {
                --_silentHandshakes;
                _silent.append(tcp);
                // Reads and discards whatever the client sends, leaving the connection open but
                // unanswered.
                connect(tcp, &QTcpSocket::readyRead, tcp, [tcp] { tcp->readAll(); });
                continue;
            }
            // Remembered so OnWebSocket can find the raw TCP socket behind the upgraded
            // QWebSocket; the QPointer turns null if the socket is destroyed first.
            _pendingTcp.append(tcp);
            _server->handleConnection(tcp);
        }
    });
    connect(_server, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = _server->nextPendingConnection())
            OnWebSocket(socket);
    });
}

RelayDouble::~RelayDouble()
{
    // The QPointers skip sockets already destroyed; each raw connection is aborted before its
    // QWebSocket is deleted.
    for (Peer* peer : _peers) {
        if (peer->tcp)
            peer->tcp->abort();
        delete peer->socket;
        delete peer;
    }
}

bool RelayDouble::Listen(quint16 port)
{
    return _tcp->listen(QHostAddress::LocalHost, port);
}

quint16 RelayDouble::Port() const
{
    return _tcp->serverPort();
}

QUrl RelayDouble::Url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(Port()));
}

void RelayDouble::SetRegisterScripts(QList<RegisterScript> scripts)
{
    _scripts = std::move(scripts);
}

QByteArray RelayDouble::Registered(const QByteArray& phonesJson)
{
    // A null array leaves out the phones key; any other value, even "[]", is spliced in unquoted,
    // so it must already be valid JSON.
    if (phonesJson.isNull())
        return R"({"type":"registered","machineId":"m"})";
    return R"({"type":"registered","machineId":"m","phones":)" + phonesJson + "}";
}

QByteArray RelayDouble::Error(const QByteArray& reasonJson)
{
    // reasonJson goes in unquoted, so a string reason must carry its own quotes, as Duplicate
    // does.
    return R"({"type":"error","error":)" + reasonJson + "}";
}

QByteArray RelayDouble::Duplicate()
{
    return Error(R"("duplicate machine")");
}

QByteArray RelayDouble::Scan(const QString& text)
{
    return QJsonDocument(QJsonObject{{"type", "scan"}, {"text", text}}).toJson(QJsonDocument::Compact);
}

QByteArray RelayDouble::Phone(const QString& phoneId, const char* type)
{
    return QJsonDocument(QJsonObject{{"type", QString::fromUtf8(type)}, {"phoneId", phoneId}})
        .toJson(QJsonDocument::Compact);
}

void RelayDouble::OnWebSocket(QWebSocket* socket)
{
    // The index equals the number of connections accepted before this one, so numbering starts at
    // 0 and matches positions in _accepted.
    auto* peer = new Peer{static_cast<int>(_accepted.size()), socket, nullptr};
    _accepted.append(Clock::now());
    // Pairs the QWebSocket with its TCP socket by the client's port; with no match tcp stays null
    // and Newest skips this peer.
    for (const auto& tcp : std::as_const(_pendingTcp))
        if (tcp && tcp->peerPort() == socket->peerPort())
            peer->tcp = tcp;
    _pendingTcp.removeAll(nullptr);
    _peers.append(peer);

    connect(socket, &QWebSocket::textFrameReceived, this,
            [this, peer](const QString& frame, bool) { OnText(peer, frame.toUtf8()); });
    connect(socket, &QWebSocket::binaryFrameReceived, this, [this, peer](const QByteArray& frame, bool) {
        Record({peer->index, RelayFrame::Kind::Binary, frame, 0, Clock::now()});
    });
    connect(socket, &QWebSocket::disconnected, this, [this, peer] {
        // A close frame leaves its code and reason; a dropped connection leaves 1006.
        if (peer->socket)
            Record({peer->index, RelayFrame::Kind::Close, peer->socket->closeReason().toUtf8(),
                    static_cast<int>(peer->socket->closeCode()), Clock::now()});
        emit ClientDisconnected(peer->index);
    });
    emit ClientConnected(peer->index);
}

void RelayDouble::OnText(Peer* peer, const QByteArray& payload)
{
    // Every text frame is logged before the script is considered, so TextsOf also shows register
    // messages.
    Record({peer->index, RelayFrame::Kind::Text, payload, 0, Clock::now()});
    // A peer answers only its first register message, and only when scripts are set.
    if (peer->registered || _scripts.isEmpty())
        return;
    if (QJsonDocument::fromJson(payload).object().value("type").toString() != QLatin1String("register"))
        return;
    peer->registered = true;
    // Script n serves connection n and the last script every later one: with two scripts,
    // connection 3 uses min(3, 1) = 1.
    const RegisterScript& script = _scripts.at(std::min<qsizetype>(peer->index, _scripts.size() - 1));
    // Replies go out as raw unmasked text frames on the TCP socket, bypassing QWebSocket; without
    // a paired TCP socket WriteFrame writes nothing.
    for (const QByteArray& reply : script.replies)
        WriteFrame(0x81, reply, peer->tcp);
    // Close sends a close frame through QWebSocket; Drop aborts the TCP connection, so the client
    // sees no close frame.
    if (script.then == RegisterScript::Then::Close && peer->socket)
        peer->socket->close();
    else if (script.then == RegisterScript::Then::Drop && peer->tcp)
        peer->tcp->abort();
}

void RelayDouble::Record(RelayFrame frame)
{
    _frames.append(frame);
    emit FrameReceived(frame);
}

RelayDouble::Peer* RelayDouble::Newest() const
{
    // Walks from the newest peer backwards, skipping peers without a TCP socket or whose WebSocket
    // is no longer connected.
    for (auto it = _peers.crbegin(); it != _peers.crend(); ++it)
        if ((*it)->socket && (*it)->tcp && (*it)->socket->state() == QAbstractSocket::ConnectedState)
            return *it;
    return nullptr;
}

bool RelayDouble::HasOpenConnection() const
{
    return Newest() != nullptr;
}

QList<QByteArray> RelayDouble::TextsOf(int connection) const
{
    QList<QByteArray> texts;
    for (const RelayFrame& f : _frames)
        if (f.connection == connection && f.kind == RelayFrame::Kind::Text)
            texts.append(f.payload);
    return texts;
}

// Server frames are not masked: FIN and opcode, the length in 7, 16 or 64 bits, the payload.
QByteArray RelayDouble::FrameHeader(quint8 opcodeAndFin, quint64 n)
{
    QByteArray frame;
    frame.append(static_cast<char>(opcodeAndFin));
    // Example: 100 bytes give one length byte 0x64; 300 bytes give 126 then 0x01 0x2C; 70000 bytes
    // give 127 then eight big-endian bytes.
    if (n < 126) {
        frame.append(static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        frame.append(static_cast<char>(126));
        quint16 be = qToBigEndian(static_cast<quint16>(n));
        frame.append(reinterpret_cast<const char*>(&be), 2);
    } else {
        frame.append(static_cast<char>(127));
        quint64 be = qToBigEndian(n);
        frame.append(reinterpret_cast<const char*>(&be), 8);
    }
    return frame;
}

QByteArray RelayDouble::Frame(quint8 opcodeAndFin, const QByteArray& payload)
{
    return FrameHeader(opcodeAndFin, static_cast<quint64>(payload.size())) + payload;
}

bool RelayDouble::WriteFrame(quint8 opcodeAndFin, const QByteArray& payload, QTcpSocket* tcp)
{
    if (!tcp)
        return false;
    const QByteArray frame = Frame(opcodeAndFin, payload);
    // Succeeds only when the whole frame was taken into the socket's write buffer in one call.
    return tcp->write(frame) == frame.size();
}

bool RelayDouble::SendText(const QByteArray& payload)
{
    Peer* peer = Newest();
    return peer && WriteFrame(0x81, payload, peer->tcp);
}

bool RelayDouble::SendBinary(const QByteArray& payload)
{
    Peer* peer = Newest();
    return peer && WriteFrame(0x82, payload, peer->tcp);
}

bool RelayDouble::SendTexts(const QList<QByteArray>& payloads)
{
    Peer* peer = Newest();
    if (!peer)
        return false;
    QByteArray all;
    for (const QByteArray& p : payloads)
        all += Frame(0x81, p);
    return peer->tcp->write(all) == all.size();
}

bool RelayDouble::SendFragmented(const QByteArray& payload, int frameBytes)
{
    Peer* peer = Newest();
    if (!peer)
        return false;
    QByteArray all;
    // Example: 10 bytes with frameBytes 4 give opcodes 0x01 (bytes 0-3), 0x00 (4-7) and 0x80
    // (8-9); a payload fitting in one piece gets 0x81, and an empty payload builds no frame.
    for (qsizetype offset = 0; offset < payload.size(); offset += frameBytes) {
        const bool first = offset == 0;
        const bool last = offset + frameBytes >= payload.size();
        all += Frame(static_cast<quint8>((last ? 0x80 : 0x00) | (first ? 0x01 : 0x00)), payload.mid(offset, frameBytes));
    }
    return peer->tcp->write(all) == all.size();
}

bool RelayDouble::Close(int code, const QString& reason)
{
    Peer* peer = Newest();
    if (!peer)
        return false;
    peer->socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
    return true;
}

bool RelayDouble::Drop()
{
    Peer* peer = Newest();
    if (!peer)
        return false;
    peer->tcp->abort();
    return true;
}

bool RelayDouble::Stream(std::function<QByteArray()> next)
{
    Peer* peer = Newest();
    if (!peer)
        return false;
    // Writing pauses while a mebibyte or more is still queued and resumes on bytesWritten.
    constexpr qint64 Backlog = 1 << 20;
    QPointer<QTcpSocket> tcp = peer->tcp;
    // Shared handles let the copy of the pump stored in the connection disconnect itself and draw
    // from the same source as the first call.
    auto link = std::make_shared<QMetaObject::Connection>();
    // One source for the first call and for the connected copy of the pump.
    auto source = std::make_shared<std::function<QByteArray()>>(std::move(next));
    const auto pump = [this, tcp, link, source] {
        while (tcp && tcp->state() == QAbstractSocket::ConnectedState) {
            if (tcp->bytesToWrite() >= Backlog)
                return;  // more once some of it has gone out
            const QByteArray chunk = (*source)();
            // An empty chunk or a partial write ends the stream; _streamed counts only chunks
            // queued in full.
            if (chunk.isEmpty() || tcp->write(chunk) != chunk.size())
                break;
            _streamed += chunk.size();
        }
        // Reached only once the stream is over, so bytesWritten no longer calls the pump.
        QObject::disconnect(*link);
    };
    *link = connect(tcp, &QTcpSocket::bytesWritten, this, pump);
    pump();
    return true;
}

bool RelayDouble::StopReading()
{
    Peer* peer = Newest();
    if (!peer)
        return false;
    // A full one-byte buffer makes the socket stop taking data from the system, and nobody
    // empties it any more.
    disconnect(peer->tcp, &QIODevice::readyRead, nullptr, nullptr);
    peer->tcp->setReadBufferSize(1);
    return true;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    // Reports the state after the loop, whether it ended through done or through the timeout.
    return done();
}

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace Mirovant::Testing
