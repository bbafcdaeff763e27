#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace devserver {

class DevDb;
struct HttpReply;
struct HttpRequest;
struct LinkSession;
struct ServerContext;

// What the owner and administrators set for a whole group: everybody muted but themselves,
// links blocked, how members may add each other as friends, and the members muted one by one.
struct GroupSettings {
    bool muteAll = false;
    bool blockLinks = false;
    int addFriendMode = 1;
    QStringList mutedMembers;
};
GroupSettings groupSettingsOf(DevDb& db, const QString& groupId);

// Why the member may not post in the group now ("" when they may): a muted member never, and
// under mute-all only the owner and the administrators.
QString groupSendRefusal(DevDb& db, const QString& groupId, const QString& userId);

// "get_group_members" {"conversationId"} for members: "group_members_response" with each
// member's userId, displayName, avatarUrl, role and isMuted, and the group's settings beside the
// list. Also creates the settings tables.
void registerGroupSettingsRoutes(ServerContext& ctx);

// After a member's read point of a group rose: "group_read_update" {conversationId, readMap of
// every member's read point} to the members' sockets but the reader's own.
void pushGroupReadUpdate(ServerContext& ctx, const QString& conversationId, LinkSession* origin);

// POST /__test/groups/settings {"conversationId", "muteAll"?, "blockLinks"?, "addFriendMode"?,
// "mutedMembers"?}: changes the settings given and pushes "group_settings_updated" with all of
// them to the members.
HttpReply groupSettingsTestControl(ServerContext& ctx, HttpRequest& request);

}  // namespace devserver
