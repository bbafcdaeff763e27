#pragma once

#include <QString>

namespace devserver {

struct HttpReply;
struct HttpRequest;
struct ServerContext;

// The friend endpoints under /api/friend/: the list and its versioned sync, requests (list, send,
// accept, reject), block, unblock, delete and the friend check. The server decides every rule the
// client only shows: who may ask whom, who may answer a request, and that a blocked friend's
// messages are refused (MessagePeer::canPost reads the block). Changes push
// "friend_request_notification", "friend_accepted_notification" and "friend_deleted_notification"
// to the other user's sockets and raise each affected user's friend version.
void registerFriendRoutes(ServerContext& ctx);

// /__test/friends/ (only with --test-control). POST /__test/friends/bulk {"userId", "count",
// "prefix"?}: makes count new users ("<prefix><n>", ids from 900000 on) friends of the user.
HttpReply friendTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
