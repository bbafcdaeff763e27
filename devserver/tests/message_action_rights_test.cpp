// Who may recall, delete, forward and pin what, and the reports users file: the test server
// refuses what a real server would with an "error" frame (or a 4xx) and changes nothing then.

#include "raw_link_client.h"

#include "dev_db.h"
#include "dev_server.h"
#include "support/seed_ids.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

using devserver::test::jsonBytes;
using devserver::test::Signed;
using devserver::test::tokenFor;
using vontu::test::DevServerFixture;
using vontu::test::httpRequest;

using vontu::test::kDirect;
using vontu::test::kGroup;

QString postOf(Signed& who, const QString& conversationId, const QString& content, int type, const QString& clientId) {
    const QJsonObject answer = who.ask({{"type", "chat_message"}, {"conversationId", conversationId}, {"content", content},
                                        {"contentType", type}, {"clientMessageId", clientId}},
                                       {"message_sent_ack", "message_send_failed"});
    return answer.value("data").toObject().value("id").toString();
}

QString typeOf(const QJsonObject& frame) {
    return frame.value("type").toString();
}

// Carol, an operator, joins the seeded group as an ordinary member.
void addCarolToGroup(DevServerFixture& server) {
    server.server().context().db->exec(
        QStringLiteral("INSERT OR IGNORE INTO group_members (group_id, user_id, role, joined_at) VALUES ('20001', '10003', 0, 0)"));
}

QStringList syncedIds(Signed& who, const QString& conversationId) {
    const QJsonObject page = who.ask({{"type", "v3_query_messages"}, {"conversationId", conversationId}, {"maxCount", 50}},
                                     {"v3_query_messages_response"});
    QStringList ids;
    for (const QJsonValue& m : page.value("data").toArray()) ids << m.toObject().value("id").toString();
    return ids;
}

// Only the sender or an operator recalls or deletes for everyone; a plain delete hides the
// message for the caller alone.
TEST(MessageActionRights, RecallAndDelete) {
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    addCarolToGroup(server);
    Signed alice(server, "alice", "alice-pass-1");
    Signed bob(server, "bob", "bob-pass-2");
    Signed carol(server, "carol", "carol-pass-3");
    const QString bobs = bob.post(kGroup, QStringLiteral("bob 1"), QStringLiteral("b-1"));
    const QString bobs2 = bob.post(kGroup, QStringLiteral("bob 2"), QStringLiteral("b-2"));
    const QString alices = alice.post(kGroup, QStringLiteral("alice 1"), QStringLiteral("a-1"));

    EXPECT_EQ(typeOf(alice.ask({{"type", "message_recall"}, {"messageId", bobs}}, {"error", "message_recalled"})), QStringLiteral("error"));
    EXPECT_EQ(typeOf(bob.ask({{"type", "message_delete"}, {"messageId", alices}, {"forAll", true}}, {"error", "message_delete_success"})),
              QStringLiteral("error"));
    EXPECT_EQ(typeOf(carol.ask({{"type", "message_recall"}, {"messageId", bobs}}, {"error", "message_recalled"})),
              QStringLiteral("message_recalled"));
    EXPECT_EQ(typeOf(carol.ask({{"type", "message_delete"}, {"messageId", bobs2}, {"forAll", true}}, {"error", "message_delete_success"})),
              QStringLiteral("message_delete_success"));
    EXPECT_FALSE(syncedIds(alice, kGroup).contains(bobs2));
    EXPECT_FALSE(syncedIds(bob, kGroup).contains(bobs2));
    // A recalled message cannot be forwarded either.
    EXPECT_EQ(typeOf(carol.ask({{"type", "message_forward"}, {"messageId", bobs}, {"toConversationId", kGroup}}, {"error", "new_message"})),
              QStringLiteral("error"));

    // Bob hides alice's message for himself: alice still has it.
    EXPECT_EQ(typeOf(bob.ask({{"type", "message_delete"}, {"messageId", alices}, {"forAll", false}}, {"error", "message_delete_success"})),
              QStringLiteral("message_delete_success"));
    EXPECT_FALSE(syncedIds(bob, kGroup).contains(alices));
    EXPECT_TRUE(syncedIds(alice, kGroup).contains(alices));
    // Nor can he forward what he hid.
    EXPECT_EQ(typeOf(bob.ask({{"type", "message_forward"}, {"messageId", alices}, {"toConversationId", kDirect}}, {"error", "new_message"})),
              QStringLiteral("error"));
}

// Voice messages and call records are not forwarded; other kinds are, into conversations the
// caller may post to.
TEST(MessageActionRights, Forward) {
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    Signed alice(server, "alice", "alice-pass-1");
    const QString voice = postOf(alice, kDirect, QStringLiteral(R"({"url":"v"})"), 2, QStringLiteral("v-1"));
    const QString call = postOf(alice, kDirect, QStringLiteral(R"({"callType":1})"), 5, QStringLiteral("c-1"));
    const QString text = alice.post(kDirect, QStringLiteral("pass it on"), QStringLiteral("t-1"));
    for (const QString& id : {voice, call})
        EXPECT_EQ(typeOf(alice.ask({{"type", "message_forward"}, {"messageId", id}, {"toConversationId", kGroup}}, {"error", "new_message"})),
                  QStringLiteral("error"));
    const QJsonObject forwarded =
        alice.ask({{"type", "message_forward"}, {"messageId", text}, {"toConversationId", kGroup}}, {"error", "new_message"});
    ASSERT_EQ(typeOf(forwarded), QStringLiteral("new_message"));
    EXPECT_EQ(forwarded.value("data").toObject().value("content").toString(), QStringLiteral("pass it on"));
    // A group the caller is not in takes no forwards.
    EXPECT_EQ(typeOf(alice.ask({{"type", "message_forward"}, {"messageId", text}, {"toConversationId", "g_nowhere"}}, {"error", "new_message"})),
              QStringLiteral("error"));
}

// Pins: either side one to one, only the owner and administrators in a group; never a recalled
// message, and the pin list leaves recalled ones out.
TEST(MessageActionRights, Pins) {
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    Signed alice(server, "alice", "alice-pass-1");
    Signed bob(server, "bob", "bob-pass-2");
    const QString inGroup = bob.post(kGroup, QStringLiteral("group text"), QStringLiteral("g-1"));
    const QString direct = alice.post(kDirect, QStringLiteral("direct"), QStringLiteral("d-1"));
    const QString later = alice.post(kDirect, QStringLiteral("later"), QStringLiteral("d-2"));
    EXPECT_EQ(typeOf(bob.ask({{"type", "pin_message"}, {"conversationId", kGroup}, {"messageId", inGroup}}, {"error", "message_pinned"})),
              QStringLiteral("error"));
    EXPECT_EQ(typeOf(alice.ask({{"type", "pin_message"}, {"conversationId", kGroup}, {"messageId", inGroup}}, {"error", "message_pinned"})),
              QStringLiteral("message_pinned"));
    EXPECT_EQ(typeOf(bob.ask({{"type", "pin_message"}, {"conversationId", kDirect}, {"messageId", direct}}, {"error", "message_pinned"})),
              QStringLiteral("message_pinned"));
    ASSERT_EQ(typeOf(alice.ask({{"type", "message_recall"}, {"messageId", direct}}, {"message_recalled"})), QStringLiteral("message_recalled"));
    EXPECT_EQ(typeOf(alice.ask({{"type", "pin_message"}, {"conversationId", kDirect}, {"messageId", direct}}, {"error", "message_pinned"})),
              QStringLiteral("error"));
    const QJsonObject list =
        alice.ask({{"type", "pin_message"}, {"conversationId", kDirect}, {"messageId", later}}, {"message_pinned"});
    const QJsonArray all = list.value("data").toObject().value("allPinned").toArray();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().toObject().value("messageId").toString(), later);
}

// The operator flag reaches only its own account.
TEST(MessageActionRights, OperatorFlagInUserInfo) {
    DevServerFixture server;
    Signed carol(server, "carol", "carol-pass-3");
    Signed alice(server, "alice", "alice-pass-1");
    EXPECT_TRUE(carol.ask({{"type", "getUserInfo"}}, {"userInfo"}).value("data").toObject().value("isOperator").toBool());
    EXPECT_FALSE(alice.ask({{"type", "getUserInfo"}}, {"userInfo"}).value("data").toObject().contains("isOperator"));
}

// A report names a known kind of target that exists and the reporter may see, one of the six
// reasons and at most 200 characters; it is kept and listed for tests.
TEST(ReportRoutes, ChecksStoresAndLists) {
    DevServerFixture server(DevServerFixture::seedWithoutChannels());
    Signed alice(server, "alice", "alice-pass-1");
    const QString message = alice.post(kDirect, QStringLiteral("spam?"), QStringLiteral("r-1"));
    const QString token = tokenFor(server, QStringLiteral("carol"), QStringLiteral("carol-pass-3"));
    const auto report = [&](const QJsonObject& body) {
        return httpRequest(QStringLiteral("POST"), QUrl(server.url(QStringLiteral("/api/report"))), jsonBytes(body),
                           {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token.toUtf8()}});
    };
    const struct {
        QJsonObject body;
        int status;
    } cases[] = {
        {{{"targetId", "10001"}, {"targetType", "GROUP"}, {"category", "其他"}, {"description", ""}}, 400},
        {{{"targetId", "10001"}, {"targetType", "USER"}, {"category", "无聊"}, {"description", ""}}, 400},
        {{{"targetId", "10001"}, {"targetType", "USER"}, {"category", "其他"}, {"description", QString(201, QLatin1Char('x'))}}, 400},
        {{{"targetId", "99999"}, {"targetType", "USER"}, {"category", "其他"}, {"description", ""}}, 404},
        // Carol cannot read alice and bob's chat: the message is not hers to report.
        {{{"targetId", message}, {"targetType", "MESSAGE"}, {"category", "垃圾信息"}, {"description", ""}}, 404},
        {{{"targetId", "10001"}, {"targetType", "USER"}, {"category", "诈骗/欺诈"}, {"description", QString(200, QChar(0x4E00))}}, 200},
    };
    for (const auto& c : cases) {
        const auto answer = report(c.body);
        EXPECT_EQ(answer.status, c.status) << jsonBytes(c.body).toStdString();
        EXPECT_EQ(answer.json().value("success").toBool(), c.status == 200);
        if (c.status != 200) {
            EXPECT_FALSE(answer.json().value("message").toString().isEmpty());
        }
    }
    const QJsonArray listed =
        httpRequest(QStringLiteral("GET"), QUrl(server.url(QStringLiteral("/__test/reports")))).json().value("data").toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.first().toObject().value("reporterId").toString(), QStringLiteral("10003"));
    EXPECT_EQ(listed.first().toObject().value("category").toString(), QStringLiteral("诈骗/欺诈"));
}

}  // namespace
