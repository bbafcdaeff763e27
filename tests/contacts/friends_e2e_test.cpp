// Two clients who start as strangers, through the test server: bob (a client process of his own)
// asks alice, whose home page and open 新的朋友 are live in this process; she accepts; both sides
// end up friends with a conversation, and a card she shares reaches bob as she sent it.

#include "contacts/card_target_picker.h"
#include "contacts/contacts_fixture.h"
#include "contacts/friend_api.h"
#include "contacts/new_friends_controller.h"
#include "contacts/new_friends_page.h"
#include "support/page_harness.h"
#include "shell/home/home_page.h"
#include "shell/home/home_page_state.h"
#include "support/engine_idle.h"
#include "messaging/engine_peer_process.h"
#include "messaging/ws_service.h"
#include "platform/preferences.h"
#include "shell/unread_badge.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::named;
using test::runTask;
using test::runUntil;

// The seed accounts without the friendship and the pending request of the project's seed.
QString strangersSeed(const QTemporaryDir& dir) {
    QFile in(test::DevServerFixture::defaultSeedPath());
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    // A file that did not open leaves an empty object here: the EXPECT records the failure but
    // does not stop the function, since an ASSERT cannot return from one that gives back a value.
    QJsonObject seed = QJsonDocument::fromJson(in.readAll()).object();
    // insert replaces the value under an existing key, so the accounts and everything else in the
    // seed stay; the groups are emptied as well.
    seed.insert("friends", QJsonArray());
    seed.insert("friendRequests", QJsonArray());
    seed.insert("groups", QJsonArray());
    const QString path = QDir(dir.path()).filePath("strangers.json");
    // Closed and flushed when the function returns, so the caller gets the path of a complete
    // file.
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QJsonDocument(seed).toJson());
    return path;
}

class StrangersServer {
protected:
    QTemporaryDir seedDir;
    // Must stay below seedDir: members are built in order, and this initialiser writes into that
    // folder. On the way out the server goes first, then the folder.
    test::DevServerFixture strangers{strangersSeed(seedDir)};
};

// StrangersServer is the first base so that the server is up before NetTest is constructed and
// outlives it.
class FriendsEndToEndTest : public StrangersServer, public test::NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ApiClient::instance().setBaseUrl(strangers.httpBase());
        aliceToken = login("alice", "alice-pass-1");
        bobToken = login("bob", "bob-pass-2");
        // login gives an empty string when the reply has no token. Stopping here skips the test
        // body, but TearDown still runs.
        ASSERT_FALSE(aliceToken.isEmpty() || bobToken.isEmpty());
        // ApiClient is one per process, so this one speaks for alice only; bob's token goes to his
        // process on its command line.
        ApiClient::instance().setToken(aliceToken);
        runTask(LocalDatabase::instance().openForUser("10001"));
        runTask(Preferences::instance().setString("userId", "10001"));
        WsService& ws = WsService::instance();
        // The test never refreshes the friend list itself; this hook is how the engine reaches
        // alice's FriendApi, as friends_peer does for bob.
        ws.hooks().refreshFriendList = [] { return FriendApi::instance().refreshFriendList(); };
        ws.beginSession(WsSession{QStringLiteral("10001"), aliceToken});
        ws.setBaseUrl(strangers.wsBase());
        ASSERT_TRUE(runUntil([&] { return ws.isAuthenticated(); }, 10000));

        bob = std::make_unique<test::EnginePeerProcess>("10002", bobToken, strangers.wsBase(), QDir(peerDir.path()).filePath("bob"));
        bob->setProgram("friends_peer", {"--api", strangers.httpBase()});
        bob->start();
        // Signed in before the test sends him any command.
        ASSERT_TRUE(bob->waitFor([&] { return bob->count("authenticated") > 0; }, 20000));
    }
    // Roughly SetUp backwards: the pages are destroyed while the link and the database are still
    // there, and the database closes after the link. bob is null when SetUp stopped early.
    void TearDown() override {
        if (bob) bob->quit();
        harness.reset();
        test::closeLink();
        runTask(Preferences::instance().remove("userId"));
        runTask(LocalDatabase::instance().closeForLogout());
        NetTest::TearDown();
    }
    QString login(const QString& username, const QString& password) {
        const QJsonObject body{{"username", username}, {"password", password}, {"clientVersion", "1.0.3+103"}};
        return test::httpRequest("POST", strangers.url("/api/auth/login"), QJsonDocument(body).toJson(QJsonDocument::Compact),
                                 {{"Content-Type", "application/json"}})
            .json()
            .value("token")
            .toString();
    }
    // Compares as text, so an id stored as a number matches too. The key follows the source of the
    // rows: "userId" from FriendApi, "user_id" from SQL.
    static bool holds(const QList<QVariantMap>& rows, const char* key, const QString& value) {
        for (const auto& r : rows)
            if (r.value(QLatin1String(key)).toString() == value) return true;
        return false;
    }

    QString aliceToken, bobToken;
    QTemporaryDir peerDir;
    std::unique_ptr<test::EnginePeerProcess> bob;
    // Held by pointer so that TearDown can destroy the window before the database closes.
    std::unique_ptr<test::PageHarness> harness = std::make_unique<test::PageHarness>(QSize(1000, 760));
};

TEST_F(FriendsEndToEndTest, RequestAcceptAndShareACard) {
    QWidget* w = &harness->window;
    auto* home = harness->open(new HomePage({{"id", "10001"}, {"username", "alice"}, {"displayName", "Alice 爱丽丝"}}));
    auto* page = harness->open(new NewFriendsPage(false));
    ASSERT_TRUE(runUntil([&] { return !page->controller()->isLoadingPending(); }, 5000));
    // The empty list is the starting point: the request seen later can only have come from bob.
    ASSERT_NE(named(w, "暂无待处理的好友请求"), nullptr);
    int aliceChanges = 0;
    QObject context;
    // Listening starts before the request, so no announcement is missed. aliceChanges is declared
    // before context and so outlives it.
    WsService::instance().listen(&WsService::friendListChangedStream, &context, [&] { ++aliceChanges; });

    // Bob asks through his own friend API; alice's open page shows it without a reload of hers.
    bob->command({{"cmd", "sendFriendRequest"}, {"toUserId", "10001"}, {"message", "我是 Bob"}});
    // The command returns at once; the result line comes when the peer's coroutine has finished.
    // It is the only command sent, hence exactly one.
    ASSERT_TRUE(bob->waitFor([&] { return bob->count("result") == 1; }, 10000));
    ASSERT_TRUE(bob->events().last().value("result").toObject().value("success").toBool()) << QJsonDocument(bob->events().last()).toJson().toStdString();
    ASSERT_TRUE(runUntil([&] { return named(w, "我是 Bob") != nullptr; }, 10000));
    EXPECT_NE(named(w, "Bob 鲍勃"), nullptr);
    ASSERT_TRUE(runUntil([&] { return home->contactsBadgeCount() == 1; }, 10000));
    EXPECT_EQ(home->state()->friendRequestCount(), 1);

    // She accepts: both friends tables hold the other, both clients announce the change, and
    // bob's store lists the new conversation.
    ASSERT_TRUE(test::clickNamed(w, "接受"));
    // At least one, as a change may be announced more than once.
    ASSERT_TRUE(runUntil([&] { return aliceChanges >= 1; }, 10000));
    // Read once without waiting, so this also checks that the row is stored by the time the change
    // is announced.
    EXPECT_TRUE(holds(runTask(FriendApi::instance().getLocalFriends()), "userId", "10002"));
    ASSERT_TRUE(bob->waitFor([&] { return bob->count("friendListChanged") >= 1; }, 10000));
    EXPECT_TRUE(bob->waitFor([&] { return holds(bob->query("SELECT user_id FROM friends"), "user_id", "10001"); }, 10000));
    // The id joins both user ids, and alice's store uses the same one below.
    EXPECT_TRUE(bob->waitFor([&] { return holds(bob->query("SELECT id FROM conversations"), "id", "d_10001_10002"); }, 10000));
    EXPECT_TRUE(runUntil([&] { return home->contactsBadgeCount() == 0; }, 10000));

    // Her conversation list brought the chat with bob: she shares carol's card into it.
    ASSERT_TRUE(runUntil([] { return holds(runTask(LocalDatabase::instance().getConversations()), "id", "d_10001_10002"); }, 10000));
    const ContactCard card{"10003", "Carol 卡罗尔", "", "carol", false};
    auto* picker = harness->open(new CardTargetPicker(card));
    ASSERT_TRUE(runUntil([&] { return picker->showing() == CardTargetPicker::Showing::conversations; }, 5000));
    ASSERT_TRUE(test::clickNamed(w, "Bob 鲍勃"));
    // Compared as exact text, so key order and spacing count. A QJsonObject would sort its keys
    // and put avatarUrl first, hence the literal.
    const QString expected = QStringLiteral(R"({"name":"Carol 卡罗尔","avatarUrl":"","userId":"10003","username":"carol","isGroup":false})");
    // Polls bob's store until the message arrives; 13 is the content type of a card message.
    EXPECT_TRUE(bob->waitFor([&] {
        for (const auto& m : bob->query("SELECT content, content_type FROM messages WHERE conversation_id = 'd_10001_10002'"))
            if (m.value("content_type").toInt() == 13 && m.value("content").toString() == expected) return true;
        return false;
    }, 10000));
}

}  // namespace
}  // namespace vontu
