/*
 * Stores group settings and the list of muted members, and serves them to group members over the
 * socket link. groupSettingsOf is the common reader: the member list, the check before a post and
 * the test control all go through it, so a change in the tables takes effect at the next call
 * without a cache to clear. The test control writes new settings and pushes the result to the
 * members. pushGroupReadUpdate is separate from the settings and sends out how far the members
 * have read.
 */
#include "group_settings_routes.h"

#include "dev_db.h"
#include "frame_fields.h"
#include "http_types.h"
#include "link_hub.h"
#include "message_routes.h"
#include "server_context.h"

#include <QJsonArray>

namespace devserver {

namespace {

// A group needs no row in group_settings; groupSettingsOf then keeps the defaults of the struct.
// The key over group and user allows one mute for each member of a group.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS group_settings (
  group_id TEXT PRIMARY KEY NOT NULL,
  mute_all INTEGER NOT NULL DEFAULT 0,
  block_links INTEGER NOT NULL DEFAULT 0,
  add_friend_mode INTEGER NOT NULL DEFAULT 1);
CREATE TABLE IF NOT EXISTS group_muted_members (
  group_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  PRIMARY KEY (group_id, user_id));
)sql";

// "g_42" gives "42". Anything without the prefix gives an empty text, which the callers take as
// "not a group".
QString groupOf(const QString& conversationId) {
    return conversationId.startsWith(QLatin1String("g_")) ? conversationId.mid(2) : QString();
}

QJsonObject settingsJson(const GroupSettings& s) {
    return {{"muteAll", s.muteAll}, {"blockLinks", s.blockLinks}, {"addFriendMode", s.addFriendMode},
            {"mutedMembers", QJsonArray::fromStringList(s.mutedMembers)}};
}

void onGetMembers(ServerContext& ctx, LinkSession& s, const QJsonObject& m) {
    const QString id = idField(m, "conversationId");
    const QString group = groupOf(id);
    // A conversation that is no group and a group the user may not read get the same error.
    if (group.isEmpty() || !ctx.messages->canRead(s.userId, id)) {
        ctx.hub->send(s, {{"type", "error"}, {"message", QStringLiteral("not a member of this group")}, {"code", "forbidden"}});
        return;
    }
    const GroupSettings settings = groupSettingsOf(*ctx.db, group);
    QJsonArray list;
    // The LEFT JOIN keeps a member who has no users row, and COALESCE gives that member empty
    // texts in place of NULL.
    for (const auto& row : ctx.db->query(QStringLiteral("SELECT gm.user_id, gm.role, COALESCE(u.nickname, '') AS nickname, "
                                                        "COALESCE(u.avatar, '') AS avatar FROM group_members gm "
                                                        "LEFT JOIN users u ON u.id = gm.user_id WHERE gm.group_id = ? ORDER BY gm.user_id"),
                                         {group})) {
        const QString userId = row.value("user_id").toString();
        list.append(QJsonObject{{"userId", userId},
                                {"displayName", row.value("nickname").toString()},
                                {"avatarUrl", row.value("avatar").toString()},
                                {"role", row.value("role").toInt()},
                                {"isMuted", settings.mutedMembers.contains(userId)}});
    }
    // The settings sit at the top level of the frame beside "type", while the members are under
    // "data".
    QJsonObject frame = settingsJson(settings);
    frame.insert(QStringLiteral("type"), QStringLiteral("group_members_response"));
    frame.insert(QStringLiteral("conversationId"), id);
    frame.insert(QStringLiteral("data"), list);
    ctx.hub->send(s, frame);
}

}  // namespace

GroupSettings groupSettingsOf(DevDb& db, const QString& groupId) {
    GroupSettings s;
    const auto rows = db.query(QStringLiteral("SELECT mute_all, block_links, add_friend_mode FROM group_settings WHERE group_id = ?"), {groupId});
    if (!rows.isEmpty()) {
        s.muteAll = rows.first().value("mute_all").toInt() != 0;
        s.blockLinks = rows.first().value("block_links").toInt() != 0;
        s.addFriendMode = rows.first().value("add_friend_mode").toInt();
    }
    // Read even when the group has no settings row, because mutes are stored independently of it.
    for (const auto& row : db.query(QStringLiteral("SELECT user_id FROM group_muted_members WHERE group_id = ? ORDER BY user_id"), {groupId}))
        s.mutedMembers << row.value("user_id").toString();
    return s;
}

// An empty result means that the settings allow the post; otherwise it is the text of the refusal.
// Membership as such is not checked here.
QString groupSendRefusal(DevDb& db, const QString& groupId, const QString& userId) {
    const GroupSettings s = groupSettingsOf(db, groupId);
    // Comes before the role is read, so a member muted by name is refused whatever the role. Under
    // muteAll alone, role 1 may post and role 0 may not.
    if (s.mutedMembers.contains(userId)) return QStringLiteral("您已被禁言");
    if (!s.muteAll) return {};
    const auto role = db.query(QStringLiteral("SELECT role FROM group_members WHERE group_id = ? AND user_id = ?"), {groupId, userId});
    if (!role.isEmpty() && role.first().value("role").toInt() > 0) return {};
    return QStringLiteral("全员禁言中，仅管理员可发言");
}

void registerGroupSettingsRoutes(ServerContext& ctx) {
    // The tables must exist before a frame can reach the handler; IF NOT EXISTS lets this run on a
    // database that already has them.
    ctx.db->execScript(QString::fromUtf8(kSchema));
    ctx.hub->on(QStringLiteral("get_group_members"), [&ctx](LinkSession& s, const QJsonObject& m) { onGetMembers(ctx, s, m); });
}

void pushGroupReadUpdate(ServerContext& ctx, const QString& conversationId, LinkSession* origin) {
    const QString group = groupOf(conversationId);
    if (group.isEmpty()) return;
    QJsonObject readMap;
    // The join with group_members drops the read points of users who have left. A member without a
    // read point is missing from the map, not listed as 0.
    for (const auto& row : ctx.db->query(QStringLiteral("SELECT r.user_id, r.seq_id FROM read_points r JOIN group_members gm "
                                                       "ON gm.group_id = ? AND gm.user_id = r.user_id WHERE r.conversation_id = ?"),
                                         {group, conversationId}))
        readMap.insert(row.value("user_id").toString(), row.value("seq_id").toLongLong());
    const QJsonObject frame{{"type", "group_read_update"}, {"data", QJsonObject{{"conversationId", conversationId}, {"readMap", readMap}}}};
    for (const QString& member : ctx.messages->members(conversationId))
        for (LinkSession* s : ctx.hub->sessionsOf(member))
            if (s != origin) ctx.hub->send(*s, frame);
}

HttpReply groupSettingsTestControl(ServerContext& ctx, HttpRequest& request) {
    if (request.method != QLatin1String("POST")) return HttpReply::error(405, QStringLiteral("POST only"), "method");
    const QJsonObject body = request.json();
    const QString id = body.value(QStringLiteral("conversationId")).toString();
    const QString group = groupOf(id);
    if (group.isEmpty() || ctx.db->query(QStringLiteral("SELECT 1 FROM groups WHERE id = ?"), {group}).isEmpty())
        return HttpReply::error(404, QStringLiteral("no such group"), "not_found");
    // All types are checked before the first write, so a body with one bad field changes nothing.
    for (const char* field : {"muteAll", "blockLinks"}) {
        const QJsonValue v = body.value(QLatin1String(field));
        if (!v.isUndefined() && !v.isBool())
            return HttpReply::error(400, QStringLiteral("%1 must be true or false").arg(QLatin1String(field)), "bad_request");
    }
    const QJsonValue mode = body.value(QStringLiteral("addFriendMode"));
    if (!mode.isUndefined() && !mode.isDouble()) return HttpReply::error(400, QStringLiteral("addFriendMode must be a number"), "bad_request");
    const QJsonValue muted = body.value(QStringLiteral("mutedMembers"));
    if (!muted.isUndefined() && !muted.isArray()) return HttpReply::error(400, QStringLiteral("mutedMembers must be a list"), "bad_request");

    // Starts from the stored values because the upsert below writes all three columns; a field
    // absent from the body thus keeps its value.
    GroupSettings s = groupSettingsOf(*ctx.db, group);
    if (body.value(QStringLiteral("muteAll")).isBool()) s.muteAll = body.value(QStringLiteral("muteAll")).toBool();
    if (body.value(QStringLiteral("blockLinks")).isBool()) s.blockLinks = body.value(QStringLiteral("blockLinks")).toBool();
    if (mode.isDouble()) s.addFriendMode = mode.toInt();
    ctx.db->execScript(QStringLiteral("BEGIN IMMEDIATE"));
    ctx.db->exec(QStringLiteral("INSERT INTO group_settings (group_id, mute_all, block_links, add_friend_mode) VALUES (?, ?, ?, ?) "
                                "ON CONFLICT (group_id) DO UPDATE SET mute_all = excluded.mute_all, block_links = excluded.block_links, "
                                "add_friend_mode = excluded.add_friend_mode"),
                 {group, s.muteAll ? 1 : 0, s.blockLinks ? 1 : 0, s.addFriendMode});
    // A given list replaces the old one: an empty list lifts all mutes, an absent one leaves them.
    // The insert selects from group_members, so ids outside the group are passed over, and OR
    // IGNORE absorbs repeats. With 5 a member and 99 not, ["5", "5", "99"] stores just 5.
    if (muted.isArray()) {
        ctx.db->exec(QStringLiteral("DELETE FROM group_muted_members WHERE group_id = ?"), {group});
        for (const QJsonValue& v : muted.toArray())
            ctx.db->exec(QStringLiteral("INSERT OR IGNORE INTO group_muted_members (group_id, user_id) "
                                        "SELECT group_id, user_id FROM group_members WHERE group_id = ? AND user_id = ?"),
                         {group, v.toString()});
    }
    ctx.db->execScript(QStringLiteral("COMMIT"));
    // Read again so that the push shows the mutes actually stored, which may be fewer than the
    // body named.
    s = groupSettingsOf(*ctx.db, group);
    QJsonObject data = settingsJson(s);
    data.insert(QStringLiteral("conversationId"), id);
    int reached = 0;
    for (const QString& member : ctx.messages->members(id)) reached += ctx.hub->sendToUser(member, {{"type", "group_settings_updated"}, {"data", data}});
    return HttpReply::ok(QJsonObject{{"sockets", reached}});
}

}  // namespace devserver
