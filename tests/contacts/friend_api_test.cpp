// The friend API client against the test server: the request each operation sends, how answers
// and failures become result maps, and what the friend list leaves in the local friends table.

#include "contacts/contacts_fixture.h"
#include "contacts/friend_api.h"

#include <gtest/gtest.h>

#include <functional>

namespace vontu {
namespace {

using test::runTask;

QJsonObject bodyOf(const QJsonObject& recorded) {
    return QJsonDocument::fromJson(recorded.value("body").toString().toUtf8()).object();
}

class FriendApiTest : public test::ContactsTest {
protected:
    FriendApi api;
};

// Every operation sends one request: its method, its path with the id encoded as one segment (the
// whole id still reaches the server), its query and its exact body. Optional keys are left out,
// never sent as null, and "permanent" is a boolean.
TEST_F(FriendApiTest, EveryOperationSendsItsRequest) {
    const QString oddId = QStringLiteral("a/../b?c=1&d#e");
    struct Case {
        const char* name;
        std::function<QCoro::Task<QVariantMap>()> call;
        QString method;
        QString rawPath;
        QString decodedPath;
        QVariantMap query;
        QJsonObject body;
    } cases[] = {
        {"list", [&] { return api.getFriendList(); }, "GET", "/api/friend/list", "", {}, {}},
        {"sync", [&] { return api.syncFriends(17); }, "GET", "/api/friend/sync", "", {{"afterVersion", "17"}, {"limit", "50"}}, {}},
        {"pending", [&] { return api.getPendingFriendRequests(); }, "GET", "/api/friend/requests", "", {}, {}},
        {"all", [&] { return api.getAllFriendRequests(); }, "GET", "/api/friend/requests/all", "", {}, {}},
        {"accept", [&] { return api.acceptFriendRequest("12"); }, "POST", "/api/friend/accept", "", {}, {{"requestId", "12"}}},
        {"reject", [&] { return api.rejectFriendRequest("12", true); }, "POST", "/api/friend/reject", "", {},
         {{"requestId", "12"}, {"permanent", true}}},
        {"reject once", [&] { return api.rejectFriendRequest("13", false); }, "POST", "/api/friend/reject", "", {},
         {{"requestId", "13"}, {"permanent", false}}},
        {"request", [&] { return api.sendFriendRequest("10003", "你好"); }, "POST", "/api/friend/request", "", {},
         {{"toUserId", "10003"}, {"message", "你好"}}},
        {"request from a group", [&] { return api.sendFriendRequest("10003", "", QStringLiteral("20001"), QStringLiteral("m-9")); },
         "POST", "/api/friend/request", "", {},
         {{"toUserId", "10003"}, {"message", ""}, {"fromGroupId", "20001"}, {"sourceCardMessageId", "m-9"}}},
        {"block", [&] { return api.blockFriend("10002"); }, "POST", "/api/friend/block", "", {}, {{"friendId", "10002"}}},
        {"unblock", [&] { return api.unblockFriend("10002"); }, "POST", "/api/friend/unblock", "", {}, {{"friendId", "10002"}}},
        {"delete", [&] { return api.deleteFriend(oddId); }, "DELETE", "/api/friend/a%2F..%2Fb%3Fc%3D1%26d%23e", "/api/friend/" + oddId,
         {}, {}},
        {"check", [&] { return api.checkFriend(oddId); }, "GET", "/api/friend/check/a%2F..%2Fb%3Fc%3D1%26d%23e",
         "/api/friend/check/" + oddId, {}, {}},
        {"user", [&] { return api.getUserInfo(oddId); }, "GET", "/api/user/a%2F..%2Fb%3Fc%3D1%26d%23e", "/api/user/" + oddId, {}, {}},
        {"search", [&] { return api.searchUsers("a&b=c+d #"); }, "GET", "/api/user/search", "", {{"keyword", "a&b=c+d #"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runTask(c.call());
        const QJsonArray seen = server.recordedRequests();
        ASSERT_FALSE(seen.isEmpty());
        const QJsonObject r = seen.last().toObject();
        EXPECT_EQ(r.value("method").toString(), c.method);
        EXPECT_EQ(r.value("rawPath").toString(), c.rawPath);
        EXPECT_EQ(r.value("path").toString(), c.decodedPath.isEmpty() ? c.rawPath : c.decodedPath);
        const QUrlQuery query(r.value("rawQuery").toString());
        EXPECT_EQ(query.queryItems().size(), c.query.size()) << r.value("rawQuery").toString().toStdString();
        for (auto it = c.query.cbegin(); it != c.query.cend(); ++it)
            EXPECT_EQ(query.queryItemValue(it.key(), QUrl::FullyDecoded), it.value().toString()) << it.key().toStdString();
        if (c.body.isEmpty()) {
            EXPECT_TRUE(r.value("body").toString().isEmpty()) << r.value("body").toString().toStdString();
        } else {
            EXPECT_EQ(bodyOf(r), c.body) << r.value("body").toString().toStdString();
        }
    }
    // A "+" of the keyword must not reach the server as a space.
    EXPECT_TRUE(lastRequestTo("/api/user/search").value("rawQuery").toString().contains("%2B"));

    // Ids that name no resource are refused without a request: ".." would reach /api/user.
    const int before = static_cast<int>(server.recordedRequests().size());
    for (const QString& id : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
        const QVariantMap r = runTask(api.getUserInfo(id));
        EXPECT_FALSE(FriendApi::succeeded(r));
        EXPECT_TRUE(r.value("message").toString().startsWith("Unknown Error: ")) << r.value("message").toString().toStdString();
        EXPECT_FALSE(FriendApi::succeeded(runTask(api.deleteFriend(id))));
    }
    EXPECT_EQ(server.recordedRequests().size(), before);
}

// Failures end in a result map, never an exception: without an answer the transport's text, an
// error status the server's message or "服务器错误 <status>", a body that is not an object
// "Unknown Error: ..."; "success" counts only as the boolean true. None of them touches the table.
TEST_F(FriendApiTest, FailuresBecomeResultMaps) {
    ASSERT_TRUE(runTask(api.refreshFriendList()));
    ASSERT_EQ(localFriendIds(), QStringList{"10002"});
    struct Case {
        const char* name;
        QJsonObject fault;
        QString message;  // the whole message, or its start when it ends in "..."
        QVariant statusCode;
    } cases[] = {
        // The client and its network layer try a dropped request again: the fault lasts.
        {"no answer", {{"drop", true}, {"times", 20}}, "...", QVariant()},
        {"refused with a message", {{"status", 403}, {"body", R"({"message":"禁止访问","code":"forbidden"})"}}, "禁止访问", 403},
        {"refused without one", {{"status", 500}, {"body", "{}"}}, "服务器错误 500", 500},
        {"text body", {{"status", 502}, {"body", "bad gateway"}}, "服务器错误 502", 502},
        {"not an object", {{"status", 200}, {"body", "[1,2]"}}, "Unknown Error: ...", QVariant()},
        {"success as text", {{"status", 200}, {"body", R"({"success":"true","data":[]})"}}, "", QVariant()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* path : {"/api/friend/list", "/api/friend/check/10002"}) {
            QJsonObject fault = c.fault;
            fault.insert("path", path);
            if (!fault.contains("times")) fault.insert("times", 1);
            server.addFault(fault);
            const QVariantMap r = runTask(QString::fromLatin1(path).contains("check") ? api.checkFriend("10002") : api.getFriendList());
            EXPECT_FALSE(FriendApi::succeeded(r));
            const QString message = r.value("message").toString();
            if (c.message.endsWith("...")) {
                EXPECT_TRUE(message.startsWith(c.message.chopped(3))) << message.toStdString();
                EXPECT_FALSE(message.isEmpty());
            } else if (!c.message.isEmpty()) {
                EXPECT_EQ(message, c.message);
            }
            if (c.statusCode.isValid()) {
                EXPECT_EQ(r.value("statusCode").toInt(), c.statusCode.toInt());
            }
            server.clearFaults();
        }
        EXPECT_EQ(localFriendIds(), QStringList{"10002"});
    }
    server.addFault({{"path", "/api/friend/list"}, {"status", 200}, {"body", R"({"success":"true","data":[]})"}, {"times", 1}});
    EXPECT_FALSE(runTask(api.refreshFriendList()));
}

// The list prunes by "userId" alone: a friend stored under its "id" (no "userId") stays, every
// other friend the server no longer lists goes, and an empty list empties the table of them.
// A friend whose name is not text fails the whole write and writes nothing.
TEST_F(FriendApiTest, ListUpsertsAndPrunes) {
    runTask(LocalDatabase::instance().upsertFriends({QVariantMap{{"userId", "old"}, {"displayName", "Old"}}}));
    scriptReply("/api/friend/list", 200,
                QJsonObject{{"success", true},
                            {"data", QJsonArray{QJsonObject{{"id", "f-9"}, {"displayName", "Only an id"}},
                                                QJsonObject{{"userId", "10002"}, {"id", "7"}, {"displayName", "Bob"}, {"version", "5"}}}}});
    EXPECT_TRUE(FriendApi::succeeded(runTask(api.getFriendList())));
    EXPECT_EQ(localFriendIds(), (QStringList{"10002", "f-9"}));
    const auto rows = runTask(LocalDatabase::instance().getFriends());
    EXPECT_EQ(rows.at(0).value("id").toString(), QStringLiteral("7"));

    scriptReply("/api/friend/list", 200,
                QJsonObject{{"success", true},
                            {"data", QJsonArray{QJsonObject{{"userId", "new"}, {"displayName", 42}}}}});
    const QVariantMap bad = runTask(api.getFriendList());
    EXPECT_FALSE(FriendApi::succeeded(bad));
    EXPECT_TRUE(bad.value("message").toString().startsWith("Unknown Error: ")) << bad.value("message").toString().toStdString();
    EXPECT_EQ(localFriendIds(), (QStringList{"10002", "f-9"}));

    scriptReply("/api/friend/list", 200, QJsonObject{{"success", true}, {"data", QJsonArray()}});
    EXPECT_TRUE(FriendApi::succeeded(runTask(api.getFriendList())));
    EXPECT_EQ(localFriendIds(), QStringList{"f-9"});
}

// A friend list that arrives after the store switched to another account writes nothing into that
// account's table, and leaves the first account's table as it was.
TEST_F(FriendApiTest, ReplyAfterAnAccountSwitchChangesNoStore) {
    runTask(LocalDatabase::instance().upsertFriends({QVariantMap{{"userId", "old"}, {"displayName", "Old"}}}));
    server.addFault({{"path", "/api/friend/list"}, {"delayMs", 300}, {"times", 1}});
    bool done = false;
    QVariantMap result;
    auto run = [&]() -> QCoro::Task<> {
        result = co_await api.getFriendList();
        done = true;
    };
    fireAndForget(run(), "test.getFriendList");
    runTask(LocalDatabase::instance().openForUser("10009"));
    ASSERT_TRUE(test::runUntil([&] { return done; }, 5000));
    EXPECT_TRUE(FriendApi::succeeded(result));
    EXPECT_TRUE(localFriendIds().isEmpty());
    runTask(LocalDatabase::instance().openForUser("10001"));
    EXPECT_EQ(localFriendIds(), QStringList{"old"});
}

}  // namespace
}  // namespace vontu
