// What the client sends over the link on its own initiative: chat messages (recorded in flight and
// as pending rows, so that the unacknowledged ones can go again after a reconnect) and the small
// requests of the chat page, the group pages and the devices page.

#include "messaging/ws_service.h"

#include "messaging/ws_json.h"

#include "diagnostics/app_log.h"
#include "diagnostics/print_hook.h"
#include "platform/clock.h"
#include "store/local_database.h"

#include <QUuid>

#include <nlohmann/json.hpp>

namespace vontu {

using namespace wsjson;

namespace {

constexpr int kLatestMessagesCount = 100;
constexpr int kFriendListAfterAcceptLimit = 20;

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

void WsService::sendChatMessage(const QString& conversationId, const QString& content, ChatSendOptions options) {
    startChatSend(conversationId, content, nullptr, std::move(options));
}

void WsService::sendChatMessageWithMentions(const QString& conversationId, const QString& content,
                                            const QString& clientMessageId, const QStringList& mentions,
                                            std::optional<QString> replyToMessageId, ChatSendOptions options) {
    options.clientMessageId = clientMessageId;
    options.replyToMessageId = std::move(replyToMessageId);
    startChatSend(conversationId, content, &mentions, std::move(options));
}

void WsService::startChatSend(const QString& conversationId, const QString& content, const QStringList* mentions,
                              ChatSendOptions options) {
    const QString clientMessageId = options.clientMessageId && !options.clientMessageId->isEmpty()
                                        ? *options.clientMessageId
                                        : QUuid::createUuid().toString(QUuid::WithoutBraces);
    nlohmann::ordered_json message;
    message["type"] = "chat_message";
    message["clientMessageId"] = utf8(clientMessageId);
    message["conversationId"] = utf8(conversationId);
    message["content"] = utf8(content);
    message["contentType"] = options.contentType;
    if (mentions && !mentions->isEmpty()) {
        auto list = nlohmann::ordered_json::array();
        for (const QString& id : *mentions) list.push_back(utf8(id));
        message["mentions"] = std::move(list);
    }
    if (options.replyToMessageId) message["replyToMessageId"] = utf8(*options.replyToMessageId);

    // One text: it is both the pending row's payload and the frame, so a resend is byte-identical.
    const QString payload = dump(message);
    QVariantMap inFlight{{QStringLiteral("type"), QStringLiteral("chat_message")},
                         {QStringLiteral("clientMessageId"), clientMessageId},
                         {QStringLiteral("conversationId"), conversationId},
                         {QStringLiteral("content"), content},
                         {QStringLiteral("contentType"), options.contentType}};
    if (mentions && !mentions->isEmpty()) inFlight.insert(QStringLiteral("mentions"), *mentions);
    if (options.replyToMessageId) inFlight.insert(QStringLiteral("replyToMessageId"), *options.replyToMessageId);
    // In place before anything is stored or sent: an acknowledgement never finds it missing.
    _inFlight.insert(clientMessageId, inFlight);
    fireAndForget(persistThenSend(clientMessageId, content, options.contentType, conversationId, payload,
                                  std::move(options.senderId), std::move(options.replyToJson)),
                  QStringLiteral("WsService.persistThenSend"));
}

QCoro::Task<> WsService::persistThenSend(QString clientMessageId, QString content, int contentType, QString conversationId,
                                         QString payload, std::optional<QString> senderId,
                                         std::optional<QString> replyToJson) {
    QPointer<WsService> self(this);
    bool saved = false;
    try {
        co_await store().savePendingMessage(clientMessageId, conversationId, content, contentType, payload,
                                            std::move(senderId), std::move(replyToJson));
        saved = true;
    } catch (...) {
        if (self) printHook(QStringLiteral("[WS] save pending failed before send: ") + currentExceptionText());
    }
    if (!self) co_return;
    if (!saved) {
        // Without a row it cannot be resent later; it still goes now.
        send(payload);
        co_return;
    }
    // Gone from the map: the link dropped meanwhile and the disconnect clean-up reported the id.
    if (_inFlight.contains(clientMessageId)) send(payload);
}

void WsService::requestLatestMessages(const QString& conversationId) {
    nlohmann::ordered_json m;
    m["type"] = "v3_query_messages";
    m["conversationId"] = utf8(conversationId);
    m["maxCount"] = kLatestMessagesCount;
    m["descending"] = true;
    send(dump(m));
}

void WsService::requestHistoryBefore(const QString& conversationId, qint64 beforeSeqId, int maxCount) {
    nlohmann::ordered_json m;
    m["type"] = "v3_query_messages";
    m["conversationId"] = utf8(conversationId);
    m["maxCount"] = maxCount;
    m["descending"] = true;
    m["beforeSeqId"] = beforeSeqId;
    send(dump(m));
}

void WsService::queryPresence(const QString& targetUserId) {
    nlohmann::ordered_json m;
    m["type"] = "presence_query";
    m["targetUserId"] = utf8(targetUserId);
    send(dump(m));
}

void WsService::requestGroupMembers(const QString& conversationId) {
    nlohmann::ordered_json m;
    m["type"] = "get_group_members";
    m["conversationId"] = utf8(conversationId);
    send(dump(m));
}

void WsService::requestJoinRequests(const QString& conversationId) {
    nlohmann::ordered_json m;
    m["type"] = "get_join_requests";
    m["conversationId"] = utf8(conversationId);
    send(dump(m));
}

void WsService::sendTyping(const QString& conversationId) {
    nlohmann::ordered_json m;
    m["type"] = "typing_status";
    m["conversationId"] = utf8(conversationId);
    send(dump(m));
}

void WsService::sendPinMessage(const QString& conversationId, const QString& messageId) {
    nlohmann::ordered_json m;
    m["type"] = "pin_message";
    m["conversationId"] = utf8(conversationId);
    m["messageId"] = utf8(messageId);
    send(dump(m));
}

void WsService::sendUnpinMessage(const QString& conversationId, const QString& messageId) {
    nlohmann::ordered_json m;
    m["type"] = "unpin_message";
    m["conversationId"] = utf8(conversationId);
    m["messageId"] = utf8(messageId);
    send(dump(m));
}

void WsService::terminateSession(const QString& sessionId) {
    nlohmann::ordered_json m;
    m["type"] = "terminate_session";
    m["sessionId"] = utf8(sessionId);
    send(dump(m));
}

void WsService::terminateAllOtherSessions() {
    send(QStringLiteral(R"({"type":"terminate_all_other_sessions"})"));
}

void WsService::notifyFriendListChanged() {
    emit friendListChangedStream();
}

void WsService::refreshAfterFriendAccepted() {
    fireAndForget(refreshFriendsThenNotify(), QStringLiteral("FriendApi.refreshFriendList"));
    if (_isAuthenticated) {
        nlohmann::ordered_json m;
        m["type"] = "v3_conversation_list";
        m["limit"] = kFriendListAfterAcceptLimit;
        send(dump(m));
    }
}

}  // namespace vontu
