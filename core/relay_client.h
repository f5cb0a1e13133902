#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

class QThread;

namespace Mirovant::Core {

class SessionManager;
class RelayLink;
struct RelayBridge;

// The program's one link to the relay: connects, registers, receives scans and phone
// announcements, pings, tells the relay about renamed and removed phones, and reconnects until
// disposed. All of it runs on the link's own thread with its own event loop; the signals are
// emitted on that thread, so subscribers hand their work elsewhere.
class RelayClient : public QObject
{
    Q_OBJECT
public:
    // The link shares the session manager, so it stays valid for as long as the link's thread runs.
    explicit RelayClient(std::shared_ptr<SessionManager> session, QObject* parent = nullptr);
    // Tests point the link at a local relay; the program always uses DefaultEndpoint().
    RelayClient(std::shared_ptr<SessionManager> session, const QUrl& endpoint, QObject* parent = nullptr);
    // Disposes the link if that has not happened yet and waits a short while for its thread.
    ~RelayClient() override;

    static QUrl DefaultEndpoint();  // "ws://" + relay host + ":8787/ws"

    // Starts the connection loop on the link's thread and returns at once. Only the first call
    // (before disposal) does anything.
    void StartAsync();
    // Stops the link for good: cancels the loop and, on the link's thread, closes the current
    // socket with 1000 "bye" before releasing it. Returns at once.
    void DisposeAsync();
    // Waits until the link's thread has ended, at most timeoutMs; true when it has (or never ran).
    bool WaitForStopped(int timeoutMs);

    // True while the relay has confirmed this cycle's registration.
    bool IsConnected() const;

signals:
    void ScanReceived(const QString& text);
    void ConnectionChanged(bool connected);
    void FatalError(const QString& reason);
    void Log(const QString& line);

private:
    void PostPhoneOp(const QString& operation, const QString& phoneId);

    const std::shared_ptr<SessionManager> _session;
    const QUrl _endpoint;
    // Shared with the link: the connected flag, and the way back to this object's signals.
    const std::shared_ptr<RelayBridge> _bridge;

    std::mutex _lifeLock;  // guards the start, the disposal and posting to the link
    bool _running = false;
    bool _disposed = false;
    QThread* _thread = nullptr;
    RelayLink* _link = nullptr;
};

}  // namespace Mirovant::Core
