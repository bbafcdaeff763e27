/*
 * Builds the client's outgoing JSON messages and passes them to WsLink::send, which writes, holds
 * back or drops them. A chat send runs in a fixed order: startChatSend builds the payload and
 * enters the id in _inFlight, then persistThenSend waits for the pending row and sends. onSentAck,
 * onSendFailed and reportUnacked take ids out again, so that map links the sending path with the
 * server's answers and with a lost socket. The other requests are built and sent in one call and
 * leave no record here.
 */
#include "messaging/ws_outbox.h"

#include "diagnostics/app_log.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_hooks.h"
#include "messaging/ws_json.h"
#include "messaging/ws_link.h"
#include "messaging/ws_streams.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QPointer>
#include <QUuid>

#include <nlohmann/json.hpp>

namespace vontu {

using namespace wsjson;

namespace {

// Applies to requestLatestMessages alone; requestHistoryBefore takes its count from the caller.
constexpr int kLatestMessagesCount = 100;
// Limits the conversation list requested after a friend acceptance. requestRecentConversations has
// its own 20 written into its literal, so changing one leaves the other as it is.
constexpr int kFriendListAfterAcceptLimit = 20;

// JSON strings must be UTF-8 while QString holds UTF-16; toStdString does the conversion.
std::string utf8(const QString& text) {
    return text.toStdString();
}

// A request of a type and one text field.
QString request(const char* type, const char* key, const QString& value) {
    // ordered_json keeps insertion order, so "type" comes first: request("presence_query",
    // "targetUserId", "u1") yields type, then targetUserId with "u1".
    nlohmann::ordered_json m;
    m["type"] = type;
    m[key] = utf8(value);
    return dump(m);
}

// A pin or unpin of one message.
QString pinRequest(const char* type, const QString& conversationId, const QString& messageId) {
    nlohmann::ordered_json m;
    m["type"] = type;
    m["conversationId"] = utf8(conversationId);
    m["messageId"] = utf8(messageId);
    return dump(m);
}

}  // namespace

// Only references are kept, so all four objects must outlive this one. The hooks are read at each
// use, so one set after construction still takes effect.
WsOutbox::WsOutbox(WsLink& link, LocalDatabase& store, WsStreams& streams, const WsHooks& hooks, QObject* parent)
    : QObject(parent), _link(link), _store(store), _streams(streams), _hooks(hooks) {}

// ---- Chat messages ------------------------------------------------------------------------------

void WsOutbox::sendChatMessage(const QString& conversationId, const QString& content, ChatSendOptions options) {
    startChatSend(conversationId, content, nullptr, std::move(options));
}

void WsOutbox::sendChatMessageWithMentions(const QString& conversationId, const QString& content,
                                           const QString& clientMessageId, const QStringList& mentions,
                                           std::optional<QString> replyToMessageId, ChatSendOptions options) {
    // The explicit arguments win over the same fields in options: a nullopt replyToMessageId
    // clears one set there, and an empty clientMessageId leads to a generated id.
    options.clientMessageId = clientMessageId;
    options.replyToMessageId = std::move(replyToMessageId);
    startChatSend(conversationId, content, &mentions, std::move(options));
}

// mentions may be null. The pointer is used only before this function returns, so the caller's
// list need not outlive the call.
void WsOutbox::startChatSend(const QString& conversationId, const QString& content, const QStringList* mentions,
                             ChatSendOptions options) {
    // This id keys the map entry, the pending row and the frame alike. A generated one is not
    // returned, so a caller that wants to match the acknowledgement by id passes its own.
    const QString clientMessageId = options.clientMessageId && !options.clientMessageId->isEmpty()
                                        ? *options.clientMessageId
                                        : QUuid::createUuid().toString(QUuid::WithoutBraces);
    nlohmann::ordered_json message;
    message["type"] = "chat_message";
    message["clientMessageId"] = utf8(clientMessageId);
    message["conversationId"] = utf8(conversationId);
    message["content"] = utf8(content);
    message["contentType"] = options.contentType;
    // An empty list counts as none: the key is left out, not sent as an empty array.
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
    // The coroutine takes its parameters by value because it may outlive this call; references to
    // the caller's strings could dangle once it suspends.
    fireAndForget(persistThenSend(clientMessageId, content, options.contentType, conversationId, payload,
                                  std::move(options.senderId), std::move(options.replyToJson)),
                  QStringLiteral("WsService.persistThenSend"));
}

// Example: "a" is in flight and its row is being saved when the socket is lost. reportUnacked
// empties the map, the save then completes, "a" is no longer found and nothing is sent; the row
// remains for a resend.
QCoro::Task<> WsOutbox::persistThenSend(QString clientMessageId, QString content, int contentType, QString conversationId,
                                        QString payload, std::optional<QString> senderId,
                                        std::optional<QString> replyToJson) {
    // The object may be destroyed during the wait; the pointer then turns null, and no member may
    // be touched after that.
    QPointer<WsOutbox> self(this);
    bool saved = false;
    try {
        co_await _store.savePendingMessage(clientMessageId, conversationId, content, contentType, payload,
                                           std::move(senderId), std::move(replyToJson));
        saved = true;
    } catch (...) {
        if (self) printHook(QStringLiteral("[WS] save pending failed before send: ") + currentExceptionText());
    }
    if (!self) co_return;
    if (!saved) {
        // Without a row it cannot be resent later; it still goes now.
        _link.send(payload);
        co_return;
    }
    // Gone from the map: the link dropped meanwhile and the disconnect clean-up reported the id.
    if (_inFlight.contains(clientMessageId)) _link.send(payload);
}

// The id leaves the map at once, without waiting for the row's deletion, so a disconnect right
// afterwards does not report an acknowledged message. An unknown id is harmless to the map.
void WsOutbox::onSentAck(const QString& clientMessageId) {
    _inFlight.remove(clientMessageId);
    fireAndForget(_store.deletePendingMessage(clientMessageId), QStringLiteral("LocalDatabase.deletePendingMessage"));
}

// Unlike an acknowledgement, this keeps the row and changes only its status.
void WsOutbox::onSendFailed(const QString& clientMessageId) {
    _inFlight.remove(clientMessageId);
    fireAndForget(_store.updatePendingSendStatus(clientMessageId, 1), QStringLiteral("LocalDatabase.updatePendingSendStatus"));
}

void WsOutbox::reportUnacked() {
    if (_inFlight.isEmpty()) return;
    // Copied and cleared before the signal, so a listener that sends again at once does not lose
    // its new entry. QHash has no defined order, so the ids do not arrive in sending order.
    const QStringList ids = _inFlight.keys();
    _inFlight.clear();
    emit _streams.unackedOnDisconnectStream(ids);
}

// ---- Requests -----------------------------------------------------------------------------------

void WsOutbox::requestLatestMessages(const QString& conversationId) {
    nlohmann::ordered_json m;
    m["type"] = "v3_query_messages";
    m["conversationId"] = utf8(conversationId);
    m["maxCount"] = kLatestMessagesCount;
    m["descending"] = true;
    _link.send(dump(m));
}

// The same query as requestLatestMessages plus a cursor, beforeSeqId; maxCount goes out as given.
void WsOutbox::requestHistoryBefore(const QString& conversationId, qint64 beforeSeqId, int maxCount) {
    nlohmann::ordered_json m;
    m["type"] = "v3_query_messages";
    m["conversationId"] = utf8(conversationId);
    m["maxCount"] = maxCount;
    m["descending"] = true;
    m["beforeSeqId"] = beforeSeqId;
    _link.send(dump(m));
}

void WsOutbox::queryPresence(const QString& targetUserId) {
    _link.send(request("presence_query", "targetUserId", targetUserId));
}

void WsOutbox::requestGroupMembers(const QString& conversationId) {
    _link.send(request("get_group_members", "conversationId", conversationId));
}

void WsOutbox::requestJoinRequests(const QString& conversationId) {
    _link.send(request("get_join_requests", "conversationId", conversationId));
}

void WsOutbox::sendTyping(const QString& conversationId) {
    _link.send(request("typing_status", "conversationId", conversationId));
}

void WsOutbox::sendPinMessage(const QString& conversationId, const QString& messageId) {
    _link.send(pinRequest("pin_message", conversationId, messageId));
}

void WsOutbox::sendUnpinMessage(const QString& conversationId, const QString& messageId) {
    _link.send(pinRequest("unpin_message", conversationId, messageId));
}

void WsOutbox::getActiveSessions() {
    _link.send(QStringLiteral(R"({"type":"get_active_sessions"})"));
}

void WsOutbox::terminateSession(const QString& sessionId) {
    _link.send(request("terminate_session", "sessionId", sessionId));
}

void WsOutbox::terminateAllOtherSessions() {
    _link.send(QStringLiteral(R"({"type":"terminate_all_other_sessions"})"));
}

void WsOutbox::requestRecentConversations() {
    _link.send(QStringLiteral(R"({"type":"v3_conversation_list","limit":20})"));
}

void WsOutbox::sendCheckPendingCall() {
    _link.send(QStringLiteral(R"({"type":"check_pending_call"})"));
}

// ---- The friend list ----------------------------------------------------------------------------

void WsOutbox::notifyFriendListChanged() {
    emit _streams.friendListChangedStream();
}

// A throwing refresh is caught here so that the signal still follows; without a hook the signal
// goes out directly.
QCoro::Task<> WsOutbox::refreshFriendsThenNotify() {
    QPointer<WsOutbox> self(this);
    if (_hooks.refreshFriendList) {
        try {
            co_await _hooks.refreshFriendList();
        } catch (...) {
            if (self) appLog(QStringLiteral("[WS] friend list refresh failed: ") + currentExceptionText());
        }
    }
    if (self) self->notifyFriendListChanged();
}

void WsOutbox::refreshAfterFriendAccepted() {
    fireAndForget(refreshFriendsThenNotify(), QStringLiteral("FriendApi.refreshFriendList"));
    // The refresh above is not awaited, so its signal and the conversation list can come in either
    // order. Without authentication this request is skipped, not queued.
    if (_link.isAuthenticated()) {
        nlohmann::ordered_json m;
        m["type"] = "v3_conversation_list";
        m["limit"] = kFriendListAfterAcceptLimit;
        _link.send(dump(m));
    }
}

}  // namespace vontu
