#include "media/direct_upload_service.h"

#include "diagnostics/app_log.h"
#include "net/api_client.h"
#include "net/api_helpers.h"
#include "net/reply_watchdog.h"
#include "platform/async.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace vontu {

namespace {

const QString kPresignPath = QStringLiteral("/api/upload/direct/presign");

QNetworkAccessManager& uploadManager() {
    // A client of its own: the pre-signed address is on the object storage, which must never see
    // the API's credentials or cache.
    static auto* manager = new QNetworkAccessManager;
    return *manager;
}

DirectUploadResult failed(const QString& error) {
    appLog(QStringLiteral("[DirectUpload] upload failed: ") + error);
    DirectUploadResult r;
    r.error = error;
    return r;
}

// Plain http only towards this machine; everything else must be https.
bool acceptableTarget(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

}  // namespace

DirectUploadService& DirectUploadService::instance() {
    static DirectUploadService service;
    return service;
}

QString DirectUploadService::contentTypeFor(const QString& extension) {
    static const QHash<QString, QString> types{
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},  {QStringLiteral("jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("png"), QStringLiteral("image/png")},   {QStringLiteral("gif"), QStringLiteral("image/gif")},
        {QStringLiteral("webp"), QStringLiteral("image/webp")}, {QStringLiteral("heic"), QStringLiteral("image/heic")},
        {QStringLiteral("bmp"), QStringLiteral("image/bmp")},   {QStringLiteral("mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral("mov"), QStringLiteral("video/quicktime")}, {QStringLiteral("mp3"), QStringLiteral("audio/mpeg")},
        {QStringLiteral("m4a"), QStringLiteral("audio/mp4")},   {QStringLiteral("aac"), QStringLiteral("audio/aac")},
        {QStringLiteral("wav"), QStringLiteral("audio/wav")},   {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},  {QStringLiteral("log"), QStringLiteral("text/plain")},
        {QStringLiteral("zip"), QStringLiteral("application/zip")},
        {QStringLiteral("gz"), QStringLiteral("application/gzip")},
        {QStringLiteral("json"), QStringLiteral("application/json")},
    };
    return types.value(extension.toLower(), QStringLiteral("application/octet-stream"));
}

QCoro::Task<DirectUploadResult> DirectUploadService::uploadFile(QString category, QString filePath,
                                                                QHash<QString, QString> query, Progress onProgress,
                                                                std::shared_ptr<ApiCancelToken> cancel) {
    try {
        const QFileInfo info(filePath);
        if (!info.exists() || !info.isFile()) co_return failed(QStringLiteral("文件不存在"));
        const QString extension = info.suffix().toLower();

        ApiRequest presign;
        presign.method = QStringLiteral("POST");
        presign.path = kPresignPath;
        for (auto it = query.cbegin(); it != query.cend(); ++it) presign.query.insert(it.key(), it.value());
        presign.body = QVariantMap{{QStringLiteral("extension"), extension},
                                   {QStringLiteral("category"), category},
                                   {QStringLiteral("contentType"), contentTypeFor(extension)}};
        presign.cancelToken = cancel;
        const ApiResult answer = co_await ApiClient::instance().send(std::move(presign));
        if (!answer.ok()) {
            if (answer.error->type == ApiErrorType::cancel && cancel && cancel->isCancelled())
                co_return failed(QStringLiteral("上传已取消"));
            co_return failed(apiErrorResult(*answer.error).value(QStringLiteral("message")).toString());
        }
        const QVariantMap body = answer.data().toMap();
        if (!body.value(QStringLiteral("success")).toBool()) {
            const QString message = stringOrEmpty(body.value(QStringLiteral("message")));
            co_return failed(message.isEmpty() ? QStringLiteral("获取上传地址失败") : message);
        }
        const QVariantMap data = body.value(QStringLiteral("data")).toMap();
        const QString putUrl = stringOrEmpty(data.value(QStringLiteral("putUrl")));
        QString fileUrl = stringOrEmpty(data.value(QStringLiteral("fileUrl")));
        if (fileUrl.isEmpty()) fileUrl = stringOrEmpty(data.value(QStringLiteral("url")));
        if (putUrl.isEmpty() || fileUrl.isEmpty()) co_return failed(QStringLiteral("上传地址无效"));
        const QUrl target(putUrl);
        if (!acceptableTarget(target)) co_return failed(QStringLiteral("上传地址无效"));

        auto* file = new QFile(filePath);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            co_return failed(QStringLiteral("文件不存在"));
        }
        const qint64 size = file->size();
        QNetworkRequest request(target);
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentTypeFor(extension));
        request.setHeader(QNetworkRequest::ContentLengthHeader, size);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        if (cancel && cancel->isCancelled()) {
            delete file;
            co_return failed(QStringLiteral("上传已取消"));
        }
        QNetworkReply* reply = uploadManager().put(request, file);
        file->setParent(reply);  // the body goes with the reply
        auto* watchdog = new ReplyWatchdog(reply, kConnectTimeoutMs, kSendTimeoutMs, kReceiveTimeoutMs, true);
        if (onProgress) {
            QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [onProgress](qint64 sent, qint64 total) {
                if (total > 0 && sent < total) onProgress(static_cast<double>(sent) / static_cast<double>(total));
            });
        }
        if (cancel) QObject::connect(cancel.get(), &ApiCancelToken::cancelled, reply, &QNetworkReply::abort);
        Completion<> finished;
        QObject::connect(reply, &QNetworkReply::finished, reply, [finished] { finished.complete(); });
        co_await finished;
        reply->deleteLater();
        if (watchdog->timedOut() != ReplyWatchdog::Limit::none) co_return failed(QStringLiteral("上传超时"));
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (cancel && cancel->isCancelled()) co_return failed(QStringLiteral("上传已取消"));
        if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
            const QString message = status > 0 ? QStringLiteral("服务器错误 %1").arg(status) : reply->errorString();
            co_return failed(message.isEmpty() ? QStringLiteral("网络错误") : message);
        }
        if (onProgress) onProgress(1.0);

        DirectUploadResult result;
        result.success = true;
        result.fileUrl = fileUrl;
        const QUrl parsed(fileUrl);
        const QString path = parsed.isValid() ? parsed.path() : QString();
        if (path.size() > 1) result.objectKey = path.mid(path.startsWith(QLatin1Char('/')) ? 1 : 0);
        result.fileSize = size;
        co_return result;
    } catch (...) {
        co_return failed(QStringLiteral("上传失败: ") + currentExceptionText());
    }
}

}  // namespace vontu
