// Resending a failed message: the row back to sending, its media uploaded again when it never
// reached the server, and the chat message sent again with the same client message id.
#include "chat/chat_controller.h"
#include "chat/chat_media_handler.h"
#include "chat/chat_rules.h"

#include "diagnostics/print_hook.h"
#include "media/direct_upload_service.h"
#include "media/encrypted_upload_service.h"
#include "media/thumbnail_utils.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QFileInfo>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace vontu {

namespace {

// Tells uploaded media from a local path by the scheme at the very start of the text; the
// comparison is case-sensitive.
bool isHttpAddress(const std::string& url) {
    return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

// Accepts any JSON number and drops its fraction, so 1080.0 gives 1080. A missing key, a null or a
// number written as a string gives no value.
std::optional<int> integerOf(const nlohmann::ordered_json& content, const char* key) {
    const auto it = content.find(key);
    if (it == content.end() || !it->is_number()) return std::nullopt;
    return int(it->get<double>());
}

}  // namespace

// Returns the content to send. Text that is not a JSON object, has no url string or already points
// to the server comes back unchanged; otherwise the local file is uploaded and the new address
// written in. A missing file or failed upload throws, which resendMessage turns into a failed row.
QCoro::Task<QString> ChatController::reuploadContent(QString content, int contentType, QString clientMessageId) {
    // With exceptions switched off, malformed text yields a discarded value, which the next check
    // catches.
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(content.toStdString(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) co_return content;
    const auto url = parsed.find("url");
    if (url == parsed.end() || !url->is_string() || isHttpAddress(url->get<std::string>())) co_return content;
    const QString path = QString::fromStdString(url->get<std::string>());
    if (!QFileInfo(path).isFile()) throw std::runtime_error(("本地文件不存在: " + path).toStdString());

    // Every report is written at once; the page may have closed while the upload runs.
    QPointer<ChatController> self(this);
    // The callback can outlive the controller, so it holds a guarded pointer and its own copy of
    // the id, and reports nothing once the page is disposed.
    const auto progress = [self, clientMessageId](double fraction) {
        if (self && !self->isDisposed()) self->setResendProgress(clientMessageId, fraction);
    };

    // Audio and files take the direct upload and keep their parsed content, of which only the
    // fields tied to the upload change. Images and videos take the encrypted upload further down,
    // and their content is built anew.
    if (contentType == 2 || contentType == 4) {
        const QString category = contentType == 2 ? QStringLiteral("audio") : QStringLiteral("files");
        const QMap<QString, QString> noQuery;
        const DirectUploadService::Progress onProgress = progress;
        QCoro::Task<DirectUploadResult> uploading = DirectUploadService::instance().uploadFile(category, path, noQuery, onProgress);
        const DirectUploadResult result = co_await std::move(uploading);
        // A reported success without an address is also a failure, since the message would have
        // nothing to point to.
        if (!result.success || result.fileUrl.isEmpty())
            throw std::runtime_error(("上传失败: " + result.error.value_or(QStringLiteral("unknown"))).toStdString());
        parsed["url"] = result.fileUrl.toStdString();
        // These two fields do not fit the plain upload just made. Erasing a key that is absent
        // does nothing.
        parsed.erase("encrypted");
        parsed.erase("thumbnailUrl");
        co_return QString::fromStdString(parsed.dump());
    }

    const bool video = contentType == 3;
    const std::optional<int> width = integerOf(parsed, "width");
    const std::optional<int> height = integerOf(parsed, "height");
    std::optional<QByteArray> thumbnail;
    std::optional<QString> localThumbnail;
    // An image's thumbnail is made from the file itself. A video's can only come from the local
    // thumbnail named in its content; if that is missing, remote or no longer on disk, the video
    // is uploaded without one.
    if (!video) {
        thumbnail = co_await ThumbnailUtils::generateImageThumbnail(path);
    } else {
        const auto thumb = parsed.find("thumbnail");
        if (thumb != parsed.end() && thumb->is_string() && !isHttpAddress(thumb->get<std::string>())) {
            const QString thumbPath = QString::fromStdString(thumb->get<std::string>());
            if (QFileInfo(thumbPath).isFile()) {
                thumbnail = ChatMediaHandler::readThumbnailBytes(thumbPath);
                localThumbnail = thumbPath;
            }
        }
    }
    const QString category = video ? QStringLiteral("videos") : QStringLiteral("images");
    const std::optional<QString> conversation = _conversationId;
    const EncryptedUploadService::Progress onProgress = progress;
    QCoro::Task<EncryptedUploadResult> uploading =
        EncryptedUploadService::uploadEncrypted(category, conversation, path, onProgress, thumbnail);
    const EncryptedUploadResult result = co_await std::move(uploading);
    if (!result.success || !result.mediaUrl || result.mediaUrl->isEmpty())
        throw std::runtime_error(("加密上传失败: " + result.error.value_or(QStringLiteral("unknown"))).toStdString());
    // Of the old content only the width, the height and a video's local thumbnail path are carried
    // over; everything else comes from the upload result.
    nlohmann::ordered_json rebuilt = result.toMessageContent(width, height);
    if (localThumbnail) rebuilt["thumbnail"] = localThumbnail->toStdString();
    co_return QString::fromStdString(rebuilt.dump());
}

// Puts the row back to sending, starts the acknowledgement timer, uploads local media again and
// sends under the same client message id. Keeping the id lets the server's copy replace this row
// in ChatRows::merge instead of appearing beside it. An id with no row ends the call without
// effect.
QCoro::Task<> ChatController::resendMessage(QString clientMessageId) {
    const qsizetype i = _rows.indexOfClientId(clientMessageId);
    if (i < 0) co_return;
    // This is a copy: changes reach the list only through replace, and the values read further
    // down do not depend on the row staying where it is.
    QVariantMap row = _rows.at(i);
    row.insert(QStringLiteral("sendFailed"), false);
    row.insert(QStringLiteral("time"), QStringLiteral("上传中..."));
    _rows.replace(i, row);
    notifyListeners();
    notifyMessages();
    fireAndForget(_store->updatePendingSendStatus(clientMessageId, 0), QStringLiteral("[RESEND] updatePendingSendStatus"));
    // From here, before any re-upload: an upload slower than the timer leaves the row failed while
    // it goes on, and a later acknowledgement still replaces the row.
    startAckTimer(clientMessageId);

    // The values the send needs, held by this task: the page may close during a re-upload.
    const QString conversation = _conversationId.value_or(QStringLiteral("unknown"));
    const int contentType = int(asInteger(row.value(QStringLiteral("contentType")), 0));
    // The presence of the key decides, not its value: an empty text is sent as it is and does not
    // fall back to content.
    QString content = row.contains(QStringLiteral("text")) ? valueText(row.value(QStringLiteral("text")))
                                                           : valueText(row.value(QStringLiteral("content")));
    QStringList mentions;
    const QVariant mentionList = row.value(QStringLiteral("mentions"));
    if (mentionList.typeId() == QMetaType::QVariantList)
        for (const QVariant& m : mentionList.toList()) mentions << valueText(m);
    std::optional<QString> replyTo;
    const QVariant reply = row.value(QStringLiteral("replyTo"));
    // A reply without a message id is sent as an ordinary message.
    if (reply.typeId() == QMetaType::QVariantMap && hasPresentValue(reply.toMap(), "messageId"))
        replyTo = valueText(reply.toMap().value(QStringLiteral("messageId")));
    QPointer<ChatController> self(this);
    // The link is tracked apart from the controller, so a message whose upload outlasts the page
    // can still be sent as long as the connection object exists.
    QPointer<WsService> link(_link);

    // Types 1 to 4 carry media that may still be local. Every other type goes out with the content
    // it has.
    if (contentType >= 1 && contentType <= 4) {
        try {
            QCoro::Task<QString> uploading = reuploadContent(content, contentType, clientMessageId);
            const QString uploaded = co_await std::move(uploading);
            content = uploaded;
        } catch (...) {
            printHook(QStringLiteral("[RESEND] Re-upload failed for %1: %2").arg(clientMessageId, currentExceptionText()));
            if (self) {
                // The timer is stopped first, so it cannot fire later for a row already marked as
                // failed. Without a controller there is no row to mark, and the log line is all
                // that remains.
                self->cancelAckTimer(clientMessageId);
                self->markResendFailed(clientMessageId);
            }
            co_return;
        }
    }
    if (!link) co_return;
    // Neither the sender nor a reply summary goes again, and the text rules are not applied again.
    ChatSendOptions options;
    options.contentType = contentType;
    // The two calls take the same values differently: with mentions, the client id and the reply
    // are arguments; without, they travel in the options.
    if (!mentions.isEmpty()) {
        link->sendChatMessageWithMentions(conversation, content, clientMessageId, mentions, replyTo, options);
    } else {
        options.clientMessageId = clientMessageId;
        options.replyToMessageId = replyTo;
        link->sendChatMessage(conversation, content, options);
    }
}

}  // namespace vontu
