#pragma once

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// What a user hides from one other user in moments:
//   GET  /api/moments/privacy/relation/:userId -> {"hideMyMoments", "hideHisMoments"} (false when
//        never set);
//   POST /api/moments/privacy/relation {"targetUserId", "hideMyMoments", "hideHisMoments"}.
// Both flags are the signed-in user's own choice; the target must be another existing user.
void registerMomentsPrivacyRoutes(ServerContext& ctx);

// /__test/moments/cover {"userId", "url"}: sets a user's moments cover, which the user answers
// carry as "momentsBgUrl" (an empty url removes it).
HttpReply momentsTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
