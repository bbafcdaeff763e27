#pragma once

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// The client's version check, GET /api/open/version/check?platform=windows&version=1.0.3+103
// (public): whether a newer build than the asking one exists, whether it is forced, its version,
// build, notes and download address. Until /__test/version sets a release the newest build is the
// client's own, so nobody is asked to update.
void registerVersionRoutes(ServerContext& ctx);
// /__test/version (test control): {"latestVersion", "buildNumber", "forceUpdate", "releaseNotes",
// "downloadUrl"} is the release the check answers from, kept across restarts.
HttpReply versionTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
