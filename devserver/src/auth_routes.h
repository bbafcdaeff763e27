#pragma once

namespace devserver {

struct ServerContext;

// POST /api/auth/login: a seed account's username and password give a new session token.
void registerAuthRoutes(ServerContext& ctx);

}  // namespace devserver
