/*
 * Keeps the pending requests and the history as raw lists and carries out accepting and rejecting
 * through FriendApi. A load raises its flag, emits changed(), awaits the reply, lowers the flag
 * and emits changed() again, so a listener can read the getters at each signal. After a successful
 * accept or reject the lists are loaded again instead of being edited here. Each coroutine holds a
 * QPointer to the controller and checks it after waiting, before it touches a member.
 */
#include "contacts/new_friends_controller.h"

#include "contacts/contact_avatar_url.h"
#include "contacts/contact_records.h"
#include "contacts/friend_api.h"
#include "messaging/ws_service.h"
#include "net/api_helpers.h"

#include <QPointer>

namespace vontu {

// An empty or missing "message" counts as none, so a toast built from this has a text whenever the
// fallback has one.
QString resultMessageOr(const QVariantMap& result, const QString& fallback) {
    const QString message = stringOrEmpty(result.value(QStringLiteral("message")));
    return message.isEmpty() ? fallback : message;
}

FriendRequestRow FriendRequestRow::of(const QVariantMap& request) {
    FriendRequestRow row;
    row.id = stringOrEmpty(request.value(QStringLiteral("id")));
    row.fromUserId = stringOrEmpty(request.value(QStringLiteral("fromUserId")));
    row.name = firstText(request, {"fromUserDisplayName", "fromUserUsername"}, QStringLiteral("未知用户"));
    // fromUserId must be filled before this line, because the placeholder is derived from it.
    row.avatarUrl = avatarOrPlaceholder(stringOrEmpty(request.value(QStringLiteral("fromUserAvatarUrl"))), row.fromUserId);
    row.message = stringOrEmpty(request.value(QStringLiteral("message")));
    row.status = static_cast<int>(asInt(request.value(QStringLiteral("status"))));
    // Status 3 gives rejectedForGood, while 2 or an unknown number such as 7 falls to the default
    // and gives rejected. The raw number stays in row.status.
    switch (row.status) {
    case 0: row.kind = Kind::pending; break;
    case 1: row.kind = Kind::accepted; break;
    case 3: row.kind = Kind::rejectedForGood; break;
    default: row.kind = Kind::rejected; break;
    }
    return row;
}

// The switch has no default, so a compiler that checks enum switches can point out a Kind added
// later without a label.
QString FriendRequestRow::statusLabel() const {
    switch (kind) {
    case Kind::pending: return {};
    case Kind::accepted: return QStringLiteral("已添加");
    case Kind::rejectedForGood: return QStringLiteral("已永久拒绝");
    case Kind::rejected: return QStringLiteral("已拒绝");
    }
    return {};
}

NewFriendsController::NewFriendsController(QObject* parent) : QObject(parent) {}

void NewFriendsController::start() {
    fireAndForget(loadPendingRequests(), QStringLiteral("NewFriendsController.loadPendingRequests"));
    fireAndForget(loadAllRequests(), QStringLiteral("NewFriendsController.loadAllRequests"));
    // A repeated start() loads again but must not subscribe again, or each friend event would
    // trigger the loads twice.
    if (_listening) return;
    _listening = true;
    // The event's content is ignored; whatever happened, both lists are loaded anew.
    WsService::instance().listen(&WsService::friendEventStream, this, [this](const QVariantMap&) {
        fireAndForget(loadPendingRequests(), QStringLiteral("NewFriendsController.loadPendingRequests"));
        fireAndForget(loadAllRequests(), QStringLiteral("NewFriendsController.loadAllRequests"));
    });
}

QCoro::Task<> NewFriendsController::loadPendingRequests() {
    QPointer<NewFriendsController> self(this);
    // Set before the first wait, so that the changed() below already shows the loading state.
    _isLoadingPending = true;
    emit changed();
    FriendApi api;
    const QVariantMap result = co_await api.getPendingFriendRequests();
    // The controller may have been destroyed during the wait; from here on its members are used
    // only if it still exists.
    if (!self) co_return;
    _isLoadingPending = false;
    if (FriendApi::succeeded(result)) {
        _pending = result.value(QStringLiteral("data")).toList();
        emit changed();
    } else {
        // A failed load keeps the earlier list. changed() still has to go out, since the loading
        // flag has fallen and a spinner would otherwise stay.
        emit changed();
        emit toast(resultMessageOr(result, QStringLiteral("获取好友请求失败")), AppToastType::error);
    }
}

QCoro::Task<> NewFriendsController::loadAllRequests() {
    QPointer<NewFriendsController> self(this);
    _isLoadingAll = true;
    emit changed();
    FriendApi api;
    const QVariantMap result = co_await api.getAllFriendRequests();
    if (!self) co_return;
    _isLoadingAll = false;
    // The history has no toast of its own: the pending tab already reports a failed load.
    if (FriendApi::succeeded(result)) _all = result.value(QStringLiteral("data")).toList();
    emit changed();
}

// requestId is taken by value because the coroutine needs it after the caller's own string may be
// gone.
QCoro::Task<> NewFriendsController::acceptRequest(QString requestId) {
    QPointer<NewFriendsController> self(this);
    FriendApi api;
    const QVariantMap result = co_await api.acceptFriendRequest(requestId);
    if (!self) co_return;
    if (!FriendApi::succeeded(result)) {
        emit toast(resultMessageOr(result, QStringLiteral("添加失败")), AppToastType::error);
        co_return;
    }
    emit toast(QStringLiteral("已添加好友"), AppToastType::success);
    // Finished before anyone is told of the change further down, so the announcement does not run
    // ahead of the refresh.
    co_await api.refreshFriendList();
    if (!self) co_return;
    // A QCoro task starts running when it is created, so both requests are under way together and
    // the two awaits only collect them. Nothing between those awaits touches the controller, which
    // is why one check after them is enough.
    QCoro::Task<> pending = loadPendingRequests();
    QCoro::Task<> all = loadAllRequests();
    co_await std::move(pending);
    co_await std::move(all);
    if (!self) co_return;
    WsService& ws = WsService::instance();
    ws.notifyFriendListChanged();
    // The reply carries the new friend's conversation, which the chats list merges.
    if (ws.link().hasChannel()) ws.outbox().requestRecentConversations();
}

QCoro::Task<> NewFriendsController::rejectRequest(QString requestId, bool permanent) {
    QPointer<NewFriendsController> self(this);
    FriendApi api;
    const QVariantMap result = co_await api.rejectFriendRequest(requestId, permanent);
    if (!self) co_return;
    if (!FriendApi::succeeded(result)) {
        emit toast(resultMessageOr(result, QStringLiteral("拒绝失败")), AppToastType::error);
        co_return;
    }
    // Not awaited: the rejection counts as finished once the reloads have started.
    fireAndForget(loadPendingRequests(), QStringLiteral("NewFriendsController.loadPendingRequests"));
    fireAndForget(loadAllRequests(), QStringLiteral("NewFriendsController.loadAllRequests"));
}

}  // namespace vontu
