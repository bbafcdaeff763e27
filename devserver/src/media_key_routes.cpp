/*
 * Keeps the server's media keys in SQLite, hands the current set to clients, and lets tests rotate
 * or drop keys and make or open sealed blobs. The constructor makes sure a current key exists
 * before it registers the HTTP route and the login hook, so keySet() has a key to name from the
 * start. After a rotate or drop the database is changed first, then the set is read back and
 * pushed to the users who have logged in since the start. Dropping only flags a row: keySet()
 * leaves it out, while keyBytes() still finds it for encrypt and decrypt.
 */
#include "media_key_routes.h"

#include "api_router.h"
#include "dev_db.h"
#include "link_hub.h"
#include "object_store.h"
#include "password_hash.h"
#include "vte1_coder.h"

#include <QDateTime>
#include <QJsonArray>
#include <QCryptographicHash>

#include <openssl/rand.h>

namespace devserver {

namespace {

// 700 MiB is 734003200 bytes. It limits only the "size" form of encrypt, where the whole pattern
// is built in memory; "dataB64" is not measured against it.
constexpr qint64 kMaxGeneratedBytes = 700LL * 1024 * 1024;
// Name of the meta entry that holds the current key's id. The key itself is in media_keys, so the
// row has to be inserted before this entry points to it.
const QString kCurrentMeta = QStringLiteral("media_current_key_id");

// One row per key ever made; a dropped key leaves the pushed set but still opens old blobs.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS media_keys (
  key_id TEXT PRIMARY KEY NOT NULL,
  key_b64 TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  dropped INTEGER NOT NULL DEFAULT 0);
)sql";

// RAND_bytes returns 1 only on success. On failure qFatal ends the process, so a buffer still full
// of zeros never becomes a key.
QByteArray randomKey() {
    QByteArray key(32, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 32) != 1) qFatal("no random source for media keys");
    return key;
}

// Bytes a test names by size alone, the same on every run: cheap to compare at the other end.
QByteArray patternBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    char* out = bytes.data();
    quint32 x = 0x9E3779B9u;
    for (qint64 i = 0; i < size; ++i) {
        // Each step depends only on the previous x and wraps modulo 2^32, so a shorter pattern is
        // a prefix of a longer one. The top byte is taken because the low bits of such a generator
        // repeat after short periods.
        x = x * 1664525u + 1013904223u;
        out[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

}  // namespace

MediaKeyRoutes::MediaKeyRoutes(ServerContext& ctx, QObject* parent) : QObject(parent), _ctx(ctx) {
    _ctx.db->execScript(QString::fromUtf8(kSchema));
    // Runs on the first start with an empty database; later starts find the stored id and keep
    // using the same key.
    if (currentKeyId().isEmpty()) _ctx.db->setMeta(kCurrentMeta, addKey());
    _ctx.router->add(QStringLiteral("GET"), QStringLiteral("/api/media/keys/current"),
                     [this](HttpRequest&) { return HttpReply::ok(keySet()); });
    // The user is remembered before the push, so later rotations reach them through pushToAll. The
    // hook captures this, so the object has to live as long as the hub may call it.
    _ctx.hub->onAuthenticated([this](LinkSession& session) {
        _linkedUsers.insert(session.userId);
        _ctx.hub->send(session, QJsonObject{{"type", "media_keys_push"}, {"data", keySet()}});
    });
}

// The owner deletes the object as its QObject child; the returned pointer must not be deleted by
// the caller.
MediaKeyRoutes* registerMediaKeyRoutes(ServerContext& ctx, QObject* owner) {
    auto* routes = new MediaKeyRoutes(ctx, owner);
    routes->setObjectName(QStringLiteral("mediaKeyRoutes"));
    return routes;
}

// Inserts the key but does not make it current: the caller passes the returned id to setMeta,
// which therefore runs after the row exists.
QString MediaKeyRoutes::addKey() {
    const QString id = QStringLiteral("mk_") + randomHex(8);
    _ctx.db->exec(QStringLiteral("INSERT INTO media_keys (key_id, key_b64, created_at) VALUES (?, ?, ?)"),
                  {id, QString::fromLatin1(randomKey().toBase64()), QDateTime::currentMSecsSinceEpoch()});
    return id;
}

QString MediaKeyRoutes::currentKeyId() const {
    return _ctx.db->meta(kCurrentMeta);
}

QJsonObject MediaKeyRoutes::keySet() const {
    QJsonArray keys;
    for (const QVariantMap& row :
         _ctx.db->query(QStringLiteral("SELECT key_id, key_b64 FROM media_keys WHERE dropped = 0 ORDER BY created_at, key_id")))
        keys.append(QJsonObject{{"keyId", row.value("key_id").toString()}, {"keyB64", row.value("key_b64").toString()}});
    return QJsonObject{{"currentKeyId", currentKeyId()}, {"alg", "AES-256-GCM"}, {"keys", keys}};
}

// Does not look at the dropped flag, unlike keySet(). Returns nullopt for an unknown id.
std::optional<QByteArray> MediaKeyRoutes::keyBytes(const QString& keyId) const {
    const auto rows = _ctx.db->query(QStringLiteral("SELECT key_b64 FROM media_keys WHERE key_id = ?"), {keyId});
    if (rows.isEmpty()) return std::nullopt;
    return QByteArray::fromBase64(rows.front().value("key_b64").toString().toLatin1());
}

// Returns the sum of what sendToUser reports for each remembered user. The set is not trimmed when
// a user disconnects.
int MediaKeyRoutes::pushToAll(const QJsonObject& message) {
    int reached = 0;
    for (const QString& user : std::as_const(_linkedUsers)) reached += _ctx.hub->sendToUser(user, message);
    return reached;
}

// nullopt means the request is not for this object. Once a path has one of the two prefixes it is
// answered here, with a 404 if testControl knows no such endpoint.
std::optional<HttpReply> MediaKeyRoutes::route(HttpRequest& request) {
    if (!_ctx.options.testControl) return std::nullopt;
    if (request.path.startsWith(QLatin1String("/__test/media-keys/")) ||
        request.path.startsWith(QLatin1String("/__test/media/")))
        return testControl(request);
    return std::nullopt;
}

HttpReply MediaKeyRoutes::testControl(HttpRequest& request) {
    const QString& path = request.path;
    const bool post = request.method == QLatin1String("POST");
    if (path == QLatin1String("/__test/media-keys/set") && request.method == QLatin1String("GET"))
        return HttpReply::ok(keySet());
    if (path == QLatin1String("/__test/media-keys/rotate") && post) {
        _ctx.db->setMeta(kCurrentMeta, addKey());
        const QJsonObject set = keySet();
        const int reached = pushToAll(QJsonObject{{"type", "media_keys_push"}, {"data", set}});
        return HttpReply::ok(QJsonObject{{"set", set}, {"reached", reached}});
    }
    if (path == QLatin1String("/__test/media-keys/drop") && post) {
        const QString keyId = request.json().value(QStringLiteral("keyId")).toString();
        const auto rows =
            _ctx.db->query(QStringLiteral("SELECT key_id FROM media_keys WHERE key_id = ? AND dropped = 0"), {keyId});
        // An already dropped key is filtered out by the query too, so dropping the same key twice
        // gives 404 the second time and no second push.
        if (rows.isEmpty()) return HttpReply::error(404, QStringLiteral("no such key in the set"), "no_key");
        _ctx.db->exec(QStringLiteral("UPDATE media_keys SET dropped = 1 WHERE key_id = ?"), {keyId});
        // The flag is already set at this point, so the query cannot pick the key just dropped.
        // With A made at 100 and B, the current one, at 200, dropping B makes A current; dropping
        // A as well creates a fresh key, so the set is not left empty.
        if (keyId == currentKeyId()) {
            const auto newest = _ctx.db->query(
                QStringLiteral("SELECT key_id FROM media_keys WHERE dropped = 0 ORDER BY created_at DESC, key_id DESC LIMIT 1"));
            _ctx.db->setMeta(kCurrentMeta, newest.isEmpty() ? addKey() : newest.front().value("key_id").toString());
        }
        const QJsonObject set = keySet();
        const int reached = pushToAll(QJsonObject{{"type", "media_keys_push"}, {"data", set}});
        return HttpReply::ok(QJsonObject{{"set", set}, {"reached", reached}});
    }
    if (path == QLatin1String("/__test/media-keys/push") && post) {
        QJsonObject message{{"type", "media_keys_push"}};
        const QJsonObject body = request.json();
        // The value is passed on unchecked, even null or a number, so tests can see how a client
        // takes a malformed push. The stored keys are not touched.
        if (body.contains(QStringLiteral("data"))) message.insert(QStringLiteral("data"), body.value(QStringLiteral("data")));
        return HttpReply::ok(QJsonObject{{"reached", pushToAll(message)}});
    }
    if (path == QLatin1String("/__test/media/encrypt") && post) return encrypt(request);
    if (path == QLatin1String("/__test/media/decrypt") && post) return decrypt(request);
    return HttpReply::error(404, QStringLiteral("not found: ") + path, "not_found");
}

// {"objectKey", "mediaId", "keyId"? (the current key), "dataB64" | "size" (pattern bytes),
//  "tamper"?: "mediaId" (sealed for another media id) | "tag" (one tag byte flipped)}
//  -> {"url", "ossEndpoint", "objectKey", "keyId", "mediaId", "plainSize", "plainSha256", "blobSize"}
HttpReply MediaKeyRoutes::encrypt(HttpRequest& request) {
    const QJsonObject body = request.json();
    const QString objectKey = body.value(QStringLiteral("objectKey")).toString();
    const QString mediaId = body.value(QStringLiteral("mediaId")).toString();
    const QString keyId = body.value(QStringLiteral("keyId")).toString(currentKeyId());
    const QString tamper = body.value(QStringLiteral("tamper")).toString();
    if (!ObjectStore::isValidKey(objectKey)) return HttpReply::error(400, QStringLiteral("invalid object key"), "bad_key");
    const auto key = keyBytes(keyId);
    if (!key) return HttpReply::error(404, QStringLiteral("no such key"), "no_key");
    QByteArray plain;
    if (body.contains(QStringLiteral("dataB64"))) {
        plain = QByteArray::fromBase64(body.value(QStringLiteral("dataB64")).toString().toLatin1());
    } else {
        // toInteger returns -1 when "size" is missing, not a number or not whole, and the next
        // line turns that into a 400.
        const qint64 size = body.value(QStringLiteral("size")).toInteger(-1);
        if (size < 0 || size > kMaxGeneratedBytes) return HttpReply::error(400, QStringLiteral("bad size"), "bad_size");
        plain = patternBytes(size);
    }
    // The reply still reports the plain mediaId, so a reader who uses it opens the blob under a
    // different id from the one it was sealed for.
    const QString sealedFor = tamper == QLatin1String("mediaId") ? mediaId + QStringLiteral("-other") : mediaId;
    QByteArray blob = vte1::seal(plain, sealedFor, *key, keyId);
    if (blob.isEmpty()) return HttpReply::error(500, QStringLiteral("sealing failed"), "seal_failed");
    // Done after sealing, so the tag no longer matches the data. XOR with 1 changes just the
    // lowest bit: 0x5a becomes 0x5b.
    if (tamper == QLatin1String("tag")) blob[blob.size() - 1] = static_cast<char>(blob.at(blob.size() - 1) ^ 0x01);
    if (!_ctx.objects->put(objectKey, blob, "application/octet-stream"))
        return HttpReply::error(500, QStringLiteral("cannot store the object"), "store_failed");
    return HttpReply::ok(QJsonObject{{"url", _ctx.httpBase() + QStringLiteral("/oss/") + objectKey},
                                     {"ossEndpoint", _ctx.httpBase() + QStringLiteral("/oss")},
                                     {"objectKey", objectKey},
                                     {"keyId", keyId},
                                     {"mediaId", mediaId},
                                     {"plainSize", plain.size()},
                                     {"plainSha256", QString::fromLatin1(QCryptographicHash::hash(plain, QCryptographicHash::Sha256).toHex())},
                                     {"blobSize", blob.size()}});
}

// {"blobB64" | "objectKey", "mediaId"} -> {"plainB64"}, or 422 with why the blob does not open.
HttpReply MediaKeyRoutes::decrypt(HttpRequest& request) {
    const QJsonObject body = request.json();
    QByteArray blob;
    // A stored object wins when the body holds both forms. Bad base64 does not fail here; it gives
    // other bytes, which the checks below have to turn down.
    if (body.contains(QStringLiteral("objectKey"))) {
        auto stored = _ctx.objects->get(body.value(QStringLiteral("objectKey")).toString());
        if (!stored) return HttpReply::error(404, QStringLiteral("no such object"), "not_found");
        blob = *stored;
    } else {
        blob = QByteArray::fromBase64(body.value(QStringLiteral("blobB64")).toString().toLatin1());
    }
    const auto keyId = vte1::keyIdOf(blob);
    if (!keyId) return HttpReply::error(422, QStringLiteral("not a whole VTE1 head"), "bad_blob");
    // Uses the id read from the blob's own head, and dropped keys count too, so a blob made before
    // a drop still opens.
    const auto key = keyBytes(*keyId);
    if (!key) return HttpReply::error(422, QStringLiteral("unknown key id ") + *keyId, "unknown_key");
    QString why;
    const auto plain = vte1::open(blob, body.value(QStringLiteral("mediaId")).toString(), *key, &why);
    if (!plain) return HttpReply::error(422, why, "does_not_open");
    return HttpReply::ok(QJsonObject{{"plainB64", QString::fromLatin1(plain->toBase64())}});
}

}  // namespace devserver
