// The rows of the chats list read from a store read: their keys and their maps must be what the
// same rows read as maps give, and a list of them must order and find rows as a list of maps does.

#include "chat_list/conversation_list.h"
#include "chat_list/conversation_row.h"

#include <gtest/gtest.h>

#include <memory>

namespace vontu {
namespace {

namespace cm = conversationmap;

// The rows as the store's table answers them: one column list for all, absent values null.
std::shared_ptr<const StoredConversations> storedRead(const QList<QVariantMap>& rows) {
    QStringList columns;
    for (const QVariantMap& row : rows)
        for (auto it = row.cbegin(); it != row.cend(); ++it)
            if (!columns.contains(it.key())) columns << it.key();
    QList<QVariant> values;
    for (const QVariantMap& row : rows)
        for (const QString& column : columns) values << row.value(column);
    return std::make_shared<const StoredConversations>(SqlTable(columns, values));
}

void expectSameKeys(const cm::RowKeys& a, const cm::RowKeys& b, const std::string& name) {
    EXPECT_EQ(a.id, b.id) << name;
    EXPECT_EQ(a.peerUserId, b.peerUserId) << name;
    EXPECT_EQ(a.type, b.type) << name;
    EXPECT_EQ(a.time, b.time) << name;
    EXPECT_EQ(a.clearedBefore, b.clearedBefore) << name;
    EXPECT_EQ(a.pinned, b.pinned) << name;
}

// Odd rows as they come from the file: numbers where texts are expected, doubles, nulls, flags
// other than 0 and 1, a conversation without any message.
TEST(ConversationRowTest, StoredRowsReadAsTheirMaps) {
    const QList<QVariantMap> rows = {
        {{"id", "g1"}, {"type", 1}, {"group_name", "G"}, {"pinned", 1}, {"last_message_time", qint64(1700000000123)},
         {"cleared_before_seq_id", 40}, {"peer_user_id", QVariant()}},
        {{"id", 12345}, {"type", 0}, {"peer_user_id", 20001}, {"last_message_time", 1.7e12}, {"pinned", 2}},
        {{"id", "s1"}, {"type", QVariant()}, {"peer_user_id", "20002"}, {"last_message_time", QVariant()},
         {"last_message_content", QVariant()}, {"pinned", QVariant()}},
        {{"id", QVariant()}, {"type", "1"}, {"pinned", true}, {"last_message_time", "17"}},
        {{"id", "big"}, {"type", 0}, {"last_message_time", qint64(9007199254740993)}, {"cleared_before_seq_id", 1.5}},
    };
    const auto read = storedRead(rows);
    ASSERT_EQ(read->rowCount(), rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const std::string name = "row " + std::to_string(r);
        const QVariantMap expected = cm::fromStoredRow(rows.at(r));
        const ConversationRow stored(read, r);
        EXPECT_TRUE(stored.isStoredRow()) << name;
        EXPECT_EQ(stored.map(), expected) << name;
        // Asked again, the same map (built once).
        EXPECT_EQ(&stored.map(), &ConversationRow(read, r).map()) << name;
        expectSameKeys(stored.keys(), cm::keysOf(expected), name);
        expectSameKeys(ConversationRow(expected).keys(), cm::keysOf(expected), name);
        EXPECT_EQ(stored.keys().id, cm::idOf(expected)) << name;
        EXPECT_EQ(stored.keys().pinned, cm::isPinned(expected)) << name;
        EXPECT_EQ(stored.keys().time, cm::timeOf(expected)) << name;
    }
}

QStringList ids(const ConversationList& list) {
    QStringList out;
    for (const ConversationRow& row : list.rows()) out << row.id();
    return out;
}

// A list of a store read's rows sorts, moves and finds them as a list of their maps does, and
// hands out the same maps.
TEST(ConversationRowTest, ListOfStoredRowsBehavesAsListOfMaps) {
    QList<QVariantMap> rows;
    for (int i = 0; i < 40; ++i)
        rows << QVariantMap{{"id", QStringLiteral("c%1").arg(i)},
                            {"type", i % 3 == 0 ? 1 : 0},
                            {"pinned", i % 7 == 0 ? 1 : 0},
                            {"last_message_time", i % 5 == 0 ? QVariant() : QVariant(qint64(1000 + (i * 37) % 23))}};
    const auto read = storedRead(rows);
    QList<ConversationRow> storedRows;
    QList<QVariantMap> maps;
    for (qsizetype r = 0; r < read->rowCount(); ++r) {
        storedRows << ConversationRow(read, r);
        maps << cm::fromStoredRow(rows.at(r));
    }
    ConversationList fromStored;
    ConversationList fromMaps;
    fromStored.reset(storedRows, {});
    fromMaps.reset(maps, {});
    fromStored.sort();
    fromMaps.sort();
    EXPECT_EQ(ids(fromStored), ids(fromMaps));
    EXPECT_EQ(fromStored.maps(), fromMaps.maps());

    // A row becoming the newest moves to the top of the unpinned rows in both.
    for (ConversationList* list : {&fromStored, &fromMaps}) {
        const qsizetype at = list->indexOf(QStringLiteral("c11"));
        ASSERT_GE(at, 0);
        QVariantMap map = list->at(at);
        map.insert(QStringLiteral("lastMessageTime"), qint64(5000));
        list->replace(at, map, true);
        list->reposition(at);
    }
    EXPECT_EQ(ids(fromStored), ids(fromMaps));
    for (qsizetype i = 0; i < fromStored.size(); ++i) EXPECT_EQ(fromStored.indexOf(fromStored.rowAt(i).id()), i);
}

}  // namespace
}  // namespace vontu
