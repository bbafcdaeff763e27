#pragma once

namespace devserver {

struct ServerContext;

// The user lookups under /api/user/: GET /api/user/search?keyword=K (username or nickname
// containing K, whatever the case; at most 20) and GET /api/user/<user id or invite code>.
void registerUserRoutes(ServerContext& ctx);

}  // namespace devserver
