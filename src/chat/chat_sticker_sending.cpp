// Sending a favourite sticker: a pending row of content type 8 at once, then the chat message
// whose content names the sticker's picture.
#include "chat/chat_controller.h"
#include "chat/chat_scroll_position.h"
#include "chat/pending_seq_id.h"

#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "platform/async.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace vontu {

namespace {
// The same content type goes into the pending row and into the send options, so the row shown at
// once and the message that leaves are of one kind.
constexpr int kStickerContentType = 8;
constexpr int kScrollAfterStickerMs = 300;
}  // namespace

void ChatController::sendSticker(const QVariantMap& sticker, ChatScrollPosition* scroll) {
    // This compact JSON is both the pending row's text and the outgoing content, so whatever reads
    // the one can read the other.
    const QString content = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("url"), sticker.value(QStringLiteral("original_url")).toString()}})
            .toJson(QJsonDocument::Compact));
    // Leaving here has no side effects: no row, message or timer exists yet. The dereference of
    // _conversationId further down relies on this check.
    if (!_conversationId) return;
    // One id ties the row, the outgoing message and the acknowledgement timer together.
    const QString clientMessageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    printHook(QStringLiteral("[GHOST] sendSticker tempId=%1, msgCount_BEFORE=%2").arg(clientMessageId).arg(_rows.size()));
    // The row is built before the merge runs, so failedAtMaxSeqId records the maximum as it stood
    // without this row.
    mergeMessages({QVariantMap{{QStringLiteral("id"), clientMessageId},
                               {QStringLiteral("clientMessageId"), clientMessageId},
                               {QStringLiteral("text"), content},
                               {QStringLiteral("contentType"), kStickerContentType},
                               {QStringLiteral("senderId"), _myUserId.value_or(QString())},
                               {QStringLiteral("isMe"), true},
                               {QStringLiteral("seqId"), kPendingSeqId},
                               {QStringLiteral("createdAt"), nowMs()},
                               {QStringLiteral("failedAtMaxSeqId"), _rows.maxLoadedSeqId()},
                               {QStringLiteral("time"), QStringLiteral("刚刚")}}});
    // The count feeds only the log line below; the send does not depend on it.
    int pending = 0;
    for (qsizetype i = 0; i < _rows.size(); ++i) pending += _rows.pendingAt(i) ? 1 : 0;
    printHook(QStringLiteral("[GHOST] sendSticker merged, msgCount_AFTER=%1, pendingCount=%2").arg(_rows.size()).arg(pending));
    notifyListeners();
    notifyMessages();
    // An exception ends in the log, so the timer below starts either way and the row does not wait
    // forever.
    try {
        ChatSendOptions options;
        options.clientMessageId = clientMessageId;
        options.contentType = kStickerContentType;
        options.senderId = _myUserId;
        _link->sendChatMessage(*_conversationId, content, options);
    } catch (...) {
        printHook(QStringLiteral("[SEND] sendSticker failed: ") + currentExceptionText());
    }
    startAckTimer(clientMessageId);
    // Offset 0 is the newest end, where the new row stands; a caller without a list passes null.
    if (scroll) scroll->animateTo(0, kScrollAfterStickerMs);
}

}  // namespace vontu
