#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QVariantMap>

namespace vontu {

// The friend requests of the HTTP API and the local friends table behind them. Requests end in
// the result map of the API wrappers ({"success", "message", "data", ...}) and never throw.
class FriendApi final {
public:
    static FriendApi& instance();

    // Every stored friend, ordered by display name, as the map the server sent. Fails with the
    // database error.
    QCoro::Task<QList<QVariantMap>> getLocalFriends();
    // GET /api/friend/list. On success with a list, the list is written into the local friends
    // table and stored friends missing from it are deleted.
    QCoro::Task<QVariantMap> getFriendList();
    // GET /api/friend/requests: the pending requests sent to the user.
    QCoro::Task<QVariantMap> getPendingFriendRequests();
    // The friend-list refresh the link runs after friend events: true when the server said
    // "success".
    QCoro::Task<bool> refreshFriendList();

private:
    FriendApi() = default;
};

}  // namespace vontu
