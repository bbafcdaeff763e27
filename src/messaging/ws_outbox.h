#pragma once

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

namespace vontu {

class LocalDatabase;
class WsLink;
class WsStreams;
struct WsHooks;

// The named arguments of a chat send. senderId and replyToJson (the quoted message as JSON text)
// go only into the pending row.
struct ChatSendOptions {
    std::optional<QString> clientMessageId;
    std::optional<QString> replyToMessageId;
    int contentType = 0;
    std::optional<QString> senderId;
    std::optional<QString> replyToJson;
};

// What the client sends over the link on its own initiative: chat messages, which alone are
// recorded (in flight, keyed by client message id, and as pending rows) until the server
// acknowledges them, so that the unacknowledged ones can go again after a reconnect; and the small
// requests of the chat page, the group pages and the devices page. Also the friend-list signal
// that follows every refresh of the friend list.
class WsOutbox final : public QObject {
    Q_OBJECT
public:
    WsOutbox(WsLink& link, LocalDatabase& store, WsStreams& streams, const WsHooks& hooks, QObject* parent = nullptr);

    // Records the message in flight, writes its pending row, then sends it. Returns at once; the
    // outcome arrives as "message_sent_ack", "message_send_failed" or unackedOnDisconnectStream.
    void sendChatMessage(const QString& conversationId, const QString& content, ChatSendOptions options = {});
    void sendChatMessageWithMentions(const QString& conversationId, const QString& content,
                                     const QString& clientMessageId, const QStringList& mentions,
                                     std::optional<QString> replyToMessageId, ChatSendOptions options = {});

    // Client message id -> the chat message as sent.
    QHash<QString, QVariantMap>& inFlight() { return _inFlight; }
    // The server stored the message: it leaves the map and its pending row goes.
    void onSentAck(const QString& clientMessageId);
    // The server refused it: it leaves the map and its pending row is marked failed.
    void onSendFailed(const QString& clientMessageId);
    // The socket was lost: the ids still in flight are announced and forgotten.
    void reportUnacked();
    void clearInFlight() { _inFlight.clear(); }

    void requestLatestMessages(const QString& conversationId);
    void requestHistoryBefore(const QString& conversationId, qint64 beforeSeqId, int maxCount = 30);
    void queryPresence(const QString& targetUserId);
    void requestGroupMembers(const QString& conversationId);
    void requestJoinRequests(const QString& conversationId);
    void sendTyping(const QString& conversationId);
    void sendPinMessage(const QString& conversationId, const QString& messageId);
    void sendUnpinMessage(const QString& conversationId, const QString& messageId);
    // The message menu's and the multi-select bar's requests; no reply is awaited (the server's
    // events change the pages). Defined in ws_requests.cpp.
    void sendMessageRecall(const QString& messageId);
    void sendMessageDelete(const QString& messageId, bool forAll);
    void sendMessageForward(const QString& messageId, const QString& toConversationId);
    void getActiveSessions();
    void terminateSession(const QString& sessionId);
    void terminateAllOtherSessions();
    void requestRecentConversations();
    void sendCheckPendingCall();

    void notifyFriendListChanged();
    // Refreshes the friend list, then fires the friend-list signal whatever came of it.
    QCoro::Task<> refreshFriendsThenNotify();
    // The follow-up of a friend acceptance: the friend list once more, and the recent
    // conversations when the link is authenticated.
    void refreshAfterFriendAccepted();

private:
    void startChatSend(const QString& conversationId, const QString& content, const QStringList* mentions,
                       ChatSendOptions options);
    QCoro::Task<> persistThenSend(QString clientMessageId, QString content, int contentType, QString conversationId,
                                  QString payload, std::optional<QString> senderId, std::optional<QString> replyToJson);

    WsLink& _link;
    LocalDatabase& _store;
    WsStreams& _streams;
    const WsHooks& _hooks;
    QHash<QString, QVariantMap> _inFlight;
};

}  // namespace vontu
