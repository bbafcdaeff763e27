#pragma once

#include "contacts/profile_actions.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace vontu {

class WsService;

// The state of a contact card received in a chat (personal or group card, or one kept in a merged
// record): whose card it is (the user's own, a friend's, the official account's or a stranger's)
// and the ID it shows. A request sent from here names the card message, so that the server knows
// where it came from.
class ContactCardController final : public QObject {
    Q_OBJECT
public:
    // card: the card message's content as a JSON object; messageId: the card message (none from
    // a merged record).
    ContactCardController(QVariantMap card, std::optional<QString> messageId, WsService& ws, QObject* parent = nullptr);

    // The card of a message content: the JSON object, or an empty card for anything else.
    static QVariantMap cardFromContent(const QString& content);
    // The content of a card message: its "content", else "text", else "{}"; and its id:
    // "id", else "_id", else "messageId".
    static QString contentOfMessage(const QVariantMap& message);
    static std::optional<QString> idOfMessage(const QVariantMap& message);

    // Runs once when the page opens.
    QCoro::Task<> load();

    const QVariantMap& card() const { return _card; }
    std::optional<QString> messageId() const { return _messageId; }
    QString cardUserId() const;
    QString name() const;  // "未知" without one
    QString avatarUrl() const;
    bool isGroup() const;
    // The ID shown and copied: the username when known, else the card's user id.
    QString idText() const;

    bool isLoading() const { return _isLoading; }
    bool isSelf() const { return _isSelf; }
    bool isFriend() const { return _isFriend; }
    bool isOfficial() const { return _isOfficial; }
    bool isSending() const { return _isSending; }
    std::optional<QString> conversationId() const { return _conversationId; }

    // Nothing is sent for a card without a user id (nullopt), nor when the controller went away.
    QCoro::Task<std::optional<FriendRequestOutcome>> sendFriendRequest(QString text);
    QVariantMap conversationMap() const;

signals:
    void changed();

private:
    WsService& _ws;
    QVariantMap _card;
    std::optional<QString> _messageId;
    bool _isSelf = false;
    bool _isFriend = false;
    bool _isOfficial = false;
    bool _isSending = false;
    bool _isLoading = true;
    std::optional<QString> _conversationId;
    QString _username;
};

}  // namespace vontu
