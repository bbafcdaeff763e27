#pragma once

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// Red packets over the link, as far as a client asks about them:
// - "wallet_get_red_packet_info" {redPacketId} -> "wallet_red_packet_info" {"data": the packet's
//   information}, for a user who can read the conversation the packet was sent in; an unknown
//   packet, or one of a conversation the asker is not in, gets an "error" (code "not_found").
// Packets are placed by test control until the wallet itself is served.
void registerRedPacketRoutes(ServerContext& ctx);

// POST /__test/red_packets {id, conversationId, senderId, info}: stores (or replaces) a packet
// with the information the link hands out for it.
HttpReply redPacketTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
