// Sending pictures and videos: the checks, the pending row and pending message, the thumbnail,
// the encrypted upload and the chat message, each send holding its own values.
#include "chat/chat_media_handler.h"

#include "chat/chat_controller.h"
#include "chat/chat_rules.h"
#include "chat/chat_send_context.h"
#include "chat/pending_seq_id.h"

#include "diagnostics/print_hook.h"
#include "media/encrypted_upload_service.h"
#include "media/mime_types.h"
#include "media/thumbnail_utils.h"
#include "media/upload_bridge.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/standard_folders.h"
#include "store/local_database.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QUuid>

#include <cmath>

namespace vontu {

namespace {

const QString kHeicToast = QStringLiteral("Windows 桌面暂不支持直接粘贴 HEIC/HEIF，请先转成 JPG/PNG");
const QString kDecodeToast = QStringLiteral("图片解析失败，请确认图片格式受支持后再重试");
const QString kStatusProcessing = QStringLiteral("处理中...");
const QString kStatusUploading = QStringLiteral("上传中...");

// One set of dialogs serves all chats in the process. A dialog may be unset, so each use tests its
// function before calling it.
ChatMediaDialogs& mediaDialogs() {
    static ChatMediaDialogs dialogs;
    return dialogs;
}

// QJsonObject orders its keys alphabetically, so a pending picture's text reads height, url, width
// whatever order the caller wrote.
QString compactJson(const QVariantMap& map) {
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

QString megabytes(qint64 bytes, int decimals) {
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', decimals);
}

}  // namespace

void ChatMediaHandler::setDialogs(ChatMediaDialogs dialogs) {
    mediaDialogs() = std::move(dialogs);
}

// Any one sign is enough: the caller's flag, the MIME type, or the ending. A MIME type that is not
// video does not settle it, so a file ending in ".mp4" still counts as a video.
bool ChatMediaHandler::isVideoFile(const MediaFile& file, bool isVideo) {
    if (isVideo) return true;
    if (file.mimeType && file.mimeType->startsWith(QLatin1String("video"))) return true;
    const QString lower = file.path.toLower();
    for (const char* ext : {".mp4", ".mov", ".m4v", ".avi", ".mkv", ".3gp"})
        if (lower.endsWith(QLatin1String(ext))) return true;
    return false;
}

std::optional<QString> ChatMediaHandler::mediaMimeType(const QString& path, bool isVideo) {
    return pickedMediaMimeType(path, isVideo);
}

// A missing thumbnail is not an error, since a video can be sent without one. Only a file that
// exists but cannot be opened is logged; an empty file gives an empty, present array.
std::optional<QByteArray> ChatMediaHandler::readThumbnailBytes(const std::optional<QString>& path) {
    if (!path || path->isEmpty()) return std::nullopt;
    QFile file(*path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        printHook(QStringLiteral("[ChatMedia] read thumbnail bytes failed: ") + file.errorString());
        return std::nullopt;
    }
    return file.readAll();
}

// Returns the file to send, or nothing when the send must stop because the user cancelled or the
// page went away. Videos come back at once, without the editor. Callers must also check their own
// page pointer after awaiting this.
QCoro::Task<std::optional<MediaFile>> ChatMediaHandler::reviewBeforeSend(ChatController& controller, MediaFile file,
                                                                        bool isVideo) {
    if (isVideoFile(file, isVideo)) co_return file;
    // The page can be destroyed while a dialog or a measurement is awaited, so the guarded pointer
    // is tested after every suspension before the controller is used again.
    QPointer<ChatController> page(&controller);
    if (controller.isDisposed() || !mediaDialogs().edit) co_return std::nullopt;
    // A picture the send refuses goes straight to the send's checks and their toast: the editor
    // cannot show it, and its confirm would do nothing, leaving the user before a spinner.
    const QString lower = file.path.toLower();
    if (lower.endsWith(QLatin1String(".heic")) || lower.endsWith(QLatin1String(".heif")) ||
        QFileInfo(file.path).size() > kMaxImageBytes)
        co_return file;
    const QSizeF measured = co_await ThumbnailUtils::getImageDimensions(file.path);
    if (!page || page->isDisposed()) co_return std::nullopt;
    // A picture that cannot be measured is passed on unedited, which leaves the decode failure and
    // its toast to the send.
    if (measured.isEmpty()) co_return file;
    const std::optional<QString> edited = co_await mediaDialogs().edit(controller, file.path, QStringLiteral("发送"));
    if (!page || page->isDisposed()) co_return std::nullopt;
    // A closed editor or an empty path means the user gave up, not that the original should be
    // sent.
    if (!edited || edited->isEmpty()) co_return std::nullopt;
    if (*edited == file.path) co_return file;
    co_return MediaFile{*edited, file.mimeType};
}

// Takes one of three paths: a selection of several items with a video sends just that video, a
// single item goes through the editor, and several pictures go through the preview and are then
// sent one by one.
QCoro::Task<> ChatMediaHandler::pickAndSendMedia(ChatController& controller) {
    QPointer<ChatController> page(&controller);
    if (!mediaDialogs().pick) co_return;
    QList<MediaFile> picked;
    try {
        picked = co_await mediaDialogs().pick(controller, kMaxPickedItems);
    } catch (...) {
        printHook(QStringLiteral("[ChatMediaHandler] pick media error: ") + currentExceptionText());
        co_return;
    }
    if (!page || picked.isEmpty()) co_return;
    // The limit is passed to the picker, but enforced here too in case it hands back more.
    if (picked.size() > kMaxPickedItems) picked = picked.mid(0, kMaxPickedItems);

    if (picked.size() > 1) {
        for (const MediaFile& item : picked) {
            // The first video ends the whole selection: from a.jpg, b.mp4 and c.mp4 only b.mp4 is
            // sent, and the toast says so.
            if (!isVideoFile(item)) continue;
            page->showToast(QStringLiteral("视频只能单独发送，已发送第一个视频"));
            const auto reviewed = co_await reviewBeforeSend(*page, item, true);
            if (!page || !reviewed) co_return;
            co_await sendMedia(*page, *reviewed, true);
            co_return;
        }
    }
    if (picked.size() == 1) {
        const auto reviewed = co_await reviewBeforeSend(*page, picked.first());
        if (!page || !reviewed) co_return;
        co_await sendMedia(*page, *reviewed);
        co_return;
    }
    if (page->isDisposed() || !mediaDialogs().preview) co_return;
    QStringList paths;
    for (const MediaFile& item : picked) paths << item.path;
    const std::optional<QStringList> chosen = co_await mediaDialogs().preview(*page, paths);
    // Leaving the preview without a choice sends nothing.
    if (!chosen) co_return;
    // Chosen paths are matched to the picked files by position, and a path that differs there
    // replaces the original while keeping its MIME type. Each send is awaited before the next
    // starts, and the page is tested again every round.
    for (qsizetype j = 0; j < chosen->size(); ++j) {
        if (!page) co_return;
        const MediaFile& original = picked.value(j);
        MediaFile file = chosen->at(j) == original.path ? original : MediaFile{chosen->at(j), original.mimeType};
        co_await sendMedia(*page, file);
    }
}

// Runs one send from the checks to the final message. The text parameters are taken by value
// because they must survive the suspensions. Failures before the pending row exists only show a
// toast; later ones also mark the row failed under its id.
QCoro::Task<> ChatMediaHandler::sendMediaFile(ChatController& controller, QString filePath, QString mimeType, bool isVideoFlag,
                                               QString source) {
    const MediaFile file{filePath, mimeType.isEmpty() ? std::nullopt : std::optional<QString>(mimeType)};
    // Built before the first suspension, while the controller is certain to exist. Everything
    // after goes through this context, which lets the upload finish and the message go out even
    // when the page has closed.
    const MediaSendContext ctx(controller);
    // The monotonic clock keeps the logged durations right when the system time is changed during
    // an upload.
    const qint64 started = ctx.clock->monotonicMs();
    const auto since = [&ctx, started] { return ctx.clock->monotonicMs() - started; };
    const bool isVideo = isVideoFile(file, isVideoFlag);
    // A file that does not exist reports size 0 and so passes the limits below; a picture then
    // fails at decoding.
    const qint64 size = QFileInfo(file.path).size();
    printHook(QStringLiteral("[MEDIA TIMING] start type=%1 size=%2MB path=%3 source=%4")
                  .arg(isVideo ? QStringLiteral("video") : QStringLiteral("image"), megabytes(size, 2), file.path, source));
    printHook(QStringLiteral("[MEDIA INPUT] source=%1 path=%2 mime=%3 isVideo=%4 size=%5")
                  .arg(source, file.path, file.mimeType.value_or(QStringLiteral("null")))
                  .arg(isVideo ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(size));

    const QString lower = file.path.toLower();
    // Checked before the size, so a large HEIC picture gets the advice to convert it rather than
    // to compress it.
    if (!isVideo && (lower.endsWith(QLatin1String(".heic")) || lower.endsWith(QLatin1String(".heif")))) {
        ctx.toast(kHeicToast, AppToastType::info);
        co_return;
    }
    // A file of exactly the limit passes, since only a larger one is refused. The size is given
    // with one decimal so the user can see how far over it is.
    if (isVideo && size > kMaxVideoBytes) {
        ctx.toast(QStringLiteral("视频大小 %1MB 超过限制（最大500MB），请压缩后重新发送").arg(megabytes(size, 1)), AppToastType::error);
        co_return;
    }
    if (!isVideo && size > kMaxImageBytes) {
        ctx.toast(QStringLiteral("图片大小 %1MB 超过限制（最大100MB），请压缩后重新发送").arg(megabytes(size, 1)), AppToastType::error);
        co_return;
    }

    // This one id names the page's row, the stored pending message, the progress updates and the
    // message finally sent, which is what ties them together.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Without a conversation the send ends before anything is shown or stored, so no orphaned
    // pending row is left.
    if (ctx.conversationId.isEmpty()) co_return;
    const int contentType = isVideo ? 3 : 1;

    // Until the upload is done, the text is JSON whose url is the local path, so the page can show
    // the file at once. The time field carries the status text instead of a time.
    const auto pendingRow = [&](int width, int height, const QString& status) {
        const QString text = compactJson({{QStringLiteral("url"), file.path},
                                          {QStringLiteral("width"), width},
                                          {QStringLiteral("height"), height}});
        return QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("clientMessageId"), id},
                           {QStringLiteral("text"), text},
                           {QStringLiteral("contentType"), contentType},
                           {QStringLiteral("senderId"), ctx.userId},
                           {QStringLiteral("isMe"), true},
                           {QStringLiteral("seqId"), kPendingSeqId},
                           {QStringLiteral("createdAt"), ctx.clock->nowMs()},
                           {QStringLiteral("failedAtMaxSeqId"), ctx.failedAtMaxSeqId},
                           {QStringLiteral("uploadProgress"), 0.0},
                           {QStringLiteral("time"), status}};
    };
    const auto showAndSave = [&](const QVariantMap& row) {
        // The page gets the row only while it is open, but the store gets it either way. The save
        // is not awaited, so a slow or failing write does not hold up the upload.
        if (ctx.pageOpen()) {
            ctx.controller->mergeMessages({row});
            ctx.controller->notifyChanged();
        }
        const QString content = row.value(QStringLiteral("text")).toString();
        if (ctx.store) {
            fireAndForget(ctx.store->savePendingMessage(id, ctx.conversationId, content, contentType, content, ctx.userId),
                          QStringLiteral("[ChatMediaHandler] savePendingMessage"));
        }
    };

    double width = 0;
    double height = 0;
    std::optional<QString> thumbnailPath;
    std::optional<QByteArray> imageThumbnail;
    if (isVideo) {
        // A video's row appears before its thumbnail is made, because that step can take a while;
        // it starts with the default dimensions. A picture's row waits until its real size is
        // known.
        showAndSave(pendingRow(kDefaultVideoWidth, kDefaultVideoHeight, kStatusProcessing));
        UploadBridge::maybeStart(QFileInfo(file.path).fileName(), size, QStringLiteral("processing"));
        const qint64 thumbStarted = ctx.clock->monotonicMs();
        const QString candidate = StandardFolders::temporary() + QLatin1Char('/') + QString::number(ctx.clock->nowMs()) +
                                  QStringLiteral("_thumb.jpg");
        const bool made = co_await ThumbnailUtils::generateVideoThumbnail(candidate, file.path);
        // Both the reported success and the file itself are required, as the path is later read
        // again for the upload.
        if (made && QFileInfo::exists(candidate)) thumbnailPath = candidate;
        printHook(QStringLiteral("[MEDIA TIMING] [%1] generate video thumbnail %2ms (path=%3)")
                      .arg(id)
                      .arg(ctx.clock->monotonicMs() - thumbStarted)
                      .arg(thumbnailPath.value_or(QStringLiteral("null"))));
        // The dimensions come from the thumbnail, not from the video itself. Without a measurable
        // thumbnail these defaults stay and are sent with the message.
        width = kDefaultVideoWidth;
        height = kDefaultVideoHeight;
        if (thumbnailPath) {
            const QSizeF measured = co_await ThumbnailUtils::getImageDimensions(*thumbnailPath);
            if (measured.width() > 0 && measured.height() > 0) {
                width = measured.width();
                height = measured.height();
            }
        }
        // Replaces the default dimensions in the row with the measured ones, and adds the
        // thumbnail's path only when there is one.
        if (ctx.pageOpen()) {
            QVariantMap local{{QStringLiteral("url"), file.path}, {QStringLiteral("width"), width}, {QStringLiteral("height"), height}};
            if (thumbnailPath) local.insert(QStringLiteral("thumbnail"), *thumbnailPath);
            ctx.controller->updateOwnRow(id, {{QStringLiteral("text"), compactJson(local)}, {QStringLiteral("time"), kStatusUploading}});
        }
    } else {
        printHook(QStringLiteral("[MEDIA INPUT] source=%1 decode-image start path=%2").arg(source, file.path));
        const ThumbnailResult measured = co_await ThumbnailUtils::processImage(file.path);
        // Stops before showAndSave, so a picture that cannot be decoded leaves no pending row and
        // needs no failed mark.
        if (measured.width <= 0 || measured.height <= 0) {
            const QString error = QStringLiteral("picture does not decode");
            printHook(QStringLiteral("[MEDIA DEBUG] [%1] Image dimension extraction failed: %2 (path=%3)").arg(id, error, file.path));
            printHook(QStringLiteral("[MEDIA INPUT] source=%1 decode-image failed path=%2 error=%3").arg(source, file.path, error));
            ctx.toast(kDecodeToast, AppToastType::error);
            co_return;
        }
        width = measured.width;
        height = measured.height;
        imageThumbnail = measured.bytes;
        printHook(QStringLiteral("[MEDIA INPUT] source=%1 decode-image done path=%2 width=%3 height=%4")
                      .arg(source, file.path)
                      .arg(width)
                      .arg(height));
        showAndSave(pendingRow(int(std::lround(width)), int(std::lround(height)), kStatusUploading));
        UploadBridge::maybeStart(QFileInfo(file.path).fileName(), size, QStringLiteral("uploading"));
    }

    // From here on a pending row exists, so every exception must reach the handler below;
    // otherwise the row would stay on its uploading status.
    try {
        const qint64 thumbStarted = ctx.clock->monotonicMs();
        std::optional<QByteArray> thumbnail;
        if (isVideo) {
            thumbnail = readThumbnailBytes(thumbnailPath);
        } else {
            thumbnail = imageThumbnail;
            // processImage usually needs no second pass: only when it returned no bytes is the
            // thumbnail made separately.
            if (!thumbnail) thumbnail = co_await ThumbnailUtils::generateImageThumbnail(file.path);
        }
        printHook(QStringLiteral("[MEDIA TIMING] [%1] read/gen thumbnail bytes %2ms (size=%3B)")
                      .arg(id)
                      .arg(ctx.clock->monotonicMs() - thumbStarted)
                      .arg(thumbnail ? thumbnail->size() : 0));
        // Derived from the path and the video decision, not from the MIME type the caller
        // supplied; that one only helps isVideoFile and the log.
        const std::optional<QString> mime = mediaMimeType(file.path, isVideo);
        printHook(QStringLiteral("[MEDIA TIMING] [%1] -> calling uploadEncrypted (preprocess took %2ms total)").arg(id).arg(since()));

        EncryptedUploadService::Options options;
        options.mimeType = mime;
        // Both callbacks hold their own copies of the context and the id, and ask whether the page
        // is open on each call, since it may close between two reports.
        options.status = [ctx, id](const QString& text) {
            if (ctx.pageOpen()) ctx.controller->setPendingStatusText(id, text);
        };
        const auto progress = [ctx, id](double fraction) {
            if (ctx.pageOpen()) ctx.controller->updateUploadProgress(id, fraction);
        };
        const qint64 uploadStarted = ctx.clock->monotonicMs();
        // Every argument a named value of this frame: no temporary of the await's full expression
        // has to outlive the suspension.
        const QString category = isVideo ? QStringLiteral("videos") : QStringLiteral("images");
        const std::optional<QString> conversation = ctx.conversationId;
        const QString path = file.path;
        const EncryptedUploadService::Progress onProgress = progress;
        QCoro::Task<EncryptedUploadResult> uploading =
            EncryptedUploadService::uploadEncrypted(category, conversation, path, onProgress, thumbnail, options);
        const EncryptedUploadResult result = co_await std::move(uploading);
        printHook(QStringLiteral("[MEDIA TIMING] [%1] uploadEncrypted returned %2ms (success=%3)")
                      .arg(id)
                      .arg(ctx.clock->monotonicMs() - uploadStarted)
                      .arg(result.success ? QStringLiteral("true") : QStringLiteral("false")));

        // Success without a media address counts as a failure, because there would be nothing for
        // the recipient to load.
        if (result.success && result.mediaUrl && !result.mediaUrl->isEmpty()) {
            const QString content = QString::fromStdString(
                result.toMessageContent(int(std::lround(width)), int(std::lround(height))).dump());
            // Swaps the local path for the uploaded content in the open page's row. The send that
            // follows does not depend on the page.
            if (ctx.pageOpen()) ctx.controller->updateOwnRow(id, {{QStringLiteral("text"), content}});
            ctx.sendUploaded(id, content, contentType);
            printHook(QStringLiteral("[MEDIA TIMING] [%1] ✅ DONE total %2ms").arg(id).arg(since()));
        } else {
            // The fallback text covers a failed result that gives no reason, so the log and the
            // toast always have something to work from.
            const QString error = result.error.value_or(QStringLiteral("上传失败"));
            printHook(QStringLiteral("[MEDIA TIMING] [%1] ❌ UPLOAD_FAILED total %2ms — error=%3").arg(id).arg(since()).arg(error));
            ctx.toast(uploadErrorText(error), AppToastType::error);
            ctx.markFailed(id);
        }
    } catch (...) {
        // Read inside the handler, where the current exception is still available. The message is
        // then marked failed just as after an unsuccessful result.
        const QString error = currentExceptionText();
        printHook(QStringLiteral("[MEDIA TIMING] [%1] ❌ EXCEPTION total %2ms — %3").arg(id).arg(since()).arg(error));
        ctx.markFailed(id);
        ctx.toast(uploadErrorText(error), AppToastType::error);
    }
    // Reached after success, failure and exception alike, so the progress throttle kept for this
    // id does not outlive the send. The earlier returns come before any progress is reported.
    ctx.forgetThrottle(id);
}

}  // namespace vontu
