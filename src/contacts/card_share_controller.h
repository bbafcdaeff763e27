#pragma once

#include "shell/app_toast_type.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

// The card being shared; copied into the message unchanged.
struct ContactCard {
    QString userId;
    QString name;
    QString avatarUrl;
    QString username;
    bool isGroup = false;

    // The message content: one JSON object with the keys in the order the receiving card reads
    // them ("name", "avatarUrl", "userId", "username", "isGroup").
    QString content() const;
};

// One conversation of the store as the picker lists it.
struct CardTargetRow {
    QString id;
    bool isGroup = false;  // "type" 1; every other type (channels too) is listed as a person
    QString name;          // group: "group_name"/"groupName", else "群聊"; else "peer_user_name"/"peerUserName", else "用户"
    QString avatarUrl;

    static CardTargetRow of(const QVariantMap& conversation);
};

// The state of 分享名片: the user's conversations from the local store and the sending of the
// card into one of them as a chat message of content type 13 (personal card).
class CardShareController final : public QObject {
    Q_OBJECT
public:
    static constexpr int kCardContentType = 13;

    explicit CardShareController(ContactCard card, QObject* parent = nullptr);

    // Once when the page opens. A store failure leaves it loading.
    QCoro::Task<> load();
    // The conversation's tap: hands the card to the link (which sends it when it can) and
    // reports done(); without a conversation id or a stored user id nothing happens (false).
    bool sendCard(const QVariantMap& conversation);

    const ContactCard& card() const { return _card; }
    bool isLoading() const { return _isLoading; }
    const QList<QVariantMap>& conversations() const { return _conversations; }

signals:
    void changed();
    void toast(const QString& message, AppToastType type);
    // The card went out; the page closes.
    void done();

private:
    ContactCard _card;
    bool _isLoading = true;
    QList<QVariantMap> _conversations;
    std::optional<QString> _myUserId;
};

}  // namespace vontu
