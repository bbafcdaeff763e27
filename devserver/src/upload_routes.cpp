/*
 * Hands out signed, short-lived addresses for object uploads and stores what is sent to them.
 * presign checks the request, builds a fresh object key and has signedPutUrl sign it together with
 * an expiry time and the content type. The later PUT arrives through route, and put computes the
 * signature again from the key and the query, so no list of pending uploads is kept. Signing and
 * checking share _secret, which ties an address to the running instance. Steps that succeed are
 * noted in _uploads, which the test control can read; generate places objects there without a
 * signature.
 */
#include "upload_routes.h"

#include "api_router.h"
#include "object_store.h"
#include "password_hash.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace devserver {

namespace {

// 900000 ms, counted from the moment of signing.
constexpr qint64 kSignedForMs = 15LL * 60 * 1000;
// The upload list keeps this many entries at most; record drops the oldest beyond that.
constexpr int kMaxRecorded = 500;
// Generated objects are sparse on the server, but whoever downloads one writes it whole.
constexpr qint64 kMaxGeneratedBytes = 8LL * 1024 * 1024 * 1024;
// signedPutUrl builds addresses with this prefix and route recognises them by it, so both must use
// the same one.
const QString kPutPrefix = QStringLiteral("/upload/put/");

// Makes client text usable as part of an object key: ASCII letters, digits, '-' and '_' stay, and
// anything else, slashes and dots included, becomes '_'. For example "a b/c.d" gives "a_b_c_d".
// The result has at most max characters, and empty text stays empty.
QString sanitized(const QString& text, int max) {
    QString out;
    for (const QChar c : text) {
        if (out.size() >= max) break;
        const bool keep = c.isLetterOrNumber() && c.unicode() < 128;
        out += keep || c == QLatin1Char('-') || c == QLatin1Char('_') ? c : QLatin1Char('_');
    }
    return out;
}

}  // namespace

// The presign route captures this, so the object must live as long as the router can call it. PUT
// and the test paths are not registered here; they come in through route.
UploadRoutes::UploadRoutes(ServerContext& ctx, QObject* parent)
    : QObject(parent), _ctx(ctx), _secret(randomHex(32).toLatin1()) {
    _ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/upload/direct/presign"),
                     [this](HttpRequest& r) { return presign(r); });
}

// The QObject parent owns the result, so callers must not delete it. UploadRoutes::of finds it
// again among the owner's children.
UploadRoutes* registerUploadRoutes(ServerContext& ctx, QObject* owner) {
    auto* routes = new UploadRoutes(ctx, owner);
    routes->setObjectName(QStringLiteral("uploadRoutes"));
    return routes;
}

// HMAC-SHA256 over key, expiry and content type, joined by newlines, as 64 hex digits. Changing
// any of the three changes the signature. signedPutUrl and put both call this, so the message
// layout can change in one place.
QByteArray UploadRoutes::signature(const QString& key, qint64 expiresMs, const QString& contentType) const {
    const QByteArray message = key.toUtf8() + '\n' + QByteArray::number(expiresMs) + '\n' + contentType.toUtf8();
    return QMessageAuthenticationCode::hash(message, _secret, QCryptographicHash::Sha256).toHex();
}

// Takes the entry by value to stamp it with the current time; a "time" the caller had set is
// replaced.
void UploadRoutes::record(QJsonObject entry) {
    entry.insert(QStringLiteral("time"), QDateTime::currentMSecsSinceEpoch());
    _uploads.append(entry);
    while (_uploads.size() > kMaxRecorded) _uploads.removeFirst();
}

QString UploadRoutes::signedPutUrl(const QString& key, const QString& contentType) const {
    const qint64 expires = QDateTime::currentMSecsSinceEpoch() + kSignedForMs;
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("expires"), QString::number(expires));
    // Encoded before it goes into the query because QUrlQuery leaves a plus sign as it is:
    // image/svg+xml becomes image%2Fsvg%2Bxml. put reads it back fully decoded, and must get the
    // exact text that was signed.
    query.addQueryItem(QStringLiteral("ct"), QString::fromLatin1(QUrl::toPercentEncoding(contentType)));
    query.addQueryItem(QStringLiteral("sig"), QString::fromLatin1(signature(key, expires, contentType)));
    return _ctx.httpBase() + kPutPrefix + key + QLatin1Char('?') + query.toString(QUrl::FullyEncoded);
}

// {extension, category, contentType} (?requestId=) -> {putUrl, fileUrl, objectKey}.
HttpReply UploadRoutes::presign(HttpRequest& request) {
    static const QRegularExpression categoryPattern(QStringLiteral("^[a-z][a-z_]{0,31}$"));
    static const QRegularExpression extensionPattern(QStringLiteral("^[a-z0-9]{0,10}$"));
    // Parameters do not fit this pattern: "text/plain; charset=utf-8" is refused.
    static const QRegularExpression typePattern(QStringLiteral("^[a-z]+/[A-Za-z0-9.+-]+$"));
    if (!request.bodyIsJsonObject()) return HttpReply::error(400, QStringLiteral("请求格式错误"), "bad_request");
    const QJsonObject body = request.json();
    const QString category = body.value(QStringLiteral("category")).toString();
    const QString extension = body.value(QStringLiteral("extension")).toString();
    const QString contentType = body.value(QStringLiteral("contentType")).toString();
    if (!categoryPattern.match(category).hasMatch()) return HttpReply::error(400, QStringLiteral("无效的上传类型"), "bad_category");
    if (!extensionPattern.match(extension).hasMatch()) return HttpReply::error(400, QStringLiteral("无效的文件扩展名"), "bad_extension");
    if (!typePattern.match(contentType).hasMatch()) return HttpReply::error(400, QStringLiteral("无效的文件类型"), "bad_content_type");

    const QString requestId = request.query.queryItemValue(QStringLiteral("requestId"), QUrl::FullyDecoded);
    // The client's request id only makes the name easier to recognise; the random part keeps two
    // requests with the same id apart. Without an id the name is the random part alone.
    QString name = sanitized(requestId, 64);
    if (!name.isEmpty()) name += QLatin1Char('_');
    name += randomHex(8);
    // An empty extension adds no dot. A debug_log with "gz" is named .tar.gz; "gz" in other
    // categories stays .gz.
    if (!extension.isEmpty()) name += QLatin1Char('.') + (extension == QLatin1String("gz") && category == QLatin1String("debug_log")
                                                              ? QStringLiteral("tar.gz")
                                                              : extension);
    const QString day = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd"));
    // The key reads category/user/day/name, with the day in UTC. For user 42, category "image" and
    // extension "png" it looks like image/42/yyyyMMdd/<name>.png.
    const QString key = category + QLatin1Char('/') + sanitized(request.userId, 32) + QLatin1Char('/') + day + QLatin1Char('/') + name;
    // The server built this key itself, so a failure here is answered with 500, not 400.
    if (!ObjectStore::isValidKey(key)) return HttpReply::error(500, QStringLiteral("无法生成对象键"), "bad_key");

    const QString putUrl = signedPutUrl(key, contentType);
    const QString fileUrl = _ctx.httpBase() + QStringLiteral("/oss/") + key;
    record({{"kind", "presign"}, {"userId", request.userId}, {"category", category}, {"extension", extension},
            {"contentType", contentType}, {"requestId", requestId}, {"objectKey", key}});
    return HttpReply::ok(QJsonObject{{"putUrl", putUrl}, {"fileUrl", fileUrl}, {"objectKey", key}});
}

// Does not look at request.userId: the signature in the address stands for the permission presign
// gave. The cheap checks on address and headers come before the object store is asked.
HttpReply UploadRoutes::put(HttpRequest& request, const QString& key) {
    if (!ObjectStore::isValidKey(key)) return HttpReply::error(400, QStringLiteral("invalid object key"), "bad_key");
    bool ok = false;
    const qint64 expires = request.query.queryItemValue(QStringLiteral("expires")).toLongLong(&ok);
    const QString contentType = request.query.queryItemValue(QStringLiteral("ct"), QUrl::FullyDecoded);
    const QByteArray sig = request.query.queryItemValue(QStringLiteral("sig")).toLatin1();
    // A missing or non-numeric expires leaves ok false and ends here too.
    if (!ok || sig.isEmpty()) return HttpReply::error(403, QStringLiteral("missing signature"), "no_signature");
    if (sig != signature(key, expires, contentType))
        return HttpReply::error(403, QStringLiteral("signature does not match"), "bad_signature");
    if (QDateTime::currentMSecsSinceEpoch() > expires)
        return HttpReply::error(403, QStringLiteral("upload address expired"), "expired");
    // The comparison is exact, so a client that appends a charset to the signed type is refused.
    if (QString::fromUtf8(request.header("content-type")) != contentType)
        return HttpReply::error(403, QStringLiteral("content type differs from the signed one"), "bad_content_type");
    const QByteArray length = request.header("content-length");
    if (length.isEmpty() || length.toLongLong() != request.body.size())
        return HttpReply::error(400, QStringLiteral("Content-Length does not match the body"), "bad_length");
    // The first factor is widened before multiplying, since 4096 MiB would already overflow an
    // int. With the default of 600 the limit is 629145600 bytes, and a body of exactly that size
    // passes.
    if (request.body.size() > qsizetype(_ctx.options.maxObjectMib) * 1024 * 1024) return HttpReply::error(413, QStringLiteral("object too large"), "too_large");
    // An existing object is not replaced, so a second PUT to the same address gets 409 even while
    // its signature is still valid.
    if (_ctx.objects->exists(key)) return HttpReply::error(409, QStringLiteral("object exists"), "exists");
    if (!_ctx.objects->put(key, request.body, contentType.toUtf8()))
        return HttpReply::error(500, QStringLiteral("cannot store object"), "store_failed");
    record({{"kind", "put"}, {"objectKey", key}, {"size", request.body.size()}, {"contentType", contentType}});
    return HttpReply::raw(200, "text/plain", QByteArray());
}

// Returns nullopt for a request that is not handled here, so the caller can go on. A path under
// the put prefix gets an answer in any case, 405 for a method other than PUT. The test paths yield
// nullopt when test control is off or the method differs.
std::optional<HttpReply> UploadRoutes::route(HttpRequest& request) {
    const QString& path = request.path;
    if (path.startsWith(kPutPrefix)) {
        if (request.method != QLatin1String("PUT"))
            return HttpReply::error(405, QStringLiteral("method not allowed"), "method_not_allowed");
        // What follows the prefix is the key, slashes included: /upload/put/a/b gives "a/b".
        return put(request, path.mid(kPutPrefix.size()));
    }
    if (_ctx.options.testControl && path == QLatin1String("/__test/uploads") && request.method == QLatin1String("GET"))
        return HttpReply::ok(_uploads);
    if (_ctx.options.testControl && path == QLatin1String("/__test/objects/generate") && request.method == QLatin1String("POST"))
        return generate(request);
    return std::nullopt;
}

// {objectKey, size, contentType} -> {url, objectKey, size, md5}: an object that no upload
// carried, as large as a test needs (see ObjectStore::putGenerated).
HttpReply UploadRoutes::generate(HttpRequest& request) {
    const QJsonObject body = request.json();
    const QString key = body.value(QStringLiteral("objectKey")).toString();
    // A missing or non-integer size becomes -1 and is refused below; 0 is allowed.
    const qint64 size = body.value(QStringLiteral("size")).toInteger(-1);
    const QString contentType = body.value(QStringLiteral("contentType")).toString(QStringLiteral("application/octet-stream"));
    if (!ObjectStore::isValidKey(key)) return HttpReply::error(400, QStringLiteral("invalid object key"), "bad_key");
    if (size < 0 || size > kMaxGeneratedBytes) return HttpReply::error(400, QStringLiteral("size out of range"), "bad_size");
    // As in put, a key that is taken is refused, so a test has to choose a new key for each
    // object.
    if (_ctx.objects->exists(key)) return HttpReply::error(409, QStringLiteral("object exists"), "exists");
    QByteArray md5;
    if (!_ctx.objects->putGenerated(key, size, contentType.toUtf8(), &md5))
        return HttpReply::error(500, QStringLiteral("cannot store object"), "store_failed");
    record({{"kind", "generated"}, {"objectKey", key}, {"size", size}, {"contentType", contentType}});
    return HttpReply::ok(QJsonObject{{"url", _ctx.httpBase() + QStringLiteral("/oss/") + key},
                                     {"objectKey", key},
                                     {"size", size},
                                     {"md5", QString::fromLatin1(md5)}});
}

}  // namespace devserver
