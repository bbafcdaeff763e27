// The conversation map's builders, merges, titles and mention bookkeeping: tables of rows in,
// the fields that matter out.

#include "chat_list/conversation_map.h"
#include "store/sql_table.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu {
namespace {

namespace cm = conversationmap;

// The builders take the current time as an argument, so the tests pass this fixed value and can
// compare exactly whenever a row or message carries no time of its own.
constexpr qint64 kNow = 1767225600000;

// The text must be one JSON object: anything else parses to an empty map without an error, and the
// case would then run on no keys at all.
QVariantMap json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object().toVariantMap();
}

// Comparing as JSON text ignores which integer type a QVariant holds but keeps kinds apart: false
// gives [false], 0 gives [0] and "0" gives ["0"]. A missing key and a null both give [null]. The
// value is wrapped in a list because fromVariant makes a document only from a list or a map, not
// from a bare number or text.
std::string dump(const QVariant& v) {
    return QJsonDocument::fromVariant(QVariantList{v}).toJson(QJsonDocument::Compact).toStdString();
}

// Each case: a stored row (as the store returns it: snake_case, integers) and what the map holds.
struct StoredCase {
    const char* name;
    QVariantMap row;
    // A key of the finished map, not a column: several values are held under both a camelCase and
    // a snake_case name, and a case checks one of them.
    const char* key;
    // The kind counts as well as the value, since the comparison goes through dump: a flag must be
    // written true or false here, and an integer column 0 or 1.
    QVariant expected;
};

// Stored flags count only when they equal 1; null group switches take their documented defaults;
// a broken admin list is empty rather than a crash or a half list.
TEST(ConversationMapTest, FromStoredRowReadsColumns) {
    // An absent column and a null one must come out alike, so the defaults are tried both ways.
    // One setting can also appear in two forms: without a history column, historyVisible is true
    // while history_visible is the integer 1. Mention text stays undecoded here, whereas admin ids
    // are decoded at once and dropped as a whole when the JSON is broken, is not a list or holds
    // numbers instead of texts.
    const StoredCase cases[] = {
        {"pinned 2 is not pinned", {{"id", "c"}, {"pinned", 2}}, "pinned", false},
        {"pinned 1 is pinned", {{"id", "c"}, {"pinned", 1}}, "pinned", true},
        {"announcement with null read flag is unread", {{"id", "c"}, {"announcement", "hi"}, {"announcement_read", QVariant()}}, "announcementRead", false},
        {"null searchable is searchable", {{"id", "c"}, {"searchable", QVariant()}}, "searchable", true},
        {"searchable 0 is not", {{"id", "c"}, {"searchable", 0}}, "searchable", false},
        {"null history is visible", {{"id", "c"}}, "historyVisible", true},
        {"null history column is 1", {{"id", "c"}}, "history_visible", 1},
        {"add friend mode defaults to 1", {{"id", "c"}}, "addFriendMode", 1},
        {"join mode defaults to 0", {{"id", "c"}}, "join_mode", 0},
        {"unread count null is 0", {{"id", "c"}, {"unread_count", QVariant()}}, "unreadCount", 0},
        {"saved to contacts flag", {{"id", "c"}, {"saved_to_contacts", 1}}, "savedToContacts", true},
        {"mute_all keeps its integer", {{"id", "c"}, {"mute_all", 1}}, "mute_all", 1},
        {"admin ids decoded", {{"id", "c"}, {"admin_ids", R"(["1","2"])"}}, "adminIds", QVariantList{"1", "2"}},
        {"admin ids not JSON", {{"id", "c"}, {"admin_ids", "[1,"}}, "adminIds", QVariantList{}},
        {"admin ids not texts", {{"id", "c"}, {"admin_ids", "[1,2]"}}, "adminIds", QVariantList{}},
        {"admin ids not a list", {{"id", "c"}, {"admin_ids", R"({"a":1})"}}, "adminIds", QVariantList{}},
        {"stored mention text kept as text", {{"id", "c"}, {"mentioned_seq_ids", "[15]"}}, "mentionedSeqIds", "[15]"},
        {"peer remark under its column name", {{"id", "c"}, {"peer_remark", "Bob!"}}, "peer_remark", "Bob!"},
        {"cleared point", {{"id", "c"}, {"cleared_before_seq_id", 250}}, "clearedBeforeSeqId", 250},
    };
    for (const StoredCase& c : cases) {
        const QVariantMap m = cm::fromStoredRow(c.row);
        // The size is the same for rows of one, two or three columns, so a missing column still
        // produces its keys with defaults. Adding or removing a key in fromStoredRow changes this
        // number here and in the table test below.
        EXPECT_EQ(m.size(), 42) << c.name;
        EXPECT_EQ(dump(m.value(QLatin1String(c.key))), dump(c.expected)) << c.name;
    }
}

// The chats list reads its rows as a table: every row of it becomes the map the same row read as
// a map becomes, row after row (the later rows built from what the first one taught).
TEST(ConversationMapTest, FromStoredTableRowsMatchTheMapReading) {
    // The rows share few columns on purpose: each has some the others lack, and two hold an
    // explicit null, so a value carried over from an earlier row or read from the wrong column
    // would show.
    const QList<QVariantMap> rows = {
        {{"id", "a"}, {"type", 1}, {"group_name", "G"}, {"pinned", 1}, {"unread_count", 3}, {"admin_ids", R"(["1"])"}},
        {{"id", "b"}, {"type", 0}, {"peer_user_name", "Bob"}, {"last_message_content", QVariant()}, {"muted", 1}},
        {{"id", "c"}, {"searchable", 0}, {"history_visible", QVariant()}, {"join_mode", 2}, {"draft", "later"}},
    };
    // A table has one set of columns for all its rows, so the union is taken: 6 from the first
    // row, 3 more from the second and 4 more from the third make 13.
    QStringList columns;
    for (const QVariantMap& row : rows)
        for (auto it = row.cbegin(); it != row.cend(); ++it)
            if (!columns.contains(it.key())) columns << it.key();
    QList<QVariant> values;
    // Two passes give six table rows, so each source row is also read after all the others have
    // been. Where a source row lacks a column, value() gives an invalid QVariant, so the cell is
    // null; the order is row by row, 13 cells each, 78 in all.
    for (int pass = 0; pass < 2; ++pass)
        for (const QVariantMap& row : rows)
            for (const QString& column : columns) values << row.value(column);
    const SqlTable table(columns, values);
    // The column names are resolved once for the table and shared by every row reader made in the
    // loop.
    const SqlTableRow::Columns names(table);
    ASSERT_EQ(table.rowCount(), 2 * rows.size());
    for (qsizetype r = 0; r < table.rowCount(); ++r) {
        const QVariantMap fromTable = cm::fromStoredRow(SqlTableRow(table, names, r));
        // Row r repeats source row r % 3, so table rows 1 and 4 must both equal the map built from
        // "b". The source map lacks the columns that are null cells in the table, which makes null
        // and absent equivalent here too.
        EXPECT_EQ(fromTable, cm::fromStoredRow(rows.at(r % rows.size()))) << "row " << r;
        EXPECT_EQ(fromTable.size(), 42) << "row " << r;
    }
}

// The row is kept as JSON text so that its values have the kinds a parsed server answer gives,
// which the flag and type cases depend on.
struct ServerCase {
    const char* name;
    const char* row;
    const char* key;
    QVariant expected;
};

// Server rows come as JSON (numbers are doubles); camelCase keys, some snake_case accepted.
TEST(ConversationMapTest, FromServerRowReadsKeys) {
    // Flags differ in strictness: pinned accepts 1 or true, while savedToContacts accepts only
    // true, and its snake_case partner then holds 0. The time falls back in steps: lastMessageTime
    // unless it is 0 or missing, then createdAt or created_at, then now. A type sent as text is
    // not converted and becomes 0, and a fractional count is cut, 3.9 to 3.
    const ServerCase cases[] = {
        {"pinned 1 is pinned", R"({"id":"c","pinned":1})", "pinned", true},
        {"pinned true is pinned", R"({"id":"c","pinned":true})", "pinned", true},
        {"pinned 2 is not", R"({"id":"c","pinned":2})", "pinned", false},
        {"id from conversationId", R"({"conversationId":"g_1"})", "id", "g_1"},
        {"numeric id as text", R"({"id":42})", "id", "42"},
        {"time 0 takes createdAt", R"({"id":"c","lastMessageTime":0,"createdAt":1700})", "lastMessageTime", 1700},
        {"missing time takes created_at", R"({"id":"c","created_at":1800})", "lastMessageTime", 1800},
        {"no time at all is now", R"({"id":"c","lastMessageTime":null})", "lastMessageTime", kNow},
        {"savedToContacts 1 is not true", R"({"id":"c","savedToContacts":1})", "savedToContacts", false},
        {"savedToContacts 1 writes 0", R"({"id":"c","savedToContacts":1})", "saved_to_contacts", 0},
        {"muteAll true pairs 1", R"({"id":"c","muteAll":true})", "mute_all", 1},
        {"peerRemark wins over peer_remark", R"({"id":"c","peerRemark":"A","peer_remark":"B"})", "peer_remark", "A"},
        {"peer_remark accepted", R"({"id":"c","peer_remark":"B"})", "peer_remark", "B"},
        {"type text is 0", R"({"id":"c","type":"1"})", "type", 0},
        {"member count truncated", R"({"id":"c","memberCount":3.9})", "member_count", 3},
        {"announcement is read", R"({"id":"c","announcement":"x"})", "announcementRead", true},
        {"missing name is empty", R"({"id":"c"})", "peerUserName", ""},
    };
    for (const ServerCase& c : cases) {
        const QVariantMap m = cm::fromServerRow(json(c.row), kNow);
        // A server row yields fewer keys than a stored one, 31 against 42, but again the same
        // number whatever the row contains.
        EXPECT_EQ(m.size(), 31) << c.name;
        EXPECT_EQ(dump(m.value(QLatin1String(c.key))), dump(c.expected)) << c.name;
    }
}

// The minimal map of a message names the right peer: the sender for an incoming message, the
// receiver for an own one, and guesses a group from its group fields.
TEST(ConversationMapTest, FromMessagePicksPeerAndType) {
    const QVariantMap message = json(R"({"conversationId":"d_1_2","senderId":"2","senderName":"Bob","receiverId":"1",
        "receiverName":"Al","peerUserAvatar":"p.png","content":"hi","contentType":0,"createdAt":1000})");
    // The flag passed to peerOfMessage says whether the message is incoming. With true the peer is
    // the sender, "2" and Bob; with false, below, the same message gives the receiver, "1" and Al.
    const QVariantMap incoming = cm::fromMessage(message, cm::peerOfMessage(message, true), kNow);
    EXPECT_EQ(incoming.size(), 11);
    EXPECT_EQ(incoming.value("peerUserId").toString(), "2");
    EXPECT_EQ(incoming.value("peerUserName").toString(), "Bob");
    EXPECT_EQ(incoming.value("peerUserAvatar").toString(), "p.png");
    EXPECT_EQ(incoming.value("type").toInt(), 0);
    EXPECT_EQ(incoming.value("lastMessageTime").toLongLong(), 1000);
    const QVariantMap own = cm::fromMessage(message, cm::peerOfMessage(message, false), kNow);
    EXPECT_EQ(own.value("peerUserId").toString(), "1");
    EXPECT_EQ(own.value("peerUserName").toString(), "Al");

    // This message has no type, sender or time, so each fallback shows: groupName alone makes it
    // type 1, the time becomes kNow and the peer id stays null.
    const QVariantMap group = json(R"({"conversationId":"g_9","groupName":"G","content":"x"})");
    const QVariantMap g = cm::fromMessage(group, cm::peerOfMessage(group, true), kNow);
    EXPECT_EQ(g.value("type").toInt(), 1);
    EXPECT_EQ(g.value("lastMessageTime").toLongLong(), kNow);
    EXPECT_TRUE(g.value("peerUserId").isNull());
}

struct ApplyCase {
    const char* name;
    const char* held;
    const char* row;
    const char* active;  // nullptr: no conversation open
    // Only the keys listed are compared, so a case says nothing about other keys that may have
    // changed.
    const char* expected;  // keys that must hold these values afterwards
    // Unlike the expected keys this is compared as a whole, by column name, so "{}" demands that
    // no write is asked for.
    const char* writes;    // the store writes asked for
};

// A server row brings a held map up to date without taking its time back; the open conversation
// keeps 0 unread; a new announcement is marked unread in the store at once.
TEST(ConversationMapTest, ApplyServerFields) {
    // Only a strictly older time protects the held preview: 1000 against 2000 keeps it, while 2000
    // against 2000, or no time at all, replaces it. An explicit null clears a value, giving an
    // empty announcement or admin list. The read mark drops only when the announcement changes to
    // a new text, neither repeated nor emptied. Of the changes tried here, only that mark and the
    // join mode ask for a store write; the others leave storeWrites empty.
    const ApplyCase cases[] = {
        {"older row keeps preview and time, applies the rest",
         R"({"id":"c","lastMessageTime":2000,"lastMessageContent":"new","lastMessageContentType":0,"unreadCount":1,"pinned":false})",
         R"({"lastMessageTime":1000,"lastMessageContent":"old","lastMessageContentType":1,"lastMessageSenderName":"x",
             "unreadCount":4,"pinned":1,"peerUserName":"Bob","muteAll":true})",
         nullptr,
         R"({"lastMessageTime":2000,"lastMessageContent":"new","lastMessageContentType":0,"unreadCount":4,"pinned":true,
             "peerUserName":"Bob","muteAll":true,"mute_all":1})",
         "{}"},
        {"same time replaces the preview",
         R"({"id":"c","lastMessageTime":2000,"lastMessageContent":"a"})",
         R"({"lastMessageTime":2000,"lastMessageContent":"b","lastMessageSenderName":"  Ann  "})", nullptr,
         R"({"lastMessageContent":"b","lastMessageSenderName":"Ann"})", "{}"},
        {"a row without time is not older",
         R"({"id":"c","lastMessageTime":2000,"lastMessageContent":"a"})", R"({"lastMessageContent":"b"})", nullptr,
         R"({"lastMessageContent":"b","lastMessageTime":2000})", "{}"},
        {"open conversation keeps 0 unread", R"({"id":"c","unreadCount":0})", R"({"unreadCount":5})", "c",
         R"({"unreadCount":0})", "{}"},
        {"another open conversation does not", R"({"id":"c","unreadCount":0})", R"({"unreadCount":5})", "d",
         R"({"unreadCount":5})", "{}"},
        {"repeated announcement leaves the read mark", R"({"id":"c","announcement":"A","announcementRead":true})",
         R"({"announcement":"A"})", nullptr, R"({"announcementRead":true})", "{}"},
        {"new announcement is unread", R"({"id":"c","announcement":"A","announcementRead":true})",
         R"({"announcement":"B"})", nullptr, R"({"announcement":"B","announcementRead":false})", R"({"announcement_read":0})"},
        {"emptied announcement leaves the read mark", R"({"id":"c","announcement":"A","announcementRead":false})",
         R"({"announcement":null})", nullptr, R"({"announcement":"","announcementRead":false})", "{}"},
        {"join mode is stored", R"({"id":"c"})", R"({"joinMode":2})", nullptr, R"({"joinMode":2,"join_mode":2})",
         R"({"join_mode":2})"},
        {"null admin list empties", R"({"id":"c","adminIds":["1"]})", R"({"adminIds":null})", nullptr, R"({"adminIds":[]})", "{}"},
        {"remark pair and peer remark", R"({"id":"c"})", R"({"groupRemark":"R","peer_remark":"P"})", nullptr,
         R"({"groupRemark":"R","group_remark":"R","peer_remark":"P"})", "{}"},
        {"savedToContacts only true counts", R"({"id":"c","savedToContacts":true})", R"({"savedToContacts":1})", nullptr,
         R"({"savedToContacts":false,"saved_to_contacts":0})", "{}"},
    };
    for (const ApplyCase& c : cases) {
        const QVariantMap held = json(c.held);
        // No open conversation has to arrive as nullopt, which is different from an open
        // conversation whose id is empty.
        const std::optional<QString> active = c.active ? std::optional<QString>(QString::fromUtf8(c.active)) : std::nullopt;
        // The held map is not modified: the update returns a new map together with the column
        // writes, which are left to the caller to carry out.
        const cm::ServerUpdate update = cm::applyServerFields(held, json(c.row), QStringLiteral("c"), active);
        const QVariantMap expected = json(c.expected);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            EXPECT_EQ(dump(update.map.value(it.key())), dump(it.value())) << c.name << " / " << it.key().toStdString();
        EXPECT_EQ(dump(update.storeWrites), dump(json(c.writes))) << c.name;
    }
}

// A server row never changes what only this device knows of a held map.
TEST(ConversationMapTest, ApplyServerFieldsKeepsLocalOnlyKeys) {
    // Every value here differs from its counterpart in the server row below, so taking over even
    // one of them would break the comparison.
    const QVariantMap held = json(R"({"id":"c","peerUserId":"2","peerUserAvatar":"a","draft":"d","mentionedSeqIds":[3],
        "addFriendMode":0,"searchable":false,"historyVisible":false})");
    const QVariantMap row = json(R"({"peerUserId":"9","peerUserAvatar":"b","draft":"x","mentionedSeqIds":[],
        "addFriendMode":1,"searchable":true,"historyVisible":true})");
    const QVariantMap out = cm::applyServerFields(held, row, QStringLiteral("c"), std::nullopt).map;
    // Comparing the whole map also shows that keys absent from the server row, such as unreadCount
    // or pinned, are not added with default values.
    EXPECT_EQ(dump(out), dump(held));
}

// The stored row has the last word except on an older preview.
TEST(ConversationMapTest, MergeStoredRow) {
    const QVariantMap held = json(R"({"id":"c","lastMessageTime":2000,"lastMessageContent":"held","lastMessageContentType":1,
        "lastMessageSenderName":"H","unreadCount":1,"pinned":true})");
    // Both arguments use the map's camelCase keys: a stored row goes through fromStoredRow before
    // it is merged, never as raw columns.
    const QVariantMap older = cm::mergeStoredRow(held, json(R"({"id":"c","lastMessageTime":1000,"lastMessageContent":"stored",
        "lastMessageContentType":0,"lastMessageSenderName":"S","unreadCount":7,"pinned":false})"));
    EXPECT_EQ(older.value("lastMessageContent").toString(), "held");
    EXPECT_EQ(older.value("lastMessageSenderName").toString(), "H");
    EXPECT_EQ(older.value("lastMessageTime").toLongLong(), 1000);  // every other stored value wins
    EXPECT_EQ(older.value("unreadCount").toInt(), 7);
    EXPECT_FALSE(older.value("pinned").toBool());
    // Equal times count as not older, so the stored preview wins; only a strictly smaller stored
    // time keeps the held one.
    const QVariantMap same = cm::mergeStoredRow(held, json(R"({"id":"c","lastMessageTime":2000,"lastMessageContent":"stored"})"));
    EXPECT_EQ(same.value("lastMessageContent").toString(), "stored");
}

// A conversation without messages goes to the store with its creation time: a stored 0 would win
// the next merge and sink the row below every other (and stop the paging there).
TEST(ConversationMapTest, WithListTime) {
    EXPECT_EQ(cm::withListTime(json(R"({"id":"c","lastMessageTime":0,"createdAt":1700})")).value("lastMessageTime").toLongLong(), 1700);
    EXPECT_EQ(cm::withListTime(json(R"({"id":"c","created_at":1800})")).value("lastMessageTime").toLongLong(), 1800);
    EXPECT_EQ(cm::withListTime(json(R"({"id":"c","lastMessageTime":2000,"createdAt":1700})")).value("lastMessageTime").toLongLong(), 2000);
    // With neither a message time nor a creation time the key stays absent instead of being filled
    // with 0.
    EXPECT_FALSE(cm::withListTime(json(R"({"id":"c"})")).contains("lastMessageTime"));
}

// Type 1 takes the group remark, then the group name, then a fixed text; types 0 and 2 take the
// peer remark, then the peer name, then another fixed text. Empty and null both pass to the next
// choice. A group ignores peer_remark, and a type of 1.0 still counts as a group.
TEST(ConversationMapTest, Titles) {
    const struct {
        const char* map;
        const char* title;
    } cases[] = {
        {R"({"type":1,"groupRemark":"","groupName":null})", "群聊"},
        {R"({"type":1,"groupRemark":"Mine","groupName":"G"})", "Mine"},
        {R"({"type":1,"groupName":"G","peer_remark":"P"})", "G"},
        {R"({"type":0})", "该会话"},
        {R"({"type":0,"peer_remark":"","peerUserName":"Bob"})", "Bob"},
        {R"({"type":2,"peer_remark":"Boss","peerUserName":"Bob"})", "Boss"},
        {R"({"type":1.0,"groupName":"Float type"})", "Float type"},
    };
    for (const auto& c : cases) EXPECT_EQ(cm::displayNameOf(json(c.map)).toStdString(), c.title) << c.map;
}

// Mentions collect sequence numbers once each, from a list or from the stored text form.
TEST(ConversationMapTest, AddMention) {
    const struct {
        const char* name;
        // Either a decoded list or the text form a stored row brings, since fromStoredRow leaves
        // that text as it is.
        QVariant before;
        QVariant mentions;
        qint64 seq;
        const char* me;
        // A number that is added turns the value into a list, "[15]" plus 16 giving [15, 16]. When
        // nothing is added the value keeps its form, so the stored text stays text and a null
        // stays null.
        QVariant after;
    } cases[] = {
        {"all appends", QVariantList{12}, QVariantList{"all"}, 20, "1", QVariantList{12, 20}},
        {"same number once", QVariantList{12, 20}, QVariantList{"all"}, 20, "1", QVariantList{12, 20}},
        {"stored text decoded", QStringLiteral("[15]"), QVariantList{"1"}, 16, "1", QVariantList{15, 16}},
        {"bad stored text counts as empty", QStringLiteral("oops"), QVariantList{"1"}, 3, "1", QVariantList{3}},
        {"someone else", QStringLiteral("[15]"), QVariantList{"2"}, 16, "1", QStringLiteral("[15]")},
        {"no user id yet", QVariant(), QVariantList{"all"}, 16, "", QVariant()},
        {"no sequence number", QVariant(), QVariantList{"all"}, 0, "1", QVariant()},
        {"mentions not a list", QVariant(), QStringLiteral("all"), 5, "1", QVariant()},
    };
    for (const auto& c : cases) {
        QVariantMap m{{"mentionedSeqIds", c.before}};
        // This call changes the map in place, unlike the builders and merges above, which return a
        // new one.
        cm::addMention(m, c.mentions, c.seq, QString::fromUtf8(c.me));
        EXPECT_EQ(dump(m.value("mentionedSeqIds")), dump(c.after)) << c.name;
    }
    // Four forms mean no mentions: null, an empty list, an empty text and the stored text of an
    // empty list. The last needs its own handling, because the text "[]" is not itself empty.
    for (const QVariant& none : {QVariant(), QVariant(QVariantList{}), QVariant(QString()), QVariant(QStringLiteral("[]"))})
        EXPECT_TRUE(cm::hasNoMentions(none));
    EXPECT_FALSE(cm::hasNoMentions(QStringLiteral("[1]")));
}

}  // namespace
}  // namespace vontu
