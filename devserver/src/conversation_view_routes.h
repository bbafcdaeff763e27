#pragma once

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// GET /__test/conversations/view?userId=&conversationId= (test control): the conversation as that
// user's list receives it (pinned, muted, unreadCount, readSeqId ...), so tests can tell what the
// client's actions changed on the server. 404 when the user cannot read the conversation.
HttpReply conversationViewTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
