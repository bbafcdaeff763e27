/*
 * Runs the two-step upload of encrypted media. presign() checks the request, makes a media id with
 * its object keys and remembers them in _media; the client then uploads to the signed addresses,
 * and finalize() compares its claims with that entry and with the stored file. finalize() also has
 * inspectBlob() open the blobs, but the findings go only into the upload record and not into the
 * answer. The entries are held in memory, so a presign does not survive a restart. MediaKeyRoutes
 * and UploadRoutes, looked up through the shared server object, supply the keys and the signed
 * addresses.
 */
#include "encrypted_upload_routes.h"

#include "api_router.h"
#include "media_key_routes.h"
#include "object_store.h"
#include "password_hash.h"
#include "upload_routes.h"
#include "vte1_coder.h"

#include <QDateTime>
#include <QFileInfo>
#include <QImage>
#include <QJsonValue>
#include <QRegularExpression>

namespace devserver {

namespace {

// Signed into the upload addresses of blob and thumbnail alike. The mime sent by the client is
// kept and recorded but plays no part in them.
const QString kBlobType = QStringLiteral("application/octet-stream");

// JSON numbers arrive as doubles. The round trip through qint64 drops a fraction, so 12.5 becomes
// 12 and is refused, as are -1, strings and missing values.
bool isWholeNumber(const QJsonValue& v) {
    return v.isDouble() && v.toDouble() >= 0 && v.toDouble() == double(qint64(v.toDouble()));
}

// The plaintext's own decoder: pictures through Qt's readers, MP4 and QuickTime by their "ftyp"
// box, the only part of a video a server may check without a demuxer.
bool plaintextDecodes(const QByteArray& plain, const QString& kind) {
    // A box starts with a 4-byte length, so its type sits in bytes 4 to 7. The size test keeps
    // very short data from passing.
    if (kind == QLatin1String("video")) return plain.size() >= 12 && plain.mid(4, 4) == "ftyp";
    // fromData() returns a null image when no reader can load the bytes.
    return !QImage::fromData(plain).isNull();
}

}  // namespace

// The parent is kept as _server too, because the sibling route objects are found through it. The
// router must already be in ctx, and the handlers capture this, so the object has to live as long
// as requests are dispatched.
EncryptedUploadRoutes::EncryptedUploadRoutes(ServerContext& ctx, QObject* parent) : QObject(parent), _ctx(ctx), _server(parent) {
    _ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/upload/encrypted/presign"),
                     [this](HttpRequest& r) { return presign(r); });
    _ctx.router->add(QStringLiteral("POST"), QStringLiteral("/api/upload/encrypted/finalize"),
                     [this](HttpRequest& r) { return finalize(r); });
}

// The owner deletes the returned object. of() finds it by type, so the object name is not needed
// for the lookup.
EncryptedUploadRoutes* registerEncryptedUploadRoutes(ServerContext& ctx, QObject* owner) {
    auto* routes = new EncryptedUploadRoutes(ctx, owner);
    routes->setObjectName(QStringLiteral("encryptedUploadRoutes"));
    return routes;
}

HttpReply EncryptedUploadRoutes::presign(HttpRequest& request) {
    // The extension becomes part of the object key, so only short lower-case forms pass: "jpg"
    // does, "JPG" and ".jpg" do not.
    static const QRegularExpression extensionPattern(QStringLiteral("^[a-z0-9]{1,5}$"));
    static const QRegularExpression mimePattern(QStringLiteral("^[a-z]+/[A-Za-z0-9.+-]+$"));
    if (!request.bodyIsJsonObject()) return HttpReply::error(400, QStringLiteral("请求格式错误"), "bad_request");
    const QJsonObject body = request.json();
    const QString extension = body.value(QStringLiteral("extension")).toString();
    const QString category = body.value(QStringLiteral("category")).toString();
    const QString mime = body.value(QStringLiteral("mime")).toString();
    const QJsonValue hasThumb = body.value(QStringLiteral("hasThumb"));
    if (!extensionPattern.match(extension).hasMatch()) return HttpReply::error(400, QStringLiteral("无效的文件扩展名"), "bad_extension");
    if (category != QLatin1String("images") && category != QLatin1String("videos"))
        return HttpReply::error(400, QStringLiteral("无效的上传类型"), "bad_category");
    if (!mimePattern.match(mime).hasMatch()) return HttpReply::error(400, QStringLiteral("无效的文件类型"), "bad_mime");
    // A missing hasThumb is refused as well; it is not read as false.
    if (!hasThumb.isBool()) return HttpReply::error(400, QStringLiteral("hasThumb 必须是布尔值"), "bad_has_thumb");

    auto* keys = MediaKeyRoutes::of(_server);
    // Looked up for each request, so the answer names the key that is current now. A missing key
    // service and an empty key id both end in the 503.
    const QString keyId = keys ? keys->currentKeyId() : QString();
    if (keyId.isEmpty()) return HttpReply::error(503, QStringLiteral("没有可用的媒体密钥"), "no_media_key");

    Presigned entry;
    entry.userId = request.userId;
    entry.category = category;
    entry.extension = extension;
    entry.mime = mime;
    const QString mediaId = randomHex(16);
    const QString day = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd"));
    // For user u1, an image with extension png gets enc/images/u1/DAY/ID.png.vte1 and, if wanted,
    // the thumbnail enc/images/u1/DAY/ID_thumb.jpg.vte1. The day is in UTC, so it does not depend
    // on the machine's time zone.
    const QString base = QStringLiteral("enc/") + category + QLatin1Char('/') + request.userId + QLatin1Char('/') + day +
                         QLatin1Char('/') + mediaId;
    entry.ossKey = base + QLatin1Char('.') + extension + QStringLiteral(".vte1");
    // The thumbnail is named jpg whatever the main extension is. An empty thumbOssKey stands for
    // "no thumbnail" from here on, also in finalize().
    if (hasThumb.toBool()) entry.thumbOssKey = base + QStringLiteral("_thumb.jpg.vte1");
    // The key contains the user id, which the patterns above do not cover, so the whole key is
    // checked before anything is signed.
    if (!ObjectStore::isValidKey(entry.ossKey)) return HttpReply::error(500, QStringLiteral("无法生成对象键"), "bad_key");

    auto* uploads = UploadRoutes::of(_server);
    QJsonObject data{{"mediaId", mediaId},
                     {"ossKey", entry.ossKey},
                     {"putUrl", uploads->signedPutUrl(entry.ossKey, kBlobType)},
                     {"keyId", keyId},
                     {"ossEndpoint", _ctx.httpBase() + QStringLiteral("/oss")}};
    if (!entry.thumbOssKey.isEmpty()) {
        data.insert(QStringLiteral("thumbOssKey"), entry.thumbOssKey);
        data.insert(QStringLiteral("thumbPutUrl"), uploads->signedPutUrl(entry.thumbOssKey, kBlobType));
    }
    uploads->record({{"kind", "encrypted_presign"}, {"userId", request.userId}, {"mediaId", mediaId}, {"category", category},
                     {"extension", extension}, {"mime", mime}, {"hasThumb", hasThumb.toBool()}, {"objectKey", entry.ossKey},
                     {"thumbObjectKey", entry.thumbOssKey}});
    // Stored after the last possible refusal, so a rejected request leaves no entry behind.
    _media.insert(mediaId, entry);
    return HttpReply::ok(data);
}

QJsonObject EncryptedUploadRoutes::inspectBlob(const QString& key, const QString& mediaId, const QString& kind,
                                               qint64 plainSize) const {
    // Both flags start as false and turn true as the stages succeed, so each early return is
    // already a usable verdict. A blob that is not in the store returns without a "why".
    QJsonObject out{{"objectKey", key}, {"opens", false}, {"decodes", false}};
    const auto blob = _ctx.objects->get(key);
    if (!blob) return out;
    // The key id is read from the blob and not taken from the current key, so a blob made before a
    // key change can still be opened while keyBytes() knows its key.
    const auto keyId = vte1::keyIdOf(*blob);
    auto* keys = MediaKeyRoutes::of(_server);
    // A blob without a readable key id, a missing key service and an id that is not known all give
    // nullopt and are reported alike.
    const auto keyBytes = keyId && keys ? keys->keyBytes(*keyId) : std::nullopt;
    if (!keyBytes) {
        out.insert(QStringLiteral("why"), QStringLiteral("unknown key"));
        return out;
    }
    QString why;
    const auto plain = vte1::open(*blob, mediaId, *keyBytes, &why);
    if (!plain) {
        out.insert(QStringLiteral("why"), why);
        return out;
    }
    out.insert(QStringLiteral("opens"), true);
    out.insert(QStringLiteral("keyId"), *keyId);
    out.insert(QStringLiteral("plainSize"), plain->size());
    // A negative plainSize means that the client gave no usable size; there is nothing to compare,
    // and the result counts as a match.
    out.insert(QStringLiteral("plainSizeMatches"), plainSize < 0 || plain->size() == plainSize);
    out.insert(QStringLiteral("decodes"), plaintextDecodes(*plain, kind));
    return out;
}

// Every refusal returns before finalized is set, so a client can correct its request, or finish
// its upload, and send finalize again with the same media id.
HttpReply EncryptedUploadRoutes::finalize(HttpRequest& request) {
    if (!request.bodyIsJsonObject()) return HttpReply::error(400, QStringLiteral("请求格式错误"), "bad_request");
    const QJsonObject body = request.json();
    const QString mediaId = body.value(QStringLiteral("mediaId")).toString();
    auto it = _media.find(mediaId);
    // Another user's media id is answered like an unknown one: its existence is not revealed.
    if (it == _media.end() || it->userId != request.userId) return HttpReply::error(404, QStringLiteral("媒体不存在"), "no_media");
    // A reference into _media, so setting finalized below changes the stored entry. Do not insert
    // into or remove from the hash while it is in use.
    Presigned& entry = *it;
    if (entry.finalized) return HttpReply::error(409, QStringLiteral("媒体已完成上传"), "already_finalized");
    if (body.value(QStringLiteral("ossKey")).toString() != entry.ossKey)
        return HttpReply::error(400, QStringLiteral("对象键不匹配"), "bad_oss_key");
    const QJsonValue thumbKey = body.value(QStringLiteral("thumbOssKey"));
    // The thumbnail key may be left out even when one was presigned, but if it is sent it must
    // match.
    if (!thumbKey.isUndefined() && thumbKey.toString() != entry.thumbOssKey)
        return HttpReply::error(400, QStringLiteral("缩略图对象键不匹配"), "bad_thumb_key");
    if (body.value(QStringLiteral("category")).toString() != entry.category)
        return HttpReply::error(400, QStringLiteral("上传类型不匹配"), "bad_category");
    if (!isWholeNumber(body.value(QStringLiteral("plainSize"))) || !isWholeNumber(body.value(QStringLiteral("cipherSize"))))
        return HttpReply::error(400, QStringLiteral("文件大小无效"), "bad_size");
    const auto stored = _ctx.objects->filePath(entry.ossKey);
    if (!stored) return HttpReply::error(400, QStringLiteral("对象尚未上传"), "not_uploaded");
    const qint64 storedSize = QFileInfo(*stored).size();
    // The claim is held against the file itself: with 1040 claimed and 1024 bytes stored the
    // request is refused. isWholeNumber() has passed by now, so the conversion loses no fraction.
    if (qint64(body.value(QStringLiteral("cipherSize")).toDouble()) != storedSize)
        return HttpReply::error(400, QStringLiteral("密文大小与已存储的对象不符"), "cipher_size_mismatch");
    // A presigned thumbnail that was not uploaded is no error; it is simply left out of the record
    // and the answer.
    const bool thumbStored = !entry.thumbOssKey.isEmpty() && _ctx.objects->exists(entry.thumbOssKey);

    // Set before the inspection, whose result does not matter here: a blob that fails to open is
    // still finalized, and the failure shows only in the record.
    entry.finalized = true;
    const QString kind = entry.category == QLatin1String("videos") ? QStringLiteral("video") : QStringLiteral("image");
    const qint64 plainSize = qint64(body.value(QStringLiteral("plainSize")).toDouble());
    QJsonObject recorded{{"kind", "encrypted_finalize"},
                         {"userId", request.userId},
                         {"mediaId", mediaId},
                         {"rawBody", QString::fromUtf8(request.body)},
                         {"body", body},
                         {"blob", inspectBlob(entry.ossKey, mediaId, kind, plainSize)}};
    if (thumbStored) {
        const QJsonValue thumbPlain = body.value(QStringLiteral("thumbPlainSize"));
        // The thumbnail is opened under the same media id as the main blob and is checked as an
        // image even for a video. Its size is optional, and -1 tells inspectBlob() that there is
        // none.
        recorded.insert(QStringLiteral("thumbnail"), inspectBlob(entry.thumbOssKey, mediaId, QStringLiteral("image"),
                                                                 isWholeNumber(thumbPlain) ? qint64(thumbPlain.toDouble()) : -1));
    }
    UploadRoutes::of(_server)->record(recorded);

    QJsonObject data;
    // Works once, for the next finalize that gets this far. Refused requests return earlier and do
    // not use it up.
    if (_omitNextCipherUrl) {
        _omitNextCipherUrl = false;
    } else {
        data.insert(QStringLiteral("cipherUrl"), _ctx.httpBase() + QStringLiteral("/oss/") + entry.ossKey);
    }
    if (thumbStored) data.insert(QStringLiteral("cipherThumbUrl"), _ctx.httpBase() + QStringLiteral("/oss/") + entry.thumbOssKey);
    return HttpReply::ok(data);
}

// Takes only the test switch; presign and finalize arrive through the API router. In all other
// cases nullopt lets DevServer::route() go on to the next candidate.
std::optional<HttpReply> EncryptedUploadRoutes::route(HttpRequest& request) {
    if (_ctx.options.testControl && request.path == QLatin1String("/__test/uploads/omit-cipher-url") &&
        request.method == QLatin1String("POST")) {
        _omitNextCipherUrl = true;
        return HttpReply::ok(QJsonObject{});
    }
    return std::nullopt;
}

}  // namespace devserver
