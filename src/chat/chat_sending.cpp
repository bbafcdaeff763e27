// Sending a text from the chat input: the rules that refuse it, the pending row that shows it at
// once, the chat message handed to the link and the timer that marks it failed when no
// acknowledgement comes.
#include "chat/chat_controller.h"
#include "chat/chat_input_rules.h"
#include "chat/chat_scroll_position.h"
#include "chat/chat_text_input.h"

#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "platform/async.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace vontu {

namespace {

constexpr int kScrollToNewestMs = 300;

}  // namespace

void ChatController::sendText(const QString& text, ChatTextInput& input, ChatScrollPosition* scroll) {
    if (text.trimmed().isEmpty()) return;
    if (const auto refusal = refuseOutgoingText(text, {_conversation, _blockLinks, _conversationId.has_value()})) {
        toast(refusal->toast, refusal->type);
        return;
    }
    input.requestFocus();
    input.clear();

    const QString clientMessageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const std::optional<QVariantMap> quoted = replyTarget;
    replyTarget.reset();
    std::optional<QString> replyToMessageId;
    std::optional<QString> replyJson;
    QVariantMap row{{QStringLiteral("id"), clientMessageId},
                    {QStringLiteral("clientMessageId"), clientMessageId},
                    {QStringLiteral("text"), text},
                    {QStringLiteral("senderId"), _myUserId.value_or(QString())},
                    {QStringLiteral("isMe"), true},
                    {QStringLiteral("seqId"), kPendingSeqId},
                    {QStringLiteral("createdAt"), nowMs()},
                    {QStringLiteral("failedAtMaxSeqId"), _rows.maxLoadedSeqId()},
                    {QStringLiteral("time"), QStringLiteral("刚刚")}};
    if (quoted) {
        replyToMessageId = valueText(quoted->value(QStringLiteral("id")));
        const QVariantMap summary =
            replySummary(*quoted, quotedSenderName(*quoted, _members, _myUserId.value_or(QString()), _conversation));
        row.insert(QStringLiteral("replyTo"), summary);
        replyJson = QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(summary)).toJson(QJsonDocument::Compact));
    }
    mergeMessages({row});
    notifyListeners();
    notifyMessages();

    // Only the mentions whose "@name" still stands in the text go out: a mention the user deleted
    // again must not notify someone the message no longer names.
    const QStringList mentions = mentionsStillInText(text, mentionedUserIds, mentionTexts);
    mentionedUserIds.clear();
    mentionTexts.clear();
    try {
        ChatSendOptions options;
        options.clientMessageId = clientMessageId;
        options.replyToMessageId = replyToMessageId;
        options.senderId = _myUserId;
        options.replyToJson = replyJson;
        if (!mentions.isEmpty()) {
            _link->sendChatMessageWithMentions(*_conversationId, text, clientMessageId, mentions, replyToMessageId, options);
        } else {
            _link->sendChatMessage(*_conversationId, text, options);
        }
    } catch (...) {
        printHook(QStringLiteral("[SEND] sendChatMessage failed: ") + currentExceptionText());
    }
    startAckTimer(clientMessageId);
    if (scroll) scroll->animateTo(0, kScrollToNewestMs);
}

}  // namespace vontu
