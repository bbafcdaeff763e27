#pragma once

#include "messaging/value_holder.h"
#include "messaging/ws_heartbeat.h"
#include "messaging/ws_session.h"
#include "messaging/ws_types.h"
#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <deque>
#include <memory>
#include <optional>

class QWebSocket;

namespace vontu {

class Clock;
class Connectivity;
class StoredSession;
class Timer;

// The one WebSocket to the IM server: it opens the socket, authenticates with the first frame,
// frames outgoing messages as JSON text or (once the server agreed) as binary WsEnvelopes, holds
// them back while authentication is pending, pings when its heartbeat (WsHeartbeat) says so and
// drops the socket when the heartbeat finds it dead, reconnects with back-off, and follows the
// machine's connectivity. What arrives goes out on frameReceived; what a lost socket leaves
// behind elsewhere in the engine is cleaned up by the listeners of lost().
//
// Everything runs on the main event loop; time and timers come from the clock it is given.
class WsLink final : public QObject {
    Q_OBJECT
public:
    // session: the engine's, read at each connect for its token.
    WsLink(Clock& clock, Connectivity& connectivity, StoredSession& storedSession, const WsSession& session,
           QObject* parent = nullptr);
    ~WsLink() override;

    // The node service's WebSocket base address. One trailing "/v3" is dropped; a changed address
    // reconnects at once, the same address changes nothing. A plain ws:// address of another
    // machine is refused with a log line (the link carries the token and every message) and the
    // address stays as it was; false then.
    bool setBaseUrl(const QString& url);
    QString wsBaseUrl() const { return _wsBaseUrl; }
    QString wsUrl() const { return _wsUrl; }

    // Opens and authenticates a socket unless one is open or opening. The token is the argument,
    // else the session's, else the stored one; without any the socket stays open and
    // unauthenticated.
    QCoro::Task<> connect(std::optional<QString> token = std::nullopt);
    // Written at once, held back while authentication is pending, or dropped without a socket.
    void send(const QString& jsonText);
    // Frames and writes at once, bypassing the queue (authentication, pings, the queue's release).
    void writeFrame(const QString& jsonText);
    // Writes the messages held back while authentication was pending, in order.
    void flushAuthPendingQueue();

    // Clean-up after the socket was lost (lost() first); a reconnect is scheduled.
    void handleDisconnect();
    void scheduleReconnect();
    // Drops whatever socket there is and connects at once with a fresh back-off.
    void forceReconnectNow();
    // Logout: closes the link; nothing reconnects until resetSession().
    void disconnect();
    // A forced logout: closed as by disconnect(), and no longer authenticated.
    void closeForLogout();
    // Before a new login: back to the initial state, the held-back messages dropped.
    void resetSession();
    void watchConnectivity();

    // The silence rule: every received message counts as life, a "pong" answers the ping.
    WsHeartbeat& heartbeat() { return _heartbeat; }
    // An "auth_success": its node id and the framing it negotiated.
    void acceptAuthentication(const QVariant& negotiatedProtocol, std::optional<QString> nodeId);
    // The catch-up after authentication has begun: the link counts as authenticated and the
    // back-off starts over.
    void markAuthenticated();

    ValueHolder<WsStatus>& statusNotifier() { return _statusNotifier; }
    ValueHolder<std::optional<int>>& rttNotifier() { return _heartbeat.rttNotifier(); }
    ValueHolder<std::optional<QString>>& nodeIdNotifier() { return _nodeIdNotifier; }
    bool isAuthenticated() const { return _isAuthenticated; }
    WsProtocol protocol() const { return _protocol; }
    int connectionGeneration() const { return _connectionGeneration; }
    int reconnectAttempts() const { return _reconnectAttempts; }
    bool isManuallyClosed() const { return _manualClose; }
    bool hasChannel() const { return _channel != nullptr; }
    qsizetype authPendingQueueSize() const { return static_cast<qsizetype>(_authPendingQueue.size()); }

signals:
    // One frame of the current socket; generation is the socket's, for dropping late work.
    void frameReceived(const WsFrame& frame, int generation);
    // The socket was lost; emitted before the link's own clean-up.
    void lost();

private:
    struct OpenResult {
        bool opened = false;
        QString error;
    };

    void detachChannel(bool closeSink);
    void cancelReconnectTimer();
    void stopAuthTimer();
    void clearLinkValues();
    void onPingDue();
    void onSilenceExceeded(int missedPongs);
    void onAuthTimeout(int generation);
    void onSocketError(int generation, const QString& error);
    void onSocketDone(int generation);
    void armReconnectTimer(int delayMs);
    void sendAuth(const QString& token, int generation);

    Clock& _clock;
    Connectivity& _connectivity;
    StoredSession& _storedSession;
    const WsSession& _session;

    QWebSocket* _channel = nullptr;
    QString _wsBaseUrl;
    QString _wsUrl;
    WsProtocol _protocol = WsProtocol::json;
    bool _isAuthenticated = false;
    bool _manualClose = false;
    int _reconnectAttempts = 0;
    int _connectionGeneration = 0;
    std::unique_ptr<Timer> _reconnectTimer;
    std::unique_ptr<Timer> _authTimer;
    std::deque<QString> _authPendingQueue;
    bool _connectivityWatched = false;
    bool _lastOnline = true;
    // Completed when the socket of this generation opens or fails to; teardowns complete it too,
    // so that connect() never waits on a socket that is gone.
    std::optional<Completion<OpenResult>> _opening;
    WsHeartbeat _heartbeat;

    ValueHolder<WsStatus> _statusNotifier{WsStatus::disconnected};
    ValueHolder<std::optional<QString>> _nodeIdNotifier;
};

}  // namespace vontu
