#pragma once

namespace devserver {

struct ServerContext;

// The group invitations: POST /api/invite/generate-group-qr {"conversationId": "g_<group id>"}
// hands a member of that group a new opaque invitation id for its QR code, stored with the group
// and valid for 7 days; anyone else is refused.
void registerInviteRoutes(ServerContext& ctx);

}  // namespace devserver
