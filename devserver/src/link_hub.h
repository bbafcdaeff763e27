#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QWebSocket>

#include <functional>
#include <memory>
#include <vector>

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// One client socket of the /v3 link.
struct LinkSession {
    std::unique_ptr<QWebSocket> socket;
    QString userId;    // empty until the socket has authenticated
    QString deviceId;
    QString sessionId;        // the public id of the sign-in whose token authenticated the socket
    qint64 lastTouchedAt = 0;  // when the session's last activity was last written
    bool binary = false;   // the client offered protobuf framing: the server sends envelopes
    bool stalled = false;  // answers no pings (test control)
    QJsonArray received;   // what the client sent: {"type", "binary", "message"}, oldest first

    bool authenticated() const { return !userId.isEmpty(); }
};

// The WebSocket side of the server, served at /v3 on the HTTP port. It speaks the link protocol:
// "auth" with a token handed out by POST /api/auth/login, "auth_success" (with protobuf framing
// when the client offers it) or "auth_failed", ping/pong, and WsEnvelope frames that carry the
// JSON text once protobuf framing is agreed. Feature modules register the messages they serve with
// on(); anything else gets an "error".
class LinkHub final : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(LinkSession& session, const QJsonObject& message)>;

    explicit LinkHub(ServerContext& ctx, QObject* parent = nullptr);
    ~LinkHub() override;

    void accept(std::unique_ptr<QWebSocket> socket);
    int connectionCount() const { return static_cast<int>(_sessions.size()); }

    // Serves one message type of an authenticated socket.
    void on(const QString& type, Handler handler);

    // Sends one message in the session's framing.
    void send(LinkSession& session, const QJsonObject& message);
    // The same for a message already written as compact JSON text (the bytes QJsonDocument would
    // give), of the given type: large pages are written straight from their rows.
    void sendJson(LinkSession& session, const char* type, const QByteArray& json);
    // To every authenticated socket of the user; the number of sockets reached.
    int sendToUser(const QString& userId, const QJsonObject& message);
    // The user's authenticated sockets, oldest first.
    std::vector<LinkSession*> sessionsOf(const QString& userId);
    // Called right after each "auth_success" is sent.
    void onAuthenticated(std::function<void(LinkSession&)> listener) { _authListeners.push_back(std::move(listener)); }

    // The /__test/link/ endpoints (only with --test-control).
    HttpReply testControl(HttpRequest& request);

private:
    void onText(LinkSession& session, const QString& text);
    void onBinary(LinkSession& session, const QByteArray& bytes);
    void onMessage(LinkSession& session, const QJsonObject& message);
    void authenticate(LinkSession& session, const QJsonObject& message);
    void sendText(LinkSession& session, const QJsonObject& message);
    void forget(QWebSocket* socket);
    LinkSession* sessionOf(QWebSocket* socket);
    std::vector<LinkSession*> matching(const QJsonObject& selector);
    void releaseHeldAuth();
    // Answers, in their order, the held messages whose types are no longer held.
    void releaseHeldMessages();
    static QByteArray envelopeBytes(const QJsonObject& message);
    static QByteArray envelopeBytes(const char* type, const QByteArray& json);

    ServerContext& _ctx;
    std::vector<std::unique_ptr<LinkSession>> _sessions;
    QHash<QString, Handler> _handlers;
    std::vector<std::function<void(LinkSession&)>> _authListeners;

    // Test control.
    bool _refuse = false;      // new sockets are closed at once
    bool _holdAuth = false;    // "auth" gets no answer until released
    bool _stallAll = false;    // every socket, also later ones, answers no pings
    QSet<QString> _ignored;    // message types left unanswered
    QSet<QString> _held;       // message types answered only once released
    std::vector<std::pair<QWebSocket*, QJsonObject>> _heldAuth;
    std::vector<std::pair<QWebSocket*, QJsonObject>> _heldMessages;
};

}  // namespace devserver
