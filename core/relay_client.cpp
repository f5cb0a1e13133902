#include "core/relay_client.h"

#include "core/app_json_context.h"
#include "build_config.h"
#include "core/intervals.h"
#include "core/log_writer.h"
#include "core/records.h"
#include "core/session_manager.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <optional>
#include <shared_mutex>

namespace Mirovant::Core {

using nlohmann::json;

// What the client and its link share. The link emits the client's signals only while holding
// `lock` shared; a client that gives up waiting for a stuck link detaches it under the lock.
struct RelayBridge {
    std::shared_timed_mutex lock;
    RelayClient* client = nullptr;
    std::atomic<bool> isConnected{false};
    // Set by the disposal at once, before its close reaches the link's queue: a link busy with a
    // backlog of received messages stops after the one in hand instead of working through them.
    std::atomic<bool> cancelled{false};
};

namespace {

// A received frame is read in pieces of this size, each decoded and parsed by itself.
constexpr qsizetype PieceBytes = 65536;
constexpr char PingText[] = "{\"type\":\"ping\"}";
// Far above any real message (codes over 64 KB are dropped anyway): a larger frame or message
// ends the connection before it is buffered.
constexpr quint64 MaxIncomingBytes = 1 << 20;
// The socket reads at most this much per pass, so the pongs one pass can queue stay bounded; a
// whole frame of the largest size still fits.
constexpr qint64 ReadBufferBytes = 2 * MaxIncomingBytes;
// A relay that stops reading while we keep writing (pongs to its pings) is dropped here.
constexpr qint64 MaxUnsentBytes = 4 << 20;

QString FromUtf8(const json& value)
{
    const auto& s = value.get_ref<const std::string&>();
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A member read as a string: JSON null gives `ifNull`; a missing member or another kind throws.
QString StringMember(const json& root, const char* name, const QString& ifNull)
{
    const json& value = root.at(name);
    if (value.is_null())
        return ifNull;
    if (!value.is_string())
        throw JsonReadError(std::string("member '") + name + "' is not a string");
    return FromUtf8(value);
}

// The root object's `type`: std::nullopt when it is JSON null; throws when missing or not a string.
std::optional<QString> MessageType(const json& root)
{
    const json& type = root.at("type");
    if (type.is_null())
        return std::nullopt;
    if (!type.is_string())
        throw JsonReadError("member 'type' is not a string");
    return FromUtf8(type);
}

}  // namespace

// The link itself: lives on its own thread and owns the socket and the timers of that thread.
// One connection cycle at a time; every socket signal is checked against the cycle's stage and
// the socket it came from, so a stale socket or an answer that arrives at the wrong moment is
// never acted upon.
class RelayLink : public QObject
{
public:
    RelayLink(std::shared_ptr<RelayBridge> bridge, std::shared_ptr<SessionManager> session, QUrl endpoint)
        : _bridge(std::move(bridge)), _session(std::move(session)), _endpoint(std::move(endpoint))
    {
        // The waits are the relay's pace: a coarse timer could fire up to 5 % early.
        _wait.setSingleShot(true);
        _wait.setTimerType(Qt::PreciseTimer);
        _heartbeat.setSingleShot(true);
        _heartbeat.setTimerType(Qt::PreciseTimer);
        connect(&_heartbeat, &QTimer::timeout, this, [this] { Heartbeat(); });
    }

    void Run()
    {
        // Checked once per pass of the thread's event loop, after the socket has handled what
        // it read: the unsent bytes cannot grow further than one pass before we look.
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                [this] { CheckUnsent(); });
        StartCycle();
    }

    // Cancels the loop, closes the current socket with 1000 "bye" (written out before the socket
    // is released), ends the cycle and stops the thread.
    void Dispose()
    {
        const bool inCycle = _stage != Stage::Idle && _stage != Stage::WaitingReconnect && _stage != Stage::Stopped;
        _stage = Stage::Stopped;
        _wait.stop();
        _heartbeat.stop();
        if (_socket) {
            _socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("bye"));
            _socket->flush();
        }
        if (inCycle)
            EndCycle();
        thread()->quit();
    }

    // One phone operation, dropped unless the current socket is open.
    void SendPhoneOp(const QString& operation, const QString& phoneId)
    {
        QWebSocket* socket = _socket;
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        try {
            QByteArray bytes;
            if (operation == QLatin1String("addPhone")) {
                AddPhoneMessage m;
                m.phoneId = phoneId;
                m.name = _session->GetName(phoneId);
                bytes = AppJsonContext::Write(m);
            } else if (operation == QLatin1String("renamePhone")) {
                RenamePhoneMessage m;
                m.phoneId = phoneId;
                m.name = _session->GetName(phoneId);
                bytes = AppJsonContext::Write(m);
            } else {
                RemovePhoneMessage m;
                m.phoneId = phoneId;
                bytes = AppJsonContext::Write(m);
            }
            Send(socket, bytes);
        } catch (...) {
        }
    }

private:
    enum class Stage { Idle, Connecting, AwaitingRegistration, Refused, Registered, WaitingReconnect, Stopped };

    // The client has been disposed and its close is still queued behind what the thread is doing:
    // close now, so that nothing more is handled (and nothing more saved) meanwhile.
    bool DisposedMeanwhile()
    {
        if (!_bridge->cancelled.load())
            return false;
        if (_stage != Stage::Stopped)
            Dispose();
        return true;
    }

    template <class F>
    void Raise(F&& emitter)
    {
        std::shared_lock lock(_bridge->lock);
        if (!_bridge->client)
            return;
        try {
            emitter(*_bridge->client);
        } catch (...) {
        }
    }
    void Log(const QString& line) { Raise([&](RelayClient& c) { emit c.Log(line); }); }

    // Our messages are ASCII (the writer escapes everything else), so the text frame carries
    // exactly these bytes. True when the whole message went to the socket.
    static bool Send(QWebSocket* socket, const QByteArray& bytes)
    {
        return socket->sendTextMessage(QString::fromLatin1(bytes)) == bytes.size();
    }

    void StartCycle()
    {
        if (_stage == Stage::Stopped || DisposedMeanwhile())
            return;
        Log(QStringLiteral("Подключение к серверу…"));
        if (_stage == Stage::Stopped)  // a subscriber may have disposed the link
            return;
        auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        socket->setMaxAllowedIncomingFrameSize(MaxIncomingBytes);
        socket->setMaxAllowedIncomingMessageSize(MaxIncomingBytes);
        socket->setReadBufferSize(ReadBufferBytes);
        _socket = socket;
        _closeReceived = false;
        _stage = Stage::Connecting;
        // A relay that takes the connection and never completes the handshake is given up on.
        Arm(Intervals::RelayConnectTimeoutMs.load(), [this] {
            if (_stage == Stage::Connecting)
                FailCycle(QStringLiteral("handshake timed out"));
        });
        connect(socket, &QWebSocket::connected, this, [this, socket] {
            if (socket == _socket && _stage == Stage::Connecting)
                OnConnected();
        });
        // Qt 6.4 names the signal error(); later versions errorOccurred().
        connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this, socket] {
            if (socket == _socket)
                OnSocketGone(true);
        });
        // The relay's close frame makes the socket announce its own closing before it goes. So
        // does a frame or message over the bound (code 1009), which we end at once and say so.
        connect(socket, &QWebSocket::aboutToClose, this, [this, socket] {
            if (socket != _socket)
                return;
            if (socket->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData && InLiveStage())
                FailCycle(QStringLiteral("message too big"));
            else
                _closeReceived = true;
        });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            if (socket == _socket)
                OnSocketGone(false);
        });
        // Qt hands a text frame over only as text, having checked and decoded its UTF-8 itself:
        // it goes back to bytes once, in one pass, and is read from those.
        connect(socket, &QWebSocket::textFrameReceived, this, [this, socket](const QString& frame, bool) {
            if (socket == _socket)
                OnPayload(socket, frame.toUtf8());
        });
        connect(socket, &QWebSocket::binaryFrameReceived, this, [this, socket](const QByteArray& frame, bool) {
            if (socket == _socket)
                OnPayload(socket, frame);
        });
        socket->open(_endpoint);
    }

    void OnConnected()
    {
        _wait.stop();
        RegisterMessage m;
        m.machineId = _session->CurrentMachineId();
        m.token = _session->Token();
        m.hw = HwInfo{_session->Manufacturer(), _session->Product()};
        m.admin = false;
        m.knownPhones = _session->KnownPhones();
        if (!Send(_socket, AppJsonContext::Write(m))) {
            FailCycle(_socket->errorString());
            return;
        }
        _stage = Stage::AwaitingRegistration;
        Log(QStringLiteral("Сервер: ожидание подтверждения…"));
    }

    // The socket closed or failed. During the refusal wait nothing happens until the wait ends.
    void OnSocketGone(bool error)
    {
        switch (_stage) {
        case Stage::Connecting:
            FailCycle(_socket->errorString());
            break;
        case Stage::AwaitingRegistration:
            // A relay that closes the connection rejects the registration; a broken one fails it.
            FailCycle(_closeReceived || !error ? QStringLiteral("register rejected") : _socket->errorString());
            break;
        case Stage::Registered:
            DropCycle();
            break;
        default:
            break;
        }
    }

    void OnPayload(QWebSocket* socket, const QByteArray& payload)
    {
        for (qsizetype offset = 0; offset < payload.size(); offset += PieceBytes) {
            if (DisposedMeanwhile() || socket != _socket)
                return;
            const QByteArrayView piece(payload.constData() + offset, std::min(PieceBytes, payload.size() - offset));
            if (_stage == Stage::AwaitingRegistration)
                HandleRegistrationPiece(piece);
            else if (_stage == Stage::Registered)
                HandleMessage(piece);
            else
                return;
        }
    }

    void HandleRegistrationPiece(QByteArrayView piece)
    {
        enum { Ignore, Registered, Error } outcome = Ignore;
        std::optional<QString> reason;
        try {
            const json root = AppJsonContext::ParseDocument(piece);
            const std::optional<QString> type = MessageType(root);
            if (type == QLatin1String("registered")) {
                outcome = Registered;
            } else if (type == QLatin1String("error")) {
                if (!root.contains("error"))
                    reason = QStringLiteral("?");
                else if (!root.at("error").is_null())
                    reason = StringMember(root, "error", QString());
                outcome = Error;
            }
        } catch (...) {
            return;  // not a message we can read: wait for the next one
        }
        if (outcome == Registered) {
            ApplyRegistered(piece);
            EnterRegistered();
        } else if (outcome == Error) {
            if (reason == QLatin1String("duplicate machine")) {
                Refuse(*reason);
                return;
            }
            Log(QStringLiteral("Сервер отказал: ") + LogWriter::Outside(reason.value_or(QString())));
            if (_stage == Stage::AwaitingRegistration)
                FailCycle(QStringLiteral("register rejected"));
        }
    }

    // The relay's phone list replaces ours; a reply we cannot read still confirms the registration.
    void ApplyRegistered(QByteArrayView message)
    {
        try {
            const std::optional<RegisteredResponse> reply = AppJsonContext::ReadRegisteredResponse(message);
            if (reply && reply->phones)
                _session->SetServerPhones(*reply->phones);
        } catch (...) {
        }
    }

    void EnterRegistered()
    {
        if (_stage != Stage::AwaitingRegistration)
            return;
        _stage = Stage::Registered;
        Log(QStringLiteral("Подключено к серверу"));
        if (_stage != Stage::Registered)
            return;
        _bridge->isConnected = true;
        Raise([](RelayClient& c) { emit c.ConnectionChanged(true); });
        if (_stage == Stage::Registered)
            _heartbeat.start(Intervals::HeartbeatMs.load());
    }

    void Refuse(const QString& reason)
    {
        _stage = Stage::Refused;
        Log(QStringLiteral("Регистрация отклонена: ") + reason + QStringLiteral(" (повтор через 5с)"));
        Raise([&](RelayClient& c) { emit c.FatalError(reason); });
        if (_stage != Stage::Refused)
            return;
        // The socket stays as it is during the wait; a refusal is followed by no 3 s pause.
        Arm(Intervals::DuplicateRefusalWaitMs.load(), [this] {
            EndCycle();
            StartCycle();
        });
    }

    void HandleMessage(QByteArrayView piece)
    {
        enum { Ignore, Scan, Phone, PhoneRequest } kind = Ignore;
        QString value;
        try {
            const json root = AppJsonContext::ParseDocument(piece);
            const std::optional<QString> type = MessageType(root);
            if (type == QLatin1String("scan")) {
                value = StringMember(root, "text", QString(""));
                kind = Scan;
            } else if (type == QLatin1String("phone") || type == QLatin1String("phone-request")) {
                value = StringMember(root, "phoneId", QStringLiteral("phone-unknown"));
                kind = *type == QLatin1String("phone") ? Phone : PhoneRequest;
            }
        } catch (...) {
            return;
        }
        try {
            switch (kind) {
            case Scan:
                Raise([&](RelayClient& c) { emit c.ScanReceived(value); });
                break;
            case Phone:
                _session->RegisterPhone(value, QString());
                break;
            case PhoneRequest:
                if (_session->IsRemoved(value))
                    break;
                _session->RegisterPhone(value, QString());
                // Answered as its own task, with the name the phone has when that task runs.
                QMetaObject::invokeMethod(this, [this, value] { SendPhoneOp(QStringLiteral("addPhone"), value); },
                                          Qt::QueuedConnection);
                break;
            case Ignore:
                break;
            }
        } catch (...) {
        }
    }

    void Heartbeat()
    {
        if (DisposedMeanwhile())
            return;
        QWebSocket* socket = _socket;
        if (_stage != Stage::Registered || !socket || socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (!Send(socket, QByteArray::fromRawData(PingText, sizeof PingText - 1))) {
            socket->abort();
            if (socket == _socket && _stage == Stage::Registered)
                DropCycle();
            return;
        }
        _heartbeat.start(Intervals::HeartbeatMs.load());
    }

    // The cycle failed: say why, end it, and try again after the usual pause.
    void FailCycle(const QString& message)
    {
        Log(QStringLiteral("Связь с сервером потеряна (") + LogWriter::Outside(message) + QStringLiteral(")"));
        EndCycle();
        ScheduleReconnect();
    }

    // A registered connection ended: no error line, just the next cycle.
    void DropCycle()
    {
        EndCycle();
        ScheduleReconnect();
    }

    void EndCycle()
    {
        if (_stage != Stage::Stopped)
            _stage = Stage::Idle;
        _heartbeat.stop();
        _wait.stop();
        _bridge->isConnected = false;
        Raise([](RelayClient& c) { emit c.ConnectionChanged(false); });
        ReleaseSocket();
    }

    void ReleaseSocket()
    {
        QWebSocket* socket = _socket;
        _socket = nullptr;
        if (!socket)
            return;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();  // we may be inside one of its signals
    }

    void ScheduleReconnect()
    {
        if (_stage == Stage::Stopped)
            return;
        Log(QStringLiteral("Переподключение через 3с…"));
        if (_stage == Stage::Stopped)
            return;
        _stage = Stage::WaitingReconnect;
        Arm(Intervals::ReconnectMs.load(), [this] { StartCycle(); });
    }

    // The cycle's one pending wait: the handshake bound, the refusal wait or the reconnect pause.
    template <class F>
    void Arm(int ms, F&& then)
    {
        _wait.disconnect();
        connect(&_wait, &QTimer::timeout, this, std::forward<F>(then));
        _wait.start(ms);
    }

    bool InLiveStage() const
    {
        return _stage == Stage::Connecting || _stage == Stage::AwaitingRegistration || _stage == Stage::Registered;
    }

    void CheckUnsent()
    {
        if (!_socket || _socket->bytesToWrite() <= MaxUnsentBytes)
            return;
        if (InLiveStage())
            FailCycle(QStringLiteral("too much unsent data"));
        else
            ReleaseSocket();  // during the refusal wait: the wait runs on without the socket
    }

    const std::shared_ptr<RelayBridge> _bridge;
    // Shared, so that a link still running after its client has given up on it never reaches a
    // session manager that is gone.
    const std::shared_ptr<SessionManager> _session;
    const QUrl _endpoint;
    Stage _stage = Stage::Idle;
    QWebSocket* _socket = nullptr;
    bool _closeReceived = false;  // the current socket got the relay's close frame
    QTimer _wait{this};
    QTimer _heartbeat{this};
};

// ---- RelayClient ----

RelayClient::RelayClient(std::shared_ptr<SessionManager> session, QObject* parent)
    : RelayClient(std::move(session), DefaultEndpoint(), parent)
{
}

RelayClient::RelayClient(std::shared_ptr<SessionManager> session, const QUrl& endpoint, QObject* parent)
    : QObject(parent), _session(std::move(session)), _endpoint(endpoint), _bridge(std::make_shared<RelayBridge>())
{
    _bridge->client = this;
    connect(_session.get(), &SessionManager::PhoneRemoved, this,
            [this](const QString& id) { PostPhoneOp(QStringLiteral("removePhone"), id); }, Qt::DirectConnection);
    connect(_session.get(), &SessionManager::PhoneRenamed, this,
            [this](const QString& id) { PostPhoneOp(QStringLiteral("renamePhone"), id); }, Qt::DirectConnection);
}

RelayClient::~RelayClient()
{
    DisposeAsync();
    if (!_thread)
        return;
    const int waitMs = Intervals::RelayStopWaitMs.load();
    if (_thread->wait(QDeadlineTimer(waitMs))) {
        delete _thread;
        return;
    }
    // The link's thread is stuck in a subscriber. A running QThread must not be destroyed: leave
    // it and the link behind, cut off from this object; the link keeps its own share of the
    // session manager.
    connect(_thread, &QThread::finished, _thread, &QObject::deleteLater);
    std::unique_lock lock(_bridge->lock, std::defer_lock);
    if (lock.try_lock_for(std::chrono::milliseconds(waitMs)))
        _bridge->client = nullptr;
}

QUrl RelayClient::DefaultEndpoint()
{
    return QUrl(QStringLiteral("ws://") + QString::fromUtf8(BuildConfig::RelayHost) + QStringLiteral(":8787/ws"));
}

bool RelayClient::IsConnected() const
{
    return _bridge->isConnected.load();
}

void RelayClient::StartAsync()
{
    std::lock_guard lock(_lifeLock);
    if (_running || _disposed)
        return;
    _running = true;
    _thread = new QThread;
    _thread->setObjectName(QStringLiteral("relay"));
    _link = new RelayLink(_bridge, _session, _endpoint);
    _link->moveToThread(_thread);
    connect(_thread, &QThread::finished, _link, &QObject::deleteLater);
    _thread->start();
    QMetaObject::invokeMethod(_link, [link = _link] { link->Run(); }, Qt::QueuedConnection);
}

void RelayClient::DisposeAsync()
{
    std::lock_guard lock(_lifeLock);
    if (_disposed)
        return;
    _disposed = true;
    _bridge->cancelled = true;
    if (_link)
        QMetaObject::invokeMethod(_link, [link = _link] { link->Dispose(); }, Qt::QueuedConnection);
}

bool RelayClient::WaitForStopped(int timeoutMs)
{
    QThread* thread;
    {
        std::lock_guard lock(_lifeLock);
        thread = _thread;
    }
    return !thread || thread->wait(QDeadlineTimer(timeoutMs));
}

void RelayClient::PostPhoneOp(const QString& operation, const QString& phoneId)
{
    std::lock_guard lock(_lifeLock);
    if (!_link || _disposed)
        return;
    QMetaObject::invokeMethod(_link, [link = _link, operation, phoneId] { link->SendPhoneOp(operation, phoneId); },
                              Qt::QueuedConnection);
}

}  // namespace Mirovant::Core
