#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

class ChatListController;

// The chats list following the link and the store while the page is open: new and acknowledged
// messages (preview, time, unread count, mentions), pages of synced messages, conversation
// updates, recalls, deletions, send failures, profile changes, group events and the store's
// mentions-cleared notices. It changes the controller's list, writes what the list alone knows
// (unread counts, mentions) to the store, and calls back into the controller for deletions and
// reloads. Owned by the controller; does nothing once the controller is disposed.
//
// A message older than what a row shows never moves the row back: it still counts as unread and
// adds its mention. Handlers that await find their row again by id afterwards.
class ChatListEvents final : public QObject {
    Q_OBJECT
public:
    explicit ChatListEvents(ChatListController& host);

    // One event of the link's sync stream, dispatched on its "type".
    void onChatEvent(const QVariantMap& event);
    // One event of the link's group stream.
    void onGroupEvent(const QVariantMap& event);
    // The store set the conversation's mentions to "[]".
    void onMentionsCleared(const QString& conversationId);
    // The store holds a new draft of the conversation (a null value for none).
    void onDraftSaved(const QString& conversationId, const QVariant& draft);
    // Columns this device stored for the conversation; the pin, the mute and the remark reach the
    // row (the pin also its place).
    void onSettingsStored(const QString& conversationId, const QVariantMap& columns);

    // The peer a friend of the local friends table stands for.
    struct FriendPeer {
        QString userId;
        QString name;
        QString avatar;
    };
    static FriendPeer peerOfFriend(const QVariantMap& friendMap);
    // The first friend whose "conversationId" is the conversation's; nullopt when none is.
    static std::optional<FriendPeer> friendOfConversation(const QList<QVariantMap>& friends, const QString& conversationId);
    static void setPeer(QVariantMap& map, const FriendPeer& peer);
    static QVariantMap peerColumns(const FriendPeer& peer);

private:
    void onNewMessage(const QVariantMap& message, bool incoming);
    // Applies a message to the row at index, as a new message of a held conversation.
    void applyMessage(qsizetype index, const QVariantMap& message, bool incoming);
    void onMessagesPage(const QVariantList& messages, const QString& eventConversationId);
    void onConversationUpdated(const QVariantMap& row);
    void onProfileUpdated(const QVariantMap& data);
    QCoro::Task<> insert(QVariantMap message, bool incoming);
    // Recall, deletion and send failure: the row's preview read again once the engine wrote the
    // event. emptyPreview stands in when the conversation has no message left.
    QCoro::Task<> rereadPreview(QVariantMap event, QString conversationId, bool resolveByMessage, QString emptyPreview);
    QCoro::Task<> onMemberJoined(QVariantMap data);
    QCoro::Task<> deleteConversation(QString id);
    // The friend whose conversation this is, from the local friends table; empty userId when none
    // is (a failure is logged with failureLog in front).
    QCoro::Task<FriendPeer> friendFor(QString conversationId, QString failureLog);

    bool counts(const QString& conversationId, const QVariantMap& message, bool incoming) const;
    // The unread count and (as JSON text) the mention list of the map, for the store.
    static void addCountColumns(const QVariantMap& map, QVariantMap& columns);

    ChatListController& _host;
};

}  // namespace vontu
