#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace devserver {

class DevDb;
struct HttpReply;
struct HttpRequest;
struct ServerContext;

// What each user keeps of a conversation for themselves: pinned to the top, notifications muted.
struct ConversationSettings {
    bool pinned = false;
    bool muted = false;
};
ConversationSettings conversationSettingsOf(DevDb& db, const QString& userId, const QString& conversationId);

// "set_conversation_pin" {"conversationId", "pinned": bool} and "set_conversation_mute"
// {"conversationId", "muted": bool} for members of the conversation: stored per user, and the
// full row sent as "conversation_updated" to the user's other sockets.
void registerConversationSettingsRoutes(ServerContext& ctx);

// The time a conversation row sorts and pages by: its last message's, else its creation time.
qint64 conversationListTime(const QVariantMap& row);
// A creation time no other conversation has: a page boundary between equal times would drop one.
qint64 distinctCreationTime(DevDb& db, qint64 nowMs);

// One page of a conversation list request: of rows ordered newest first, those whose list time is
// below "beforeTimestamp" (when given), at most "limit" (20 when absent, 1 to 100); hasMore tells
// whether older rows remain.
QList<QVariantMap> conversationPage(const QList<QVariantMap>& newestFirst, const QJsonObject& request, bool* hasMore);

// POST /__test/users/profile {"userId", "nickname"?, "avatar"?}: changes the user's profile and
// pushes "profile_updated" {userId, displayName, avatarUrl} to the user's friends and fellow group
// members.
HttpReply profileTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
