#include "store_test_support.h"

#include "support/bulk_messages.h"

#include "diagnostics/print_hook.h"
#include "store/message_dao.h"
#include "store/store_error.h"
#include "store/store_values.h"

namespace vontu::test {
namespace {

using storevalues::isNullish;

class MessageDaoTest : public StoreTest {
protected:
    static QVariantMap message(const QString& id, const QString& conv, qint64 seq, const QString& content = "text",
                               qint64 type = 0, qint64 createdAt = 0, const QString& sender = "10002") {
        return {{"id", id}, {"conversationId", conv}, {"senderId", sender}, {"content", content},
                {"contentType", type}, {"seqId", seq}, {"createdAt", createdAt ? createdAt : 1700000000000 + seq}};
    }
    QVariantMap stored(const QString& id) {
        return peek()->queryOne("SELECT * FROM messages WHERE id = ?", {id}).value_or(QVariantMap());
    }
    static QList<qint64> seqs(const QList<QVariantMap>& rows) {
        QList<qint64> out;
        for (const auto& r : rows) out << r.value("seq_id").toLongLong();
        return out;
    }
    static QList<qint64> range(qint64 from, qint64 to) {
        QList<qint64> out;
        for (qint64 s = from; from <= to ? s <= to : s >= to; from <= to ? ++s : --s) out << s;
        return out;
    }
    void fill(const QString& conv, qint64 count) {
        QVariantList batch;
        for (qint64 s = 1; s <= count; ++s) batch << message(QStringLiteral("%1-%2").arg(conv).arg(s), conv, s);
        runTask(store->upsertMessages(batch));
    }
};

// A re-sync of a message replaces the row but never brings back a deleted or recalled one.
TEST_F(MessageDaoTest, ResyncKeepsDeleteAndRecallMarks) {
    runTask(store->upsertMessage(message("a", "c", 1, "first")));
    runTask(store->upsertMessage(message("b", "c", 2, "second")));
    runTask(store->markDeleted("a"));
    runTask(store->markRecalled("b"));
    runTask(store->upsertMessages({message("a", "c", 1, "edited"), message("b", "c", 2, "again")}));
    EXPECT_EQ(stored("a").value("is_deleted").toLongLong(), 1);
    EXPECT_EQ(stored("a").value("content"), "edited");
    EXPECT_EQ(stored("b").value("is_recalled").toLongLong(), 1);
    // A copy that says recalled wins over a stored non-recalled row.
    runTask(store->upsertMessage(message("n", "c", 3)));
    QVariantMap recalled = message("n", "c", 3);
    recalled.insert("isRecalled", true);
    runTask(store->upsertMessage(recalled));
    EXPECT_EQ(stored("n").value("is_recalled").toLongLong(), 1);
}

// Only the user's own stored message settles its pending row; a peer's message that carries the
// same client message id leaves the unsent message alone. Without a client message id nothing
// is removed and "" is stored.
TEST_F(MessageDaoTest, StoringAMessageRemovesOnlyTheOwnPendingRow) {
    runTask(store->savePendingMessage("cm-1", "c", "hello", 0, "{}", QStringLiteral("10001")));
    runTask(store->savePendingMessage("cm-2", "c", "again", 0, "{}", QStringLiteral("10001")));
    QVariantMap peer = message("p1", "c", 1, "hello", 0, 0, "10002");
    peer.insert("clientMessageId", "cm-1");
    runTask(store->upsertMessage(peer));
    EXPECT_EQ(runTask(store->getPendingMessages()).size(), 2);

    QVariantMap own = message("o1", "c", 2, "hello", 0, 0, "10001");
    own.insert("client_message_id", "cm-1");
    runTask(store->upsertMessage(own));
    const auto pending = runTask(store->getPendingMessages());
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].value("client_message_id"), "cm-2");

    QVariantMap none = message("o2", "c", 3, "x", 0, 0, "10001");
    none.insert("clientMessageId", "");
    runTask(store->upsertMessages({none}));
    EXPECT_EQ(runTask(store->getPendingMessages()).size(), 1);
    EXPECT_EQ(stored("o2").value("client_message_id"), "");
}

// In the shared file (no signed-in user) the pending row must name the message's sender.
TEST_F(MessageDaoTest, SharedFileMatchesThePendingRowsSender) {
    runTask(store->closeForLogout());
    runTask(store->savePendingMessage("cm-9", "c", "x", 0, "{}", QStringLiteral("10001")));
    QVariantMap peer = message("p", "c", 1, "x", 0, 0, "10002");
    peer.insert("clientMessageId", "cm-9");
    runTask(store->upsertMessage(peer));
    EXPECT_EQ(runTask(store->getPendingMessages()).size(), 1);
    QVariantMap own = message("o", "c", 2, "x", 0, 0, "10001");
    own.insert("clientMessageId", "cm-9");
    runTask(store->upsertMessage(own));
    EXPECT_TRUE(runTask(store->getPendingMessages()).isEmpty());
}

// How a message map becomes a row: camelCase first, snake_case when the first is absent or null;
// replyTo as text or JSON; only true or a non-zero number counts as recalled. The row the writer
// stores (which reads the map its own way, in one pass) is the row toRow gives.
TEST_F(MessageDaoTest, ToRowReadsBothSpellings) {
    struct Case {
        const char* what;
        QVariantMap map;
        const char* column;
        QVariant expected;
    };
    const QVariant null = QVariant::fromValue(nullptr);
    const Case cases[] = {
        {"reply map", {{"replyTo", QVariantMap{{"id", "q"}}}}, "reply_to_json", R"({"id":"q"})"},
        {"reply text", {{"reply_to", R"({"raw":1})"}}, "reply_to_json", R"({"raw":1})"},
        {"reply number", {{"replyTo", 5}}, "reply_to_json", QVariant()},
        {"reply absent", {}, "reply_to_json", QVariant()},
        {"recalled true", {{"isRecalled", true}}, "is_recalled", 1},
        {"recalled 1", {{"is_recalled", 1}}, "is_recalled", 1},
        {"recalled text", {{"isRecalled", "1"}}, "is_recalled", 0},
        {"recalled false", {{"isRecalled", false}}, "is_recalled", 0},
        {"null camel falls back", {{"seqId", null}, {"seq_id", 12}}, "seq_id", 12},
        {"numeric text", {{"contentType", " 17 "}}, "content_type", 17},
        {"number id text", {{"conversationId", 20001}}, "conversation_id", "20001"},
        {"no client id", {}, "client_message_id", ""},
        {"never deleted", {{"is_deleted", 1}}, "is_deleted", 0},
    };
    QVariantList batch;
    for (const Case& c : cases) {
        QVariantMap m = c.map;
        m.insert("id", "x");
        const QVariant actual = MessageDao::toRow(m).value(QLatin1String(c.column));
        if (!c.expected.isValid()) {
            EXPECT_TRUE(isNullish(actual)) << c.what;
        } else {
            EXPECT_EQ(actual.toString(), c.expected.toString()) << c.what;
        }
        m.insert("id", QString::fromLatin1(c.what));
        batch << m;
    }
    runTask(store->upsertMessages(batch));
    for (const Case& c : cases) {
        const QVariantMap row = stored(QString::fromLatin1(c.what));
        ASSERT_FALSE(row.isEmpty()) << c.what;
        const QVariant actual = row.value(QLatin1String(c.column));
        if (!c.expected.isValid()) {
            EXPECT_TRUE(isNullish(actual)) << c.what;
        } else {
            EXPECT_EQ(actual.toString(), c.expected.toString()) << c.what;
        }
    }
}

// A batch is one transaction: when one row fails nothing of it is written, and a failed single
// upsert keeps its pending row. Entries that are not maps or carry no id are skipped.
TEST_F(MessageDaoTest, FailedBatchWritesNothing) {
    peek()->exec("CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.id = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    EXPECT_THROW(runTask(store->upsertMessages({message("a", "c", 1), QVariant(3), message("boom", "c", 2)})), StoreError);
    EXPECT_EQ(runTask(store->countMessages()), 0);

    runTask(store->savePendingMessage("cm-b", "c", "x", 0, "{}", QStringLiteral("10001")));
    QVariantMap boom = message("boom", "c", 2, "x", 0, 0, "10001");
    boom.insert("clientMessageId", "cm-b");
    EXPECT_THROW(runTask(store->upsertMessage(boom)), StoreError);
    EXPECT_EQ(runTask(store->getPendingMessages()).size(), 1);

    runTask(store->upsertMessages({QVariantMap{{"content", "no id"}}, QVariant("text"), message("ok", "c", 4)}));
    EXPECT_EQ(runTask(store->countMessages()), 1);
    runTask(store->upsertMessage({{"id", ""}, {"content", "x"}}));
    EXPECT_EQ(runTask(store->countMessages()), 1);
}

// Pages by sequence number: newest first, deleted rows left out, each bound applied only when
// given (afterSeqId only from 1 on).
TEST_F(MessageDaoTest, PagesWindowsAndCatchUp) {
    fill("c", 120);
    fill("other", 5);
    runTask(store->markDeleted("c-119"));
    EXPECT_EQ(seqs(runTask(store->getMessagesPage("c", 3))), (QList<qint64>{120, 118, 117}));
    EXPECT_EQ(runTask(store->getMessagesPage("c", 200, std::nullopt, 0)).size(), 119);
    EXPECT_EQ(seqs(runTask(store->getMessagesPage("c", 200, std::nullopt, 50))), range(120, 51).mid(0, 1) + range(118, 51));
    EXPECT_EQ(seqs(runTask(store->getMessagesPage("c", 2, 100))), (QList<qint64>{99, 98}));
    EXPECT_EQ(seqs(runTask(store->getMessagesPage("c", 10, 100, 0, 97))), (QList<qint64>{99, 98, 97}));

    EXPECT_EQ(seqs(runTask(store->getMessagesAround("c", 30, 25))), range(50, 26));
    EXPECT_EQ(seqs(runTask(store->getMessagesAround("c", 100, 0))), range(120, 120) + range(118, 81));

    const auto after = runTask(store->getMessagesAfter("c", 10, 0));
    ASSERT_EQ(after.size(), 100);
    EXPECT_EQ(after.first().value("seq_id").toLongLong(), 11);
    EXPECT_EQ(after.last().value("seq_id").toLongLong(), 110);
    EXPECT_EQ(seqs(runTask(store->getMessagesAfter("c", 0, 115))), (QList<qint64>{116, 117, 118, 120}));
}

// The media of a conversation: images, videos and live photos that are neither deleted nor
// recalled, newest first, 60 at most, below an optional sequence number.
TEST_F(MessageDaoTest, MediaMessages) {
    QVariantList batch;
    for (qint64 s = 1; s <= 80; ++s) batch << message(QStringLiteral("m%1").arg(s), "c", s, "{}", s % 4 == 0 ? 0 : QList<qint64>{1, 3, 19}[s % 3]);
    runTask(store->upsertMessages(batch));
    runTask(store->markRecalled("m79"));
    const auto media = runTask(store->getMediaMessages("c"));
    EXPECT_EQ(media.size(), 59);  // 60 media messages of 80, one recalled
    EXPECT_EQ(media.first().value("seq_id").toLongLong(), 78);
    for (const auto& r : media) EXPECT_NE(r.value("content_type").toLongLong(), 0);
    EXPECT_EQ(seqs(runTask(store->getMediaMessages("c", 4))), (QList<qint64>{3, 2, 1}));
}

// The keyword is matched literally ("%", "_" and "\" are plain characters), ASCII letters without
// regard to case, over text-like messages that are neither deleted nor recalled.
TEST_F(MessageDaoTest, SearchMatchesTheKeywordLiterally) {
    runTask(store->upsertMessages({
        message("p", "c", 1, "price 50% off", 0, 1000), message("q", "c", 2, "price 500 off", 0, 2000),
        message("u", "c", 3, "snake_case", 0, 3000), message("v", "c", 4, "snakeXcase", 0, 4000),
        message("b", "c", 5, R"(C:\temp)", 0, 5000), message("w", "c", 6, "HELLO there", 10, 6000),
        message("i", "c", 7, "hello image", 1, 7000), message("r", "c", 8, "hello recalled", 0, 8000),
        message("d", "c", 9, "hello deleted", 0, 9000), message("o", "other", 1, "hello other", 12, 500),
    }));
    runTask(store->markRecalled("r"));
    runTask(store->markDeleted("d"));
    auto ids = [](const QList<MessageSearchResult>& results) {
        QStringList out;
        for (const auto& r : results) out << r.content;
        return out;
    };
    EXPECT_EQ(ids(runTask(store->searchMessages("50%"))), QStringList{"price 50% off"});
    EXPECT_EQ(ids(runTask(store->searchMessages("e_c"))), QStringList{"snake_case"});
    EXPECT_EQ(ids(runTask(store->searchMessages(R"(:\t)"))), QStringList{R"(C:\temp)"});
    EXPECT_EQ(ids(runTask(store->searchMessages("  hello "))), (QStringList{"HELLO there", "hello other"}));
    EXPECT_EQ(ids(runTask(store->searchMessagesInConversation("c", "hello"))), QStringList{"HELLO there"});
    EXPECT_TRUE(runTask(store->searchMessages(" \t ")).isEmpty());
}

// Over a large store the wildcard characters still match only themselves: with "%" or "_" read
// as LIKE wildcards, "50%" would hit the 20,000 rows holding "500" and "_" every row, and the 60
// hits shown would be the newest of those instead of the few that hold the words.
TEST_F(MessageDaoTest, WildcardsMatchLiterallyOverManyRows) {
    constexpr int kRows = 200000;
    const QList<int> percentRows{1, 4242, 99999, 150000, kRows};
    const QList<int> underscoreRows{7, 123456, 199998};
    {
        auto db = peek();
        insertTextMessages(*db, QStringLiteral("big"), kRows, [&](int n) {
            if (percentRows.contains(n)) return QStringLiteral("price 50% off %1").arg(n);
            if (underscoreRows.contains(n)) return QStringLiteral("snake_case %1").arg(n);
            if (n % 10 == 0) return QStringLiteral("price 500 off %1").arg(n);
            return QStringLiteral("plain words %1").arg(n);
        });
        ASSERT_EQ(db->queryValue("SELECT COUNT(*) FROM messages").toLongLong(), kRows);
    }
    auto seqsOf = [](const QList<MessageSearchResult>& results) {
        QList<int> out;
        for (const auto& r : results) out.prepend(static_cast<int>(r.seqId));  // hits come newest first
        return out;
    };
    EXPECT_EQ(seqsOf(runTask(store->searchMessages("50%"))), percentRows);
    EXPECT_EQ(seqsOf(runTask(store->searchMessages("_"))), underscoreRows);
    EXPECT_EQ(seqsOf(runTask(store->searchMessagesInConversation("big", "50%"))), percentRows);
    EXPECT_EQ(seqsOf(runTask(store->searchMessagesInConversation("big", "_"))), underscoreRows);
}

// Each hit carries the conversation's title (group remark, else group name, else the peer's
// name), avatar and type (0 without a row) and the sender's first non-empty name.
TEST_F(MessageDaoTest, SearchResultsCarryNames) {
    runTask(store->upsertConversations({
        QVariantMap{{"id", "g"}, {"type", 1}, {"groupName", "Team"}, {"groupRemark", ""}, {"groupAvatar", "ga"}},
        QVariantMap{{"id", "h"}, {"type", 1}, {"groupName", "Team2"}, {"groupRemark", "My team"}},
        QVariantMap{{"id", "d"}, {"type", 0}, {"peerUserName", "Bob"}, {"peerUserAvatar", "ba"}},
    }));
    runTask(store->upsertGroupMembers("g", {QVariantMap{{"userId", "s1"}, {"displayName", "Member"}, {"myNickname", ""}}}));
    runTask(store->upsertFriends({QVariantMap{{"userId", "s2"}, {"displayName", "Friend"}}}));
    runTask(store->upsertMessages({message("1", "g", 1, "needle", 0, 4000, "s1"), message("2", "h", 1, "needle", 0, 3000, "s2"),
                                   message("3", "d", 1, "needle", 0, 2000, "s3"), message("4", "nowhere", 1, "needle", 0, 1000, "s3")}));
    const auto hits = runTask(store->searchMessages("NEEDLE"));
    ASSERT_EQ(hits.size(), 4);
    EXPECT_EQ(hits[0].conversationName, std::optional<QString>("Team"));
    EXPECT_EQ(hits[0].conversationAvatar, std::optional<QString>("ga"));
    EXPECT_EQ(hits[0].conversationType, 1);
    EXPECT_EQ(hits[0].senderName, std::optional<QString>("Member"));
    EXPECT_EQ(hits[1].conversationName, std::optional<QString>("My team"));
    EXPECT_EQ(hits[1].senderName, std::optional<QString>("Friend"));
    EXPECT_EQ(hits[2].conversationName, std::optional<QString>("Bob"));
    EXPECT_EQ(hits[2].senderName, std::nullopt);
    EXPECT_EQ(hits[3].conversationId, "nowhere");
    EXPECT_EQ(hits[3].conversationType, 0);
    EXPECT_EQ(hits[3].conversationName, std::nullopt);
    EXPECT_EQ(hits[3].seqId, 1);
    EXPECT_EQ(hits[3].createdAt, 1000);
}

// A failing search query is logged with the operation's name and gives no hits.
TEST_F(MessageDaoTest, SearchFailureIsLoggedAndEmpty) {
    QStringList lines;
    setPrintHook([&](const QString& line) { lines << line; });
    peek()->exec("DROP TABLE friends");
    EXPECT_TRUE(runTask(store->searchMessagesInConversation("c", "x")).isEmpty());
    setPrintHook(nullptr);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("[DB] searchMessagesInConversation error: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains("no such table"));
}

// Holes inside the stored range of each conversation; older history is no hole and deleted
// rows fill their place.
TEST_F(MessageDaoTest, SeqHoleStarts) {
    QVariantList rows;
    auto add = [&](const QString& conversation, std::initializer_list<int> seqs) {
        for (int seq : seqs) rows << message(QStringLiteral("%1-%2").arg(conversation).arg(seq), conversation, seq);
    };
    add("whole", {1, 2, 3, 4});
    add("late", {951, 952, 953});          // joined late or history not loaded yet
    add("holed", {1, 2, 3, 7, 8, 12});     // first hole after 3
    add("top", {1, 2, 3, 4, 5, 10});       // only the newest page is ahead
    add("deleted", {1, 2, 3});
    add("unnumbered", {0, 5, 6});
    runTask(store->upsertMessages(rows));
    runTask(store->markDeleted("deleted-2"));
    EXPECT_EQ(runTask(store->getSeqHoleStarts()), (QHash<QString, qint64>{{"holed", 3}, {"top", 5}}));
}

// Counts and single lookups over deleted, recalled and unnumbered messages.
TEST_F(MessageDaoTest, CountsAndLookups) {
    runTask(store->upsertMessages({message("a1", "a", 4), message("a2", "a", 9), message("b1", "b", 3),
                                   message("z1", "z", 0), message("r1", "r", 2, "secret")}));
    runTask(store->markDeleted("b1"));
    runTask(store->markRecalled("r1"));
    EXPECT_EQ(runTask(store->getMaxSeqIds()), (QHash<QString, qint64>{{"a", 9}, {"r", 2}}));
    // The single-conversation form agrees with the aggregate, 0 where it has no entry.
    for (const char* id : {"a", "r", "b", "z", "missing", ""})
        EXPECT_EQ(runTask(store->getMaxSeqId(id)), runTask(store->getMaxSeqIds()).value(id, 0)) << id;
    EXPECT_EQ(runTask(store->countMessages()), 4);
    EXPECT_EQ(runTask(store->findMessageSeqId("a", "a1")), std::optional<qint64>(4));
    EXPECT_EQ(runTask(store->findMessageSeqId("z", "z1")), std::nullopt);
    EXPECT_EQ(runTask(store->findMessageSeqId("b", "b1")), std::nullopt);
    EXPECT_EQ(runTask(store->findMessageSeqId("", "a1")), std::nullopt);
    EXPECT_EQ(runTask(store->findMessageSeqId("b", "a1")), std::nullopt);
    EXPECT_EQ(*runTask(store->getLatestMessagePreview("r")),
              (QVariantMap{{"display_content", "[消息已撤回]"}, {"display_content_type", 0}}));
    EXPECT_EQ(runTask(store->getLatestMessagePreview("a"))->value("display_content"), "text");
    EXPECT_EQ(runTask(store->getLatestMessagePreview("b")), std::nullopt);
    EXPECT_EQ(runTask(store->getConversationIdOfMessage("b1")), std::optional<QString>("b"));
    EXPECT_EQ(runTask(store->getConversationIdOfMessage("")), std::nullopt);
    EXPECT_EQ(runTask(store->getConversationIdOfMessage("nope")), std::nullopt);
    runTask(store->deleteMessagesOfConversation("a"));
    EXPECT_EQ(runTask(store->countMessages()), 2);
}

}  // namespace
}  // namespace vontu::test
