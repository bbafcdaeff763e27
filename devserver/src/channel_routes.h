#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace devserver {

class DevDb;
struct HttpReply;
struct HttpRequest;
struct ServerContext;

// Channels: an official account's conversation of type 2, "c_<account id>", which its followers
// read and only the account posts to. The seed's "channels" list names each account (a user that
// cannot sign in), its followers and its first posts:
//   "channels": [{"id", "username", "nickname", "avatar", "bio", "followers": [...], "posts": [...]}]
// They are seeded once per data folder, also into a folder seeded before channels existed.
void registerChannelRoutes(ServerContext& ctx);

bool isChannelConversation(const QString& conversationId);
// The account that owns the channel ("" for any other conversation).
QString channelOwnerOf(const QString& conversationId);
// The owner and the followers of the channel, owner first.
QStringList channelMembers(DevDb& db, const QString& conversationId);
// The channel of the account when userId follows it: the friend check's conversation of an
// official account.
std::optional<QString> followedChannelOf(DevDb& db, const QString& userId, const QString& accountId);
// /__test/channels/ (test control): {"accountId", "text"} posts to the channel as its account;
// {"accountId", "userId"} to /__test/channels/follow makes the user a follower.
HttpReply channelTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
