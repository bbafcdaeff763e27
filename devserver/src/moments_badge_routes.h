#pragma once

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// The two counts behind the client's new-moments badge, per signed-in user:
// GET /api/moments/unread-count ({"count"}) and GET /api/moments/latest-timestamp
// ({"latestTimestamp"}, milliseconds); 0 until /__test/moments/badge sets them.
void registerMomentsBadgeRoutes(ServerContext& ctx);
// /__test/moments/badge (test control): {"userId", "unreadCount"?, "latestTimestamp"?}, kept across
// restarts.
HttpReply momentsBadgeTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
