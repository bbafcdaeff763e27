#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct LinkSession;
struct ServerContext;

// The message peer of the link: one-to-one conversations between friends and the seed's group
// conversations, per-conversation sequence numbers, chat messages stored once per client message
// id, live delivery with redelivery of what was not acknowledged, conversation lists and syncs,
// history, read points, pins, recall, delete and forward. Every request is checked against the
// sender's membership and read access before anything is stored or sent.
class MessagePeer final {
public:
    explicit MessagePeer(ServerContext& ctx);

    // Registers the link handlers.
    void install();

    // The /__test/messages/ endpoints (only with --test-control).
    HttpReply testControl(HttpRequest& request);

    // Access rules.
    static QString directConversationId(const QString& a, const QString& b);
    bool canRead(const QString& userId, const QString& conversationId);
    // The message as the user may see it: not deleted for everyone, not hidden by the user.
    std::optional<QVariantMap> visibleRow(const QString& userId, const QString& messageId);
    bool canPost(const QString& userId, const QString& conversationId);
    // Friends, fellow members of a group, or the user itself: whose presence the user may ask.
    bool knows(const QString& userId, const QString& other);
    QStringList members(const QString& conversationId);
    // Makes the conversation rows of the user's friendships and groups that do not exist yet, each
    // with a creation time of its own.
    void ensureConversations(const QString& userId);
    // One conversation row as the user sees it in lists and updates.
    QJsonObject conversationDto(const QString& userId, const QVariantMap& row);

    struct Posted {
        QJsonObject message;
        bool created = false;
    };
    // Stores a message (or finds the one this sender's client message id made) and, when new,
    // pushes it to every other socket of the conversation's members.
    std::optional<Posted> post(const QString& senderId, const QString& conversationId, const QString& content,
                               int contentType, const QString& clientMessageId, const QString& replyTo,
                               const QJsonArray& mentions, LinkSession* origin);

private:
    // The test control's post of one composed message to each conversation.
    HttpReply postComposed(const QString& sender, const QJsonArray& ids, const QJsonObject& body);
    void onChatMessage(LinkSession& session, const QJsonObject& m);
    void onAck(LinkSession& session, const QJsonObject& m);
    void onConversationList(LinkSession& session, const QJsonObject& m, bool sync);
    void onSync(LinkSession& session, const QJsonObject& m);
    void onQueryMessages(LinkSession& session, const QJsonObject& m);
    void onBatchSync(LinkSession& session, const QJsonObject& m);
    void onReadPoint(LinkSession& session, const QString& conversationId, qint64 seqId);
    void onRecall(LinkSession& session, const QJsonObject& m);
    void onDelete(LinkSession& session, const QJsonObject& m);
    void onForward(LinkSession& session, const QJsonObject& m);
    void onPin(LinkSession& session, const QJsonObject& m, bool pin);
    void onAuthenticated(LinkSession& session);

    void deliver(const QJsonObject& message, const QString& senderId, LinkSession* origin);
    void refuse(LinkSession& session, const QString& message, const QString& code);
    // An operator account recalls and deletes anyone's messages.
    bool isOperator(const QString& userId);
    // Pins: either side of a one-to-one chat, a group's owner and administrators, nobody else.
    bool maySetPins(const QString& userId, const QString& conversationId);
    QJsonArray messagesOf(const QString& userId, const QString& sql, const QVariantList& args);
    QJsonObject toMessage(const QVariantMap& row);
    // The visible messages of the conversation after the sequence number, oldest first (newest
    // first when descending: the newest limit of them), at most limit of them, as the JSON text of
    // toMessage's objects; hasMore: more follow; lastSeq: the sequence number of the page's last
    // message.
    QByteArray syncPageJson(const QString& userId, const QString& conversationId, qint64 after, qint64 limit,
                            bool* hasMore, qint64* lastSeq, bool descending = false);
    QJsonArray pinsOf(const QString& conversationId);
    std::optional<QVariantMap> messageRow(const QString& messageId);

    ServerContext& _ctx;
    // Test control: live pushes of new messages to a user that are skipped (a link that lost them).
    QHash<QString, int> _skipLive;
    // Test control: acknowledgements of new chat messages withheld from a sender.
    QHash<QString, int> _heldAcks;
    bool _bulk = false;  // inside a test-control batch that holds its own transaction
};

}  // namespace devserver
