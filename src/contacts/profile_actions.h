#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

class CallService;

// What the three profile pages do alike: send a friend request and start a call.

// The answer of a friend request as the page shows it: the toast text and whether it is a
// success.
struct FriendRequestOutcome {
    bool sent = false;
    QString toast;
};
FriendRequestOutcome friendRequestOutcome(const QVariantMap& result);

// Sends the request; fromGroupId and sourceCardMessageId go only when given.
QCoro::Task<QVariantMap> sendFriendRequestTo(QString userId, QString message, std::optional<QString> fromGroupId,
                                             std::optional<QString> sourceCardMessageId);

// Hands the shown user to the call service (own id from the preference "userId", the peer's name
// and avatar) and starts a call of the type (0 voice, 1 video).
void startProfileCall(CallService& calls, const QString& userId, int callType, const QString& name, const QString& avatar);

// The text of the friend-request dialog when it opens, and its limits: 30 characters on the
// profile pages, 50 on the contact card page.
inline const QString kFriendRequestGreeting = QStringLiteral("你好，我想加你为好友");
constexpr int kProfileRequestLimit = 30;
constexpr int kCardRequestLimit = 50;

}  // namespace vontu
