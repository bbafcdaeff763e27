#pragma once

namespace devserver {

struct ServerContext;

// POST /api/auth/register and DELETE /api/auth/delete-account, and the push-token endpoints
// (/api/push/voip-token/clear, /api/push/apns-token/clear, /api/push/pushda/active).
void registerAccountRoutes(ServerContext& ctx);

}  // namespace devserver
