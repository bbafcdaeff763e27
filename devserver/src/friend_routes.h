#pragma once

#include <QString>

namespace devserver {

struct ServerContext;

// GET /api/friend/list (the user's friends) and GET /api/friend/requests (the pending requests
// sent to the user).
void registerFriendRoutes(ServerContext& ctx);

// The id of the one-to-one conversation of two users; the same whichever user asks.
QString privateConversationId(const QString& a, const QString& b);

}  // namespace devserver
