/*
 * Encrypts a file into a temporary blob, puts it into object storage and registers it with the
 * server. uploadEncrypted passes its arguments to uploadFile on the singleton, which runs the
 * steps strictly in order: key, presign, encryption, PUT of the blob, PUT of the thumbnail if
 * there is one, finalize. Presigning has to precede encryption, because encryption takes the media
 * id that the server hands out. putBlob carries out both PUTs and returns refusals and network
 * errors as values. uploadFile throws these on to its own handlers, which turn them into a failed
 * result with a text.
 */
#include "media/encrypted_upload_service.h"

#include "diagnostics/print_hook.h"
#include "media/direct_upload_service.h"
#include "media/media_blob_codec.h"
#include "media/media_key_service.h"
#include "media/mime_types.h"
#include "net/api_client.h"
#include "net/api_helpers.h"
#include "net/reply_watchdog.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/standard_folders.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vontu {

namespace {

const QString kEncPresignPath = QStringLiteral("/api/upload/encrypted/presign");
const QString kEncFinalizePath = QStringLiteral("/api/upload/encrypted/finalize");
const QString kAlgorithm = QStringLiteral("AES-256-GCM");
const QString kEncNetworkError = QStringLiteral("网络错误");
// Both PUTs announce this neutral type, since what they carry is ciphertext. The real type travels
// in the presign and finalize bodies.
const QByteArray kBlobContentType = "application/octet-stream";

void encLog(const QString& line) {
    printHook(QStringLiteral("[EncUpload] ") + line);
}

// A request of one step that the HTTP side refused or that did not reach it.
struct HttpStepError {
    // Thrown as a plain struct, not as a std::exception, so that uploadFile can catch it apart
    // from other errors and log its type, status and address.
    ApiErrorType type = ApiErrorType::unknown;
    // Stays 0 when no HTTP answer arrived.
    int status = 0;
    QUrl url;
    QString message;
};

EncryptedUploadResult encFailure(const QString& error) {
    EncryptedUploadResult r;
    r.error = error;
    return r;
}

// The pre-signed addresses carry their signature in the query, a credential: logs get the
// address without it.
QString withoutQuery(const QUrl& url) {
    return url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment);
}

HttpStepError stepErrorOf(const ApiError& e) {
    HttpStepError out;
    out.type = e.type;
    out.status = e.response ? e.response->statusCode : 0;
    // A request that never got a full address is logged by its path.
    out.url = e.request.uri.isValid() ? e.request.uri : QUrl(e.request.path);
    out.message = e.message;
    if (e.response) {
        // The server's own text wins over the client's general one. A body that is not a map
        // converts to an empty map, and the client's message stays.
        const QString serverMessage = stringOrEmpty(e.response->data.toMap().value(QStringLiteral("message")));
        if (!serverMessage.isEmpty()) out.message = serverMessage;
    }
    return out;
}

QString requiredText(const QVariantMap& data, const char* key) {
    const QVariant v = data.value(QString::fromLatin1(key));
    // The type is tested too, so a number is refused instead of being converted. The exception
    // names the key but not the value, as its text ends up in the log and in the result.
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty())
        throw std::runtime_error(std::string("presign reply: \"") + key + "\" is missing or not text");
    return v.toString();
}

std::optional<QString> optionalText(const QVariantMap& data, const char* key) {
    const QVariant v = data.value(QString::fromLatin1(key));
    // The same test as in requiredText, but here a missing, empty or non-text value simply counts
    // as absent.
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty()) return std::nullopt;
    return v.toString();
}

struct SealedThumbnail {
    QByteArray blob;
    QString error;
};

// Runs on a pool thread, so it takes its arguments by value and shares nothing with the coroutine
// that waits for it.
SealedThumbnail sealThumbnailOnWorker(QByteArray bytes, QString mediaId, QByteArray key, QString keyId) {
    SealedThumbnail sealed;
    try {
        sealed.blob = MediaBlobCodec::encrypt(bytes, mediaId, key, keyId);
    } catch (const std::exception& e) {
        // Returned as data, because QFuture passes on an exception not derived from QException
        // only as QUnhandledException, and the text would not come through directly.
        sealed.error = QString::fromUtf8(e.what());
    }
    // Reached on success and failure alike, and called here because the pool keeps this thread for
    // other jobs.
    MediaBlobCodec::releaseThreadState();
    return sealed;
}

// Removes the blob file however the upload ends.
struct BlobFileGuard {
    QString path;
    ~BlobFileGuard() {
        // The path is empty until uploadFile has chosen a name, so an earlier return removes
        // nothing.
        if (!path.isEmpty()) QFile::remove(path);
    }
};

}  // namespace

EncryptedUploadService& EncryptedUploadService::instance() {
    // Never deleted, so the service and its network manager are not torn down among the static
    // objects at exit.
    static EncryptedUploadService* service = new EncryptedUploadService();
    return *service;
}

// The PUTs go through this manager, while presign and finalize go through ApiClient.
EncryptedUploadService::EncryptedUploadService() : _manager(new QNetworkAccessManager()) {}

// Flattens the optionals into plain values. An empty conversation id means none and an empty type
// means one derived from the extension, but an empty thumbnail differs from no thumbnail, so its
// presence travels as a separate flag.
QCoro::Task<EncryptedUploadResult> EncryptedUploadService::uploadEncrypted(QString category,
                                                                          std::optional<QString> conversationId,
                                                                          QString filePath, Progress progress,
                                                                          std::optional<QByteArray> thumbnailBytes,
                                                                          Options options) {
    // A plain call, not a coroutine awaiting another: the task is the singleton's own.
    return instance().uploadFile(std::move(category), conversationId.value_or(QString()), std::move(filePath), std::move(progress),
                                 thumbnailBytes.has_value(), thumbnailBytes.value_or(QByteArray()),
                                 options.mimeType.value_or(QString()), std::move(options.status));
}

namespace {

// One PUT of a blob (a file or bytes) with the upload client's limits. Answers the error, or none.
QCoro::Task<std::optional<HttpStepError>> putBlob(QNetworkAccessManager* manager, QUrl url, QIODevice* body,
                                                  qint64 length, std::function<void(qint64, qint64)> onProgress) {
    // putBlob owns body from the call on: it deletes it when the address is refused and otherwise
    // ties it to the reply. Callers must pass a heap object and not delete it afterwards.
    HttpStepError error;
    error.url = url;
    if (!isAcceptableUploadAddress(url)) {
        // No reply exists yet to own the body, so it is deleted by hand before the throw.
        delete body;
        throw std::runtime_error("upload address refused: " + withoutQuery(url).toStdString());
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, kBlobContentType);
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QNetworkReply* reply = manager->put(request, body);
    // The network manager reads the device while it sends, so the body has to live as long as the
    // reply; as its child it is deleted with it.
    body->setParent(reply);
    auto* watchdog = new ReplyWatchdog(reply, EncryptedUploadService::kConnectTimeoutMs,
                                       EncryptedUploadService::kSendTimeoutMs, EncryptedUploadService::kReceiveTimeoutMs, true);
    if (onProgress) QObject::connect(reply, &QNetworkReply::uploadProgress, reply, onProgress);
    Completion<> finished;
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished.complete(); });
    co_await finished;
    // Only scheduled: the deletion happens once control is back in the event loop, and no co_await
    // follows, so the reply can still be read below.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    error.status = status;
    // Asked before the reply's status and error, so that a limit that was hit is reported as that
    // timeout whatever else the reply shows.
    switch (watchdog->timedOut()) {
    case ReplyWatchdog::Limit::connect: error.type = ApiErrorType::connectionTimeout; error.message = QStringLiteral("connection timeout"); co_return error;
    case ReplyWatchdog::Limit::send: error.type = ApiErrorType::sendTimeout; error.message = QStringLiteral("send timeout"); co_return error;
    case ReplyWatchdog::Limit::receive: error.type = ApiErrorType::receiveTimeout; error.message = QStringLiteral("receive timeout"); co_return error;
    case ReplyWatchdog::Limit::none: break;
    }
    // Tested before reply->error(), since Qt sets an error for a 404 as well and the short "HTTP
    // 404" would be lost. Status 0 is left to the next check, which has the network's own text.
    if (status > 0 && (status < 200 || status > 299)) {
        error.type = ApiErrorType::badResponse;
        error.message = QStringLiteral("HTTP %1").arg(status);
        co_return error;
    }
    // A 2xx status can still come with an error, for instance when the connection breaks during
    // the answer, and a reply without any status is no success either.
    if (reply->error() != QNetworkReply::NoError || status == 0) {
        const auto code = reply->error();
        error.type = code == QNetworkReply::SslHandshakeFailedError ? ApiErrorType::badCertificate : ApiErrorType::connectionError;
        error.message = reply->errorString();
        co_return error;
    }
    co_return std::nullopt;
}

QByteArray orderedJsonBytes(const nlohmann::ordered_json& body) {
    // The ordered variant writes the keys in the order the caller listed them; the default json
    // type would sort them.
    return QByteArray::fromStdString(body.dump());
}

}  // namespace

QCoro::Task<EncryptedUploadResult> EncryptedUploadService::uploadFile(QString category, QString conversationIdText,
                                                                      QString filePath, Progress progress, bool hasThumbnail,
                                                                      QByteArray thumbnailData, QString mimeType, Status statusFn) {
    const std::optional<QString> conversationId =
        conversationIdText.isEmpty() ? std::nullopt : std::optional<QString>(conversationIdText);
    // An empty array with hasThumbnail set is still a thumbnail, so the flag decides and not the
    // size.
    const std::optional<QByteArray> thumbnailBytes = hasThumbnail ? std::optional<QByteArray>(thumbnailData) : std::nullopt;
    Clock& clock = Clock::instance();
    const qint64 startedAt = clock.monotonicMs();
    auto elapsed = [&clock, startedAt] { return clock.monotonicMs() - startedAt; };
    // The callbacks as locals of the frame: lambdas here refer to these, not to the parameters
    // (GCC 12 lets a by-reference capture of a coroutine parameter reach the caller's object, which
    // is gone after the first suspension).
    const Progress onProgress = progress;
    const Status onStatus = statusFn;
    const auto report = [&onProgress](double fraction) {
        if (onProgress) onProgress(fraction);
    };
    const auto status = [&onStatus](const QString& text) {
        if (onStatus) onStatus(text);
    };

    const QFileInfo info(filePath);
    // Folders are refused here as well, before a key or an address is asked for.
    if (!info.exists() || !info.isFile()) co_return encFailure(QStringLiteral("文件不存在"));
    // Only the part after the last dot, lowered: "a.tar.GZ" gives "gz", and a name without a dot
    // gives an empty text.
    const QString extension = info.suffix().toLower();
    const QString mime = mimeType.isEmpty() ? encryptedUploadMimeType(extension) : mimeType;

    // Declared outside the try block, so the file is dealt with when the coroutine ends and not
    // before the handlers run.
    BlobFileGuard blobFile;
    std::optional<HttpStepError> httpError;
    QString otherError;
    EncryptedUploadResult result;
    try {
        qint64 phase = clock.monotonicMs();
        const std::optional<MediaKey> key = co_await MediaKeyService::instance().getCurrentKey();
        encLog(QStringLiteral("getCurrentKey %1ms").arg(clock.monotonicMs() - phase));
        // Ends before presigning, so the server hands out no media id for an upload that cannot be
        // encrypted.
        if (!key) co_return encFailure(QStringLiteral("无可用 master key"));

        phase = clock.monotonicMs();
        ApiRequest presign;
        presign.method = QStringLiteral("POST");
        presign.path = kEncPresignPath;
        presign.contentType = "application/json";
        // hasThumb announces the thumbnail in advance; the reply may then carry an address and a
        // storage key for it, both read as optional below.
        presign.body = orderedJsonBytes(nlohmann::ordered_json{{"extension", extension.toStdString()},
                                                               {"category", category.toStdString()},
                                                               {"mime", mime.toStdString()},
                                                               {"hasThumb", thumbnailBytes.has_value()}});
        const ApiResult signedReply = co_await ApiClient::instance().send(std::move(presign));
        encLog(QStringLiteral("presign %1ms").arg(clock.monotonicMs() - phase));
        if (!signedReply.ok()) throw stepErrorOf(*signedReply.error);
        const QVariantMap data = signedReply.data().toMap().value(QStringLiteral("data")).toMap();
        // Each required field is checked before any encryption, so an incomplete reply costs no
        // work on the file.
        const QString mediaId = requiredText(data, "mediaId");
        const QString ossKey = requiredText(data, "ossKey");
        // Strict parsing leaves a malformed address invalid, where the tolerant mode would repair
        // it and could change the text that was signed.
        const QUrl putUrl(requiredText(data, "putUrl"), QUrl::StrictMode);
        const std::optional<QString> thumbOssKey = optionalText(data, "thumbOssKey");
        const std::optional<QString> thumbPutUrl = optionalText(data, "thumbPutUrl");
        const QString keyId = requiredText(data, "keyId");
        const QString ossEndpoint = requiredText(data, "ossEndpoint");

        status(QStringLiteral("加密中..."));
        const QString folder = StandardFolders::temporary();
        if (folder.isEmpty()) throw std::runtime_error("no private temporary folder");
        // The random name keeps uploads running at the same time apart. The path goes to the guard
        // before encryption starts, so that a half-written blob is covered too.
        blobFile.path = folder + QStringLiteral("/enc_upload_") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".vte1");
        phase = clock.monotonicMs();
        // Returns the number of plain bytes, which finalize reports next to the size of the blob.
        const qint64 plainSize = co_await MediaBlobCodec::encryptFile(filePath, blobFile.path, mediaId, key->bytes, key->keyId);
        // At least 1, because the rate below divides by it: 1048576 bytes in 500 ms are 1024 / 500
        // * 1000 = 2048.0 KB/s.
        const qint64 encryptMs = std::max<qint64>(1, clock.monotonicMs() - phase);
        encLog(QStringLiteral("read+encrypt %1B in %2ms (%3 KB/s)")
                   .arg(plainSize)
                   .arg(encryptMs)
                   .arg(QString::number(double(plainSize) / 1024.0 / double(encryptMs) * 1000.0, 'f', 1)));
        report(0.3);
        status(QStringLiteral("上传中..."));

        // On the heap because putBlob takes it over; only when opening fails is it still ours to
        // delete.
        auto* blob = new QFile(blobFile.path);
        if (!blob->open(QIODevice::ReadOnly)) {
            const QString why = blob->errorString();
            delete blob;
            throw std::runtime_error("cannot read the blob: " + why.toStdString());
        }
        // Read from the finished blob, not derived from plainSize. It serves both as the length of
        // the PUT and as the cipherSize in finalize.
        const qint64 cipherSize = blob->size();
        phase = clock.monotonicMs();
        // Named, not a temporary of the awaited call: such temporaries may be destroyed twice.
        const std::function<void(qint64, qint64)> putProgress = [report](qint64 sent, qint64 total) {
            // The PUT covers 0.3 to 0.8: half sent gives 0.3 + 0.5 * 0.5 = 0.55. Events without a
            // known total are skipped, as they would divide by zero or by a negative number.
            if (total > 0) report(0.3 + 0.5 * double(sent) / double(total));
        };
        QCoro::Task<std::optional<HttpStepError>> putting = putBlob(_manager, putUrl, blob, cipherSize, putProgress);
        httpError = co_await putting;
        if (httpError) throw *httpError;
        const qint64 putMs = std::max<qint64>(1, clock.monotonicMs() - phase);
        encLog(QStringLiteral("PUT %1B in %2ms (%3 KB/s)")
                   .arg(cipherSize)
                   .arg(putMs)
                   .arg(QString::number(double(cipherSize) / 1024.0 / double(putMs) * 1000.0, 'f', 1)));

        // Needs both the bytes and an address for them; without an address the upload goes on
        // without sending the thumbnail.
        if (thumbnailBytes && thumbPutUrl) {
            // Sealed under the same media id and key as the file. The work runs on a pool thread,
            // so the thread that drives the upload is not blocked.
            const SealedThumbnail sealed =
                co_await QtConcurrent::run(&sealThumbnailOnWorker, *thumbnailBytes, mediaId, key->bytes, key->keyId);
            if (!sealed.error.isEmpty()) throw std::runtime_error(sealed.error.toStdString());
            auto* buffer = new QBuffer();
            // QBuffer keeps its own implicitly shared copy of the array, so it does not depend on
            // the lifetime of sealed.
            buffer->setData(sealed.blob);
            buffer->open(QIODevice::ReadOnly);
            // No progress callback, so the fraction stays where the first PUT left it until 0.85
            // is reported.
            httpError = co_await putBlob(_manager, QUrl(*thumbPutUrl, QUrl::StrictMode), buffer, sealed.blob.size(), {});
            // A thumbnail that cannot be stored fails the whole upload: finalize is not sent,
            // although the main blob already went through.
            if (httpError) throw *httpError;
        }

        report(0.85);
        phase = clock.monotonicMs();
        nlohmann::ordered_json finalize{{"mediaId", mediaId.toStdString()},
                                        {"ossKey", ossKey.toStdString()},
                                        {"mime", mime.toStdString()},
                                        {"ext", extension.toStdString()},
                                        {"plainSize", plainSize},
                                        {"cipherSize", cipherSize},
                                        {"category", category.toStdString()}};
        // Optional fields are left out entirely when absent, not sent as null or as empty text.
        if (thumbOssKey) finalize["thumbOssKey"] = thumbOssKey->toStdString();
        if (thumbnailBytes) finalize["thumbPlainSize"] = thumbnailBytes->size();
        if (conversationId) finalize["conversationId"] = conversationId->toStdString();
        ApiRequest done;
        done.method = QStringLiteral("POST");
        done.path = kEncFinalizePath;
        done.contentType = "application/json";
        done.body = orderedJsonBytes(finalize);
        const ApiResult finalized = co_await ApiClient::instance().send(std::move(done));
        encLog(QStringLiteral("finalize %1ms").arg(clock.monotonicMs() - phase));
        // A refused finalize is a failure even though the blob is in storage by then; the caller
        // gets no media id.
        if (!finalized.ok()) throw stepErrorOf(*finalized.error);
        const QVariantMap addresses = finalized.data().toMap().value(QStringLiteral("data")).toMap();

        encLog(QStringLiteral("✅ total %1ms for %2B (%3)").arg(elapsed()).arg(plainSize).arg(category));
        // Exactly 1.0 is reported only here, after the server has accepted finalize.
        report(1.0);
        result.success = true;
        result.plainSize = plainSize;
        // The addresses are optional: a finalize reply without them still counts as success, and
        // mediaId and ossKey come from the presign reply.
        result.mediaUrl = optionalText(addresses, "cipherUrl");
        result.thumbnailUrl = optionalText(addresses, "cipherThumbUrl");
        result.algorithm = kAlgorithm;
        result.keyId = keyId;
        result.mediaId = mediaId;
        result.extension = extension;
        result.mime = mime;
        result.ossKey = ossKey;
        result.thumbOssKey = thumbOssKey;
        result.ossEndpoint = ossEndpoint;
        co_return result;
    } catch (const HttpStepError& e) {
        httpError = e;
    } catch (...) {
        // Has to be called inside the handler, since the current exception is gone once the
        // handler ends.
        otherError = currentExceptionText();
    }
    if (httpError) {
        encLog(QStringLiteral("❌ ApiError after %1ms: type=%2 status=%3 url=%4 msg=%5")
                   .arg(elapsed())
                   .arg(apiErrorTypeName(httpError->type))
                   .arg(httpError->status)
                   .arg(withoutQuery(httpError->url), httpError->message));
        // The caller sees the server's or the network's text, or the general network error when
        // there is none. Type, status and address go only to the log.
        co_return encFailure(httpError->message.isEmpty() ? kEncNetworkError : httpError->message);
    }
    encLog(QStringLiteral("❌ exception after %1ms: %2").arg(elapsed()).arg(otherError));
    // Failures outside HTTP, such as an incomplete presign reply or an unreadable blob, get a
    // prefix that tells them from network errors.
    co_return encFailure(QStringLiteral("加密上传失败: ") + otherError);
}

}  // namespace vontu
