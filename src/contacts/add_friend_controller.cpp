/*
 * Runs the user search and turns its replies into what a result row shows. search() sets its flags
 * and emits changed() before it waits for the server, then stores the list and emits changed()
 * again. _generation ties each reply to the search that asked for it.
 */
#include "contacts/add_friend_controller.h"

#include "contacts/contact_avatar_url.h"
#include "contacts/friend_api.h"
#include "contacts/new_friends_controller.h"
#include "messaging/ws_service.h"
#include "net/api_helpers.h"

#include <QPointer>

namespace vontu {

UserResultRow UserResultRow::of(const QVariantMap& user) {
    UserResultRow row;
    row.id = stringOrEmpty(user.value(QStringLiteral("id")));
    const QString username = stringOrEmpty(user.value(QStringLiteral("username")));
    row.name = stringOrEmpty(user.value(QStringLiteral("displayName")));
    if (row.name.isEmpty()) row.name = username;
    if (row.name.isEmpty()) row.name = QStringLiteral("未知用户");
    row.idLine = QStringLiteral("ID: ") + username;
    row.avatarUrl = avatarOrPlaceholder(stringOrEmpty(user.value(QStringLiteral("avatarUrl"))), row.id);
    return row;
}

AddFriendController::AddFriendController(QObject* parent) : QObject(parent) {}

QString AddFriendController::ownId() {
    const auto& user = WsService::instance().currentUserNotifier().value();
    return user ? stringOrEmpty(user->value(QStringLiteral("username"))) : QString();
}

QCoro::Task<> AddFriendController::search(QString text) {
    const QString keyword = text.trimmed();
    // Too short a keyword leaves the earlier results and a running search untouched.
    if (keyword.size() < kMinKeywordLength) {
        emit toast(QStringLiteral("请输入至少2个字符"), AppToastType::info);
        co_return;
    }
    QPointer<AddFriendController> self(this);
    const quint64 generation = ++_generation;
    _isSearching = true;
    _hasSearched = true;
    emit changed();
    FriendApi api;
    const QVariantMap result = co_await api.searchUsers(keyword);
    // The controller may be gone after the wait, so self is tested before a member is read. An
    // outdated reply leaves _isSearching alone, because the newer search still needs it.
    if (!self || generation != _generation) co_return;
    _isSearching = false;
    const bool ok = FriendApi::succeeded(result);
    // A failed search empties the list instead of keeping the previous hits.
    _results = ok ? result.value(QStringLiteral("data")).toList() : QVariantList();
    emit changed();
    if (!ok) emit toast(resultMessageOr(result, QStringLiteral("搜索失败")), AppToastType::error);
}

}  // namespace vontu
