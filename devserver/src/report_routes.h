#pragma once

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// POST /api/report {"targetId", "targetType" ("USER" or "MESSAGE"), "category" (one of the six
// reasons), "description" (at most 200 characters)}: a user the reporter may see, or a message the
// reporter can read. Stored; 400 for a malformed report, 404 for a target that does not exist.
void registerReportRoutes(ServerContext& ctx);

// GET /__test/reports: the stored reports, oldest first.
HttpReply reportTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
