#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace Mirovant::Testing {

using Clock = std::chrono::steady_clock;

// One frame a client sent, byte for byte, or the close it sent (kind Close: code and reason).
struct RelayFrame {
    enum class Kind { Text, Binary, Close };
    int connection = 0;  // 0-based, in order of acceptance
    Kind kind = Kind::Text;
    QByteArray payload;  // the reason for a close
    int closeCode = 0;
    Clock::time_point at;
};

// How a connection answers the first register message it receives.
struct RegisterScript {
    QList<QByteArray> replies;  // text frames, sent in order
    enum class Then { Stay, Close, Drop } then = Then::Stay;
};

// A WebSocket relay for tests: listens on loopback, answers registrations as scripted, sends
// whatever a test asks for (also frames no well-behaved server would send) and records every
// frame the client sent with the time it arrived. Lives on the thread that creates it.
class RelayDouble : public QObject
{
    Q_OBJECT
public:
    explicit RelayDouble(QObject* parent = nullptr);
    ~RelayDouble() override;

    bool Listen(quint16 port = 0);  // 127.0.0.1; 0 picks a free port
    quint16 Port() const;
    QUrl Url() const;  // ws://127.0.0.1:<port>/ws

    // Connection n follows script n; the last script repeats; without scripts the relay is silent.
    void SetRegisterScripts(QList<RegisterScript> scripts);
    // The next `count` TCP connections are accepted and never get an answer to their handshake.
    void SetSilentHandshakes(int count) { _silentHandshakes = count; }
    int SilentConnectionCount() const { return static_cast<int>(_silent.size()); }

    // Messages as the relay writes them. `phonesJson` goes in raw; null leaves `phones` out.
    static QByteArray Registered(const QByteArray& phonesJson = "[]");
    static QByteArray Error(const QByteArray& reasonJson);  // raw JSON value of `error`
    static QByteArray Duplicate();
    static QByteArray Scan(const QString& text);
    static QByteArray Phone(const QString& phoneId, const char* type = "phone");
    // A server frame (unmasked): FIN and opcode in one byte (0x81 a whole text frame, 0x01 the
    // first of several, 0x00 and 0x80 continuations, 0x89 a ping), then length and payload.
    static QByteArray Frame(quint8 opcodeAndFin, const QByteArray& payload);
    // Only the header, announcing `length` payload bytes that the caller sends itself.
    static QByteArray FrameHeader(quint8 opcodeAndFin, quint64 length);

    // To the newest open connection. Text frames are written as given, valid UTF-8 or not.
    bool SendText(const QByteArray& payload);
    bool SendBinary(const QByteArray& payload);
    bool SendTexts(const QList<QByteArray>& payloads);  // one write for all of them
    // One message as several frames of at most `frameBytes` payload bytes each.
    bool SendFragmented(const QByteArray& payload, int frameBytes);
    bool Close(int code = 1000, const QString& reason = QString());
    bool Drop();  // the TCP connection goes, without a close frame
    // To the newest open connection, raw bytes as fast as the connection takes them: `next`
    // gives each chunk, an empty one ends the stream, and so does the connection's end. At most
    // about a mebibyte waits in this side's buffer, whatever the stream's length.
    bool Stream(std::function<QByteArray()> next);
    qint64 StreamedBytes() const { return _streamed; }
    // The newest open connection stops reading: what the client sends piles up on its side.
    bool StopReading();

    int ConnectionCount() const { return static_cast<int>(_accepted.size()); }
    QList<Clock::time_point> AcceptTimes() const { return _accepted; }
    bool HasOpenConnection() const;
    QList<RelayFrame> Frames() const { return _frames; }
    QList<QByteArray> TextsOf(int connection) const;

signals:
    void FrameReceived(const Mirovant::Testing::RelayFrame& frame);
    void ClientConnected(int connection);
    void ClientDisconnected(int connection);

private:
    struct Peer {
        int index;
        QPointer<QWebSocket> socket;
        QPointer<QTcpSocket> tcp;
        bool registered = false;
    };
    void OnWebSocket(QWebSocket* socket);
    void OnText(Peer* peer, const QByteArray& payload);
    void Record(RelayFrame frame);
    Peer* Newest() const;
    bool WriteFrame(quint8 opcodeAndFin, const QByteArray& payload, QTcpSocket* tcp);

    QTcpServer* _tcp;
    QWebSocketServer* _server;
    QList<RegisterScript> _scripts;
    QList<Clock::time_point> _accepted;
    QList<QPointer<QTcpSocket>> _pendingTcp;
    int _silentHandshakes = 0;
    QList<QPointer<QTcpSocket>> _silent;
    qint64 _streamed = 0;
    QList<Peer*> _peers;
    QList<RelayFrame> _frames;
};

// Runs the calling thread's event loop until `done` holds or `timeoutMs` passes; returns `done()`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
// Runs the event loop for `ms`.
void Pump(int ms);

}  // namespace Mirovant::Testing
