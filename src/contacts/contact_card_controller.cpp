/*
 * Works out how the user stands to the person on a card and sends friend requests to that person.
 * load() fills the flags, the username and the conversation id from the card first, then from
 * local friends and finally from server replies, and changed() tells the view to read them again.
 * The coroutines check after their awaits that the controller still exists before they touch its
 * members. conversationMap() then turns the gathered state into what a chat page is opened with.
 */
#include "contacts/contact_card_controller.h"

#include "contacts/contact_records.h"
#include "contacts/friend_api.h"
#include "messaging/ws_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace vontu {

ContactCardController::ContactCardController(QVariantMap card, std::optional<QString> messageId, WsService& ws, QObject* parent)
    : QObject(parent), _ws(ws), _card(std::move(card)), _messageId(std::move(messageId)) {}

QVariantMap ContactCardController::cardFromContent(const QString& content) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &error);
    // Valid JSON that is not an object, such as "[1]", is refused as well. The empty map has no
    // userId, so load() ends at once for it.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    return doc.object().toVariantMap();
}

QString ContactCardController::contentOfMessage(const QVariantMap& message) {
    return firstText(message, {"content", "text"}, QStringLiteral("{}"));
}

std::optional<QString> ContactCardController::idOfMessage(const QVariantMap& message) {
    const QString id = firstText(message, {"id", "_id", "messageId"});
    // An empty id becomes nullopt, so a request carries either a usable message id or none at all.
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

QString ContactCardController::cardUserId() const {
    return textOf(_card.value(QStringLiteral("userId")));
}

QString ContactCardController::name() const {
    return firstText(_card, {"name"}, QStringLiteral("未知"));
}

QString ContactCardController::avatarUrl() const {
    return textOf(_card.value(QStringLiteral("avatarUrl")));
}

bool ContactCardController::isGroup() const {
    const QVariant v = _card.value(QStringLiteral("isGroup"));
    // Only a real boolean counts: the string "true" or the number 1 leaves the card a personal
    // one.
    return v.typeId() == QMetaType::Bool && v.toBool();
}

QString ContactCardController::idText() const {
    return _username.isEmpty() ? cardUserId() : _username;
}

// The stages run from cheap to costly, and each username lookup is made only while _username is
// still empty. A QCoro task starts running when it is called, so for a card without a user id or
// for the user's own card changed() is emitted before load() returns.
QCoro::Task<> ContactCardController::load() {
    QPointer<ContactCardController> self(this);
    _username = textOf(_card.value(QStringLiteral("username")));
    const QString userId = cardUserId();
    if (userId.isEmpty()) {
        _isLoading = false;
        emit changed();
        co_return;
    }
    // This test sees only what the card itself carries; usernames found later do not change the
    // result.
    if (isOfficialAccount(_username, textOf(_card.value(QStringLiteral("bio"))))) _isOfficial = true;
    const QVariantMap own = _ws.currentUserNotifier().value().value_or(QVariantMap());
    if (userId == ownUserIdOf(own)) {
        if (_username.isEmpty()) _username = textOf(own.value(QStringLiteral("username")));
        _isSelf = true;
        _isLoading = false;
        emit changed();
        co_return;
    }
    FriendApi api;
    QList<QVariantMap> friends = co_await api.getLocalFriends();
    // The page may have been closed during the wait and have taken the controller with it, so no
    // member may be read before this check.
    if (!self) co_return;
    // The server is asked only when the local store has no friends. If that request fails too, the
    // list stays empty and the person is not marked as a friend.
    if (friends.isEmpty()) {
        const QVariantMap list = co_await api.getFriendList();
        if (!self) co_return;
        if (FriendApi::succeeded(list)) friends = mapsOf(list.value(QStringLiteral("data")));
    }
    // Points into friends, which lives in the coroutine's frame and is not modified after the
    // search, so the pointer stays valid across the awaits below.
    const QVariantMap* known = nullptr;
    for (const QVariantMap& f : friends)
        if (firstText(f, {"userId", "id"}) == userId) {
            known = &f;
            break;
        }
    _isFriend = known != nullptr;
    if (known) {
        if (_username.isEmpty()) _username = textOf(known->value(QStringLiteral("username")));
        // Only the conversation is wanted of the check: the friendship is the friend list's.
        const QVariantMap check = co_await api.checkFriend(userId);
        if (!self) co_return;
        if (FriendApi::succeeded(check) && check.value(QStringLiteral("data")).typeId() == QMetaType::QVariantMap) {
            const QString id = textOf(check.value(QStringLiteral("data")).toMap().value(QStringLiteral("conversationId")));
            // An empty id is stored as nullopt, which makes conversationMap() fall back to the
            // user id.
            _conversationId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
        }
    }
    // Last resort for the username. If this fails as well, idText() shows the card's user id.
    if (_username.isEmpty()) {
        const QVariantMap info = co_await api.getUserInfo(userId);
        if (!self) co_return;
        if (FriendApi::succeeded(info) && info.value(QStringLiteral("data")).typeId() == QMetaType::QVariantMap)
            _username = textOf(info.value(QStringLiteral("data")).toMap().value(QStringLiteral("username")));
    }
    _isLoading = false;
    emit changed();
}

// Emits changed() when sending starts and again when the reply arrives, so a view can follow
// isSending(). The text is taken by value because it must outlive the await.
QCoro::Task<std::optional<FriendRequestOutcome>> ContactCardController::sendFriendRequest(QString text) {
    QPointer<ContactCardController> self(this);
    const QString userId = cardUserId();
    if (userId.isEmpty()) co_return std::nullopt;
    _isSending = true;
    emit changed();
    const QVariantMap result = co_await sendFriendRequestTo(userId, text, std::nullopt, _messageId);
    if (!self) co_return std::nullopt;
    _isSending = false;
    emit changed();
    co_return friendRequestOutcome(result);
}

QVariantMap ContactCardController::conversationMap() const {
    // Without a known conversation the user id stands in. With conversation "c7" and user "u3" the
    // map has id "c7" and peerId "u3"; without the conversation both are "u3".
    const QString id = _conversationId && !_conversationId->isEmpty() ? *_conversationId : cardUserId();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("conversationId"), id},
            {QStringLiteral("peerId"), cardUserId()},
            {QStringLiteral("name"), name()},
            {QStringLiteral("avatar"), avatarUrl()},
            {QStringLiteral("type"), _isOfficial ? kChannelConversation : kOneToOneConversation}};
}

}  // namespace vontu
