#pragma once

#include <QString>

#include <optional>

namespace devserver {

class DevDb;
struct HttpReply;
struct HttpRequest;
struct ServerContext;

// What a user hides from one other user in moments:
//   GET  /api/moments/privacy/relation/:userId -> {"hideMyMoments", "hideHisMoments"} (false when
//        never set);
//   POST /api/moments/privacy/relation {"targetUserId", "hideMyMoments", "hideHisMoments"}.
// Both flags are the signed-in user's own choice; the target must be another existing user.
// Also the users' moments covers, which the user answers carry as "momentsBgUrl".
void registerMomentsPrivacyRoutes(ServerContext& ctx);

// The user's moments cover, none when never set.
std::optional<QString> momentsCoverOf(DevDb& db, const QString& userId);

// /__test/moments/cover {"userId", "url"}: sets a user's cover (an empty url removes it).
HttpReply momentsTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
