/*
 * Starts a loopback HTTP and WebSocket server and answers its requests. start() checks the
 * options, opens the database, builds the parts, shares them as plain pointers through _ctx,
 * registers the routes and only then listens. HttpFront copies each plain request into an
 * HttpRequest for handle(), which may record it, applies a scripted fault, and otherwise has
 * route() make the reply that write() puts on the socket as raw HTTP/1.1. route() asks the
 * separate route objects first, then the API router, the stored objects and the test endpoints.
 * Sockets are held weakly on this path, because a delayed answer may outlive its connection.
 */
#include "dev_server.h"

#include "account_routes.h"
#include "api_router.h"
#include "config_routes.h"
#include "conversation_settings_routes.h"
#include "auth_routes.h"
#include "call_routes.h"
#include "channel_routes.h"
#include "version_routes.h"
#include "dev_db.h"
#include "fault_table.h"
#include "friend_routes.h"
#include "group_settings_routes.h"
#include "invite_routes.h"
#include "http_types.h"
#include "link_hub.h"
#include "media_key_routes.h"
#include "message_routes.h"
#include "moments_badge_routes.h"
#include "sticker_routes.h"
#include "asr_routes.h"
#include "conversation_view_routes.h"
#include "moments_privacy_routes.h"
#include "object_resize.h"
#include "object_serving.h"
#include "object_store.h"
#include "peer_remark_routes.h"
#include "placeholder_pictures.h"
#include "pull_log_routes.h"
#include "red_packet_routes.h"
#include "report_routes.h"
#include "session_routes.h"
#include "encrypted_upload_routes.h"
#include "upload_routes.h"
#include "user_routes.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace devserver {

namespace {
// Bounds the request list: once it is longer, handle() drops entries from the front, so the oldest
// go first.
constexpr int kMaxRecorded = 1000;
// In bytes, cut before the UTF-8 decoding, so the recorded text may end in a broken character. The
// record's bodySize still gives the full length.
constexpr int kMaxRecordedBody = 4096;

// Routing, faults and records all work with these upper-case strings, as route() does when it
// compares with "GET". A method outside the list becomes "UNKNOWN", which matches none of the
// method checks in route() or testControl().
QString methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get: return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put: return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete: return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post: return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head: return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options: return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch: return QStringLiteral("PATCH");
    default: return QStringLiteral("UNKNOWN");
    }
}
}  // namespace

QString ServerContext::httpBase() const {
    return (options.tls() ? QStringLiteral("https://127.0.0.1:%1") : QStringLiteral("http://127.0.0.1:%1")).arg(port);
}

// Shares the port with httpBase(), because WebSocket upgrades arrive on the same listener as plain
// requests.
QString ServerContext::wsBase() const {
    return (options.tls() ? QStringLiteral("wss://127.0.0.1:%1") : QStringLiteral("ws://127.0.0.1:%1")).arg(port);
}

namespace {

// The server's side of TLS from two PEM files: the certificate first, then any intermediates,
// and an unencrypted private key (RSA or EC).
std::optional<QSslConfiguration> serverTls(const ServerOptions& options, QString* error) {
    // Each failure here fills *error and returns nullopt, which makes start() give up before it
    // touches the data folder.
    if (options.tlsKeyFile.isEmpty()) {
        *error = QStringLiteral("--tls-cert needs --tls-key");
        return std::nullopt;
    }
    // FixedString takes the path literally, so characters such as * or [ in a file name are not
    // read as a pattern.
    const QList<QSslCertificate> chain =
        QSslCertificate::fromPath(options.tlsCertFile, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    if (chain.isEmpty()) {
        *error = QStringLiteral("no PEM certificate in %1").arg(options.tlsCertFile);
        return std::nullopt;
    }
    QFile keyFile(options.tlsKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(options.tlsKeyFile);
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key;
    // QSslKey must be told the algorithm and comes out null when the PEM holds another kind, so
    // both are tried in turn. An encrypted key stays null in both rounds, as no passphrase is
    // given.
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull()) break;
    }
    if (key.isNull()) {
        *error = QStringLiteral("no unencrypted RSA or EC private key in %1").arg(options.tlsKeyFile);
        return std::nullopt;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(chain);
    config.setPrivateKey(key);
    config.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients are known by their tokens
    config.setProtocol(QSsl::TlsV1_2OrLater);
    return config;
}

}  // namespace

// The HTTP front of the library. Every request is answered by DevServer writing to the socket
// itself, so that an answer can be delayed or withheld; a WebSocket upgrade of /v3 is left to the
// library, which hands the socket to newWebSocketConnection.
class HttpFront final : public QAbstractHttpServer {
public:
    explicit HttpFront(DevServer* server) : _server(server) {}

protected:
    // For an upgrade, true lets the library complete the handshake, so only /v3 becomes a
    // WebSocket. For a plain request, true says that handle() has taken over the answer, even if a
    // fault means that none is ever written.
    bool handleRequest(const QHttpServerRequest& r, QTcpSocket* socket) override {
        if (r.value("upgrade").toLower() == "websocket") {
            // The link's answers are written whole as they are made: a page's last segment must
            // not wait for the client's acknowledgement of the one before (Nagle's rule), which
            // delayed every history page of a catch-up by milliseconds.
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            return r.url().path() == QLatin1String("/v3");
        }
        HttpRequest req;
        req.method = methodName(r.method());
        req.path = r.url().path();
        req.rawPath = r.url().path(QUrl::FullyEncoded);
        req.query = r.query();
        // HTTP header names are case-insensitive. Lowering them here lets later code look them up
        // by one spelling, as handle() does with "connection".
        for (const auto& [name, value] : r.headers()) req.headers.insert(name.toLower(), value);
        req.body = r.body();
        req.remote = r.remoteAddress();
        // The QPointer turns null when the socket is destroyed, which the answer closure in
        // handle() relies on.
        _server->handle(std::move(req), QPointer<QTcpSocket>(socket));
        return true;
    }

    // Answers through write() directly, so a request that ends up here is neither recorded nor
    // matched against the faults.
    void missingHandler(const QHttpServerRequest& r, QTcpSocket* socket) override {
        DevServer::write(socket, HttpReply::error(404, QStringLiteral("not found: ") + r.url().path(), "not_found"),
                         false);
    }

private:
    // Not owned: the server owns this front through _front and so outlives it.
    DevServer* _server;
};

DevServer::DevServer(ServerOptions options, QObject* parent) : QObject(parent) {
    _ctx.options = std::move(options);
}

// Defined here, where the types behind the unique_ptr members are complete, as their deletion
// requires. Members are destroyed in reverse order of declaration, so the front goes before the
// hub, the stores and the database that its requests lead to.
DevServer::~DevServer() = default;

bool DevServer::isLoopback(const QHostAddress& address) {
    return address.isLoopback();
}

// error is written without a null check, so it must point to a string. The address and option
// checks come before anything is created on disk: a refused configuration leaves no data folder
// behind.
bool DevServer::start(QString* error) {
    if (!isLoopback(_ctx.options.host)) {
        *error = QStringLiteral("refusing to listen on %1: only loopback addresses are allowed")
                     .arg(_ctx.options.host.toString());
        return false;
    }
    if (_ctx.options.dataDir.isEmpty()) {
        *error = QStringLiteral("no data folder given");
        return false;
    }
    std::optional<QSslConfiguration> tls;
    // Certificate and key must come as a pair. serverTls() refuses a certificate without a key,
    // and the second branch refuses a key without a certificate.
    if (_ctx.options.tls()) {
        tls = serverTls(_ctx.options, error);
        if (!tls) return false;
    } else if (!_ctx.options.tlsKeyFile.isEmpty()) {
        *error = QStringLiteral("--tls-key needs --tls-cert");
        return false;
    }
    // SQLite creates a missing database file but not a missing folder, so the folder has to come
    // first.
    QDir().mkpath(_ctx.options.dataDir);
    _db = std::make_unique<DevDb>();
    if (!_db->open(QDir(_ctx.options.dataDir).filePath(QStringLiteral("devserver.db")), error)) return false;
    if (!_db->seedFrom(_ctx.options.seedPath, error)) return false;
    _router = std::make_unique<ApiRouter>(*_db);
    _objects = std::make_unique<ObjectStore>(QDir(_ctx.options.dataDir).filePath(QStringLiteral("oss")));
    _faults = std::make_unique<FaultTable>();
    // While LinkHub's constructor runs, _ctx has not yet been given the pointers below.
    // MessagePeer is built after them and finds all but messages filled in.
    _hub = std::make_unique<LinkHub>(_ctx);
    // _ctx only borrows these; the unique_ptr members keep ownership. They must be set before the
    // registrations, since a route object may use them in its constructor, as
    // EncryptedUploadRoutes does with the router.
    _ctx.db = _db.get();
    _ctx.router = _router.get();
    _ctx.objects = _objects.get();
    _ctx.faults = _faults.get();
    _ctx.hub = _hub.get();
    _messages = std::make_unique<MessagePeer>(_ctx);
    _ctx.messages = _messages.get();

    registerCoreRoutes();
    // The registrations that also receive this are the ones whose route objects route() looks up
    // again with of(this). It uses the result without a null check, so leaving one of them out
    // would crash the first request that gets that far.
    registerConfigRoutes(_ctx, this);
    registerAuthRoutes(_ctx);
    registerAccountRoutes(_ctx);
    registerFriendRoutes(_ctx);
    registerInviteRoutes(_ctx);
    registerUserRoutes(_ctx);
    _messages->install();
    registerChannelRoutes(_ctx);
    registerPeerRemarkRoutes(_ctx);
    registerSessionRoutes(_ctx);
    registerRedPacketRoutes(_ctx);
    registerCallRoutes(_ctx);
    registerMomentsPrivacyRoutes(_ctx);
    registerMomentsBadgeRoutes(_ctx);
    registerVersionRoutes(_ctx);
    registerConversationSettingsRoutes(_ctx);
    registerGroupSettingsRoutes(_ctx);
    registerUploadRoutes(_ctx, this);
    registerEncryptedUploadRoutes(_ctx, this);
    registerPullLogRoutes(_ctx, this);
    registerMediaKeyRoutes(_ctx, this);
    registerStickerRoutes(_ctx);
    registerAsrRoutes(_ctx);
    registerReportRoutes(_ctx);

    // Comes after the registrations, so that the first request already finds every route.
    _front = std::make_unique<HttpFront>(this);
    // With TLS every connection is a QSslServer's: the handshake comes first, nothing is
    // answered in the clear.
    if (tls) _front->sslSetup(*tls);
    // Several upgraded connections may be waiting when the slot runs, so the loop empties the
    // queue instead of taking one per signal.
    connect(_front.get(), &QAbstractHttpServer::newWebSocketConnection, this, [this] {
        while (_front->hasPendingWebSocketConnections()) _hub->accept(_front->nextPendingWebSocketConnection());
    });
    // listen() returns the port it really bound, or 0 on failure. With options.port 0 the system
    // picks a free port, which is why the returned value and not the option goes into _ctx.port.
    const quint16 port = _front->listen(_ctx.options.host, _ctx.options.port);
    if (port == 0) {
        *error = QStringLiteral("cannot listen on %1:%2").arg(_ctx.options.host.toString()).arg(_ctx.options.port);
        return false;
    }
    _ctx.port = port;
    return true;
}

// The health check passes through handle() like other paths, so a fault scripted for /api/health
// can make the server look down.
void DevServer::registerCoreRoutes() {
    _router->add(QStringLiteral("GET"), QStringLiteral("/api/health"),
                 [](HttpRequest&) { return HttpReply::ok(QJsonObject{{"status", "up"}}); },
                 ApiRouter::Access::Public);
}

// QJsonArray is implicitly shared, so the caller gets a cheap snapshot that later requests do not
// change.
QJsonArray DevServer::recordedRequests() const {
    return _recorded;
}

// Recording comes before the faults, so requests that are then hung or dropped still show up in
// the list.
void DevServer::handle(HttpRequest request, QPointer<QTcpSocket> socket) {
    // Read now, because the request is moved into the answer closure further down.
    const bool closeAfter = request.header("connection").toLower() == "close";
    // Test endpoints are left out, so fetching the list does not add to it.
    if (_ctx.options.testControl && !request.path.startsWith(QLatin1String("/__test/"))) {
        QJsonObject headers;
        for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
            headers.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
        _recorded.append(QJsonObject{{"method", request.method},
                                     {"path", request.path},
                                     {"rawPath", request.rawPath},
                                     {"query", request.query.toString(QUrl::FullyDecoded)},
                                     {"rawQuery", request.query.toString(QUrl::FullyEncoded)},
                                     {"headers", headers},
                                     {"bodySize", request.body.size()},
                                     {"body", QString::fromUtf8(request.body.left(kMaxRecordedBody))},
                                     {"time", QDateTime::currentMSecsSinceEpoch()}});
        while (_recorded.size() > kMaxRecorded) _recorded.removeFirst();
    }

    std::optional<HttpFault> fault;
    // Test endpoints take no faults, so a fault cannot block the calls that list or clear it.
    if (!request.path.startsWith(QLatin1String("/__test/"))) {
        fault = _faults->take(request.method, request.path);
        // A client that picked another node asks "/node/<id>/api/..." for what the root answers
        // as "/api/...": a fault scripted for the API path applies to it too.
        if (!fault && request.path.startsWith(QLatin1String("/node/"))) {
            // The search starts at 6, the length of "/node/", where the id begins. For
            // "/node/7/api/health" it finds the slash at 7 and the second lookup uses
            // "/api/health". "/node/7" has no further slash, gives -1 and gets no second lookup.
            const qsizetype next = request.path.indexOf(QLatin1Char('/'), 6);
            if (next > 0) fault = _faults->take(request.method, request.path.mid(next));
        }
    }
    // hang is tested first and so wins over drop. Either one ends the request before route(), so
    // no handler runs for it.
    if (fault && fault->hang) return;  // the socket stays open without an answer
    if (fault && fault->drop) {
        // abort() closes at once and discards unsent data, so the client sees a broken connection
        // instead of an empty reply.
        if (socket) socket->abort();
        return;
    }
    // Keeps its own values, as it may run after handle() has returned. fault is copied and not
    // moved because its delay is read again below; mutable is needed since route() takes the
    // request by non-const reference.
    auto answer = [this, socket, closeAfter, fault, request = std::move(request)]() mutable {
        // If the client left during the delay, the handler is skipped too, and the request changes
        // nothing.
        if (!socket) return;
        HttpReply reply;
        // A scripted status replaces the handler altogether: a faked 500 on a POST leaves the data
        // as it was. A fault without a status still runs the real handler and changes only the
        // timing or the length sent.
        if (fault && fault->status > 0) {
            reply = HttpReply::raw(fault->status, fault->contentType, fault->body);
            reply.extraHeaders = fault->headers;
        } else {
            reply = route(request);
        }
        // Negative means no stall, so 0 is a real setting: the headers go out and no byte of the
        // body follows.
        if (fault && fault->stallAfterBytes >= 0) reply.stallAfterBytes = fault->stallAfterBytes;
        write(socket, reply, closeAfter);
    };
    if (fault && fault->delayMs > 0) {
        // With this as the timer's context, a pending answer is discarded if the server is
        // destroyed first.
        QTimer::singleShot(fault->delayMs, this, std::move(answer));
    } else {
        answer();
    }
}

// The first match wins. The route objects return nullopt for requests that are not theirs and are
// asked before the prefix tests, so they can claim paths below /api/ and /__test/ as well.
// /__test/uploads/omit-cipher-url, for example, is taken by EncryptedUploadRoutes and does not
// reach testControl().
HttpReply DevServer::route(HttpRequest& request) {
    if (auto reply = ConfigRoutes::of(this)->route(request)) return *reply;
    if (auto reply = UploadRoutes::of(this)->route(request)) return *reply;
    if (auto reply = EncryptedUploadRoutes::of(this)->route(request)) return *reply;
    if (auto reply = PullLogRoutes::of(this)->route(request)) return *reply;
    if (auto reply = MediaKeyRoutes::of(this)->route(request)) return *reply;
    if (auto reply = placeholderPictureRoute(request)) return *reply;
    const QString& path = request.path;
    if (path.startsWith(QLatin1String("/api/"))) return _router->dispatch(request);
    if (path.startsWith(QLatin1String("/oss/"))) {
        // 5 is the length of "/oss/": "/oss/images/a.jpg" gives the key "images/a.jpg". The key is
        // checked before it is used to look up an object.
        const QString key = path.mid(5);
        if (!ObjectStore::isValidKey(key)) return HttpReply::error(400, QStringLiteral("invalid object key"), "bad_key");
        // Read only: objects are written through a signed upload address (UploadRoutes).
        if (request.method == QLatin1String("GET")) {
            // An empty result means that no resized version applies, and the stored object is
            // served instead.
            if (auto resized = resizedObjectReply(*_objects, request, key)) return *resized;
            return serveObject(*_objects, request, key);
        }
        return HttpReply::error(405, QStringLiteral("method not allowed"), "method_not_allowed");
    }
    // Without test control these paths fall through to the same 404 as an unknown one.
    if (_ctx.options.testControl && path.startsWith(QLatin1String("/__test/"))) return testControl(request);
    return HttpReply::error(404, QStringLiteral("not found: ") + path, "not_found");
}

// Endpoints through which tests script the server; only with --test-control.
HttpReply DevServer::testControl(HttpRequest& request) {
    const QString& path = request.path;
    if (path == QLatin1String("/__test/faults") && request.method == QLatin1String("POST")) {
        QString error;
        // A description that does not parse is answered with the parser's own message and adds
        // nothing to the table.
        auto fault = HttpFault::fromJson(request.json(), &error);
        if (!fault) return HttpReply::error(400, error, "bad_fault");
        return HttpReply::ok(QJsonObject{{"id", _faults->add(*fault)}});
    }
    if (path == QLatin1String("/__test/faults") && request.method == QLatin1String("GET"))
        return HttpReply::ok(_faults->toJson());
    if (path == QLatin1String("/__test/faults") && request.method == QLatin1String("DELETE")) {
        _faults->clear();
        return HttpReply::ok();
    }
    if (path == QLatin1String("/__test/requests") && request.method == QLatin1String("GET"))
        return HttpReply::ok(_recorded);
    if (path.startsWith(QLatin1String("/__test/link/"))) return _hub->testControl(request);
    if (path.startsWith(QLatin1String("/__test/messages/"))) return _messages->testControl(request);
    if (path.startsWith(QLatin1String("/__test/friends/"))) return friendTestControl(_ctx, request);
    if (path.startsWith(QLatin1String("/__test/channels/"))) return channelTestControl(_ctx, request);
    // Must stay above the "/__test/moments/" prefix test further down, which would otherwise take
    // this path.
    if (path == QLatin1String("/__test/moments/badge")) return momentsBadgeTestControl(_ctx, request);
    if (path == QLatin1String("/__test/stickers/seed")) return stickerTestControl(_ctx, request);
    if (path == QLatin1String("/__test/asr")) return asrTestControl(_ctx, request);
    if (path == QLatin1String("/__test/conversations/view")) return conversationViewTestControl(_ctx, request);
    if (path.startsWith(QLatin1String("/__test/moments/"))) return momentsTestControl(_ctx, request);
    if (path == QLatin1String("/__test/version")) return versionTestControl(_ctx, request);
    if (path == QLatin1String("/__test/users/profile")) return profileTestControl(_ctx, request);
    if (path == QLatin1String("/__test/groups/settings")) return groupSettingsTestControl(_ctx, request);
    if (path == QLatin1String("/__test/reports")) return reportTestControl(_ctx, request);
    if (path == QLatin1String("/__test/red_packets")) return redPacketTestControl(_ctx, request);
    // Clears only the faults and the recorded requests. The database, the stored objects and the
    // state of the link are untouched, so tests that share a server still see each other's data.
    if (path == QLatin1String("/__test/reset") && request.method == QLatin1String("POST")) {
        _faults->clear();
        _recorded = QJsonArray();
        return HttpReply::ok();
    }
    // A known path with the wrong method, such as PUT /__test/faults, ends here too.
    return HttpReply::error(404, QStringLiteral("not found: ") + path, "not_found");
}

// Does nothing when the socket is null or no longer connected, so a client that disconnects early
// needs no handling by the callers.
void DevServer::write(QTcpSocket* socket, const HttpReply& reply, bool closeAfter) {
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty()) head += "Content-Type: " + reply.contentType + "\r\n";
    const bool fromFile = !reply.bodyFile.isEmpty();
    // The full length is announced even when the reply is going to stall. A body of 1000 bytes
    // with stallAfterBytes 100 promises 1000 and sends 100, which leaves the client waiting for
    // the other 900.
    head += "Content-Length: " + QByteArray::number(fromFile ? reply.fileLength : reply.body.size()) + "\r\n";
    for (const auto& [name, value] : reply.extraHeaders) head += name + ": " + value + "\r\n";
    head += closeAfter ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    head += "\r\n";
    socket->write(head);
    const bool stalls = reply.stallAfterBytes >= 0;
    if (fromFile) {
        // The smaller value counts: a 5000-byte file with a stall at 8000 is sent whole. A
        // stalling reply does not ask for the close, because closing would end the wait that the
        // stall is meant to cause.
        streamFileBody(socket, reply.bodyFile, reply.fileOffset, stalls ? std::min(reply.fileLength, reply.stallAfterBytes) : reply.fileLength,
                       closeAfter && !stalls);
        return;
    }
    if (stalls) {
        socket->write(reply.body.left(reply.stallAfterBytes));
        return;
    }
    socket->write(reply.body);
    // Unlike abort(), this lets the bytes already queued go out before the connection closes.
    if (closeAfter) socket->disconnectFromHost();
}

}  // namespace devserver
