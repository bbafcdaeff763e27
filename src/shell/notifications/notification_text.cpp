/*
 * Builds the texts of a notification or banner, and the conversation map a tap hands on, from the
 * message's data map and the stored row. A group takes its title and picture from the row, while
 * other conversations prefer what the message says of its sender and fall back to the stored peer.
 * Callers read the type with conversationType and pass it to the other functions, which branch on
 * it, so type and row have to belong together. Data and result use camelCase keys, the row
 * snake_case ones, and copyRowFields translates between them.
 */
#include "shell/notifications/notification_text.h"

#include "shell/notifications/notification_preview.h"
#include "store/store_values.h"

namespace vontu::notificationtext {

namespace {

using storevalues::asInt;
using storevalues::isNullish;
using storevalues::stringOrEmpty;

// Present means stored or sent, whatever its text; an empty text counts as present.
bool present(const QVariantMap& map, const QString& key) {
    return !isNullish(map.value(key));
}

bool present(const std::optional<QVariantMap>& row, const QString& key) {
    return row && present(*row, key);
}

QString text(const std::optional<QVariantMap>& row, const QString& key) {
    // A missing row and a missing field both read as "", so callers that must tell an absent field
    // from an empty one ask present() first.
    return row ? stringOrEmpty(row->value(key)) : QString();
}

bool flag(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    // Numbers other than 1, such as 2, count as not set.
    return !isNullish(v) && asInt(v, 0) == 1;
}

// The stored fields both openers hand on unchanged.
void copyRowFields(QVariantMap& map, const QVariantMap& row) {
    // Leaves id, name, avatar and type alone, so each opener's own choice of those survives the
    // copy.
    map.insert(QStringLiteral("peerUserId"), stringOrEmpty(row.value(QStringLiteral("peer_user_id"))));
    map.insert(QStringLiteral("peerUserName"), stringOrEmpty(row.value(QStringLiteral("peer_user_name"))));
    map.insert(QStringLiteral("peerUserAvatar"), stringOrEmpty(row.value(QStringLiteral("peer_user_avatar"))));
    map.insert(QStringLiteral("groupName"), stringOrEmpty(row.value(QStringLiteral("group_name"))));
    map.insert(QStringLiteral("groupAvatar"), stringOrEmpty(row.value(QStringLiteral("group_avatar"))));
    map.insert(QStringLiteral("groupRemark"), stringOrEmpty(row.value(QStringLiteral("group_remark"))));
    map.insert(QStringLiteral("muteAll"), flag(row.value(QStringLiteral("mute_all"))));
    map.insert(QStringLiteral("blockLinks"), flag(row.value(QStringLiteral("block_links"))));
    map.insert(QStringLiteral("announcement"), stringOrEmpty(row.value(QStringLiteral("announcement"))));
}

}  // namespace

int conversationType(const std::optional<QVariantMap>& row) {
    // The type comes from the row alone, so without a row the functions below take the one-to-one
    // path.
    return row ? static_cast<int>(asInt(row->value(QStringLiteral("type")), 0)) : 0;
}

bool isMuted(const std::optional<QVariantMap>& row) {
    // A conversation without a row counts as not muted, so its message still shows.
    return row && flag(row->value(QStringLiteral("muted")));
}

QString title(int type, const std::optional<QVariantMap>& row, const QVariantMap& data) {
    if (type == 1) {
        const QString remark = text(row, QStringLiteral("group_remark"));
        // An empty remark falls through to the name here, unlike in conversationFromRow: remark ""
        // and name "Team" give the title "Team".
        if (!remark.isEmpty()) return remark;
        if (present(row, QStringLiteral("group_name"))) return text(row, QStringLiteral("group_name"));
        return QStringLiteral("群聊");
    }
    // Channels come this way too. A sent name wins even when it is empty; the stored peer is asked
    // just when the field is absent or null.
    if (present(data, QStringLiteral("senderName"))) return stringOrEmpty(data.value(QStringLiteral("senderName")));
    if (present(row, QStringLiteral("peer_user_name"))) return text(row, QStringLiteral("peer_user_name"));
    return QStringLiteral("未知用户");
}

QString avatarAddress(int type, const std::optional<QVariantMap>& row, const QVariantMap& data) {
    // The sender's picture is not used for a group, even when the group has none stored.
    if (type == 1) return text(row, QStringLiteral("group_avatar"));
    if (present(data, QStringLiteral("senderAvatar"))) return stringOrEmpty(data.value(QStringLiteral("senderAvatar")));
    return text(row, QStringLiteral("peer_user_avatar"));
}

int contentTypeOf(const QVariantMap& data) {
    return static_cast<int>(asInt(data.value(QStringLiteral("contentType")), 0));
}

QString preview(const QVariantMap& data) {
    return notificationPreviewText(contentTypeOf(data), stringOrEmpty(data.value(QStringLiteral("content"))));
}

QString body(int type, const QVariantMap& data) {
    const QString line = preview(data);
    if (type != 1) return line;
    // Trimming makes a name of nothing but spaces count as none, so no bare ": " leads the line.
    // Sender " A " and a picture give "A: [图片]".
    const QString sender = stringOrEmpty(data.value(QStringLiteral("senderName"))).trimmed();
    return sender.isEmpty() ? line : sender + QStringLiteral(": ") + line;
}

bool highlight(int contentType, const QString& preview) {
    // These three kinds are red whatever their preview says; they are the ones
    // notificationPreviewText labels as transfer, red packet and notice.
    if (contentType == 10 || contentType == 11 || contentType == 12) return true;
    if (contentType != 0) return false;
    // Needs the preview and not the body, because in a group the body starts with the sender's
    // name and the label would not be found. Text gets such a label from fallbackText, or by
    // simply beginning with it.
    return preview.startsWith(QStringLiteral("[红包]")) || preview.startsWith(QStringLiteral("[转账]")) ||
           preview.startsWith(QStringLiteral("[通知]"));
}

QVariantMap conversationFromRow(const QString& conversationId, const QVariantMap& row) {
    const int type = conversationType(row);
    QVariantMap map;
    map.insert(QStringLiteral("id"), conversationId);
    if (type == 1) {
        // A stored remark wins even when it is empty: the chat page shows what the user set.
        map.insert(QStringLiteral("name"), present(row, QStringLiteral("group_remark"))
                                               ? stringOrEmpty(row.value(QStringLiteral("group_remark")))
                                               : stringOrEmpty(row.value(QStringLiteral("group_name"))));
        map.insert(QStringLiteral("avatar"), stringOrEmpty(row.value(QStringLiteral("group_avatar"))));
    } else {
        // Channels take the peer's name and picture here as well, since just type 1 has the
        // group's.
        map.insert(QStringLiteral("name"), stringOrEmpty(row.value(QStringLiteral("peer_user_name"))));
        map.insert(QStringLiteral("avatar"), stringOrEmpty(row.value(QStringLiteral("peer_user_avatar"))));
    }
    map.insert(QStringLiteral("type"), type);
    copyRowFields(map, row);
    return map;
}

QVariantMap conversationFromBanner(const QString& conversationId, const QString& title, const QString& avatarAddress,
                                   int type, const std::optional<QVariantMap>& row, const QVariantMap& data) {
    QVariantMap map;
    map.insert(QStringLiteral("id"), conversationId);
    // Title and picture are the ones the banner showed, so the chat opens under the same name even
    // where conversationFromRow would choose another.
    map.insert(QStringLiteral("name"), title);
    map.insert(QStringLiteral("avatar"), avatarAddress);
    map.insert(QStringLiteral("type"), type);
    if (row) {
        copyRowFields(map, *row);
    } else if (type == 0) {
        map.insert(QStringLiteral("peerUserId"), stringOrEmpty(data.value(QStringLiteral("senderId"))));
        map.insert(QStringLiteral("peerUserName"), stringOrEmpty(data.value(QStringLiteral("senderName"))));
        map.insert(QStringLiteral("peerUserAvatar"), stringOrEmpty(data.value(QStringLiteral("senderAvatar"))));
    }
    return map;
}

}  // namespace vontu::notificationtext
