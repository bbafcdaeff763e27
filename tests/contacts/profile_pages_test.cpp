// The profile, detail and card pages in an offscreen window against the test server: what each
// offers for oneself, a friend, a stranger and the official account, and what their actions send.

#include "contacts/contact_card_page.h"
#include "contacts/friend_api.h"
#include "contacts/profile_action_bar.h"
#include "contacts/profile_header_card.h"
#include "contacts/user_detail_page.h"
#include "contacts/user_profile_page.h"
#include "contact_pages_fixture.h"
#include "dev_db.h"
#include "dev_server.h"
#include "support/picture_objects.h"

#include <QPlainTextEdit>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

class ProfilePagesTest : public test::ContactPagesTest {
protected:
    void SetUp() override {
        ContactPagesTest::SetUp();
        signIn("alice", "alice-pass-1");
        auto* home = new QLabel(QStringLiteral("home"));
        home->setObjectName(QStringLiteral("home"));
        showNarrow(home);
    }
    QVariantMap userRecord(const QString& id) {
        FriendApi api;
        return runTask(api.getUserInfo(id)).value("data").toMap();
    }
    // The stored request from alice to the user: its group and card message.
    QVariantMap storedRequestTo(const QString& userId) {
        const auto rows = server.server().context().db->query(
            "SELECT from_group_id, source_card_message_id FROM friend_requests WHERE from_user_id = '10001' AND to_user_id = ?", {userId});
        return rows.isEmpty() ? QVariantMap() : rows.first();
    }
    QList<QVariantMap> pendingRequestsOf(const QString& username, const QString& password) {
        const QString token = test::sessionToken(server, username, password);
        const auto reply = test::httpRequest("GET", server.url("/api/friend/requests"), {}, {{"Authorization", "Bearer " + token.toUtf8()}});
        QList<QVariantMap> out;
        for (const auto& r : reply.json().value("data").toArray()) out.append(r.toObject().toVariantMap());
        return out;
    }
};

// A stranger's profile offers 添加好友; the dialog comes filled with the greeting, sends it and
// the page closes.
TEST_F(ProfilePagesTest, StrangerProfileSendsTheDefaultRequestAndCloses) {
    push(new UserProfilePage(userRecord("10003")));
    ASSERT_TRUE(click(QStringLiteral("添加好友")));
    auto* field = waitForNamed<QPlainTextEdit>(QStringLiteral("输入验证消息"));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->toPlainText(), QStringLiteral("你好，我想加你为好友"));
    // The field takes no more than 30 characters.
    QTest::keyClicks(field, QString(40, QLatin1Char('x')));
    EXPECT_EQ(field->toPlainText().size(), 30);
    field->setPlainText(QStringLiteral("你好，我想加你为好友"));
    ASSERT_TRUE(click(QStringLiteral("发送")));
    ASSERT_TRUE(runUntil([&] { return navigator->routeCount() == 1; }));
    const auto requests = pendingRequestsOf("carol", "carol-pass-3");
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.at(0).value("fromUserId").toString(), "10001");
    EXPECT_EQ(requests.at(0).value("message").toString(), QStringLiteral("你好，我想加你为好友"));
}

// One's own profile shows "这是你自己", which goes back, and asks the server nothing.
TEST_F(ProfilePagesTest, OwnProfileAsksNothing) {
    const int checks = test::NetTest::requestsTo(server, "/api/friend/check").size();
    push(new UserProfilePage(userRecord("10001")));
    ASSERT_TRUE(click(QStringLiteral("这是你自己")));
    ASSERT_TRUE(runUntil([&] { return navigator->routeCount() == 1; }));
    EXPECT_EQ(test::NetTest::requestsTo(server, "/api/friend/check").size(), checks);
}

// The official account, friend or not, is offered only 发消息, and its chat is the channel.
TEST_F(ProfilePagesTest, OfficialAccountOpensItsChannel) {
    auto* page = new UserProfilePage(userRecord("10000"));
    push(page);
    ASSERT_TRUE(runUntil([&] { return page->actionBar() && page->actionBar()->messageButton(); }));
    EXPECT_EQ(page->actionBar()->callButton(), nullptr);
    EXPECT_EQ(page->actionBar()->addFriendButton(), nullptr);
    ASSERT_TRUE(click(QStringLiteral("发消息")));
    ASSERT_TRUE(runUntil([&] { return !chats.isEmpty(); }));
    EXPECT_EQ(chats.last().value("type").toInt(), 2);
    EXPECT_EQ(chats.last().value("peerId").toString(), "10000");
}

// A friend's detail page shows the remark the user keeps and the friend's cover, offers a call
// and a message, and the call goes out as "call_invite".
TEST_F(ProfilePagesTest, FriendDetailShowsRemarkAndCoverAndCalls) {
    const QString cover = test::putObject(server, "covers/bob.png", test::encodedPicture({64, 32}, Qt::darkCyan));
    test::httpRequest("POST", server.url("/__test/moments/cover"), QJsonDocument(QJsonObject{{"userId", "10002"}, {"url", cover}}).toJson());
    WsService::instance().send(R"({"type":"set_conversation_peer_remark","conversationId":"d_10001_10002","remark":"老鲍"})");
    ASSERT_TRUE(runUntil([&] { return !user->sent("set_conversation_peer_remark").isEmpty(); }));

    UserDetailController::Inputs inputs;
    inputs.user = QVariantMap{{"id", "10002"}, {"username", "bob"}, {"name", QStringLiteral("Bob 鲍勃")}, {"conversationId", "d_10001_10002"}};
    auto* page = new UserDetailPage(inputs);
    push(page);
    ASSERT_TRUE(runUntil([&] { return page->header() && page->header()->remarkLabel(); }));
    EXPECT_EQ(page->header()->remarkLabel()->text(), QStringLiteral("备注: 老鲍"));
    EXPECT_EQ(page->header()->idLabel()->text(), "ID: bob");
    ASSERT_TRUE(runUntil([&] { return page->header()->showsCoverImage(); }));
    EXPECT_TRUE(page->moreButton()->isVisible());

    ASSERT_TRUE(click(QStringLiteral("通话")));
    ASSERT_TRUE(click(QStringLiteral("语音通话")));
    ASSERT_TRUE(runUntil([&] { return !user->sent("call_invite").isEmpty(); }));
    const QJsonObject invite = user->sent("call_invite").at(0).toObject().value("message").toObject();
    EXPECT_EQ(invite.value("targetUserId").toString(), "10002");
    EXPECT_EQ(invite.value("callType").toInt(), 0);
}

// A detail page opened by id for a stranger shows no cover, no more button and offers a friend
// request that carries the group it was reached through.
TEST_F(ProfilePagesTest, StrangerDetailByIdSendsTheGroup) {
    UserDetailController::Inputs inputs;
    inputs.userId = "10003";
    inputs.fromGroupId = "20001";
    auto* page = new UserDetailPage(inputs);
    push(page);
    ASSERT_TRUE(runUntil([&] { return page->actionBar() && page->actionBar()->addFriendButton(); }));
    EXPECT_FALSE(page->moreButton()->isVisible());
    EXPECT_FALSE(page->header()->showsCoverImage());
    EXPECT_EQ(page->header()->nameLabel()->text(), QStringLiteral("Carol 卡罗尔"));
    ASSERT_TRUE(click(QStringLiteral("添加好友")));
    ASSERT_TRUE(click(QStringLiteral("发送")));
    ASSERT_TRUE(runUntil([&] { return !pendingRequestsOf("carol", "carol-pass-3").isEmpty(); }));
    // The detail page stays open.
    EXPECT_EQ(topPage(), page);
    EXPECT_EQ(storedRequestTo("10003").value("from_group_id").toString(), "20001");
    EXPECT_EQ(storedRequestTo("10003").value("source_card_message_id").toString(), QString());
}

// The card of oneself, a friend, a stranger, the official account and a card that is not JSON:
// the title, the name, the ID shown and the one action each offers.
TEST_F(ProfilePagesTest, CardsOfEveryKind) {
    struct Case {
        QString content;
        QString title;
        QString name;
        QString id;
        QString action;
    } cases[] = {
        {R"({"userId":"10001","name":"Alice 爱丽丝"})", QStringLiteral("个人名片"), QStringLiteral("Alice 爱丽丝"), "alice",
         QStringLiteral("这是你自己的名片")},
        {R"({"userId":"10002","name":"Bob 鲍勃","username":"bob"})", QStringLiteral("个人名片"), QStringLiteral("Bob 鲍勃"), "bob",
         QStringLiteral("发送消息")},
        {R"({"userId":"10003","name":"Carol 卡罗尔"})", QStringLiteral("个人名片"), QStringLiteral("Carol 卡罗尔"), "carol",
         QStringLiteral("添加好友")},
        {R"({"userId":"10000","name":"Vontu 官方","username":"vontu_official"})", QStringLiteral("个人名片"),
         QStringLiteral("Vontu 官方"), "vontu_official", QStringLiteral("发送消息")},
        {R"({"name":"开发群","isGroup":true})", QStringLiteral("群聊名片"), QStringLiteral("开发群"), "", QStringLiteral("添加好友")},
        {"not json", QStringLiteral("个人名片"), QStringLiteral("未知"), "", QStringLiteral("添加好友")},
    };
    for (const Case& c : cases) {
        const QVariantMap message{{"id", "m-card"}, {"content", c.content}, {"contentType", 13}};
        openContactCardOfMessage(topPage(), message);
        settle();
        auto* page = qobject_cast<ContactCardPage*>(topPage());
        ASSERT_TRUE(page) << c.content.toStdString();
        ASSERT_TRUE(runUntil([&] { return !page->controller()->isLoading(); })) << c.content.toStdString();
        EXPECT_EQ(page->titleLabel()->text(), c.title);
        EXPECT_EQ(page->nameLabel()->text(), c.name);
        EXPECT_EQ(page->idLabel()->text(), c.id) << c.content.toStdString();
        EXPECT_TRUE(runUntil([&] { return named(c.action) != nullptr; }, 2000)) << c.action.toStdString();
        navigator->pop();
        settle();
    }
}

// 发送消息 on the official account's card opens its channel; 添加好友 on a stranger's card sends
// the card message as the request's source, and a card without a user sends nothing.
TEST_F(ProfilePagesTest, CardActions) {
    openContactCardOfMessage(topPage(), {{"id", "m-official"}, {"content", R"({"userId":"10000","username":"vontu_official"})"}});
    ASSERT_TRUE(click(QStringLiteral("发送消息")));
    ASSERT_TRUE(runUntil([&] { return !chats.isEmpty(); }));
    EXPECT_EQ(chats.last().value("type").toInt(), 2);
    // Not a friend: the card page asks no friend check, so the chat goes by the account's id.
    EXPECT_EQ(chats.last().value("id").toString(), "10000");
    navigator->pop();
    settle();

    openContactCardOfMessage(topPage(), {{"_id", "m-carol"}, {"text", R"({"userId":"10003","name":"Carol"})"}});
    ASSERT_TRUE(click(QStringLiteral("添加好友")));
    auto* field = waitForNamed<QPlainTextEdit>(QStringLiteral("输入验证消息"));
    ASSERT_TRUE(field);
    // Up to 50 characters here.
    field->clear();
    QTest::keyClicks(field, QString(60, QLatin1Char('y')));
    EXPECT_EQ(field->toPlainText().size(), 50);
    ASSERT_TRUE(click(QStringLiteral("发送")));
    ASSERT_TRUE(runUntil([&] { return !pendingRequestsOf("carol", "carol-pass-3").isEmpty(); }));
    EXPECT_EQ(pendingRequestsOf("carol", "carol-pass-3").at(0).value("message").toString(), QString(50, QLatin1Char('y')));
    EXPECT_EQ(storedRequestTo("10003").value("source_card_message_id").toString(), "m-carol");
    EXPECT_EQ(storedRequestTo("10003").value("from_group_id").toString(), QString());
}

}  // namespace
}  // namespace vontu
