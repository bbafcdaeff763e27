// The friend and user endpoints of the test server: who may ask, answer, block and delete whom,
// what each change pushes to the other side, and the versioned sync a client pages through.

#include "server_test_support.h"

#include <QJsonArray>
#include <QSet>

#include <gtest/gtest.h>

namespace {

using devserver::test::apiCall;
using devserver::test::RawClient;
using devserver::test::tokenOf;
using vontu::test::DevServerFixture;
using vontu::test::runUntil;

QSet<QString> idsOf(const QJsonArray& list, const char* key) {
    QSet<QString> ids;
    for (const auto& v : list) ids.insert(v.isString() ? v.toString() : v.toObject().value(QLatin1String(key)).toString());
    return ids;
}

class FriendRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        alice = tokenOf(server, "alice", "alice-pass-1");
        bob = tokenOf(server, "bob", "bob-pass-2");
        carol = tokenOf(server, "carol", "carol-pass-3");
        ASSERT_FALSE(alice.isEmpty() || bob.isEmpty() || carol.isEmpty());
    }
    QJsonArray list(const QString& token, const QString& path) { return apiCall(server, "GET", path, token).json().value("data").toArray(); }

    DevServerFixture server;
    QString alice, bob, carol;
};

// The friend list hands out the conversation id the message peer uses, so a chat opened from the
// friends table reaches the stored messages; requests carry the sender's names under their keys.
TEST_F(FriendRoutesTest, ListAndRequestMaps) {
    const QJsonArray friends = list(alice, "/api/friend/list");
    ASSERT_EQ(friends.size(), 1);
    const QJsonObject b = friends.at(0).toObject();
    EXPECT_EQ(b.value("userId").toString(), QStringLiteral("10002"));
    EXPECT_EQ(b.value("username").toString(), QStringLiteral("bob"));
    EXPECT_EQ(b.value("conversationId").toString(), QStringLiteral("d_10001_10002"));
    EXPECT_GT(b.value("version").toInteger(), 0);
    EXPECT_FALSE(b.contains("blockedAt"));

    const QJsonArray pending = list(alice, "/api/friend/requests");
    ASSERT_EQ(pending.size(), 1);
    const QJsonObject r = pending.at(0).toObject();
    EXPECT_EQ(r.value("fromUserId").toString(), QStringLiteral("10003"));
    EXPECT_EQ(r.value("fromUserDisplayName").toString(), QStringLiteral("Carol 卡罗尔"));
    EXPECT_EQ(r.value("fromUserUsername").toString(), QStringLiteral("carol"));
    EXPECT_TRUE(r.contains("fromUserAvatarUrl"));
    EXPECT_EQ(r.value("status").toInt(), 0);
    EXPECT_TRUE(list(carol, "/api/friend/requests").isEmpty());
}

// A request goes only to a stranger who has not refused the sender for good, once at a time; the
// receiver alone answers it, once; accepting makes the two friends on both sides and tells the
// sender's sockets; a rejection keeps the history with its kind.
TEST_F(FriendRoutesTest, RequestLifecycle) {
    struct Refusal {
        QString token;
        QJsonObject body;
        int status;
        QString code;
    } refusals[] = {
        {alice, {{"toUserId", "10001"}, {"message", "hi"}}, 400, "self_request"},
        {alice, {{"toUserId", "99999"}, {"message", "hi"}}, 404, "user_not_found"},
        {alice, {{"toUserId", "10002"}, {"message", "hi"}}, 409, "already_friends"},
        {carol, {{"toUserId", "10001"}, {"message", "again"}}, 409, "request_pending"},
        {alice, {{"toUserId", "10003"}, {"message", "hi"}, {"fromGroupId", QJsonValue::Null}}, 400, "bad_request"},
        {alice, {{"toUserId", 10003}, {"message", "hi"}}, 400, "bad_request"},
    };
    for (const auto& r : refusals) {
        const auto reply = apiCall(server, "POST", "/api/friend/request", r.token, r.body);
        EXPECT_EQ(reply.status, r.status) << reply.body.toStdString();
        EXPECT_EQ(reply.json().value("code").toString(), r.code) << reply.body.toStdString();
        EXPECT_FALSE(reply.json().value("message").toString().isEmpty());
    }
    EXPECT_EQ(apiCall(server, "GET", "/api/user/99999", alice).json().value("message").toString(), QStringLiteral("用户不存在"));

    // Alice turns Carol down for good: Carol may not ask again.
    const QString carolsRequest = list(alice, "/api/friend/requests").at(0).toObject().value("id").toString();
    EXPECT_EQ(apiCall(server, "POST", "/api/friend/reject", alice, {{"requestId", carolsRequest}, {"permanent", "true"}}).status, 400);
    EXPECT_EQ(apiCall(server, "POST", "/api/friend/reject", bob, {{"requestId", carolsRequest}, {"permanent", true}}).status, 404);
    EXPECT_EQ(apiCall(server, "POST", "/api/friend/reject", alice, {{"requestId", carolsRequest}, {"permanent", true}}).status, 200);
    EXPECT_EQ(apiCall(server, "POST", "/api/friend/reject", alice, {{"requestId", carolsRequest}, {"permanent", false}}).status, 409);
    EXPECT_TRUE(list(alice, "/api/friend/requests").isEmpty());
    const QJsonArray history = list(alice, "/api/friend/requests/all");
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.at(0).toObject().value("status").toInt(), 3);
    const auto refused = apiCall(server, "POST", "/api/friend/request", carol, {{"toUserId", "10001"}, {"message", "please"}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json().value("code").toString(), QStringLiteral("rejected_permanently"));

    // Alice asks Carol herself; Carol's socket hears of it, and her acceptance reaches Alice's.
    RawClient aliceSocket(server), carolSocket(server);
    ASSERT_TRUE(aliceSocket.authenticates(alice));
    ASSERT_TRUE(carolSocket.authenticates(carol));
    const auto sent = apiCall(server, "POST", "/api/friend/request", alice,
                              {{"toUserId", "10003"}, {"message", "还记得我吗"}, {"fromGroupId", "20001"}});
    ASSERT_EQ(sent.status, 200) << sent.body.toStdString();
    ASSERT_TRUE(runUntil([&] { return !carolSocket.ofType("friend_request_notification").empty(); }, 5000));
    const QJsonObject pushed = carolSocket.ofType("friend_request_notification").front().value("data").toObject();
    EXPECT_EQ(pushed.value("fromUserId").toString(), QStringLiteral("10001"));
    EXPECT_EQ(pushed.value("message").toString(), QStringLiteral("还记得我吗"));
    EXPECT_EQ(pushed.value("fromGroupId").toString(), QStringLiteral("20001"));
    const QString requestId = pushed.value("id").toString();
    EXPECT_EQ(apiCall(server, "POST", "/api/friend/accept", alice, {{"requestId", requestId}}).status, 404);
    EXPECT_EQ(apiCall(server, "POST", "/api/friend/accept", carol, {{"requestId", requestId}}).status, 200);
    EXPECT_EQ(apiCall(server, "POST", "/api/friend/accept", carol, {{"requestId", requestId}}).status, 409);
    ASSERT_TRUE(runUntil([&] { return !aliceSocket.ofType("friend_accepted_notification").empty(); }, 5000));
    const QJsonObject accepted = aliceSocket.ofType("friend_accepted_notification").front().value("data").toObject();
    EXPECT_EQ(accepted.value("friendId").toString(), QStringLiteral("10003"));
    EXPECT_EQ(accepted.value("conversationId").toString(), QStringLiteral("d_10001_10003"));
    EXPECT_EQ(idsOf(list(alice, "/api/friend/list"), "userId"), (QSet<QString>{"10002", "10003"}));
    EXPECT_EQ(idsOf(list(carol, "/api/friend/list"), "userId"), QSet<QString>{"10001"});
    // The new friends can talk at once.
    carolSocket.sendText({{"type", "chat_message"}, {"clientMessageId", "c-1"}, {"conversationId", "d_10001_10003"}, {"content", "嗨"}});
    EXPECT_TRUE(runUntil([&] { return !carolSocket.ofType("message_sent_ack").empty(); }, 5000));
}

// Paging the sync from 0 delivers every friend once, oldest change first, with the whole id list
// on every page; a removal leaves no row but raises the version and leaves the id list.
TEST_F(FriendRoutesTest, SyncPagesThroughEveryChange) {
    const auto bulk = vontu::test::httpRequest("POST", server.url("/__test/friends/bulk"),
                                               R"({"userId":"10001","count":120,"prefix":"pal"})");
    ASSERT_EQ(bulk.status, 200) << bulk.body.toStdString();
    qint64 version = 0;
    QSet<QString> seen;
    int pages = 0;
    QJsonObject page;
    do {
        page = apiCall(server, "GET", QStringLiteral("/api/friend/sync?afterVersion=%1&limit=500").arg(version), alice)
                   .json().value("data").toObject();
        const QJsonArray friends = page.value("friends").toArray();
        EXPECT_LE(friends.size(), 50);
        for (const auto& f : friends) EXPECT_FALSE(seen.contains(f.toObject().value("userId").toString()));
        seen.unite(idsOf(friends, "userId"));
        EXPECT_GT(page.value("latestVersion").toInteger(), version);
        version = page.value("latestVersion").toInteger();
        EXPECT_EQ(page.value("allFriendIds").toArray().size(), 121);
    } while (page.value("hasMore").toBool() && ++pages < 10);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(seen, idsOf(page.value("allFriendIds").toArray(), ""));

    ASSERT_EQ(apiCall(server, "DELETE", "/api/friend/10002", alice).status, 200);
    const QJsonObject after = apiCall(server, "GET", QStringLiteral("/api/friend/sync?afterVersion=%1").arg(version), alice)
                                  .json().value("data").toObject();
    EXPECT_TRUE(after.value("friends").toArray().isEmpty());
    EXPECT_FALSE(after.value("hasMore").toBool());
    EXPECT_GT(after.value("latestVersion").toInteger(), version);
    EXPECT_FALSE(idsOf(after.value("allFriendIds").toArray(), "").contains("10002"));
    EXPECT_EQ(apiCall(server, "GET", "/api/friend/sync?afterVersion=x", alice).status, 400);
}

// A blocked friend's messages are refused until the block is lifted; deleting the friend ends the
// friendship on both sides and tells the other's sockets.
TEST_F(FriendRoutesTest, BlockUnblockAndDelete) {
    RawClient bobSocket(server);
    ASSERT_TRUE(bobSocket.authenticates(bob));
    auto bobSends = [&](const QString& id) {
        bobSocket.sendText({{"type", "chat_message"}, {"clientMessageId", id}, {"conversationId", "d_10001_10002"}, {"content", id}});
        EXPECT_TRUE(runUntil([&] {
            for (const auto& t : {"message_sent_ack", "message_send_failed"})
                for (const auto& m : bobSocket.ofType(t))
                    if (m.value("data").toObject().value("clientMessageId").toString() == id) return true;
            return false;
        }, 5000));
        return bobSocket.ofType("message_send_failed").size();
    };

    ASSERT_EQ(apiCall(server, "POST", "/api/friend/block", alice, {{"friendId", "10002"}}).status, 200);
    EXPECT_TRUE(apiCall(server, "GET", "/api/friend/check/10002", alice).json().value("data").toObject().contains("blockedAt"));
    EXPECT_TRUE(list(alice, "/api/friend/list").at(0).toObject().contains("blockedAt"));
    EXPECT_EQ(bobSends("b-1"), 1u);
    ASSERT_EQ(apiCall(server, "POST", "/api/friend/unblock", alice, {{"friendId", "10002"}}).status, 200);
    EXPECT_EQ(bobSends("b-2"), 1u);
    EXPECT_EQ(apiCall(server, "POST", "/api/friend/block", alice, {{"friendId", "10003"}}).status, 404);

    ASSERT_EQ(apiCall(server, "DELETE", "/api/friend/10002", alice).status, 200);
    ASSERT_TRUE(runUntil([&] { return !bobSocket.ofType("friend_deleted_notification").empty(); }, 5000));
    const QJsonObject data = bobSocket.ofType("friend_deleted_notification").front().value("data").toObject();
    EXPECT_EQ(data.value("friendId").toString(), QStringLiteral("10001"));
    EXPECT_EQ(data.value("conversationId").toString(), QStringLiteral("d_10001_10002"));
    EXPECT_TRUE(list(alice, "/api/friend/list").isEmpty());
    EXPECT_TRUE(list(bob, "/api/friend/list").isEmpty());
    EXPECT_EQ(apiCall(server, "DELETE", "/api/friend/10002", alice).status, 404);
    const QJsonObject check = apiCall(server, "GET", "/api/friend/check/10002", alice).json().value("data").toObject();
    EXPECT_FALSE(check.value("isFriend").toBool(true));
    EXPECT_FALSE(check.contains("conversationId"));
}

// Users are found by id or invite code and searched by username or nickname whatever the case; an
// id is one path segment even when it holds an encoded "/".
TEST_F(FriendRoutesTest, UserLookupAndSearch) {
    const QJsonObject b = apiCall(server, "GET", "/api/user/10002", alice).json().value("data").toObject();
    EXPECT_EQ(b.value("username").toString(), QStringLiteral("bob"));
    EXPECT_EQ(b.value("bio").toString(), QStringLiteral("后端工程师"));
    EXPECT_EQ(b.value("gender").toInt(), 1);
    EXPECT_EQ(b.value("momentsBgUrl").toString(), server.url("/seed/cover-10002/640"));
    EXPECT_FALSE(b.contains("myInviteCode"));
    EXPECT_EQ(apiCall(server, "GET", "/api/user/bob002", alice).json().value("data").toObject().value("id").toString(),
              QStringLiteral("10002"));
    EXPECT_EQ(apiCall(server, "GET", "/api/user/10001", alice).json().value("data").toObject().value("myInviteCode").toString(),
              QStringLiteral("ALICE1"));

    struct Search {
        QString keyword;
        QSet<QString> ids;
    } searches[] = {
        {"BO", {"10002"}}, {"鲍勃", {"10002"}}, {"ca", {"10003"}}, {"zzz", {}}, {"o", {"10000", "10002", "10003"}},
    };
    for (const auto& s : searches) {
        const auto reply = apiCall(server, "GET", "/api/user/search?keyword=" + QString::fromLatin1(QUrl::toPercentEncoding(s.keyword)), alice);
        EXPECT_EQ(idsOf(reply.json().value("data").toArray(), "id"), s.ids) << s.keyword.toStdString();
    }
    EXPECT_EQ(apiCall(server, "GET", "/api/user/search?keyword=%20", alice).status, 400);

    // Decoded after the split, "10002/x" is one (unknown) id, not a path of its own.
    const auto encoded = apiCall(server, "GET", "/api/friend/check/10002%2Fx", alice);
    EXPECT_EQ(encoded.status, 404);
    EXPECT_EQ(encoded.json().value("code").toString(), QStringLiteral("user_not_found"));
}

}  // namespace
