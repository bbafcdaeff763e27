/*
 * Uploads a local file straight to storage in two steps: the app's API is asked for a signed
 * address, then the file is streamed there with a PUT. uploadFile() runs the whole sequence and
 * reports each outcome, exceptions included, as a DirectUploadResult. The cancel token covers both
 * steps, while progress is reported only for the PUT. The helpers check the address, compute the
 * progress fraction and derive the object key.
 */
#include "media/direct_upload_service.h"

#include "diagnostics/app_log.h"
#include "media/mime_types.h"
#include "net/api_client.h"
#include "net/api_helpers.h"
#include "net/reply_watchdog.h"
#include "platform/async.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace vontu {

namespace {

const QString kPresignPath = QStringLiteral("/api/upload/direct/presign");
const QString kNoFile = QStringLiteral("文件不存在");
const QString kPresignFailed = QStringLiteral("获取上传地址失败");
const QString kBadAddress = QStringLiteral("上传地址无效");
const QString kCancelled = QStringLiteral("上传已取消");
const QString kNetworkError = QStringLiteral("网络错误");

void uploadLog(const QString& line) {
    appLog(QStringLiteral("[DirectUpload] ") + line);
}

DirectUploadResult failure(const QString& error) {
    DirectUploadResult r;
    r.error = error;
    return r;
}

}  // namespace

// Plain http is accepted only for a loopback host; other uploads must use https. Relative and
// malformed addresses fail on the first test.
bool isAcceptableUploadAddress(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

// With 50 of 200 bytes sent this gives 0.25, with all 200 sent 0.99. A total below 1 means Qt does
// not know it, and the file size is used instead; an empty file then has no fraction at all.
std::optional<double> directUploadProgress(qint64 sent, qint64 total, qint64 fileSize) {
    const qint64 whole = total < 1 ? fileSize : total;
    if (whole <= 0) return std::nullopt;
    // 1.0 means stored: the last byte sent is not yet the storage's answer.
    return std::clamp(static_cast<double>(sent) / static_cast<double>(whole), 0.0, 0.99);
}

DirectUploadService& DirectUploadService::instance() {
    // Allocated once and never deleted, so neither the service nor its network manager is torn
    // down during static destruction at exit.
    static DirectUploadService* service = new DirectUploadService();
    return *service;
}

DirectUploadService::DirectUploadService() : _manager(new QNetworkAccessManager()) {}

QString DirectUploadService::mimeTypeForExtension(const QString& extension) {
    return directUploadMimeType(extension);
}

// The key is the address's path without its first slash: "/a/b.png" gives "a/b.png". Query and
// host are dropped, and QUrl::path() decodes percent escapes by default. An address without a path
// has no key.
std::optional<QString> DirectUploadService::objectKeyOf(const QString& fileUrl) {
    const QUrl url(fileUrl, QUrl::StrictMode);
    if (!url.isValid()) return std::nullopt;
    QString path = url.path();
    if (path.startsWith(QLatin1Char('/'))) path.remove(0, 1);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

// All parameters are taken by value, because the coroutine still uses them after its suspensions,
// when the caller's own variables may be gone.
QCoro::Task<DirectUploadResult> DirectUploadService::uploadFile(QString category, QString filePath,
                                                                QMap<QString, QString> extraQuery, Progress progress,
                                                                std::shared_ptr<ApiCancelToken> cancel) {
    try {
        const QFileInfo info(filePath);
        if (!info.exists() || !info.isFile()) co_return failure(kNoFile);
        const QString extension = info.suffix().toLower();
        // The same type is named in the presign request and in the PUT header; keep the two equal,
        // since a signed address can be bound to its content type.
        const QString contentType = mimeTypeForExtension(extension);

        ApiRequest presign;
        presign.method = QStringLiteral("POST");
        presign.path = kPresignPath;
        for (auto it = extraQuery.cbegin(); it != extraQuery.cend(); ++it) presign.query.insert(it.key(), it.value());
        presign.body = QVariantMap{{QStringLiteral("extension"), extension},
                                   {QStringLiteral("category"), category},
                                   {QStringLiteral("contentType"), contentType}};
        presign.cancelToken = cancel;
        const ApiResult signedReply = co_await ApiClient::instance().send(std::move(presign));
        if (!signedReply.ok()) {
            const ApiError& e = *signedReply.error;
            if (e.type == ApiErrorType::cancel) co_return failure(kCancelled);
            // With a response the server itself refused, and its own message is preferred. Without
            // one the request never got an answer, so the transport's text is shown.
            if (e.response) {
                const QString message = stringOrEmpty(e.response->data.toMap().value(QStringLiteral("message")));
                uploadLog(QStringLiteral("presign refused: ") + e.message);
                co_return failure(message.isEmpty() ? kPresignFailed : message);
            }
            uploadLog(QStringLiteral("presign failed: ") + e.message);
            co_return failure(e.message.isEmpty() ? kNetworkError : e.message);
        }
        const QVariantMap body = signedReply.data().toMap();
        const QVariant data = body.value(QStringLiteral("data"));
        // A reply that arrived can still be a refusal: success must be true and data must be a map
        // before the addresses are read.
        if (body.value(QStringLiteral("success")).toBool() != true || data.typeId() != QMetaType::QVariantMap) {
            const QString message = stringOrEmpty(body.value(QStringLiteral("message")));
            co_return failure(message.isEmpty() ? kPresignFailed : message);
        }
        const QVariantMap addresses = data.toMap();
        const QString putUrl = stringOrEmpty(addresses.value(QStringLiteral("putUrl")));
        QString fileUrl = stringOrEmpty(addresses.value(QStringLiteral("fileUrl")));
        if (fileUrl.isEmpty()) fileUrl = stringOrEmpty(addresses.value(QStringLiteral("url")));
        // Strict parsing makes a malformed address invalid instead of repairing it, so the check
        // below refuses it.
        const QUrl target(putUrl, QUrl::StrictMode);
        if (putUrl.isEmpty() || fileUrl.isEmpty() || !isAcceptableUploadAddress(target)) {
            // The query is left out of the log because signed addresses carry their signature
            // there.
            if (!putUrl.isEmpty() && !fileUrl.isEmpty()) uploadLog(QStringLiteral("refused upload address: ") + target.toDisplayString(QUrl::RemoveQuery));
            co_return failure(kBadAddress);
        }

        // The reply reads from this file while it sends, so the file must outlive the put() call.
        // Until the reply becomes its parent, each early return has to delete it by hand;
        // afterwards it goes with the reply.
        auto* file = new QFile(filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            const QString error = file->errorString();
            delete file;
            co_return failure(QStringLiteral("上传失败: ") + error);
        }
        const qint64 size = file->size();
        QNetworkRequest request(target);
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        request.setHeader(QNetworkRequest::ContentLengthHeader, size);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // The token may have been cancelled during the presign step, before the abort connection
        // below exists. Nothing suspends between this test and that connection.
        if (cancel && cancel->isCancelled()) {
            delete file;
            co_return failure(kCancelled);
        }
        QNetworkReply* reply = _manager->put(request, file);
        file->setParent(reply);
        auto* watchdog = new ReplyWatchdog(reply, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs, true);
        if (progress) {
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [progress, size](qint64 sent, qint64 total) {
                // No fraction means no callback, so an empty file reports only the final 1.0.
                if (const auto fraction = directUploadProgress(sent, total, size)) progress(*fraction);
            });
        }
        if (cancel) QObject::connect(cancel.get(), &ApiCancelToken::cancelled, reply, &QNetworkReply::abort);
        Completion<> finished;
        QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished.complete(); });
        co_await finished;
        // Deletion waits for the event loop, and no co_await follows, so the reply can still be
        // read below.
        reply->deleteLater();

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // The order of these tests matters. A cancelled upload ends as an aborted reply with an
        // error of its own, so cancellation and timeout are tested before the general error.
        if (cancel && cancel->isCancelled()) co_return failure(kCancelled);
        if (watchdog->timedOut() != ReplyWatchdog::Limit::none) {
            uploadLog(QStringLiteral("upload timed out"));
            co_return failure(QStringLiteral("上传超时"));
        }
        // Qt also sets an error for statuses such as 403; testing the status first gives the short
        // "HTTP 403" instead of Qt's longer text. Status 0 means that no HTTP answer came and
        // falls to the next test.
        if (status > 0 && (status < 200 || status > 299)) {
            uploadLog(QStringLiteral("upload refused: HTTP %1").arg(status));
            co_return failure(QStringLiteral("HTTP %1").arg(status));
        }
        if (reply->error() != QNetworkReply::NoError || status == 0) {
            const QString message = reply->errorString();
            uploadLog(QStringLiteral("upload failed: ") + message);
            co_return failure(message.isEmpty() ? kNetworkError : message);
        }
        // Reported only now that storage has accepted the file; while sending, the fraction stops
        // at 0.99.
        if (progress) progress(1.0);
        DirectUploadResult result;
        result.success = true;
        result.fileUrl = fileUrl;
        // May be empty when the address yields no key; the upload still counts as successful.
        result.objectKey = objectKeyOf(fileUrl);
        result.fileSize = size;
        co_return result;
    } catch (...) {
        co_return failure(QStringLiteral("上传失败: ") + currentExceptionText());
    }
}

}  // namespace vontu
