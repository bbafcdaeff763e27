/*
 * Holds what the profile pages need around a friend request and a call: reading the server's
 * answer into toast text, awaiting the request, and filling the call service before the call
 * starts.
 */
#include "contacts/profile_actions.h"

#include "contacts/contact_records.h"
#include "contacts/friend_api.h"
#include "platform/preferences.h"
#include "rtc/call_service.h"

namespace vontu {

FriendRequestOutcome friendRequestOutcome(const QVariantMap& result) {
    if (FriendApi::succeeded(result)) return {true, QStringLiteral("好友请求已发送")};
    const QString message = textOf(result.value(QStringLiteral("message")));
    // An answer without a message falls back to 发送失败, so a failure still has toast text.
    return {false, message.isEmpty() ? QStringLiteral("发送失败") : message};
}

QCoro::Task<QVariantMap> sendFriendRequestTo(QString userId, QString message, std::optional<QString> fromGroupId,
                                             std::optional<QString> sourceCardMessageId) {
    // The api object lives in the coroutine frame, so it lasts until the awaited request has
    // finished.
    FriendApi api;
    co_return co_await api.sendFriendRequest(userId, message, fromGroupId, sourceCardMessageId);
}

void startProfileCall(CallService& calls, const QString& userId, int callType, const QString& name, const QString& avatar) {
    // Without a stored id this becomes empty instead of keeping the id set by an earlier call.
    calls.ownUserId = Preferences::instance().getString(QStringLiteral("userId")).value_or(QString());
    calls.peerName = name;
    calls.peerAvatar = avatar;
    calls.startCall(userId, callType, name, avatar);
}

}  // namespace vontu
