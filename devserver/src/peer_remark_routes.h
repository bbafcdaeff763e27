#pragma once

#include <QString>

namespace devserver {

class DevDb;
struct ServerContext;

// "set_conversation_peer_remark" {conversationId, remark}: the name under which a user sees the
// other side of a one-to-one conversation. Kept per user (the other side never sees it), returned
// as "peerRemark" of that user's conversation rows, and sent to the user's other devices as a
// "conversation_updated" with the whole row. A null or empty remark clears it.
void registerPeerRemarkRoutes(ServerContext& ctx);

// The user's remark for the conversation's other side; "" when there is none.
QString peerRemarkOf(DevDb& db, const QString& userId, const QString& conversationId);

}  // namespace devserver
