#pragma once

#include "http_types.h"
#include "server_context.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QSet>

#include <optional>

namespace devserver {

// The media keys: random 32-byte AES keys kept in the server's SQLite, one of them current. The
// set {"currentKeyId", "alg", "keys": [{"keyId", "keyB64"}]} goes out as "media_keys_push" right
// after every "auth_success" and is answered to signed-in users at GET /api/media/keys/current.
//
// Test control: POST /__test/media-keys/rotate (a new current key, pushed), /__test/media-keys/drop
// {"keyId"} (the key leaves the set, pushed), /__test/media-keys/push {"data"?} (any data map,
// malformed too, or none), GET /__test/media-keys/set; POST /__test/media/encrypt stores a "VTE1"
// blob made by the server's own coder, and /__test/media/decrypt opens one. Lives as a child of
// the DevServer.
class MediaKeyRoutes final : public QObject {
    Q_OBJECT
public:
    MediaKeyRoutes(ServerContext& ctx, QObject* parent);

    std::optional<HttpReply> route(HttpRequest& request);

    QJsonObject keySet() const;
    QString currentKeyId() const;
    // Also keys dropped from the set: blobs made under them still open here.
    std::optional<QByteArray> keyBytes(const QString& keyId) const;

    static MediaKeyRoutes* of(QObject* server) { return server->findChild<MediaKeyRoutes*>(); }

private:
    QString addKey();
    int pushToAll(const QJsonObject& message);
    HttpReply testControl(HttpRequest& request);
    HttpReply encrypt(HttpRequest& request);
    HttpReply decrypt(HttpRequest& request);

    ServerContext& _ctx;
    QSet<QString> _linkedUsers;  // users whose sockets authenticated since the start
};

MediaKeyRoutes* registerMediaKeyRoutes(ServerContext& ctx, QObject* owner);

}  // namespace devserver
