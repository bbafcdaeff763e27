// What the message peer refuses, as a real server would: deleted messages, malformed numbers,
// chat messages outside the client's rules, presence of strangers, sockets of a deleted account.

#include "raw_link_client.h"

#include "dev_db.h"
#include "dev_server.h"
#include "support/seed_ids.h"

#include <QJsonArray>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using devserver::test::jsonBytes;
using devserver::test::RawClient;
using devserver::test::Signed;
using devserver::test::tokenFor;
using vontu::test::DevServerFixture;
using vontu::test::httpRequest;
using vontu::test::runUntil;

using vontu::test::kDirect;
using vontu::test::kGroup;

// A message deleted for everyone is gone for good: it cannot be pinned or forwarded, its pin
// leaves the pin lists, and a member who was offline does not get it delivered later.
TEST(MessageRules, DeletedMessagesAreNeverServed) {
    // Every stored message is one of this test's (no channel posts).
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    Signed alice(server, "alice", "alice-pass-1");
    const QString kept = alice.post(kDirect, QStringLiteral("kept"), QStringLiteral("c-1"));
    const QString gone = alice.post(kDirect, QStringLiteral("secret plan"), QStringLiteral("c-2"));
    ASSERT_FALSE(kept.isEmpty());
    ASSERT_FALSE(gone.isEmpty());
    const QJsonObject pinned =
        alice.ask({{"type", "pin_message"}, {"conversationId", kDirect}, {"messageId", gone}}, {"message_pinned", "error"});
    ASSERT_EQ(pinned.value("type").toString(), QStringLiteral("message_pinned"));
    EXPECT_EQ(alice.ask({{"type", "message_delete"}, {"messageId", gone}, {"forAll", true}}, {"message_delete_success"})
                  .value("messageId")
                  .toString(),
              gone);

    for (const QJsonObject& request :
         {QJsonObject{{"type", "pin_message"}, {"conversationId", kDirect}, {"messageId", gone}},
          QJsonObject{{"type", "message_forward"}, {"messageId", gone}, {"toConversationId", kGroup}},
          QJsonObject{{"type", "message_recall"}, {"messageId", gone}}}) {
        const QJsonObject answer = alice.ask(request, {"error", "message_pinned", "new_message", "message_recalled"});
        EXPECT_EQ(answer.value("type").toString(), QStringLiteral("error")) << request.value("type").toString().toStdString();
    }
    // Pinning another message lists the pins: the deleted one is not among them.
    const QJsonObject list =
        alice.ask({{"type", "pin_message"}, {"conversationId", kDirect}, {"messageId", kept}}, {"message_pinned"});
    const QJsonArray all = list.value("data").toObject().value("allPinned").toArray();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().toObject().value("messageId").toString(), kept);
    EXPECT_FALSE(QString::fromUtf8(jsonBytes(list)).contains(QLatin1String("secret plan")));

    // Bob was offline: what is still owed to him comes at his sign-in, the deleted one does not.
    const QString late = alice.post(kDirect, QStringLiteral("late"), QStringLiteral("c-3"));
    server.server().context().db->exec(
        QStringLiteral("INSERT OR IGNORE INTO deliveries (user_id, message_id, conversation_id, seq_id) "
                       "SELECT '10002', id, conversation_id, seq_id FROM messages"));
    Signed bob(server, "bob", "bob-pass-2");
    // Redeliveries follow "auth_success" at once: by the answer to a later ping all are in.
    ASSERT_FALSE(bob.ask({{"type", "ping"}}, {"pong"}).isEmpty());
    QStringList delivered;
    for (const auto& f : bob.client.frames)
        if (f.message.value("type").toString() == QLatin1String("new_message"))
            delivered << f.message.value("data").toObject().value("id").toString();
    EXPECT_EQ(delivered, (QStringList{kept, late}));
}

// A chat message is stored only within the client's own rules: a known content type as an
// integer, a text of at most 5000 characters (counted as a user counts them), and a quote of a
// message of the same conversation.
TEST(MessageRules, ChatMessageRefusals) {
    // Every stored message is one of this test's (no channel posts).
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    Signed alice(server, "alice", "alice-pass-1");
    const QString inGroup = alice.post(kGroup, QStringLiteral("group text"), QStringLiteral("g-1"));
    const QString inDirect = alice.post(kDirect, QStringLiteral("direct text"), QStringLiteral("d-1"));
    ASSERT_FALSE(inGroup.isEmpty());
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    struct Case {
        const char* name;
        QJsonObject fields;
        bool stored;
    } cases[] = {
        {"unknown content type", {{"contentType", 99}}, false},
        {"negative content type", {{"contentType", -1}}, false},
        {"fractional content type", {{"contentType", 1.5}}, false},
        {"content type as text", {{"contentType", "0"}}, false},
        {"5001 characters", {{"content", QString(5001, QLatin1Char('x'))}}, false},
        {"5001 characters of Markdown", {{"content", QString(5001, QLatin1Char('x'))}, {"contentType", 17}}, false},
        {"5000 emoji", {{"content", emoji.repeated(5000)}}, true},
        {"a long file message", {{"content", QString(6000, QLatin1Char('x'))}, {"contentType", 4}}, true},
        {"quote of another conversation", {{"replyToMessageId", inGroup}}, false},
        {"quote of an unknown message", {{"replyToMessageId", "nope"}}, false},
        {"quote of this conversation", {{"replyToMessageId", inDirect}}, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        QJsonObject frame{{"type", "chat_message"}, {"conversationId", kDirect}, {"content", "hi"}, {"contentType", 0},
                          {"clientMessageId", QStringLiteral("case-%1").arg(++n)}};
        for (auto it = c.fields.begin(); it != c.fields.end(); ++it) frame.insert(it.key(), it.value());
        const QJsonObject answer = alice.ask(frame, {"message_sent_ack", "message_send_failed"});
        EXPECT_EQ(answer.value("type").toString(), c.stored ? QStringLiteral("message_sent_ack") : QStringLiteral("message_send_failed"))
            << c.name;
        if (!c.stored) {
            EXPECT_EQ(answer.value("data").toObject().value("clientMessageId").toString(),
                      frame.value("clientMessageId").toString());
        }
    }
    const auto rows = server.server().context().db->query(QStringLiteral("SELECT COUNT(*) AS n FROM messages"));
    EXPECT_EQ(rows.first().value("n").toInt(), 2 + 3);
}

// A held acknowledgement is never sent while the message is stored; the resend of the same client
// id is acknowledged with that message. Payloads carry the sender's avatar, role and the quote.
TEST(MessageRules, HeldAcknowledgementsAndPayloadFields) {
    DevServerFixture server;
    Signed alice(server, "alice", "alice-pass-1");
    const QString first = alice.post(kGroup, QStringLiteral("quoted"), QStringLiteral("q-1"));
    ASSERT_FALSE(first.isEmpty());
    ASSERT_EQ(httpRequest(QStringLiteral("POST"), QUrl(server.url(QStringLiteral("/__test/messages/hold"))),
                          jsonBytes(QJsonObject{{"userId", "10001"}, {"count", 1}}), {{"Content-Type", "application/json"}})
                  .status,
              200);
    const QJsonObject frame{{"type", "chat_message"}, {"conversationId", kGroup}, {"content", "held"}, {"contentType", 0},
                            {"clientMessageId", "h-1"}, {"replyToMessageId", first}};
    EXPECT_TRUE(alice.ask(frame, {"message_sent_ack", "message_send_failed"}).isEmpty());
    const QJsonObject ack = alice.ask(frame, {"message_sent_ack"});
    const QJsonObject data = ack.value("data").toObject();
    EXPECT_EQ(data.value("clientMessageId").toString(), QStringLiteral("h-1"));
    EXPECT_EQ(data.value("senderRole").toInt(), 2);
    EXPECT_TRUE(data.contains("senderAvatar"));
    EXPECT_EQ(data.value("replyTo").toObject().value("messageId").toString(), first);
    EXPECT_EQ(data.value("replyTo").toObject().value("content").toString(), QStringLiteral("quoted"));
    const auto rows = server.server().context().db->query(QStringLiteral("SELECT COUNT(*) AS n FROM messages WHERE client_message_id = 'h-1'"));
    EXPECT_EQ(rows.first().value("n").toInt(), 1);
}

// Numbers read from frames must be integers a double holds exactly; anything else is refused
// with "bad_request" and changes nothing (no read point moved, no page served).
TEST(MessageRules, NumbersFromFramesAreChecked) {
    DevServerFixture server;
    Signed alice(server, "alice", "alice-pass-1");
    ASSERT_FALSE(alice.post(kDirect, QStringLiteral("one"), QStringLiteral("n-1")).isEmpty());
    const QJsonObject cases[] = {
        {{"type", "update_read_point"}, {"conversationId", kDirect}, {"seqId", 1e300}},
        {{"type", "update_read_point"}, {"conversationId", kDirect}, {"seqId", 0.5}},
        {{"type", "v3_sync"}, {"conversationId", kDirect}, {"afterSeqId", -1e19}},
        {{"type", "v3_sync"}, {"conversationId", kDirect}, {"limit", 2.5}},
        {{"type", "v3_sync"}, {"conversationId", kDirect}, {"afterSeqId", "0"}},
        {{"type", "v3_query_messages"}, {"conversationId", kDirect}, {"beforeSeqId", 9007199254740993.0}},
        {{"type", "v3_sync"}, {"conversationId", 1.5}},
        {{"type", "presence_query"}, {"targetUserId", QJsonArray{"10002"}}},
    };
    for (const QJsonObject& frame : cases) {
        const QJsonObject answer = alice.ask(frame, {"error", "sync_response", "v3_query_messages_response", "presence_response"});
        EXPECT_EQ(answer.value("code").toString(), QStringLiteral("bad_request")) << jsonBytes(frame).toStdString();
    }
    EXPECT_TRUE(server.server().context().db->query(QStringLiteral("SELECT 1 FROM read_points")).isEmpty());
    // Integral values in range, as doubles, still work.
    const QJsonObject page = alice.ask({{"type", "v3_sync"}, {"conversationId", kDirect}, {"afterSeqId", 0.0}, {"limit", 10.0}},
                                       {"sync_response", "error"});
    EXPECT_EQ(page.value("type").toString(), QStringLiteral("sync_response"));
    EXPECT_EQ(page.value("data").toArray().size(), 1);
}

// Presence is told only of friends and fellow members of a group.
TEST(MessageRules, PresenceOnlyOfFriendsAndMembers) {
    DevServerFixture server;
    Signed alice(server, "alice", "alice-pass-1");
    Signed carol(server, "carol", "carol-pass-3");
    auto presence = [](Signed& who, const char* target) {
        return who.ask({{"type", "presence_query"}, {"targetUserId", target}}, {"presence_response", "error"});
    };
    const QJsonObject friendAnswer = presence(alice, "10002");
    EXPECT_EQ(friendAnswer.value("type").toString(), QStringLiteral("presence_response"));
    EXPECT_FALSE(friendAnswer.value("data").toObject().value("online").toBool(true));
    EXPECT_EQ(presence(carol, "10001").value("code").toString(), QStringLiteral("forbidden"));
    EXPECT_EQ(presence(alice, "10003").value("code").toString(), QStringLiteral("forbidden"));
    // Sharing a group is enough.
    server.server().context().db->exec(
        QStringLiteral("INSERT INTO group_members (group_id, user_id, role, joined_at) VALUES ('20001', '10003', 0, 0)"));
    const QJsonObject member = presence(carol, "10001");
    EXPECT_EQ(member.value("type").toString(), QStringLiteral("presence_response"));
    EXPECT_TRUE(member.value("data").toObject().value("online").toBool());
}

// Deleting an account closes the sockets it had authenticated, which would otherwise go on
// speaking for it.
TEST(MessageRules, DeletedAccountLosesItsSockets) {
    DevServerFixture server;
    const QString token = tokenFor(server, QStringLiteral("bob"), QStringLiteral("bob-pass-2"));
    RawClient bob(server);
    ASSERT_EQ(bob.authenticate(token).message.value("type").toString(), QStringLiteral("auth_success"));
    bool closed = false;
    QObject::connect(&bob.socket, &QWebSocket::disconnected, [&] { closed = true; });
    const auto reply = httpRequest(QStringLiteral("DELETE"), QUrl(server.url(QStringLiteral("/api/auth/delete-account"))),
                                   jsonBytes({{"password", "bob-pass-2"}}), {{"Authorization", "Bearer " + token.toUtf8()}});
    ASSERT_EQ(reply.status, 200) << reply.body.toStdString();
    EXPECT_TRUE(runUntil([&] { return closed; }, 5000));
    EXPECT_EQ(bob.socket.closeReason(), QStringLiteral("account deleted"));
}

}  // namespace

namespace {

// A sync page, and each entry of a batch sync, is written as JSON text straight from the rows: it
// must carry exactly the objects the history query builds for the same messages (escapes,
// non-ASCII text, mentions, quotes, each sender's name, avatar and role), and a sync page pages on
// with the number of its last message.
TEST(MessageRules, SyncPagesCarryTheSameMessagesAsHistory) {
    DevServerFixture server;
    Signed alice(server, "alice", "alice-pass-1");
    Signed bob(server, "bob", "bob-pass-2");
    const QStringList contents = {QStringLiteral("plain"), QStringLiteral("quote \" back \\ slash / end"),
                                  QStringLiteral("lines\nand\ttabs\r\b\f and \x01 control"),
                                  QStringLiteral("你好，世界 😀 ünïcödé"), QString()};
    QStringList ids;
    for (int i = 0; i < contents.size(); ++i) {
        Signed& who = i % 2 == 0 ? alice : bob;
        const QString text = contents.at(i).isEmpty() ? QStringLiteral("x") : contents.at(i);
        ids << who.post(kGroup, text, QStringLiteral("page-%1").arg(i));
        ASSERT_FALSE(ids.last().isEmpty()) << i;
    }
    QJsonObject mentioning{{"type", "chat_message"}, {"conversationId", kGroup}, {"content", "@bob look"}, {"contentType", 0},
                           {"clientMessageId", "page-m"}, {"mentions", QJsonArray{"10002"}}};
    ASSERT_FALSE(alice.ask(mentioning, {"message_sent_ack"}).isEmpty());
    QJsonObject quoting{{"type", "chat_message"}, {"conversationId", kGroup}, {"content", "replying"}, {"contentType", 0},
                        {"clientMessageId", "page-r"}, {"replyToMessageId", ids.at(1)}};
    ASSERT_FALSE(bob.ask(quoting, {"message_sent_ack"}).isEmpty());
    ASSERT_FALSE(alice.post(kGroup, QStringLiteral("after the quote"), QStringLiteral("page-z")).isEmpty());

    const QJsonObject history = alice.ask({{"type", "v3_query_messages"}, {"conversationId", kGroup}, {"maxCount", 200},
                                           {"descending", false}},
                                          {"v3_query_messages_response"});
    const QJsonArray all = history.value("data").toArray();
    ASSERT_GE(all.size(), 8);
    const QJsonObject whole = alice.ask({{"type", "v3_sync"}, {"conversationId", kGroup}, {"afterSeqId", 0}, {"limit", 500}},
                                        {"sync_response"});
    EXPECT_EQ(whole.value("data").toArray(), all);
    EXPECT_FALSE(whole.value("hasMore").toBool());
    EXPECT_FALSE(whole.contains("nextAfterSeqId"));
    EXPECT_EQ(whole.value("conversationId").toString(), kGroup);
    bool quoteSeen = false;
    for (const auto& m : all) quoteSeen = quoteSeen || m.toObject().contains("replyTo");
    EXPECT_TRUE(quoteSeen);

    // A page that stops before the end names the number after which the next one starts.
    const qint64 from = all.at(all.size() - 5).toObject().value("seqId").toInteger();
    const QJsonObject part = alice.ask({{"type", "v3_sync"}, {"conversationId", kGroup}, {"afterSeqId", from}, {"limit", 3}},
                                       {"sync_response"});
    const QJsonArray three = part.value("data").toArray();
    ASSERT_EQ(three.size(), 3);
    EXPECT_EQ(three, QJsonArray({all.at(all.size() - 4), all.at(all.size() - 3), all.at(all.size() - 2)}));
    EXPECT_TRUE(part.value("hasMore").toBool());
    EXPECT_EQ(part.value("nextAfterSeqId").toInteger(), three.at(2).toObject().value("seqId").toInteger());

    // A batch entry holds the same objects, the newest 50 after the number asked for, newest first.
    const QJsonObject batch = alice.ask({{"type", "v3_batch_sync"},
                                         {"conversations", QJsonArray{QJsonObject{{"conversationId", kGroup}, {"afterSeqId", 0}},
                                                                      QJsonObject{{"conversationId", kGroup}, {"afterSeqId", from}}}}},
                                        {"v3_batch_sync_response"});
    const QJsonArray entries = batch.value("data").toArray();
    ASSERT_EQ(entries.size(), 2);
    QJsonArray newest;
    for (qsizetype i = all.size() - 1; i >= std::max<qsizetype>(0, all.size() - 50); --i) newest.append(all.at(i));
    EXPECT_EQ(entries.at(0).toObject(), (QJsonObject{{"conversationId", kGroup}, {"data", newest}}));
    EXPECT_EQ(entries.at(1).toObject().value("data").toArray(),
              QJsonArray({all.at(all.size() - 1), all.at(all.size() - 2), all.at(all.size() - 3), all.at(all.size() - 4)}));
}

}  // namespace
