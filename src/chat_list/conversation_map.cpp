/*
 * Turns stored rows, server rows and messages into one kind of conversation map, and merges newer
 * data into a map already held. Incoming values are loosely typed, so they pass through number(),
 * text() and flag(), which settle what null or an unexpected type means. Several fields sit under
 * both a camel case and a snake case key, and the two must be written together. When a held map is
 * updated, time and the cleared point decide whether the incoming last-message preview may replace
 * the held one. The order functions read the pinned flag and last-message time, from maps or from
 * RowKeys taken without building a map.
 */
#include "chat_list/conversation_map.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>
#include <unordered_map>

namespace vontu::conversationmap {

namespace {

const QString kGroupTitle = QStringLiteral("群聊");
const QString kPeerTitle = QStringLiteral("该会话");

// Bool and text are left out on purpose of the list: true and "1" are not numbers here, so callers
// that accept a bool test for it first.
bool isNumeric(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool isList(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

// The key as a QString made once per name: a map of 5,000 conversations is built from 200,000
// lookups, and a QString made from Latin-1 for each would be an allocation each.
const QString& k(const char* name) {
    // The cache is keyed by the pointer, not by the characters, so a name must be a string literal
    // or otherwise keep its address and text for the life of the thread. Being per thread it needs
    // no lock, and references into an unordered_map stay valid when it grows.
    thread_local std::unordered_map<const char*, QString> made;
    auto it = made.find(name);
    if (it == made.end()) it = made.emplace(name, QString::fromLatin1(name)).first;
    return it->second;
}

// The value under key, or null when the key is absent.
QVariant at(const QVariantMap& m, const char* key) {
    return m.value(k(key));
}

QVariant at(const SqlTableRow& row, const char* key) {
    return row.value(key);
}

bool has(const QVariantMap& m, const char* key) {
    return m.contains(k(key));
}

// The first of the keys whose value is not null; null when none is.
QVariant firstOf(const QVariantMap& m, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QVariant v = at(m, key);
        if (!v.isNull()) return v;
    }
    return {};
}

// The value itself, or "" for null (other kinds pass unchanged).
QVariant orEmptyText(const QVariant& v) {
    return v.isNull() ? QVariant(QString()) : v;
}

// A stored column that reads true when it equals 1; a null column gives nullDefault.
bool columnIsOne(const QVariant& v, bool nullDefault = false) {
    // Only a numeric 1 counts: 2 and the text "1" both read false. nullDefault applies to null
    // alone, not to values of another type.
    if (v.isNull()) return nullDefault;
    return isNumeric(v) && v.toDouble() == 1.0;
}

// Reads a JSON array of strings, all or nothing: ["a","b"] gives two ids, while ["a",3], malformed
// JSON or an empty column gives an empty list.
QVariantList adminIdsOf(const QVariant& stored) {
    const QString raw = text(stored);
    if (raw.isEmpty()) return {};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) return {};
    QVariantList out;
    for (const QJsonValue& v : doc.array()) {
        if (!v.isString()) return {};
        out.append(v.toString());
    }
    return out;
}

// Unlike adminIdsOf, this converts elements instead of rejecting them: a numeric 42 becomes "42".
// A value that is not a list gives an empty list.
QVariantList textList(const QVariant& v) {
    QVariantList out;
    if (!isList(v)) return out;
    for (const QVariant& element : v.toList()) out.append(text(element));
    return out;
}

void putPair(QVariantMap& m, const char* camel, const char* snake, const QVariant& value) {
    m.insert(k(camel), value);
    m.insert(k(snake), value);
}

// The two keys differ in type: the camel case one holds a bool, the snake case one 0 or 1, so code
// that reads either must expect its own kind.
void putFlagPair(QVariantMap& m, const char* camel, const char* snake, bool value) {
    m.insert(k(camel), value);
    m.insert(k(snake), value ? 1 : 0);
}

QVariant listOfNumbers(const QList<qint64>& values) {
    QVariantList out;
    out.reserve(values.size());
    for (qint64 v : values) out.append(v);
    return out;
}

}  // namespace

// ---- Readings ------------------------------------------------------------------------------------

bool flag(const QVariant& v) {
    // Accepts a real bool or a numeric 1; null, 2 and the text "1" read false.
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    return isNumeric(v) && v.toDouble() == 1.0;
}

// Narrower than flag(): a numeric 1 reads false here.
bool strictFlag(const QVariant& v) {
    return v.typeId() == QMetaType::Bool && v.toBool();
}

qint64 number(const QVariant& v, qint64 fallback) {
    if (!isNumeric(v)) return fallback;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d) || std::fabs(d) > 9.2e18) return fallback;
        return static_cast<qint64>(std::trunc(d));
    }
    return v.toLongLong();
}

QString text(const QVariant& v, const QString& fallback) {
    if (v.isNull()) return fallback;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
        // JSON numbers arrive as doubles, and the plain conversion can write a large one with an
        // exponent. A whole value below 2^53 is therefore printed as an integer, so 10000000.0
        // gives "10000000" and ids compare equal whichever type carried them. From 2^53 on, a
        // double can no longer hold every integer, and the plain conversion is used.
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15)
            return QString::number(static_cast<qint64>(d));
    }
    return v.toString();
}

// Takes either a list or the JSON text of one and drops elements that are not numbers: [5,"x",7]
// gives 5 and 7. Text that does not parse as an array gives an empty list.
QList<qint64> mentionList(const QVariant& v) {
    QList<qint64> out;
    if (isList(v)) {
        for (const QVariant& element : v.toList())
            if (isNumeric(element)) out.append(number(element));
        return out;
    }
    if (v.typeId() != QMetaType::QString) return out;
    const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
    if (!doc.isArray()) return out;
    for (const QJsonValue& element : doc.array())
        if (element.isDouble()) out.append(static_cast<qint64>(element.toDouble()));
    return out;
}

// Text is compared, not parsed: the empty string and the exact text [] mean no mentions. A value
// of another kind, such as a number, gives false.
bool hasNoMentions(const QVariant& v) {
    if (v.isNull()) return true;
    if (isList(v)) return v.toList().isEmpty();
    if (v.typeId() == QMetaType::QString) {
        const QString t = v.toString();
        return t.isEmpty() || t == QLatin1String("[]");
    }
    return false;
}

// ---- Builders ------------------------------------------------------------------------------------

namespace {

// Stored rows come as maps or as rows of a table; both are read by column name.
// The entries of a row map gathered first and put into the map in key order: a map of ~40 fixed
// keys built entry by entry searches its tree at each insertion, which for the chats list's
// thousands of rows was most of their load. The order of the keys is learnt from the first map
// built and reused while the same keys come in the same order; the map is then a copy of a map of
// those keys (its tree copied as it is, with no key compared) whose values are moved in.
class OrderedMapBuilder {
public:
    void insert(const QString& key, QVariant value) { _entries.push_back({key, std::move(value)}); }

    QVariantMap take() {
        // One learnt key sequence is kept per thread, shared by the builders on it. A builder with
        // another sequence replaces it, so alternating between two sequences would relearn at each
        // map.
        thread_local std::vector<QString> knownKeys;
        thread_local std::vector<int> knownOrder;
        thread_local std::vector<bool> knownSkip;  // an entry a later one of the same key replaces
        thread_local QVariantMap knownShape;       // the keys with null values
        bool known = knownKeys.size() == _entries.size();
        // Compares the address and length of the characters, not the text. This holds because
        // knownKeys shares the key buffers and so keeps their addresses from being reused. Equal
        // text at another address merely costs relearning.
        for (size_t i = 0; known && i < _entries.size(); ++i)
            known = _entries[i].key.constData() == knownKeys[i].constData() && _entries[i].key.size() == knownKeys[i].size();
        if (!known) {
            knownKeys.clear();
            knownOrder.clear();
            for (size_t i = 0; i < _entries.size(); ++i) {
                knownKeys.push_back(_entries[i].key);
                knownOrder.push_back(static_cast<int>(i));
            }
            // Stable: of two entries with one key the later one wins, as repeated insertions do.
            std::stable_sort(knownOrder.begin(), knownOrder.end(),
                             [this](int a, int b) { return _entries[a].key < _entries[b].key; });
            // For entries b, a, b the sorted order is 1, 0, 2. Position 1 is skipped because
            // position 2 has the same key, so a takes its value from entry 1 and b from entry 2.
            knownSkip.assign(knownOrder.size(), false);
            for (size_t i = 0; i + 1 < knownOrder.size(); ++i)
                knownSkip[i] = _entries[knownOrder[i + 1]].key == _entries[knownOrder[i]].key;
            knownShape.clear();
            // Keys arrive in ascending order, so the end is the right hint and no search of the
            // tree is needed.
            for (size_t i = 0; i < knownOrder.size(); ++i)
                if (!knownSkip[i]) knownShape.insert(knownShape.cend(), _entries[knownOrder[i]].key, QVariant());
        }
        QVariantMap m = knownShape;
        auto at = m.begin();  // detaches: the copy of the shape's tree
        // The shape has one node for each position that is not skipped, in the same order, so the
        // iterator meets the right key without comparing. Advancing it for a skipped position
        // would shift every later value to a wrong key.
        for (size_t i = 0; i < knownOrder.size(); ++i) {
            if (knownSkip[i]) continue;
            at.value() = std::move(_entries[knownOrder[i]].value);
            ++at;
        }
        // The values have been moved out; clearing leaves the builder ready to gather another map.
        _entries.clear();
        return m;
    }

private:
    struct Entry {
        QString key;
        QVariant value;
    };
    // In insertion order, which is also what take() compares with the learnt sequence.
    std::vector<Entry> _entries;
};

void putPair(OrderedMapBuilder& m, const char* camel, const char* snake, const QVariant& value) {
    m.insert(k(camel), value);
    m.insert(k(snake), value);
}

// Lets storedRowMap end the same way for both targets: a plain map is returned as it stands, while
// a builder is emptied by take().
template <typename Map>
QVariantMap finish(Map& m) {
    if constexpr (std::is_same_v<Map, QVariantMap>) {
        return m;
    } else {
        return m.take();
    }
}

// The inserts run in one fixed sequence without conditions, which is what lets the builder reuse
// its learnt order from the second row on. Making an insert depend on the row would change the
// sequence and cause relearning whenever it varies. Columns read with at() alone keep null, while
// those read through number() turn null into 0 or the given default.
template <typename Map, typename Row>
QVariantMap storedRowMap(const Row& row) {
    Map m;
    m.insert(QStringLiteral("id"), at(row, "id"));
    m.insert(QStringLiteral("type"), at(row, "type"));
    m.insert(QStringLiteral("peerUserId"), at(row, "peer_user_id"));
    m.insert(QStringLiteral("peerUserName"), at(row, "peer_user_name"));
    m.insert(QStringLiteral("peerUserAvatar"), at(row, "peer_user_avatar"));
    m.insert(QStringLiteral("peer_remark"), at(row, "peer_remark"));
    m.insert(QStringLiteral("lastMessageTime"), at(row, "last_message_time"));
    m.insert(QStringLiteral("lastMessageContent"), at(row, "last_message_content"));
    m.insert(QStringLiteral("lastMessageContentType"), number(at(row, "last_message_content_type")));
    m.insert(QStringLiteral("lastMessageSenderName"), at(row, "last_message_sender_name"));
    m.insert(QStringLiteral("unreadCount"), number(at(row, "unread_count")));
    m.insert(QStringLiteral("clearedBeforeSeqId"), number(at(row, "cleared_before_seq_id")));
    m.insert(QStringLiteral("groupName"), at(row, "group_name"));
    m.insert(QStringLiteral("groupAvatar"), at(row, "group_avatar"));
    putPair(m, "groupRemark", "group_remark", at(row, "group_remark"));
    m.insert(QStringLiteral("mentionedSeqIds"), at(row, "mentioned_seq_ids"));
    m.insert(QStringLiteral("pinned"), columnIsOne(at(row, "pinned")));
    m.insert(QStringLiteral("muted"), columnIsOne(at(row, "muted")));
    m.insert(QStringLiteral("savedToContacts"), columnIsOne(at(row, "saved_to_contacts")));
    // The snake case key keeps the stored number rather than the bool, so a column of 2 gives
    // false above and 2 here. putFlagPair would lose that difference.
    m.insert(QStringLiteral("saved_to_contacts"), number(at(row, "saved_to_contacts")));
    putPair(m, "ownerId", "owner_id", at(row, "owner_id"));
    putPair(m, "memberCount", "member_count", number(at(row, "member_count")));
    m.insert(QStringLiteral("muteAll"), columnIsOne(at(row, "mute_all")));
    m.insert(QStringLiteral("mute_all"), number(at(row, "mute_all")));
    m.insert(QStringLiteral("blockLinks"), columnIsOne(at(row, "block_links")));
    m.insert(QStringLiteral("block_links"), number(at(row, "block_links")));
    m.insert(QStringLiteral("announcement"), text(at(row, "announcement")));
    m.insert(QStringLiteral("announcementRead"), columnIsOne(at(row, "announcement_read")));
    putPair(m, "myNickname", "my_nickname", at(row, "my_nickname"));
    m.insert(QStringLiteral("draft"), at(row, "draft"));
    // A null column gives 1 here but 0 for the join mode below, so the two defaults are not
    // interchangeable.
    putPair(m, "addFriendMode", "add_friend_mode", number(at(row, "add_friend_mode"), 1));
    putPair(m, "joinMode", "join_mode", number(at(row, "join_mode"), 0));
    // Null columns read as true for these two fields, and history_visible gets 1 to match; the
    // other flags read null as false.
    m.insert(QStringLiteral("searchable"), columnIsOne(at(row, "searchable"), true));
    m.insert(QStringLiteral("historyVisible"), columnIsOne(at(row, "history_visible"), true));
    m.insert(QStringLiteral("history_visible"), number(at(row, "history_visible"), 1));
    m.insert(QStringLiteral("adminIds"), adminIdsOf(at(row, "admin_ids")));
    return finish(m);
}

}  // namespace

QVariantMap fromStoredRow(const QVariantMap& row) {
    return storedRowMap<QVariantMap>(row);
}

QVariantMap fromStoredRow(const SqlTableRow& row) {
    return storedRowMap<OrderedMapBuilder>(row);
}

// The same readings as fromStoredRow's map followed by keysOf(map).
RowKeys keysOf(const SqlTableRow& row) {
    // These readings must change together with storedRowMap: if the two read a column differently,
    // a row's place in the list would depend on whether keys or map were used.
    RowKeys keys;
    keys.id = text(at(row, "id"));
    keys.peerUserId = text(at(row, "peer_user_id"));
    keys.type = number(at(row, "type"));
    keys.time = number(at(row, "last_message_time"));
    keys.clearedBefore = number(at(row, "cleared_before_seq_id"));
    keys.pinned = columnIsOne(at(row, "pinned"));
    return keys;
}

RowKeys keysOf(const QVariantMap& map) {
    RowKeys keys;
    keys.id = text(at(map, "id"));
    keys.peerUserId = text(at(map, "peerUserId"));
    keys.type = number(at(map, "type"));
    keys.time = timeOf(map);
    keys.clearedBefore = number(at(map, "clearedBeforeSeqId"));
    keys.pinned = isPinned(map);
    return keys;
}

QVariantMap fromServerRow(const QVariantMap& row, qint64 nowMs) {
    QVariantMap m;
    // Converted to text at once, so that an id sent as the number 42 matches one held as "42".
    m.insert(QStringLiteral("id"), text(firstOf(row, {"id", "conversationId"})));
    m.insert(QStringLiteral("type"), number(at(row, "type")));
    m.insert(QStringLiteral("peerUserId"), at(row, "peerUserId"));
    m.insert(QStringLiteral("peerUserName"), orEmptyText(at(row, "peerUserName")));
    m.insert(QStringLiteral("peerUserAvatar"), orEmptyText(at(row, "peerUserAvatar")));
    m.insert(QStringLiteral("peer_remark"), firstOf(row, {"peerRemark", "peer_remark"}));
    // A last-message time of 0 or none falls back to the creation time, and to nowMs when that is
    // missing or not a number. A row with time 0 and createdAt 1700 gets 1700.
    qint64 time = number(at(row, "lastMessageTime"));
    if (time == 0) {
        const QVariant created = firstOf(row, {"createdAt", "created_at"});
        time = created.isNull() ? nowMs : number(created, nowMs);
    }
    m.insert(QStringLiteral("lastMessageTime"), time);
    m.insert(QStringLiteral("lastMessageContent"), text(at(row, "lastMessageContent")));
    m.insert(QStringLiteral("lastMessageContentType"), number(at(row, "lastMessageContentType")));
    m.insert(QStringLiteral("lastMessageSenderName"), text(at(row, "lastMessageSenderName")));
    m.insert(QStringLiteral("unreadCount"), number(at(row, "unreadCount")));
    m.insert(QStringLiteral("groupName"), at(row, "groupName"));
    m.insert(QStringLiteral("groupAvatar"), at(row, "groupAvatar"));
    putPair(m, "groupRemark", "group_remark", at(row, "groupRemark"));
    m.insert(QStringLiteral("pinned"), flag(at(row, "pinned")));
    m.insert(QStringLiteral("muted"), flag(at(row, "muted")));
    // These fields take a real bool only, whereas pinned and muted above also accept a numeric 1.
    putFlagPair(m, "savedToContacts", "saved_to_contacts", strictFlag(at(row, "savedToContacts")));
    putPair(m, "ownerId", "owner_id", at(row, "ownerId"));
    putPair(m, "memberCount", "member_count", number(at(row, "memberCount")));
    putFlagPair(m, "muteAll", "mute_all", strictFlag(at(row, "muteAll")));
    putFlagPair(m, "blockLinks", "block_links", strictFlag(at(row, "blockLinks")));
    m.insert(QStringLiteral("announcement"), text(at(row, "announcement")));
    // A map built here starts with its announcement read; applyServerFields clears the flag when a
    // later row brings a different, non-empty text.
    m.insert(QStringLiteral("announcementRead"), true);
    putPair(m, "myNickname", "my_nickname", at(row, "myNickname"));
    return m;
}

// Fills in a missing time from the creation time, but unlike fromServerRow it does not fall back
// to the clock: without a positive creation time the row comes back unchanged.
QVariantMap withListTime(QVariantMap row) {
    if (number(at(row, "lastMessageTime")) != 0) return row;
    const QVariant created = firstOf(row, {"createdAt", "created_at"});
    if (number(created) > 0) row.insert(QStringLiteral("lastMessageTime"), number(created));
    return row;
}

// The peer is the other side: the sender of an incoming message, the receiver of an outgoing one.
// The id stays null when no key supplies it, so a caller can tell it apart from an id that is
// present; name and avatar become empty text instead.
Peer peerOfMessage(const QVariantMap& message, bool incoming) {
    const char* idKey = incoming ? "senderId" : "receiverId";
    const char* nameKey = incoming ? "senderName" : "receiverName";
    const char* avatarKey = incoming ? "senderAvatar" : "receiverAvatar";
    Peer peer;
    peer.id = firstOf(message, {idKey, "peerUserId"});
    if (!peer.id.isNull()) peer.id = text(peer.id);
    peer.name = text(firstOf(message, {nameKey, "peerUserName"}));
    peer.avatar = text(firstOf(message, {avatarKey, "peerUserAvatar"}));
    return peer;
}

QVariantMap fromMessage(const QVariantMap& message, const Peer& peer, qint64 nowMs) {
    // An explicit type wins. Without one, a group name or group avatar marks the conversation as
    // type 1, and otherwise it stays 0.
    qint64 type = 0;
    if (!at(message, "type").isNull()) {
        type = number(at(message, "type"));
    } else if (!at(message, "groupName").isNull() || !at(message, "groupAvatar").isNull()) {
        type = 1;
    }
    const QVariant created = at(message, "createdAt");
    return {{QStringLiteral("id"), text(at(message, "conversationId"))},
            {QStringLiteral("type"), type},
            {QStringLiteral("peerUserId"), peer.id},
            {QStringLiteral("peerUserName"), peer.name},
            {QStringLiteral("peerUserAvatar"), peer.avatar},
            {QStringLiteral("lastMessageTime"), created.isNull() ? nowMs : number(created, nowMs)},
            {QStringLiteral("lastMessageContent"), text(at(message, "content"))},
            {QStringLiteral("lastMessageContentType"), number(at(message, "contentType"))},
            {QStringLiteral("unreadCount"), 0},
            {QStringLiteral("pinned"), false},
            {QStringLiteral("muted"), false}};
}

// ---- Bringing a held map up to date ---------------------------------------------------------------

ServerUpdate applyServerFields(const QVariantMap& held, const QVariantMap& row, const QString& matchedId,
                               const std::optional<QString>& activeId) {
    // Starts from a copy of the held map and writes only for keys present in the row, so a partial
    // row leaves the other fields alone. Comparisons read held, not m, so they are not affected by
    // fields already written. Columns that need storing as well are gathered in storeWrites.
    ServerUpdate out{held, {}};
    QVariantMap& m = out.map;
    const qint64 localTime = number(at(held, "lastMessageTime"));
    const QVariant serverTimeValue = at(row, "lastMessageTime");
    // The preview of a message at or below the locally cleared point belongs to history the
    // user cleared: it never comes back, nor does its time.
    const qint64 clearedBefore = number(at(held, "clearedBeforeSeqId"));
    const qint64 serverSeq = number(at(row, "serverMaxSeqId"));
    // With a cleared point of 40, a server sequence of 38 or 40 is held back and 41 passes. If
    // either number is 0 or missing, the check does not apply.
    const bool clearedPreview = clearedBefore > 0 && serverSeq > 0 && serverSeq <= clearedBefore;
    // Equal times pass, and so does a row without a time. With 1000 held and 900 sent, the preview
    // stays as it is, while names, flags and the unread count below are still taken.
    const bool notOlder = !clearedPreview && (serverTimeValue.isNull() || number(serverTimeValue) >= localTime);

    if (has(row, "type")) m.insert(QStringLiteral("type"), number(at(row, "type")));
    if (has(row, "lastMessageContent") && notOlder) m.insert(QStringLiteral("lastMessageContent"), at(row, "lastMessageContent"));
    if (has(row, "lastMessageContentType") && notOlder)
        m.insert(QStringLiteral("lastMessageContentType"), number(at(row, "lastMessageContentType")));
    if (has(row, "lastMessageTime") && !clearedPreview) {
        const qint64 t = number(serverTimeValue);
        if (t >= localTime) m.insert(QStringLiteral("lastMessageTime"), t);
    }
    if (has(row, "lastMessageSenderName") && notOlder)
        m.insert(QStringLiteral("lastMessageSenderName"), text(at(row, "lastMessageSenderName")).trimmed());
    if (has(row, "unreadCount")) {
        // The open conversation keeps an unread count of 0 whatever the server counts; an empty
        // activeId means that none is open.
        const bool open = activeId && *activeId == matchedId;
        m.insert(QStringLiteral("unreadCount"), open ? QVariant(0) : at(row, "unreadCount"));
    }
    for (const char* key : {"pinned", "muted"})
        if (has(row, key)) m.insert(k(key), flag(at(row, key)));
    for (const char* key : {"groupName", "groupAvatar", "peerUserName"})
        if (has(row, key)) m.insert(k(key), at(row, key));
    if (has(row, "groupRemark")) putPair(m, "groupRemark", "group_remark", at(row, "groupRemark"));
    if (has(row, "peerRemark") || has(row, "peer_remark"))
        m.insert(QStringLiteral("peer_remark"), has(row, "peerRemark") ? at(row, "peerRemark") : at(row, "peer_remark"));
    if (has(row, "muteAll")) putFlagPair(m, "muteAll", "mute_all", strictFlag(at(row, "muteAll")));
    if (has(row, "blockLinks")) putFlagPair(m, "blockLinks", "block_links", strictFlag(at(row, "blockLinks")));
    if (has(row, "savedToContacts")) putFlagPair(m, "savedToContacts", "saved_to_contacts", strictFlag(at(row, "savedToContacts")));
    if (has(row, "announcement")) {
        const QString announcement = text(at(row, "announcement"));
        const QString previous = text(at(held, "announcement"));
        m.insert(QStringLiteral("announcement"), announcement);
        // Only a changed, non-empty text makes the announcement unread. Repeating the same text or
        // emptying it leaves the read flag as held.
        if (announcement != previous && !announcement.isEmpty()) {
            m.insert(QStringLiteral("announcementRead"), false);
            out.storeWrites.insert(QStringLiteral("announcement_read"), 0);
        }
    }
    if (has(row, "ownerId")) putPair(m, "ownerId", "owner_id", at(row, "ownerId"));
    if (has(row, "memberCount")) putPair(m, "memberCount", "member_count", at(row, "memberCount"));
    if (has(row, "myNickname")) putPair(m, "myNickname", "my_nickname", at(row, "myNickname"));
    if (has(row, "joinMode")) {
        const qint64 mode = number(at(row, "joinMode"));
        putPair(m, "joinMode", "join_mode", mode);
        out.storeWrites.insert(QStringLiteral("join_mode"), mode);
    }
    // A key that is present but not a list empties the held ids, since textList then returns
    // nothing.
    if (has(row, "adminIds")) m.insert(QStringLiteral("adminIds"), textList(at(row, "adminIds")));
    return out;
}

QVariantMap mergeStoredRow(const QVariantMap& held, const QVariantMap& stored) {
    QVariantMap m = held;
    // A stored row cleared since the held map was taken brings its emptied preview with it.
    const bool clearedSince = number(at(stored, "clearedBeforeSeqId")) > number(at(held, "clearedBeforeSeqId"));
    const bool storedNotOlder =
        clearedSince || number(at(stored, "lastMessageTime")) >= number(at(held, "lastMessageTime"));
    static const QStringList preview{QStringLiteral("lastMessageContent"), QStringLiteral("lastMessageContentType"),
                                     QStringLiteral("lastMessageSenderName")};
    // Stored values win for the other keys, nulls included, and keys that only the held map has
    // survive.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (!storedNotOlder && preview.contains(it.key())) continue;
        m.insert(it.key(), it.value());
    }
    return m;
}

const QStringList& liveKeys() {
    static const QStringList keys{QStringLiteral("lastMessageContent"), QStringLiteral("lastMessageContentType"),
                                  QStringLiteral("lastMessageSenderName"), QStringLiteral("lastMessageTime"),
                                  QStringLiteral("unreadCount"), QStringLiteral("mentionedSeqIds")};
    return keys;
}

// The reverse of mergeStoredRow: the stored map is the base and the held map's live fields are
// laid over it without comparing times. A live key absent from the held map keeps its stored
// value.
QVariantMap keepLiveFields(QVariantMap stored, const QVariantMap& held) {
    for (const QString& key : liveKeys())
        if (held.contains(key)) stored.insert(key, held.value(key));
    return stored;
}

// ---- Title and order -------------------------------------------------------------------------------

QString displayNameOf(const QVariantMap& map) {
    // The remark comes before the name, and a fixed title stands in when both are empty. A map
    // without a type is titled as a peer conversation, because number() reads the missing value as
    // 0.
    if (number(at(map, "type")) == 1) {
        const QString remark = text(at(map, "groupRemark"));
        if (!remark.isEmpty()) return remark;
        const QString name = text(at(map, "groupName"));
        return name.isEmpty() ? kGroupTitle : name;
    }
    const QString remark = text(at(map, "peer_remark"));
    if (!remark.isEmpty()) return remark;
    const QString name = text(at(map, "peerUserName"));
    return name.isEmpty() ? kPeerTitle : name;
}

bool isPinned(const QVariantMap& map) {
    return flag(at(map, "pinned"));
}

qint64 timeOf(const QVariantMap& map) {
    return number(at(map, "lastMessageTime"));
}

bool sortsBefore(const QVariantMap& a, const QVariantMap& b) {
    const bool pa = isPinned(a);
    const bool pb = isPinned(b);
    // Equal maps give false both ways, as a sort comparison must. A pinned map with time 100
    // stands before an unpinned one with time 900.
    if (pa != pb) return pa;
    return timeOf(a) > timeOf(b);
}

namespace {

// Unlike sortsBefore, a tie gives true, so a moved row lands ahead of rows with its own time; for
// that reason this must not be used as a sort comparison. An unpinned row with time 200 passes
// over a pinned one with time 100 and stops before the first unpinned one with time 200 or less.
bool movesBefore(bool movingPinned, qint64 movingTime, bool otherPinned, qint64 otherTime) {
    if (movingPinned) return !otherPinned || otherTime <= movingTime;
    return !otherPinned && otherTime <= movingTime;
}

}  // namespace

bool movesBefore(const QVariantMap& moving, const QVariantMap& other) {
    return movesBefore(isPinned(moving), timeOf(moving), isPinned(other), timeOf(other));
}

// Gives the same answer as the map overload through the shared rule above, without building a map.
bool movesBefore(const RowKeys& moving, const RowKeys& other) {
    return movesBefore(moving.pinned, moving.time, other.pinned, other.time);
}

// ---- Mentions ---------------------------------------------------------------------------------------

bool addMention(QVariantMap& map, const QVariant& mentions, qint64 seqId, const QString& myUserId) {
    // The mentions must already be a list, since JSON text is refused here, and without the user's
    // own id no match is possible.
    if (!isList(mentions) || myUserId.isEmpty() || seqId <= 0) return false;
    bool named = false;
    for (const QVariant& who : mentions.toList()) {
        const QString id = text(who);
        // The text "all" names everybody, so it counts as a mention of this user.
        if (id == myUserId || id == QLatin1String("all")) {
            named = true;
            break;
        }
    }
    if (!named) return false;
    // The held value may be JSON text or a list and is written back as a list of numbers: "[5]"
    // with 9 added becomes 5, 9. A sequence number already present is not added twice, yet the
    // result is still true, because it reports that the user was named, not that the list grew.
    QList<qint64> list = mentionList(at(map, "mentionedSeqIds"));
    if (!list.contains(seqId)) list.append(seqId);
    map.insert(QStringLiteral("mentionedSeqIds"), listOfNumbers(list));
    return true;
}

// Reads the id the same way as keysOf, so both give the same text for one map.
QString idOf(const QVariantMap& map) {
    return text(map.value(QStringLiteral("id")));
}

}  // namespace vontu::conversationmap
