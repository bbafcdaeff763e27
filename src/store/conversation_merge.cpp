/*
 * Builds the full set of column values to write for one conversation by weighing the server's
 * entry against the stored row. The stored row is read through a small wrapper that turns a
 * missing row, a missing column and a NULL into the same empty value, so new and known
 * conversations take the same path. Helpers settle the plain fields, while times, unread count,
 * preview, announcement and mentions have rules of their own in merge. The cleared point and the
 * two times are worked out first, because the unread count and the preview depend on them. The two
 * column lists must stay in step with what merge looks up and inserts.
 */
#include "store/conversation_merge.h"

#include "store/store_values.h"

#include <algorithm>

namespace vontu::conversationmerge {

using namespace storevalues;

namespace {

// Same text as the schema's default for mentioned_seq_ids, so a new conversation holds an empty
// JSON list rather than NULL.
const QString kEmptyMentions = QStringLiteral("[]");

// Reads of the stored row; a stored NULL counts as missing.
struct Stored {
    // A reference, not a copy: the wrapper must not outlive the optional it was built from. merge
    // keeps it as a local over its own parameter.
    const std::optional<QVariantMap>& row;

    bool exists() const { return row.has_value(); }
    QVariant value(const char* column) const {
        if (!row) return QVariant();
        const QVariant v = row->value(QLatin1String(column));
        return isNullish(v) ? QVariant() : v;
    }
    bool has(const char* column) const { return !isNullish(value(column)); }
    qint64 intOr(const char* column, qint64 fallback) const {
        return has(column) ? asInt(value(column), fallback) : fallback;
    }
};

// True for a key that holds null too. Callers use this where sending the key at all is what
// counts, whereas serverElseStored treats a null like a missing key.
bool present(const QVariantMap& m, const char* key) {
    return m.contains(QLatin1String(key));
}

QVariant serverValue(const QVariantMap& m, const char* key) {
    return m.value(QLatin1String(key));
}

// For fields that may arrive under a camelCase or a snake_case name.
QVariant either(const QVariantMap& m, const char* camel, const char* snake) {
    return valueOr(m, QLatin1String(camel), QLatin1String(snake));
}

// Server value when not null, else the stored value.
QVariant serverElseStored(const QVariantMap& m, const char* key, const Stored& stored, const char* column) {
    // A null from the server therefore cannot erase a stored name, avatar or id.
    const QVariant v = serverValue(m, key);
    return isNullish(v) ? stored.value(column) : v;
}

// "when K is present: boolOrInt of it; else stored, else fallback"
QVariant flagOrStored(const QVariantMap& m, const char* key, const Stored& stored, const char* column, int fallback) {
    // The key's presence decides, not its value: a false from the server overwrites a stored 1,
    // and only a missing key keeps the stored flag.
    if (present(m, key)) return boolOrInt(serverValue(m, key));
    return stored.has(column) ? stored.value(column) : QVariant(fallback);
}

// Like flagOrStored, but a null server value counts as true.
int flagNullTrue(const QVariant& v) {
    // Takes the value alone, so the callers check first that the key was sent and handle the
    // stored fallback themselves.
    return isNullish(v) ? 1 : boolOrInt(v);
}

}  // namespace

// merge finds columns by name, and an absent one looks just like NULL. If cleared_before_seq_id
// were dropped from a read built on this list, it would silently become 0 and cleared previews
// would return.
const QStringList& readColumns() {
    static const QStringList columns = {
        QStringLiteral("id"), QStringLiteral("peer_remark"), QStringLiteral("cleared_before_seq_id"),
        QStringLiteral("unread_count"), QStringLiteral("read_seq_id"), QStringLiteral("last_message_time"),
        QStringLiteral("last_message_content"), QStringLiteral("last_message_content_type"),
        QStringLiteral("announcement"), QStringLiteral("announcement_read"), QStringLiteral("peer_user_id"),
        QStringLiteral("peer_user_name"), QStringLiteral("peer_user_avatar"), QStringLiteral("group_name"),
        QStringLiteral("group_avatar"), QStringLiteral("group_remark"), QStringLiteral("owner_id"),
        QStringLiteral("member_count"), QStringLiteral("my_nickname"), QStringLiteral("type"),
        QStringLiteral("mute_all"), QStringLiteral("block_links"), QStringLiteral("saved_to_contacts"),
        QStringLiteral("mentioned_seq_ids"), QStringLiteral("pinned"), QStringLiteral("muted"),
        QStringLiteral("server_max_seq_id"), QStringLiteral("my_device_read_seq_id"),
        QStringLiteral("peer_read_seq_id"), QStringLiteral("join_mode"), QStringLiteral("add_friend_mode"),
        QStringLiteral("searchable"), QStringLiteral("history_visible")};
    return columns;
}

// merge inserts every name listed here on each path. QVariantMap sorts by key, so a statement that
// needs a fixed column order must take it from this list. draft and pinned_messages_json are left
// out, which is how they survive a merge.
const QStringList& writtenColumns() {
    static const QStringList columns = {
        QStringLiteral("id"), QStringLiteral("type"), QStringLiteral("peer_user_id"),
        QStringLiteral("peer_user_name"), QStringLiteral("peer_user_avatar"), QStringLiteral("last_message_time"),
        QStringLiteral("unread_count"), QStringLiteral("group_name"), QStringLiteral("group_avatar"),
        QStringLiteral("owner_id"), QStringLiteral("my_nickname"), QStringLiteral("group_remark"),
        QStringLiteral("member_count"), QStringLiteral("mute_all"), QStringLiteral("block_links"),
        QStringLiteral("saved_to_contacts"), QStringLiteral("pinned"), QStringLiteral("muted"),
        QStringLiteral("announcement"), QStringLiteral("mentioned_seq_ids"), QStringLiteral("peer_remark"),
        QStringLiteral("read_seq_id"), QStringLiteral("last_message_content"),
        QStringLiteral("last_message_content_type"), QStringLiteral("cleared_before_seq_id"),
        QStringLiteral("join_mode"), QStringLiteral("add_friend_mode"), QStringLiteral("searchable"),
        QStringLiteral("history_visible"), QStringLiteral("announcement_read"), QStringLiteral("server_max_seq_id"),
        QStringLiteral("my_device_read_seq_id"), QStringLiteral("peer_read_seq_id")};
    return columns;
}

QVariantMap merge(const QVariantMap& m, const QString& id, const std::optional<QVariantMap>& storedRow) {
    const Stored stored{storedRow};
    QVariantMap row;
    row.insert(QStringLiteral("id"), id);

    row.insert(QStringLiteral("type"), present(m, "type") ? QVariant(asInt(serverValue(m, "type")))
                                                          : QVariant(stored.intOr("type", 0)));
    row.insert(QStringLiteral("peer_user_id"), serverElseStored(m, "peerUserId", stored, "peer_user_id"));
    row.insert(QStringLiteral("peer_user_name"), serverElseStored(m, "peerUserName", stored, "peer_user_name"));
    row.insert(QStringLiteral("peer_user_avatar"), serverElseStored(m, "peerUserAvatar", stored, "peer_user_avatar"));

    // S: stored time; T: the server's time of its preview. A preview of a message at or below
    // the locally cleared point is history the user cleared: neither it nor its time comes back.
    const qint64 storedTime = stored.intOr("last_message_time", 0);
    const qint64 clearedBefore = stored.intOr("cleared_before_seq_id", 0);
    const qint64 serverSeq = asInt(either(m, "serverMaxSeqId", "server_max_seq_id"));
    // Both numbers must be known, since 0 stands for none. With a cleared point of 40, a server
    // maximum of 38 or 40 is cleared history, while 41 is a new message and its preview is
    // accepted.
    const bool clearedPreview = clearedBefore > 0 && serverSeq > 0 && serverSeq <= clearedBefore;
    // Zero makes the entry lose the comparison below, so the stored time stays, and it also makes
    // the entry count as not newer in the unread rule.
    const qint64 serverTime = clearedPreview ? 0 : asInt(either(m, "lastMessageTime", "last_message_time"));
    row.insert(QStringLiteral("last_message_time"), std::max(storedTime, serverTime));

    // The unread rule: a conversation this client has read stays read when the server's list is
    // not newer than what the client has, or when the client's read point is at least the
    // server's.
    qint64 unread = asInt(either(m, "unreadCount", "unread_count"));
    const qint64 storedRead = stored.intOr("read_seq_id", 0);
    const qint64 serverRead = asInt(either(m, "readSeqId", "read_seq_id"));
    // Only a stored count of exactly 0 can overrule the server. A new conversation, a NULL count
    // or a stored count above 0 takes the server's number as it is.
    if (stored.exists() && stored.has("unread_count") && asInt(stored.value("unread_count")) == 0 && unread > 0) {
        const bool notNewer = storedTime >= serverTime;
        // The test above 0 matters: with no read point on either side, 0 >= 0 would hold and hide
        // real unread messages. For a newer entry with 3 unread, stored 15 against server 12 gives
        // 0, but stored 12 against server 15 keeps 3.
        const bool readAhead = std::max(storedRead, serverRead) > 0 && storedRead >= serverRead;
        if (notNewer || readAhead) unread = 0;
    }
    row.insert(QStringLiteral("unread_count"), unread);

    row.insert(QStringLiteral("group_name"), serverElseStored(m, "groupName", stored, "group_name"));
    row.insert(QStringLiteral("group_avatar"), serverElseStored(m, "groupAvatar", stored, "group_avatar"));
    row.insert(QStringLiteral("owner_id"), serverElseStored(m, "ownerId", stored, "owner_id"));
    row.insert(QStringLiteral("my_nickname"), serverElseStored(m, "myNickname", stored, "my_nickname"));
    row.insert(QStringLiteral("group_remark"), serverElseStored(m, "groupRemark", stored, "group_remark"));
    row.insert(QStringLiteral("member_count"), present(m, "memberCount")
                                                   ? QVariant(asInt(serverValue(m, "memberCount")))
                                                   : QVariant(stored.intOr("member_count", 0)));
    row.insert(QStringLiteral("mute_all"), flagOrStored(m, "muteAll", stored, "mute_all", 0));
    row.insert(QStringLiteral("block_links"), flagOrStored(m, "blockLinks", stored, "block_links", 0));
    row.insert(QStringLiteral("saved_to_contacts"), flagOrStored(m, "savedToContacts", stored, "saved_to_contacts", 0));
    row.insert(QStringLiteral("pinned"), flagOrStored(m, "pinned", stored, "pinned", 0));
    row.insert(QStringLiteral("muted"), flagOrStored(m, "muted", stored, "muted", 0));

    const QString storedAnnouncement = stringOrEmpty(stored.value("announcement"));
    // A missing flag counts as read, matching the column's default of 1.
    const QVariant storedAnnouncementRead = stored.has("announcement_read") ? stored.value("announcement_read") : QVariant(1);
    if (present(m, "announcement")) {
        const QString announcement = stringOrEmpty(serverValue(m, "announcement"));
        row.insert(QStringLiteral("announcement"), announcement);
        // Only new, non-empty text becomes unread again. Removing the announcement or resending
        // the same text leaves the flag alone.
        const bool changed = !announcement.isEmpty() && announcement != storedAnnouncement;
        row.insert(QStringLiteral("announcement_read"), changed ? QVariant(0) : storedAnnouncementRead);
    } else {
        row.insert(QStringLiteral("announcement"), storedAnnouncement);
        row.insert(QStringLiteral("announcement_read"), storedAnnouncementRead);
    }

    // Mentions are counted by the client; the server can only clear them.
    QVariant mentions = kEmptyMentions;
    if (stored.exists()) {
        const QVariant serverMentions = serverValue(m, "mentionedSeqIds");
        // Only a list that was sent and is empty clears. A missing key or a null has another type,
        // and a list with entries is not copied either; in both cases the stored mentions stay.
        const bool serverCleared = serverMentions.typeId() == QMetaType::QVariantList && serverMentions.toList().isEmpty();
        if (!serverCleared && stored.has("mentioned_seq_ids")) mentions = stored.value("mentioned_seq_ids");
    }
    row.insert(QStringLiteral("mentioned_seq_ids"), mentions);

    row.insert(QStringLiteral("peer_remark"), serverElseStored(m, "peerRemark", stored, "peer_remark"));
    // The read point never moves back: stored 15 and server 12 give 15.
    row.insert(QStringLiteral("read_seq_id"), std::max(storedRead, serverRead));

    // The preview must follow the same choice as last_message_time, or text and time would
    // describe different messages. clearedPreview needs its own test: when the stored time is 0 as
    // well, 0 < 0 is false and the cleared text would return. Equal times take the server's
    // preview.
    if (clearedPreview || serverTime < storedTime) {
        row.insert(QStringLiteral("last_message_content"), stored.value("last_message_content"));
        row.insert(QStringLiteral("last_message_content_type"), stored.intOr("last_message_content_type", 0));
    } else {
        const QVariant content = serverValue(m, "lastMessageContent");
        // No fallback to the stored text here, since that would pair an old message with the
        // server's time and content type.
        row.insert(QStringLiteral("last_message_content"), isNullish(content) ? QVariant() : content);
        row.insert(QStringLiteral("last_message_content_type"),
                   asInt(either(m, "lastMessageContentType", "last_message_content_type")));
    }

    // Taken from the stored row alone; nothing in the server's entry can move the cleared point.
    row.insert(QStringLiteral("cleared_before_seq_id"), stored.intOr("cleared_before_seq_id", 0));

    if (present(m, "joinMode") || present(m, "join_mode")) {
        row.insert(QStringLiteral("join_mode"), asInt(either(m, "joinMode", "join_mode")));
    } else {
        row.insert(QStringLiteral("join_mode"), stored.intOr("join_mode", 0));
    }
    if (present(m, "addFriendMode") || present(m, "add_friend_mode")) {
        row.insert(QStringLiteral("add_friend_mode"), asInt(either(m, "addFriendMode", "add_friend_mode")));
    } else {
        // Falls back to 1, not 0 as join_mode does, in line with the defaults of the conversations
        // table.
        row.insert(QStringLiteral("add_friend_mode"), stored.intOr("add_friend_mode", 1));
    }
    if (present(m, "searchable")) {
        row.insert(QStringLiteral("searchable"), flagNullTrue(serverValue(m, "searchable")));
    } else {
        row.insert(QStringLiteral("searchable"), stored.intOr("searchable", 1));
    }
    if (present(m, "historyVisible") || present(m, "history_visible")) {
        row.insert(QStringLiteral("history_visible"), flagNullTrue(either(m, "historyVisible", "history_visible")));
    } else {
        row.insert(QStringLiteral("history_visible"), stored.intOr("history_visible", 1));
    }

    // The larger value wins, so a late or older entry cannot lower the number.
    row.insert(QStringLiteral("server_max_seq_id"),
               std::max(stored.intOr("server_max_seq_id", 0), asInt(either(m, "serverMaxSeqId", "server_max_seq_id"))));
    row.insert(QStringLiteral("my_device_read_seq_id"),
               std::max(stored.intOr("my_device_read_seq_id", 0),
                        asInt(either(m, "myDeviceReadSeqId", "my_device_read_seq_id"))));
    // Carried over unchanged, since this merge takes no peer read point from the server's entry; a
    // new conversation starts at 0.
    row.insert(QStringLiteral("peer_read_seq_id"), stored.intOr("peer_read_seq_id", 0));
    return row;
}

}  // namespace vontu::conversationmerge
