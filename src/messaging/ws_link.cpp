/*
 * Keeps one web socket open to the server and replaces it when it dies. connect() opens the
 * socket, waits for the outcome and sends the token; received frames leave through frameReceived,
 * and whoever handles the answer reports it with acceptAuthentication() and markAuthenticated().
 * Until then send() queues. Losses meet in handleDisconnect(), which clears the state and arms a
 * delayed retry, while forceReconnectNow() skips the delay. A connection generation and the
 * _channel pointer tell suspended or late code whether its socket is still current, and
 * _manualClose blocks new attempts until resetSession().
 */
#include "messaging/ws_link.h"

#include "accounts/device_identity.h"
#include "accounts/stored_session.h"
#include "diagnostics/app_log.h"
#include "messaging/frame_codec.h"
#include "messaging/payload_log.h"
#include "messaging/ws_json.h"
#include "platform/clock.h"
#include "platform/connectivity.h"
#include "platform/net_address.h"
#include "platform/tls_trust.h"

#include <QPointer>
#include <QUrl>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace vontu {

namespace {

// Retries armed in a row without a successful authentication; after that the link rests until
// something calls forceReconnectNow() or resetSession().
constexpr int kMaxReconnectAttempts = 50;
constexpr int kMinBackoffSeconds = 2;
constexpr int kMaxBackoffSeconds = 60;
constexpr qint64 kJitterRangeMs = 2000;
// An "auth" that gets no answer at all would otherwise leave the link open, with every outgoing
// message queued, for as long as the server keeps answering pings.
constexpr int kAuthAnswerLimitMs = 15000;
// The queue lives across reconnects until an authentication succeeds; without a bound a server
// that never accepts the token would let it grow without end.
constexpr std::size_t kMaxAuthPendingQueue = 1000;
// How long a closed socket may take to finish its closing handshake before it is dropped.
constexpr int kCloseGraceMs = 5000;
// The largest frame and message the link takes in. The toolkit's own limit is about 2 GiB, which
// a broken or hostile server could make the client buffer in memory; the largest sync page is
// far below this.
constexpr quint64 kMaxIncomingFrameBytes = 16ULL * 1024 * 1024;

const QString kPingText = QStringLiteral(R"({"type":"ping"})");
const char* const kHotpatchTag = "fix 实时同步合并";

// The "type" of an outgoing message as the envelope carries it: its text, "" when absent.
QString envelopeType(const nlohmann::ordered_json& message) {
    const auto it = message.find("type");
    if (it == message.end() || it->is_null()) return {};
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    // A type that is not text goes as its JSON form: the number 7 becomes "7".
    return QString::fromStdString(it->dump());
}

}  // namespace

QString toText(WsStatus status) {
    switch (status) {
    case WsStatus::connecting: return QStringLiteral("WsStatus.connecting");
    case WsStatus::connected: return QStringLiteral("WsStatus.connected");
    case WsStatus::disconnected: return QStringLiteral("WsStatus.disconnected");
    }
    return {};
}

QString toText(WsProtocol protocol) {
    return protocol == WsProtocol::protobuf ? QStringLiteral("WsProtocol.protobuf") : QStringLiteral("WsProtocol.json");
}

// The heartbeat asks for the socket on its ticks, which begin with start(), so the callback does
// not run while the members are still being built.
WsLink::WsLink(Clock& clock, Connectivity& connectivity, StoredSession& storedSession, const WsSession& session,
               QObject* parent)
    : QObject(parent),
      _clock(clock),
      _connectivity(connectivity),
      _storedSession(storedSession),
      _session(session),
      _heartbeat(clock, [this] { return _channel != nullptr; }) {
    QObject::connect(&_heartbeat, &WsHeartbeat::pingDue, this, [this] { onPingDue(); });
    QObject::connect(&_heartbeat, &WsHeartbeat::silenceExceeded, this, [this](int missed) { onSilenceExceeded(missed); });
}

WsLink::~WsLink() {
    // A connect() still waiting for its socket resumes here and must find nothing left to do.
    _manualClose = true;
    // While this body runs, the QPointer held by connect() is still set, so the raised generation
    // and the null channel are what stop the resumed attempt. The socket is a child of the link
    // and is deleted with it.
    ++_connectionGeneration;
    _channel = nullptr;
    if (_opening) std::exchange(_opening, std::nullopt)->complete(OpenResult{false, QStringLiteral("link destroyed")});
}

// ---- Address ------------------------------------------------------------------------------------

bool WsLink::setBaseUrl(const QString& url) {
    // Checked before anything is stored: a refused address leaves the previous one and its
    // connection in place.
    if (!url.isEmpty() && isRemoteCleartext(QUrl(url))) {
        appLog(QStringLiteral("[WS] refused link address (plain ws:// only towards this machine): ") + url);
        return false;
    }
    QString base = url;
    // The suffix is taken off and put back below, so "x" and "x/v3" both end up as "x/v3" and
    // count as the same address.
    if (base.endsWith(QLatin1String("/v3"))) base.chop(3);
    _wsBaseUrl = base;
    // An empty base is no address at all (not "/v3").
    const QString next = base.isEmpty() ? QString() : base + QStringLiteral("/v3");
    // The same address again must not tear down a working link. A changed one, even an empty one,
    // replaces the connection at once.
    if (next == _wsUrl) return true;
    _wsUrl = next;
    forceReconnectNow();
    return true;
}

// ---- Connect ------------------------------------------------------------------------------------

QCoro::Task<> WsLink::connect(std::optional<QString> token) {
    // Set by disconnect() and lifted by resetSession(); a retry or a caller arriving in between
    // does nothing.
    if (_manualClose) co_return;
    if (_wsUrl.isEmpty()) {
        appLog(QStringLiteral("[WS] connect skipped: wsUrl is empty (waiting for NodeService cdn.json node selection)"));
        _statusNotifier.set(WsStatus::disconnected);
        co_return;
    }
    // Another attempt is already waiting for its socket; a second one would replace it halfway.
    if (_statusNotifier.value() == WsStatus::connecting) co_return;
    if (_channel && _statusNotifier.value() == WsStatus::connected) co_return;
    if (_channel) {
        appLog(QStringLiteral("[WS] Cleaning up stale half-open channel before reconnect"));
        detachChannel(true);
    }
    watchConnectivity();
    if (const QString trust = ensureTlsTrust(); !trust.isEmpty()) appLog(trust);
    _statusNotifier.set(WsStatus::connecting);

    // The link can be destroyed while this coroutine is suspended, so after each wait self is
    // tested before any member is touched.
    QPointer<WsLink> self(this);
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingFrameSize(kMaxIncomingFrameBytes);
    socket->setMaxAllowedIncomingMessageSize(kMaxIncomingFrameBytes);
    _channel = socket;
    // Each handler below captures this number. Once a newer attempt or a teardown raises it,
    // signals from this socket no longer match and are ignored.
    const int generation = ++_connectionGeneration;
    Completion<OpenResult> opening;
    // The handlers and teardowns complete the attempt through this member, and the coroutine waits
    // on the local one. Whoever comes first takes it out, so it is completed once.
    _opening = opening;
    QObject::connect(socket, &QWebSocket::connected, this, [this, generation] {
        if (generation != _connectionGeneration || !_opening) return;
        // Emptied before completing, so that code resumed by the completion already sees the link
        // as no longer opening.
        std::exchange(_opening, std::nullopt)->complete(OpenResult{true, QString()});
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this, [this, generation](const QString& text) {
        if (generation == _connectionGeneration) emit frameReceived(WsFrame::fromText(text), generation);
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this, [this, generation](const QByteArray& bytes) {
        if (generation == _connectionGeneration) emit frameReceived(WsFrame::fromBytes(bytes), generation);
    });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                     [this, generation, socket](QAbstractSocket::SocketError) {
                         onSocketError(generation, socket->errorString());
                     });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, generation] { onSocketDone(generation); });
    // The silence rule watches the opening too: a handshake that never completes is given up at
    // the third expiry, like a socket that stopped answering.
    _heartbeat.start();
    // Opened after the handlers are connected, so that no early result is missed.
    socket->open(QUrl(_wsUrl));

    const OpenResult opened = co_await opening;
    // A teardown while the socket was opening replaced it; this attempt is over.
    if (!self || generation != _connectionGeneration || _channel != socket) co_return;
    // A failed opening takes the same way as a lost connection and so gets a delayed retry.
    if (!opened.opened) {
        appLog(QStringLiteral("Error starting WS: ") + opened.error);
        handleDisconnect();
        co_return;
    }
    // Connected means that the socket is open, not that the server accepted the token: send() goes
    // on queueing until markAuthenticated().
    _statusNotifier.set(WsStatus::connected);
    appLog(QStringLiteral("WS Connection Initiated"));
    cancelReconnectTimer();
    // A new connection starts in JSON whatever the last one used; the auth message goes out as
    // text, and the answer may switch to protobuf.
    _protocol = WsProtocol::json;

    try {
        std::optional<QString> authToken = std::move(token);
        // The caller's token wins, then the session's, then the stored one. Retries pass no token,
        // so they pick up whichever the session holds by then.
        if (!authToken) authToken = _session.token;
        if (!authToken) authToken = co_await _storedSession.readToken();
        // Reading the stored token may suspend, and the socket may have been replaced meanwhile;
        // sending the token now would use a connection this attempt does not own.
        if (!self || generation != _connectionGeneration || _channel != socket) co_return;
        appLog(QStringLiteral("[WS] auth prep | hasToken=") +
               (authToken ? QStringLiteral("true") : QStringLiteral("false")));
        if (!authToken) {
            appLog(QStringLiteral("[WS] WARNING: no token found, auth NOT sent!"));
        } else {
            sendAuth(*authToken, generation);
        }
        // The heartbeat runs also without a token: the open, unauthenticated socket must still be
        // found out when it dies.
        if (_channel == socket && generation == _connectionGeneration) _heartbeat.start();
    } catch (...) {
        const QString error = currentExceptionText();
        if (!self) co_return;
        appLog(QStringLiteral("Error starting WS: ") + error);
        // An error from an attempt already replaced must not take down its successor.
        if (generation == _connectionGeneration && _channel == socket) handleDisconnect();
    }
}

void WsLink::sendAuth(const QString& token, int generation) {
    const QString deviceName = deviceDisplayName();
    const QString deviceId = DeviceId::resolve();
    const QString version = clientVersion();
    const QString platform = clientPlatform();
    appLog(QStringLiteral("[WS] sending auth | platform=") + platform + QStringLiteral(" | deviceName=") + deviceName +
           QStringLiteral(" | version=") + version);
    nlohmann::ordered_json auth;
    auth["type"] = "auth";
    auth["token"] = token.toStdString();
    auth["deviceName"] = deviceName.toStdString();
    auth["platform"] = platform.toStdString();
    auth["deviceId"] = deviceId.toStdString();
    auth["clientVersion"] = version.toStdString();
    auth["hotpatchTag"] = kHotpatchTag;
    auth["supportsBatch"] = true;
    auth["protocol"] = "protobuf";
    // Written directly, because send() would queue it behind the very authentication it asks for.
    writeFrame(wsjson::dump(auth));
    // A failed write has already run handleDisconnect(), which leaves no channel; a timer armed
    // now would wait on a connection that is gone.
    if (!_channel || generation != _connectionGeneration) return;
    stopAuthTimer();
    _authTimer = std::make_unique<Timer>(_clock);
    _authTimer->setSingleShot(true);
    QObject::connect(_authTimer.get(), &Timer::timeout, this, [this, generation] { onAuthTimeout(generation); });
    _authTimer->start(kAuthAnswerLimitMs);
}

void WsLink::onSocketError(int generation, const QString& error) {
    if (generation != _connectionGeneration) return;
    // While the socket is opening, the error only wakes connect(), which does the teardown itself.
    // Calling handleDisconnect() here as well would count two attempts for one failure.
    if (_opening) {
        std::exchange(_opening, std::nullopt)->complete(OpenResult{false, error});
        return;
    }
    appLog(QStringLiteral("WS Error: ") + error);
    handleDisconnect();
}

void WsLink::onSocketDone(int generation) {
    if (generation != _connectionGeneration) return;
    if (_opening) {
        QString reason = _channel ? _channel->errorString() : QString();
        if (reason.isEmpty()) reason = QStringLiteral("connection closed while opening");
        std::exchange(_opening, std::nullopt)->complete(OpenResult{false, reason});
        return;
    }
    // Read before handleDisconnect(), which gives up the channel and with it the close code and
    // reason.
    if (_channel && _channel->closeCode() == QWebSocketProtocol::CloseCodeTooMuchData) {
        appLog(QStringLiteral("[WS] incoming frame over %1 MiB refused, link closed: ")
                   .arg(kMaxIncomingFrameBytes / (1024 * 1024)) +
               _channel->closeReason());
    }
    appLog(QStringLiteral("WS Connection closed"));
    handleDisconnect();
}

// ---- Send ---------------------------------------------------------------------------------------

void WsLink::send(const QString& jsonText) {
    // Without a socket the message is dropped, not queued. The queue takes messages while a socket
    // exists, opening or open, and is not yet authenticated.
    if (!_channel) {
        appLog(QStringLiteral("Cannot send message: WS not connected"));
        return;
    }
    if (!_isAuthenticated) {
        // At the limit the oldest message makes room for the newest, so the size stays at 1000.
        if (_authPendingQueue.size() >= kMaxAuthPendingQueue) {
            appLog(QStringLiteral("[WS] auth-pending queue full (%1), dropped the oldest message | %2B")
                       .arg(kMaxAuthPendingQueue)
                       .arg(_authPendingQueue.front().size()));
            _authPendingQueue.pop_front();
        }
        _authPendingQueue.push_back(jsonText);
        appLog(QStringLiteral("[WS] queued message (auth pending) | %1B | queue=%2")
                   .arg(jsonText.size())
                   .arg(_authPendingQueue.size()));
        return;
    }
    writeFrame(jsonText);
}

// Frames the text in the current protocol and sends it, past the queue. A failure is not thrown
// but ends in handleDisconnect(), so a caller that goes on using the socket must test _channel
// again.
void WsLink::writeFrame(const QString& jsonText) {
    if (!_channel) {
        appLog(QStringLiteral("Cannot send message: WS not connected"));
        return;
    }
    try {
        if (_protocol == WsProtocol::protobuf) {
            // Parsed with key order kept, so that the envelope's JSON is the message as built.
            const auto message = nlohmann::ordered_json::parse(jsonText.toStdString());
            if (!message.is_object()) throw std::runtime_error("message is not a JSON object");
            const QString type = envelopeType(message);
            const std::string json = message.dump();
            const QByteArray bytes =
                encodeJsonEnvelope(type, QByteArray(json.data(), static_cast<qsizetype>(json.size())));
            if (type == QLatin1String("ping")) {
                appLog(QStringLiteral("[WS 发送] type=ping | PROTOBUF %1B").arg(bytes.size()));
            } else {
                const auto logged = parseJsonObject(jsonText);
                appLog(QStringLiteral("[WS 发送] PROTOBUF | %1B\n").arg(bytes.size()) +
                       (logged ? describePayload(*logged) : jsonText));
            }
            // The socket returns how many payload bytes it took; fewer than the whole frame counts
            // as a failed write.
            if (_channel->sendBinaryMessage(bytes) != bytes.size()) throw std::runtime_error("the socket refused the frame");
        } else {
            std::optional<QVariantMap> logged;
            // This parse serves the log alone: text that cannot be decoded is logged as it stands
            // and still sent.
            try {
                logged = parseJsonObject(jsonText);
            } catch (const FrameDecodeError&) {
            }
            if (logged && logged->value(QStringLiteral("type")).toString() == QLatin1String("ping")) {
                appLog(QStringLiteral("[WS 发送] type=ping | JSON %1B").arg(jsonText.size()));
            } else if (logged) {
                appLog(QStringLiteral("[WS 发送] JSON | %1B\n").arg(jsonText.size()) + describePayload(*logged));
            } else {
                appLog(QStringLiteral("[WS 发送] JSON | %1B | ").arg(jsonText.size()) + jsonText);
            }
            // The socket counts UTF-8 bytes, not characters: "é" is one character but two bytes,
            // so comparing with jsonText.size() would take a good send for a failure.
            const qint64 expected = jsonText.toUtf8().size();
            if (_channel->sendTextMessage(jsonText) != expected) throw std::runtime_error("the socket refused the frame");
        }
    } catch (...) {
        appLog(QStringLiteral("WS send failed: ") + currentExceptionText());
        handleDisconnect();
    }
}

// Sends the waiting messages oldest first. It belongs after acceptAuthentication(), which settles
// the protocol that writeFrame() uses.
void WsLink::flushAuthPendingQueue() {
    if (_authPendingQueue.empty()) return;
    appLog(QStringLiteral("[WS] flushing %1 queued messages after auth").arg(_authPendingQueue.size()));
    // The queue is emptied before the first write, so a message queued during the loop waits for
    // the next flush and does not change the list being walked.
    const auto queued = std::exchange(_authPendingQueue, {});
    // Written directly: framed in the protocol just negotiated and never queued again.
    for (const QString& text : queued) writeFrame(text);
}

// ---- Heartbeat and what the dispatcher tells of received messages -------------------------------

void WsLink::onPingDue() {
    // A socket still opening cannot carry the ping; the expiry counts all the same.
    if (!_opening) writeFrame(kPingText);
}

void WsLink::onSilenceExceeded(int missedPongs) {
    appLog(QStringLiteral("WS missed %1 pongs, forcing reconnect").arg(missedPongs));
    // Detached first so that the socket gets a proper close; handleDisconnect() would abort it,
    // but then finds no channel left. If the socket was still opening, this also ends the waiting
    // connect().
    detachChannel(true);
    handleDisconnect();
}

void WsLink::onAuthTimeout(int generation) {
    // A timer that outlived its connection, or an answer that came just in time, must not cost the
    // current socket.
    if (generation != _connectionGeneration || _isAuthenticated || !_channel) return;
    appLog(QStringLiteral("[WS] no answer to auth within %1 ms, reconnecting").arg(kAuthAnswerLimitMs));
    detachChannel(true);
    handleDisconnect();
}

// Takes in the answer's details without opening the way for messages: send() keeps queueing until
// markAuthenticated(). Stopping the timer here keeps a slow follow-up from being taken for a
// missing answer.
void WsLink::acceptAuthentication(const QVariant& negotiatedProtocol, std::optional<QString> nodeId) {
    _nodeIdNotifier.set(std::move(nodeId));
    stopAuthTimer();
    // Just the exact text "protobuf" switches; null, another type or another name leaves the link
    // on JSON.
    if (negotiatedProtocol.typeId() == QMetaType::QString && negotiatedProtocol.toString() == QLatin1String("protobuf")) {
        _protocol = WsProtocol::protobuf;
        appLog(QStringLiteral("[WS PROTO] ✅ 协议协商成功: PROTOBUF | 后续消息将使用二进制帧"));
    } else {
        _protocol = WsProtocol::json;
        appLog(QStringLiteral("[WS PROTO] ⚠️ 协议协商结果: JSON | negotiatedProtocol=") +
               (negotiatedProtocol.isNull() ? QStringLiteral("null") : negotiatedProtocol.toString()));
    }
}

void WsLink::markAuthenticated() {
    _isAuthenticated = true;
    // Reset here and not when the socket opens, so a server that accepts connections but not the
    // token still meets growing delays.
    _reconnectAttempts = 0;
}

// ---- Teardowns ----------------------------------------------------------------------------------

void WsLink::detachChannel(bool closeSink) {
    // The pointer is cleared before anything else, so code woken by the steps below already finds
    // the link without this socket.
    QWebSocket* socket = std::exchange(_channel, nullptr);
    if (!socket) return;
    // From here the old socket cannot report back; its closing would otherwise reach
    // onSocketDone() and count as another loss.
    QObject::disconnect(socket, nullptr, this, nullptr);
    // Wakes a connect() still waiting for this socket; it sees that _channel has changed and ends
    // without a retry of its own.
    if (_opening) std::exchange(_opening, std::nullopt)->complete(OpenResult{false, QStringLiteral("superseded")});
    if (closeSink && socket->state() != QAbstractSocket::UnconnectedState) {
        // Let the closing handshake finish; the socket goes once it is closed, or after a grace
        // period when the peer never answers.
        QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        Timer::singleShot(_clock, kCloseGraceMs, socket, [socket] { socket->deleteLater(); });
        socket->close();
        return;
    }
    // Not closed on purpose (the socket is already gone, or a write failed): dropped outright, so
    // that no half-dead socket stays behind.
    if (socket->state() != QAbstractSocket::UnconnectedState) socket->abort();
    socket->deleteLater();
}

void WsLink::cancelReconnectTimer() {
    if (!_reconnectTimer) return;
    _reconnectTimer->stop();
    // The caller may be running inside this timer's own timeout, so the event loop deletes it
    // later.
    _reconnectTimer.release()->deleteLater();
}

void WsLink::stopAuthTimer() {
    if (!_authTimer) return;
    _authTimer->stop();
    // Deleted later for the same reason: onAuthTimeout() reaches this through handleDisconnect()
    // while the timer is still firing.
    _authTimer.release()->deleteLater();
}

// Puts the published values back to those of no connection. The status matters for control too:
// left at connecting, it would make the next connect() return at once.
void WsLink::clearLinkValues() {
    _statusNotifier.set(WsStatus::disconnected);
    _heartbeat.rttNotifier().set(std::nullopt);
    _nodeIdNotifier.set(std::nullopt);
}

void WsLink::handleDisconnect() {
    // Announced first, while the authentication flag and the protocol still describe the
    // connection that was lost.
    emit lost();
    detachChannel(false);
    _heartbeat.stop();
    stopAuthTimer();
    _isAuthenticated = false;
    _protocol = WsProtocol::json;
    clearLinkValues();
    // The messages waiting for authentication are kept, so the retry can still deliver them.
    scheduleReconnect();
}

void WsLink::scheduleReconnect() {
    if (_manualClose) return;
    // No timer is armed any more; a connectivity report or forceReconnectNow() starts the count
    // again.
    if (_reconnectAttempts >= kMaxReconnectAttempts) {
        _statusNotifier.set(WsStatus::disconnected);
        return;
    }
    cancelReconnectTimer();
    // Attempts 0 to 4 give 2, 4, 8, 16 and 32 seconds; from 5 on the exponent stays at 6, and its
    // 64 seconds are cut to 60.
    const int exponent = std::clamp(_reconnectAttempts, 0, 5) + 1;
    const int baseSeconds = std::clamp(1 << exponent, kMinBackoffSeconds, kMaxBackoffSeconds);
    // Adds 0 to 1999 ms: a clock at 12345 gives 345, so a first retry waits 2345 ms. Clients cut
    // off together thus do not all return at the same moment.
    const qint64 jitterMs = _clock.nowMs() % kJitterRangeMs;
    // Counted when the retry is armed, so the log line of the first one says attempt 1.
    ++_reconnectAttempts;
    armReconnectTimer(baseSeconds * 1000 + static_cast<int>(jitterMs));
}

void WsLink::armReconnectTimer(int delayMs) {
    _reconnectTimer = std::make_unique<Timer>(_clock);
    _reconnectTimer->setSingleShot(true);
    QObject::connect(_reconnectTimer.get(), &Timer::timeout, this, [this] {
        appLog(QStringLiteral("Attempting WS Reconnect (attempt %1)...").arg(_reconnectAttempts));
        fireAndForget(connect(), QStringLiteral("WsService.connect"));
    });
    _reconnectTimer->start(delayMs);
}

void WsLink::forceReconnectNow() {
    if (_manualClose) return;
    appLog(QStringLiteral("[WS] forceReconnectNow called"));
    cancelReconnectTimer();
    _reconnectAttempts = 0;
    // Raised before the teardown, so an attempt suspended anywhere, even while reading the token,
    // finds itself outdated.
    ++_connectionGeneration;
    _heartbeat.stop();
    stopAuthTimer();
    _isAuthenticated = false;
    _protocol = WsProtocol::json;
    detachChannel(true);
    // Must come before connect(), which returns at once while the status still says connecting or,
    // with a channel, connected.
    clearLinkValues();
    fireAndForget(connect(), QStringLiteral("WsService.connect"));
}

// Closes the link and keeps it closed: with _manualClose set, connect(), the retries and the
// connectivity handler do nothing. This name and connect() hide the QObject functions, hence the
// QObject:: prefix on signal connections here.
void WsLink::disconnect() {
    _manualClose = true;
    ++_connectionGeneration;
    cancelReconnectTimer();
    _heartbeat.stop();
    stopAuthTimer();
    detachChannel(true);
    clearLinkValues();
}

void WsLink::closeForLogout() {
    disconnect();
    _isAuthenticated = false;
    _protocol = WsProtocol::json;
}

// Makes a closed link usable again but does not open it; connect() has to follow.
void WsLink::resetSession() {
    _manualClose = false;
    _reconnectAttempts = 0;
    // Messages queued under the old session must not go out after the next one authenticates.
    _authPendingQueue.clear();
    _isAuthenticated = false;
    _protocol = WsProtocol::json;
    cancelReconnectTimer();
    ++_connectionGeneration;
    _heartbeat.stop();
    stopAuthTimer();
    detachChannel(true);
    clearLinkValues();
}

// ---- Connectivity -------------------------------------------------------------------------------

void WsLink::watchConnectivity() {
    // Each connect() comes through here; without the flag every retry would add a handler, and one
    // network change would force several reconnects.
    if (_connectivityWatched) return;
    _connectivityWatched = true;
    _connectivity.start();
    QObject::connect(&_connectivity, &Connectivity::changed, this, [this](bool online) {
        // Coming back online replaces even a link that still reads connected, since its socket may
        // not have survived the change of network.
        if (!_manualClose && online && !_lastOnline) {
            appLog(QStringLiteral("[WS] Network restored, forcing immediate reconnect"));
            forceReconnectNow();
        } else if (!_manualClose && online && _lastOnline && _statusNotifier.value() == WsStatus::disconnected) {
            appLog(QStringLiteral("[WS] Network available but disconnected (reconnect exhausted), resetting"));
            forceReconnectNow();
        }
        // Updated last, because the tests above compare the new state with the previous one.
        _lastOnline = online;
    });
}

}  // namespace vontu
