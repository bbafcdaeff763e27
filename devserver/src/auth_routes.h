#pragma once

#include <QString>

namespace devserver {

struct ServerContext;

// POST /api/auth/login: a seed account's username and password give a new session token.
// Repeated failures for one name are answered 429 for a while; a client older than the seeded
// minimum version gets the forced-update notice instead of a session.
void registerAuthRoutes(ServerContext& ctx);

// Orders client versions "1.0.3+103" by their numeric parts, then the build number. A version
// without any number sorts before every real one.
int compareClientVersions(const QString& a, const QString& b);

}  // namespace devserver
