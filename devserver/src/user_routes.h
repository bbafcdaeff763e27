#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace devserver {

struct ServerContext;

// The user's map as the lookup answers it ({id, username, displayName, avatarUrl, bio, gender,
// momentsBgUrl}, and "myInviteCode" when the viewer is the user), or nullopt for an unknown id.
std::optional<QJsonObject> userJsonOf(ServerContext& ctx, const QString& userId, const QString& viewer);

// The user lookups under /api/user/: GET /api/user/search?keyword=K (username or nickname
// containing K, whatever the case; at most 20) and GET /api/user/<user id or invite code>.
void registerUserRoutes(ServerContext& ctx);

}  // namespace devserver
