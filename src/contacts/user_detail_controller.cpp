/*
 * Loads and holds the state behind a user's profile page. loadUser takes one of two paths: an
 * opener's map is published at once and then merged with the server's profile, while a bare id
 * waits for the server, with a retry and the local conversation as fallbacks. For friends a
 * moments preview follows. Changes are announced through changed, and the text getters work from
 * _profile at the time of the call, so listeners reread them after the signal. The loading
 * coroutines hold a QPointer to the controller, which may be destroyed while they wait.
 */
#include "contacts/user_detail_controller.h"

#include "contacts/contact_records.h"
#include "contacts/friend_api.h"
#include "contacts/user_profile_controller.h"
#include "messaging/ws_service.h"
#include "moments/moment_service.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QPointer>

namespace vontu {

namespace {

UserDetailController::MomentsLoader& loaderSlot() {
    static UserDetailController::MomentsLoader loader;
    return loader;
}

// A reply counts only when it succeeded and its data is a map. The local fallback in loadById
// builds a reply of this shape, so the code behind it needs no special case.
bool hasData(const QVariantMap& result) {
    return FriendApi::succeeded(result) && result.value(QStringLiteral("data")).typeId() == QMetaType::QVariantMap;
}

QString trimmedText(const QVariantMap& map, const char* key) {
    return textOf(map.value(QLatin1String(key))).trimmed();
}

}  // namespace

void UserDetailController::setMomentsLoader(MomentsLoader loader) {
    loaderSlot() = std::move(loader);
}

const UserDetailController::MomentsLoader& UserDetailController::momentsLoader() {
    return loaderSlot();
}

// Services holds references, so the services must outlive the controller. Nothing is loaded here,
// which lets the owner connect to changed before it calls loadUser.
UserDetailController::UserDetailController(Inputs inputs, Services services, QObject* parent)
    : QObject(parent), _inputs(std::move(inputs)), _services(services) {}

QCoro::Task<> UserDetailController::loadUser() {
    // The map wins when both inputs are given; the id then serves only as the last fallback of
    // userId().
    if (_inputs.user) {
        co_await loadFromMap();
    } else {
        co_await loadById();
    }
}

void UserDetailController::applyOfficialRule() {
    // The flag is only ever set, so a later profile can't take it back. It is judged on a loaded
    // profile, not on the opener's bare map.
    if (isOfficialAccount(textOf(_profile.value(QStringLiteral("username"))), textOf(_profile.value(QStringLiteral("bio")))))
        _isOfficial = true;
}

QCoro::Task<> UserDetailController::loadById() {
    QPointer<UserDetailController> self(this);
    const QString id = _inputs.userId.value_or(QString());
    FriendApi api;
    // Both requests go at once; the profile is awaited first.
    QCoro::Task<QVariantMap> info = api.getUserInfo(id);
    // A QCoro task starts running when it is created, not when it is awaited, so the wait is that
    // of the slower request rather than the sum of both.
    QCoro::Task<QVariantMap> check = api.checkFriend(id);
    QVariantMap profileResult = co_await std::move(info);
    const QVariantMap checkResult = co_await std::move(check);
    if (!self) co_return;
    // One retry, for the profile alone. A failed friendship check isn't repeated and leaves
    // _isFriend false.
    if (!hasData(profileResult)) {
        profileResult = co_await api.getUserInfo(id);
        if (!self) co_return;
    }
    if (!hasData(profileResult)) {
        // The last resort is what the local conversation with the user knows.
        std::optional<QVariantMap> row;
        try {
            // An exception from the store counts as no row: the page then still opens with the id
            // alone.
            row = co_await _services.store.getConversationByPeer(id);
        } catch (...) {
            row.reset();
        }
        if (!self) co_return;
        if (row) {
            profileResult = {{QStringLiteral("success"), true},
                             {QStringLiteral("data"), QVariantMap{{QStringLiteral("id"), id},
                                                                  {QStringLiteral("displayName"), row->value(QStringLiteral("peer_user_name"))},
                                                                  {QStringLiteral("avatarUrl"), row->value(QStringLiteral("peer_user_avatar"))}}}};
        }
    }
    _isLoading = false;
    if (!hasData(profileResult)) {
        _profile = {{QStringLiteral("id"), id}};
    } else {
        _profile = profileResult.value(QStringLiteral("data")).toMap();
        applyOfficialRule();
    }
    if (hasData(checkResult)) {
        const QVariantMap d = checkResult.value(QStringLiteral("data")).toMap();
        const QVariant friendFlag = d.value(QStringLiteral("isFriend"));
        // The types are checked strictly: a number 1 or the text "true" makes no friend, and a
        // numeric conversationId is dropped rather than converted.
        _isFriend = friendFlag.typeId() == QMetaType::Bool && friendFlag.toBool();
        const QVariant conversation = d.value(QStringLiteral("conversationId"));
        _conversationId = conversation.typeId() == QMetaType::QString ? std::optional<QString>(conversation.toString()) : std::nullopt;
    }
    emit changed();
    // Not awaited, so loadUser ends without waiting for the preview, which announces itself with a
    // changed of its own.
    if (_isFriend) fireAndForget(loadMomentsPreview(), QStringLiteral("UserDetailPage.loadMomentsPreview"));
}

QCoro::Task<> UserDetailController::loadFromMap() {
    QPointer<UserDetailController> self(this);
    _profile = *_inputs.user;
    // The lists that open a page with a map list friends only.
    _isFriend = true;
    const QString conversation = textOf(_profile.value(QStringLiteral("conversationId")));
    _conversationId = conversation.isEmpty() ? std::nullopt : std::optional<QString>(conversation);
    _isLoading = false;
    // The opener's map can be shown before any request is sent; the merged profile and the preview
    // each follow with another signal.
    emit changed();
    const QString id = firstText(_profile, {"id", "userId"});
    if (!id.isEmpty()) {
        FriendApi api;
        const QVariantMap result = co_await api.getUserInfo(id);
        if (!self) co_return;
        if (hasData(result)) {
            // Server values win; what only the map has (the remark) stays.
            const QVariantMap data = result.value(QStringLiteral("data")).toMap();
            // Keys that both hold are overwritten: {"name": "A", "peer_remark": "R"} merged with
            // {"name": "B"} ends with "B" and keeps "R".
            for (auto it = data.cbegin(); it != data.cend(); ++it) _profile.insert(it.key(), it.value());
            applyOfficialRule();
            emit changed();
        }
    }
    // Also reached when the profile request failed, since the preview needs no more than the id
    // and checks that itself.
    co_await loadMomentsPreview();
}

QCoro::Task<> UserDetailController::loadMomentsPreview() {
    QPointer<UserDetailController> self(this);
    const QString id = userId();
    if (id.isEmpty()) co_return;
    // Started before the moments and awaited after them, so that both load side by side.
    QCoro::Task<std::optional<QString>> cover = _services.moments.getMyCoverUrl(id);
    const MomentsLoader loader = momentsLoader();
    QVariantList moments;
    bool momentsFailed = false;
    try {
        // Without a loader the list stays empty and the cover is still applied, unlike after an
        // exception.
        if (loader) moments = co_await loader(id);
    } catch (...) {
        momentsFailed = true;
    }
    std::optional<QString> coverUrl = co_await std::move(cover);
    // A failed moments page ends the preview: neither cover nor moments change.
    if (!self || momentsFailed) co_return;
    _coverUrl = std::move(coverUrl);
    _moments = std::move(moments);
    emit changed();
}

bool UserDetailController::isSelf() const {
    const auto current = _services.ws.currentUserNotifier().value();
    if (!current) return false;
    const QString own = trimmedText(*current, "id");
    // An empty own id is ruled out first, or a profile without an id would pass for the signed-in
    // user.
    return !own.isEmpty() && own == userId();
}

QString UserDetailController::userId() const {
    // Trimmed on both sides of the comparison in isSelf, so " 42" and "42" are the same user. The
    // id asked for steps in only when the profile has none.
    QString id = trimmedText(_profile, "id");
    if (id.isEmpty()) id = trimmedText(_profile, "userId");
    if (id.isEmpty()) id = _inputs.userId.value_or(QString());
    return id;
}

QString UserDetailController::displayName() const {
    return firstText(_profile, {"displayName", "name", "username"}, QStringLiteral("未知用户"));
}

QString UserDetailController::idText() const {
    return firstText(_profile, {"username", "id"});
}

QString UserDetailController::avatarUrl() const {
    return firstText(_profile, {"avatarUrl", "avatar"});
}

QString UserDetailController::remark() const {
    return firstText(_profile, {"peer_remark", "peerRemark"});
}

QString UserDetailController::bio() const {
    return textOf(_profile.value(QStringLiteral("bio")));
}

int UserDetailController::gender() const {
    return genderOf(_profile.value(QStringLiteral("gender")));
}

QCoro::Task<std::optional<FriendRequestOutcome>> UserDetailController::sendFriendRequest(QString text) {
    QPointer<UserDetailController> self(this);
    // Raised before the request and lowered after it, with a signal each time, so that the page
    // can show the sending state. An empty return means the controller was destroyed meanwhile; a
    // failed request still gives an outcome.
    _isSending = true;
    emit changed();
    const QVariantMap result = co_await sendFriendRequestTo(userId(), text, _inputs.fromGroupId, std::nullopt);
    if (!self) co_return std::nullopt;
    _isSending = false;
    emit changed();
    co_return friendRequestOutcome(result);
}

void UserDetailController::startCall(int callType) {
    startProfileCall(_services.calls, userId(), callType, displayName(), avatarUrl());
}

QVariantMap UserDetailController::conversationMap() const {
    // The first non-empty id wins: the known conversation, the profile's conversationId, then the
    // user. For user "42" without a conversation, both id and conversationId become "42".
    QString id = _conversationId.value_or(QString());
    if (id.isEmpty()) id = textOf(_profile.value(QStringLiteral("conversationId")));
    if (id.isEmpty()) id = textOf(_profile.value(QStringLiteral("id")));
    if (id.isEmpty()) id = userId();
    QVariantMap map = _profile;
    // From here the map's id is the conversation's, no longer the user's. userId() is unaffected
    // because it reads _profile rather than this copy, so peerId and peerUserId still name the
    // user.
    map.insert(QStringLiteral("id"), id);
    map.insert(QStringLiteral("conversationId"), id);
    map.insert(QStringLiteral("peerId"), userId());
    map.insert(QStringLiteral("peerUserId"), userId());
    map.insert(QStringLiteral("name"), displayName());
    map.insert(QStringLiteral("avatar"), avatarUrl());
    map.insert(QStringLiteral("type"), _isOfficial ? kChannelConversation : kOneToOneConversation);
    return map;
}

}  // namespace vontu
