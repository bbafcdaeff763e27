// Files into a conversation: the send-files confirmation, the split between media and file
// messages, the size limit, and the plain upload and send of a file message.
#include "chat/chat_file_sender.h"

#include "chat/chat_controller.h"
#include "chat/chat_input_rules.h"
#include "chat/chat_media_handler.h"
#include "chat/chat_send_context.h"
#include "chat/pending_seq_id.h"

#include "diagnostics/print_hook.h"
#include "media/direct_upload_service.h"
#include "media/upload_bridge.h"
#include "net/api_types.h"
#include "platform/async.h"
#include "platform/clock.h"

#include <QFileInfo>
#include <QPointer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>

namespace vontu {

namespace {

const QString kFileTooLarge = QStringLiteral("文件大小不能超过 20GB");
const QString kFileUploadFailed = QStringLiteral("上传文件失败");

// Being local to the function, the object is created on first use, whatever the order in which
// other statics are set up. setDialogs() and the senders all reach this same object.
ChatFileDialogs& fileDialogs() {
    static ChatFileDialogs dialogs;
    return dialogs;
}

QString flagOf(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The content of a file message, keys in their order: "url", "name", "size".
QString fileContent(const QString& url, const QString& name, qint64 size) {
    // ordered_json keeps the keys as written, where the plain json type would sort them into name,
    // size, url.
    nlohmann::ordered_json content{{"url", url.toStdString()}, {"name", name.toStdString()}, {"size", size}};
    return QString::fromStdString(content.dump());
}

// The upload and send of one file message after its checks; logs marked "picked" are the file
// button's.
QCoro::Task<> uploadAndSendFile(ChatController& controller, QString path, QString name, qint64 size, bool picked) {
    // The controller may be destroyed while the upload is awaited. After that point the page is
    // reached only through ctx, and the reference parameter is used only before it.
    const MediaSendContext ctx(controller);
    // One id serves as row id, client message id, key of the stored copy and key of the cancel
    // entry, so each later step can find this message again.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Until the upload has finished, the local path stands in the "url" field. The content sent at
    // the end has the same name and size with the uploaded file's address.
    const QString local = fileContent(path, name, size);
    const QVariantMap row{{QStringLiteral("id"), id},
                          {QStringLiteral("clientMessageId"), id},
                          {QStringLiteral("text"), local},
                          {QStringLiteral("contentType"), 4},
                          {QStringLiteral("senderId"), ctx.userId},
                          {QStringLiteral("isMe"), true},
                          {QStringLiteral("seqId"), kPendingSeqId},
                          {QStringLiteral("createdAt"), ctx.clock->nowMs()},
                          {QStringLiteral("failedAtMaxSeqId"), ctx.failedAtMaxSeqId},
                          {QStringLiteral("uploadProgress"), 0.0},
                          {QStringLiteral("time"), QStringLiteral("上传中...")}};
    // The row is shown and its storing begun before the upload starts, so a failure has a row to
    // mark.
    controller.mergeMessages({row});
    controller.notifyChanged();
    if (ctx.store) {
        fireAndForget(ctx.store->savePendingMessage(id, ctx.conversationId, local, 4, local, ctx.userId),
                      QStringLiteral("[FILE DEBUG] savePendingMessage"));
    }
    // Evaluated anew at each log line, since the page may close during the upload.
    const auto disposedText = [&ctx] { return flagOf(!ctx.pageOpen()); };
    if (picked) {
        printHook(QStringLiteral("[FILE DEBUG] [%1] START path=%2 name=%3 size=%4 isDisposed=%5")
                      .arg(id, path, name)
                      .arg(size)
                      .arg(disposedText()));
    }
    // The token is shared between the upload and the callback kept in the controller, so the page
    // can cancel by message id without knowing the upload itself.
    const auto cancel = std::make_shared<ApiCancelToken>();
    controller.uploadCancelTokens.insert(id, [cancel] { cancel->cancel(); });
    UploadBridge::maybeStart(name, size, QStringLiteral("uploading"));
    try {
        // Captures its values by copy, so it does not lean on this function's locals. The row is
        // updated only while the page is open, but the bridge gets the progress either way.
        const DirectUploadService::Progress onProgress = [ctx, id, name](double fraction) {
            if (ctx.pageOpen()) ctx.controller->updateUploadProgress(id, fraction);
            UploadBridge::progress(name, fraction);
        };
        const QString category = QStringLiteral("files");
        const QMap<QString, QString> noQuery;
        QCoro::Task<DirectUploadResult> uploading = DirectUploadService::instance().uploadFile(category, path, noQuery, onProgress, cancel);
        const DirectUploadResult result = co_await std::move(uploading);
        if (picked) {
            printHook(QStringLiteral("[FILE DEBUG] [%1] uploadResult success=%2 url=%3 isDisposed=%4")
                          .arg(id, flagOf(result.success), result.fileUrl, disposedText()));
        }
        // Success without an address counts as a failure too, as there would be nothing to send.
        // Throwing leads it into the same handler as an error raised by the upload.
        if (!result.success || result.fileUrl.isEmpty()) {
            const QString error = result.error.value_or(kFileUploadFailed);
            if (picked) printHook(QStringLiteral("[FILE DEBUG] [%1] UPLOAD_FAILED — error=%2").arg(id, error));
            throw std::runtime_error(error.toStdString());
        }
        UploadBridge::end(name, true);
        if (picked) {
            printHook(QStringLiteral("[FILE DEBUG] [%1] WS sendChatMessage convId=%2 isDisposed=%3").arg(id, ctx.conversationId, disposedText()));
        }
        // Sent also when the page closed meanwhile; the row waits for its acknowledgement.
        ctx.sendUploaded(id, fileContent(result.fileUrl, name, size), 4);
        if (picked) printHook(QStringLiteral("[FILE DEBUG] [%1] DONE — WS send queued, timeout started=%2").arg(id, flagOf(ctx.pageOpen())));
    } catch (...) {
        // The exception ends here and does not reach the caller. Its text goes to the log, while
        // the user sees the fixed upload message.
        const QString error = currentExceptionText();
        printHook(QStringLiteral("[FILE DEBUG] [%1] EXCEPTION — %2").arg(id, error) +
                  (picked ? QStringLiteral(" isDisposed=") + disposedText() : QString()));
        UploadBridge::end(name, false);
        ctx.markFailed(id);
        ctx.toast(kFileUploadFailed, AppToastType::info);
    }
    // Reached after success and failure alike, because the handler above does not rethrow. The
    // controller is tested since it may be gone by now.
    if (ctx.controller) ctx.controller->uploadCancelTokens.remove(id);
    ctx.forgetThrottle(id);
}

}  // namespace

// Replaces all the hooks at once. While a hook is empty, the method that needs it returns without
// doing anything.
void ChatFileSender::setDialogs(ChatFileDialogs dialogs) {
    fileDialogs() = std::move(dialogs);
}

// Cuts at the last slash, then at the last backslash of what remains: C:\a/b\c.txt gives b\c.txt,
// then c.txt. Without a separator lastIndexOf returns -1, so the whole text is kept; a path ending
// in a separator gives an empty name.
QString ChatFileSender::fileNameOf(const QString& path) {
    const QString afterSlash = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    return afterSlash.mid(afterSlash.lastIndexOf(QLatin1Char('\\')) + 1);
}

// What the dialog returns is sent, not the list passed in; no answer or an empty one sends
// nothing. The QPointer is needed because the controller may be destroyed while the dialog is
// open.
QCoro::Task<> ChatFileSender::confirmAndSendFiles(ChatController& controller, QStringList files) {
    QPointer<ChatController> page(&controller);
    if (!fileDialogs().confirm || files.isEmpty()) co_return;
    const std::optional<QStringList> confirmed = co_await fileDialogs().confirm(controller, files);
    if (!page || !confirmed || confirmed->isEmpty()) co_return;
    const QStringList chosen = *confirmed;
    co_await sendFiles(*page, chosen);
}

// Files go one after another, each awaited before the next begins. Images and videos go to the
// media handler, the others become file messages.
QCoro::Task<> ChatFileSender::sendFiles(ChatController& controller, QStringList files) {
    QPointer<ChatController> page(&controller);
    for (const QString& path : files) {
        // Each file starts while the page is open; one already on its way finishes regardless.
        if (!page || page->isDisposed()) co_return;
        printHook(QStringLiteral("[DROP] _sendFiles processing: ") + path);
        // Tested ahead of the image and video split, so such a file never reaches the media
        // handler. It is skipped with a toast and the rest of the list still goes out.
        if (isHeicPath(path)) {
            printHook(QStringLiteral("[PASTE] unsupported Windows image format path=") + path);
            page->showToast(QStringLiteral("Windows 桌面暂不支持直接粘贴 HEIC/HEIF，请先转成 JPG/PNG"), AppToastType::info);
            continue;
        }
        try {
            const QString file = path;
            if (!isImagePath(file) && !isVideoPath(file)) {
                co_await sendFileFromPath(*page, file);
                continue;
            }
            const bool video = isVideoPath(file);
            // When no type is known for the path, the kind decides: video/mp4 for a video,
            // image/jpeg for an image.
            const QString mime = mimeTypeForPath(file).value_or(video ? QStringLiteral("video/mp4") : QStringLiteral("image/jpeg"));
            printHook(QStringLiteral("[PASTE] sending clipboard file path=%1 mime=%2").arg(file, mime));
            const QString source = QStringLiteral("paste.files");
            co_await ChatMediaHandler::sendMediaFile(*page, file, mime, video, source);
        } catch (...) {
            printHook(QStringLiteral("[DROP] _sendFiles error for %1: %2").arg(path, currentExceptionText()));
        }
    }
}

// Only the first picked file is sent. The size is checked before the conversation id, so a file
// that is too large gets its toast even when no conversation is set.
QCoro::Task<> ChatFileSender::sendPickedFile(ChatController& controller) {
    QPointer<ChatController> page(&controller);
    if (!fileDialogs().pick) co_return;
    const QStringList picked = co_await fileDialogs().pick(controller, false);
    if (!page || picked.isEmpty()) co_return;
    const QString path = picked.first();
    const QFileInfo info(path);
    const qint64 size = info.size();
    // A file of exactly kMaxFileBytes still passes.
    if (size > kMaxFileBytes) {
        page->showToast(kFileTooLarge, AppToastType::info);
        co_return;
    }
    if (!page->conversationId() || page->conversationId()->isEmpty()) co_return;
    const QString name = fileNameOf(path);
    co_await uploadAndSendFile(*page, path, name, size, true);
}

// Unlike sendPickedFile, this first checks that the path exists and skips a missing file without a
// toast. The limit and the conversation check are the same.
QCoro::Task<> ChatFileSender::sendFileFromPath(ChatController& controller, QString path) {
    const QFileInfo info(path);
    if (!info.exists()) co_return;
    const qint64 size = info.size();
    if (size > kMaxFileBytes) {
        controller.showToast(kFileTooLarge, AppToastType::info);
        co_return;
    }
    const QString name = fileNameOf(path);
    if (!controller.conversationId() || controller.conversationId()->isEmpty()) co_return;
    co_await uploadAndSendFile(controller, path, name, size, false);
}

}  // namespace vontu
