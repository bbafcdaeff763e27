/*
 * Works out how a looked-up user relates to the signed-in one and carries out the actions that
 * follow. The constructor copies the record into fields, so name and avatar can be read at once;
 * load() then sets the official, self and friend flags. The changed() signal tells the view to
 * read the state again, and sendFriendRequest() raises it when sending starts and again when it
 * ends.
 */
#include "contacts/user_profile_controller.h"

#include "contacts/contact_records.h"
#include "contacts/friend_api.h"
#include "messaging/ws_service.h"

#include <QPointer>

namespace vontu {

// Decides by the stored type, not by what could be converted: 1.9 gives 1, while the text "1"
// gives 0.
int genderOf(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return static_cast<int>(value.toDouble());
    default:
        return 0;
    }
}

UserProfileController::UserProfileController(QVariantMap user, WsService& ws, CallService& calls, QObject* parent)
    : QObject(parent), _ws(ws), _calls(calls) {
    _userId = textOf(user.value(QStringLiteral("id")));
    _displayName = firstText(user, {"displayName", "username"}, QStringLiteral("未知用户"));
    _username = textOf(user.value(QStringLiteral("username")));
    _avatarUrl = textOf(user.value(QStringLiteral("avatarUrl")));
    _bio = textOf(user.value(QStringLiteral("bio")));
    _gender = genderOf(user.value(QStringLiteral("gender")));
}

QCoro::Task<> UserProfileController::load() {
    QPointer<UserProfileController> self(this);
    _isOfficial = isOfficialAccount(_username, _bio);
    const QString own = ownUserIdOf(_ws.currentUserNotifier().value().value_or(QVariantMap()));
    // An empty id is never taken for oneself, even if the own id is empty too. It also skips the
    // friend check below, so such a user ends up as a stranger.
    if (!_userId.isEmpty() && _userId == own) {
        _isSelf = true;
        _isLoading = false;
        emit changed();
        co_return;
    }
    if (!_userId.isEmpty()) {
        FriendApi api;
        const QVariantMap check = co_await api.checkFriend(_userId);
        // The object may be destroyed while the request is under way, so no member is touched
        // before this test.
        if (!self) co_return;
        const QVariant data = check.value(QStringLiteral("data"));
        if (FriendApi::succeeded(check) && data.typeId() == QMetaType::QVariantMap) {
            const QVariantMap d = data.toMap();
            // Only a real boolean counts; a failed reply or a number in its place leaves the user
            // a stranger.
            _isFriend = d.value(QStringLiteral("isFriend")).typeId() == QMetaType::Bool && d.value(QStringLiteral("isFriend")).toBool();
            if (_isFriend) {
                const QVariant id = d.value(QStringLiteral("conversationId"));
                _conversationId = id.typeId() == QMetaType::QString ? std::optional<QString>(id.toString()) : std::nullopt;
            }
        }
    }
    _isLoading = false;
    emit changed();
}

QCoro::Task<std::optional<FriendRequestOutcome>> UserProfileController::sendFriendRequest(QString text) {
    QPointer<UserProfileController> self(this);
    _isSending = true;
    emit changed();
    const QVariantMap result = co_await sendFriendRequestTo(_userId, text, std::nullopt, std::nullopt);
    if (!self) co_return std::nullopt;
    _isSending = false;
    emit changed();
    co_return friendRequestOutcome(result);
}

void UserProfileController::startCall(int callType) {
    startProfileCall(_calls, _userId, callType, _displayName, _avatarUrl);
}

QVariantMap UserProfileController::conversationMap() const {
    // Without a known conversation the peer's id stands in for both id fields.
    const QString id = _conversationId && !_conversationId->isEmpty() ? *_conversationId : _userId;
    return {{QStringLiteral("id"), id},
            {QStringLiteral("conversationId"), id},
            {QStringLiteral("peerId"), _userId},
            {QStringLiteral("name"), _displayName},
            {QStringLiteral("avatar"), _avatarUrl},
            {QStringLiteral("type"), _isOfficial ? kChannelConversation : kOneToOneConversation}};
}

}  // namespace vontu
