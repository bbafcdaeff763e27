// Outgoing chat messages: what is recorded (in flight, pending row) and sent, and what a lost link
// or a refusing store does to them; the defaults of the request builders on the wire.

#include "engine_fixture.h"

#include "store/local_database.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

using test::kDirect;
const QString kNotSent = QStringLiteral("Cannot send message: WS not connected");

class OutboxTest : public test::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        runTask(store.db().openForUser(test::kAliceId));
    }
    SqlRows pending() { return store.query("SELECT client_message_id, payload, content FROM pending_messages ORDER BY rowid"); }
};

// The frame of a chat message is exactly the pending row's payload: its keys in order, a new
// version-4 id when the caller gives none, "mentions" only when there are some and
// "replyToMessageId" only when given; the in-flight map holds it under the same id.
TEST_F(OutboxTest, ChatMessagesAreRecordedUnderOneId) {
    struct Case {
        std::function<void(WsService&)> send;
        const char* payload;  // with ID in place of the client message id
    };
    const Case cases[] = {
        {[](WsService& ws) { ws.sendChatMessage(kDirect, QStringLiteral("hi")); },
         R"({"type":"chat_message","clientMessageId":"ID","conversationId":"d_10001_10002","content":"hi","contentType":0})"},
        {[](WsService& ws) {
             ChatSendOptions o;
             o.clientMessageId = QStringLiteral("cm-r");
             o.replyToMessageId = QStringLiteral("m5");
             o.contentType = 2;
             ws.sendChatMessage(kDirect, QStringLiteral("{}"), o);
         },
         R"({"type":"chat_message","clientMessageId":"ID","conversationId":"d_10001_10002","content":"{}","contentType":2,"replyToMessageId":"m5"})"},
        {[](WsService& ws) { ws.sendChatMessageWithMentions(kDirect, QStringLiteral("@"), QStringLiteral("cm-n"), {}, std::nullopt); },
         R"({"type":"chat_message","clientMessageId":"ID","conversationId":"d_10001_10002","content":"@","contentType":0})"},
        {[](WsService& ws) {
             ws.sendChatMessageWithMentions(kDirect, QStringLiteral("@B"), QStringLiteral("cm-m"), {QStringLiteral("10002")},
                                            QStringLiteral("m1"));
         },
         R"({"type":"chat_message","clientMessageId":"ID","conversationId":"d_10001_10002","content":"@B","contentType":0,"mentions":["10002"],"replyToMessageId":"m1"})"},
    };
    static const QRegularExpression uuid4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (const auto& c : cases) {
        const qsizetype before = pending().size();
        c.send(*ws);
        ASSERT_TRUE(runUntil([&] { return pending().size() == before + 1; })) << c.payload;
        const QVariantMap row = pending().last();
        const QString id = row.value("client_message_id").toString();
        EXPECT_EQ(row.value("payload").toString(), QString::fromLatin1(c.payload).replace(QStringLiteral("ID"), id));
        EXPECT_TRUE(ws->outbox().inFlight().contains(id)) << c.payload;
        if (before == 0) {
            EXPECT_TRUE(uuid4.match(id).hasMatch()) << id.toStdString();
        }
    }

    // The same id again: one entry and one row, the later.
    ChatSendOptions again;
    again.clientMessageId = QStringLiteral("cm-r");
    ws->sendChatMessage(kDirect, QStringLiteral("edited"), again);
    ASSERT_TRUE(runUntil([&] {
        return store.query("SELECT content FROM pending_messages WHERE client_message_id = 'cm-r'").value(0).value("content") ==
               QVariant(QStringLiteral("edited"));
    }));
    EXPECT_EQ(pending().size(), 4);
    EXPECT_EQ(ws->outbox().inFlight().size(), 4);
}

// A link lost between the call and the stored row reports the message as unacknowledged and
// sends nothing; a store that refuses the row still lets the message go, with a line saying so.
TEST_F(OutboxTest, LostLinkAndRefusingStore) {
    ws->sendChatMessage(kDirect, QStringLiteral("lost"));
    ws->link().handleDisconnect();
    ASSERT_TRUE(runUntil([&] { return pending().size() == 1; }));
    test::deliverQueued();
    const auto unacked = recorder->on(QStringLiteral("unackedOnDisconnectStream"));
    ASSERT_EQ(unacked.size(), 1u);
    EXPECT_EQ(unacked.front().value.toStringList(), QStringList{pending().front().value("client_message_id").toString()});
    EXPECT_EQ(log.count(kNotSent), 0);

    store.query("CREATE TRIGGER refuse BEFORE INSERT ON pending_messages BEGIN SELECT RAISE(ABORT, 'refused'); END");
    ws->sendChatMessage(kDirect, QStringLiteral("unsaved"));
    ASSERT_TRUE(runUntil([&] { return log.contains(QStringLiteral("[WS] save pending failed before send: ")); }));
    EXPECT_EQ(log.count(kNotSent), 1);
    EXPECT_EQ(pending().size(), 1);
}

// The request builders' defaults as the server receives them.
TEST_F(OutboxTest, RequestDefaultsOnTheWire) {
    connectAuthenticated();
    ws->requestHistoryBefore(kDirect, 40);
    ws->requestLatestMessages(kDirect);
    ASSERT_TRUE(waitSent("v3_query_messages", 2));
    const auto queries = sent("v3_query_messages");
    EXPECT_EQ(queries.at(0).value("maxCount").toInt(), 30);
    EXPECT_EQ(queries.at(0).value("beforeSeqId").toInt(), 40);
    EXPECT_TRUE(queries.at(0).value("descending").toBool());
    EXPECT_EQ(queries.at(1).value("maxCount").toInt(), 100);
    EXPECT_FALSE(queries.at(1).contains("beforeSeqId"));
}

}  // namespace
}  // namespace vontu
