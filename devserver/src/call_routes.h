#pragma once

namespace devserver {

struct ServerContext;

// One-to-one calls as far as the invitation: "call_invite" {targetUserId, callType} from a friend
// opens a room (kept in the calls table), answers the caller "call_invite_ack" {roomId, userSig,
// sdkAppId, targetUserId} and rings the target's sockets with "incoming_call" {roomId, callType,
// callerId, callerName, callerAvatar, userSig, sdkAppId}; a target without a socket gives
// "call_target_offline". Anyone but a friend is refused. The media room itself is not served.
void registerCallRoutes(ServerContext& ctx);

}  // namespace devserver
