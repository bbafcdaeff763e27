// Friend settings in an offscreen window against the test server: the remark (stored, sent,
// received by the user's other device, cleared), block and unblock with what the server then
// refuses, delete, and the moments switches.

#include "contacts/channels_page.h"
#include "contacts/contact_dialogs.h"
#include "contacts/contact_rows.h"
#include "contacts/friend_settings_page.h"
#include "contact_pages_fixture.h"
#include "shell/app_toast.h"
#include "support/run_task.h"
#include "support/seed_ids.h"

#include <QLineEdit>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

using test::kDirect;

QVariant remarkIn(LocalDatabase& store) {
    const auto row = runTask(store.getConversation(kDirect));
    return row ? row->value("peer_remark") : QVariant();
}

class FriendSettingsPageTest : public test::ContactPagesTest {
protected:
    void SetUp() override {
        ContactPagesTest::SetUp();
        signIn("alice", "alice-pass-1");
        auto* home = new QLabel(QStringLiteral("home"));
        showNarrow(home);
    }
    FriendSettingsPage* openFor(const QString& id, const QString& name) {
        auto* page = new FriendSettingsPage({id, name, QString(), id});
        push(page);
        return page;
    }
    // Opens the remark dialog, types the text and confirms.
    void enterRemark(const QString& text) {
        ASSERT_TRUE(click(QStringLiteral("好友备注")));
        auto* field = waitForNamed<QLineEdit>(QStringLiteral("备注名"));
        ASSERT_TRUE(field);
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Delete);
        typeText(field, text);
        ASSERT_TRUE(click(QStringLiteral("确定")));
    }
    bool toastSays(const QString& text) {
        return runUntil([&] { return AppToast::current() && AppToast::current()->message() == text; }, 5000);
    }
    // Whether the user's friend list on the server holds the other user.
    bool serverFriends(const QString& username, const QString& password, const QString& otherId) {
        const QString token = test::sessionToken(server, username, password);
        const auto reply = test::httpRequest("GET", server.url("/api/friend/list"), {}, {{"Authorization", "Bearer " + token.toUtf8()}});
        for (const auto& f : reply.json().value("data").toArray())
            if (f.toObject().value("userId").toString() == otherId) return true;
        return false;
    }
};

// The remark goes into the conversation's row and to the server, which hands it to the user's
// other device; an empty remark clears it everywhere.
TEST_F(FriendSettingsPageTest, RemarkStoredSentAndReceivedByTheOtherDevice) {
    test::SignedInClient& laptop = otherDevice("alice", "alice-pass-1");
    FriendSettingsPage* page = openFor("10002", QStringLiteral("Bob 鲍勃"));
    ASSERT_TRUE(runUntil([&] { return page->controller()->conversationId().has_value(); }));

    enterRemark(QStringLiteral("  老鲍　"));
    EXPECT_TRUE(toastSays(QStringLiteral("备注已更新")));
    EXPECT_EQ(named<ContactSettingRow>(QStringLiteral("好友备注"))->subtitle(), QStringLiteral("老鲍"));
    ASSERT_TRUE(runUntil([&] { return remarkIn(LocalDatabase::instance()).toString() == QStringLiteral("老鲍"); }));
    ASSERT_TRUE(runUntil([&] { return !user->sent("set_conversation_peer_remark").isEmpty(); }));
    const QJsonObject frame = user->sent("set_conversation_peer_remark").last().toObject().value("message").toObject();
    EXPECT_EQ(frame.value("conversationId").toString(), kDirect);
    EXPECT_EQ(frame.value("remark").toString(), QStringLiteral("老鲍"));
    ASSERT_TRUE(runUntil([&] { return remarkIn(laptop.store()).toString() == QStringLiteral("老鲍"); }));

    enterRemark(QStringLiteral("　 "));
    EXPECT_TRUE(toastSays(QStringLiteral("已清除备注")));
    EXPECT_EQ(named<ContactSettingRow>(QStringLiteral("好友备注"))->subtitle(), QStringLiteral("未设置备注"));
    ASSERT_TRUE(runUntil([&] { return remarkIn(LocalDatabase::instance()).isNull(); }));
    ASSERT_TRUE(runUntil([&] { return user->sent("set_conversation_peer_remark").size() == 2; }));
    EXPECT_TRUE(user->sent("set_conversation_peer_remark").last().toObject().value("message").toObject().value("remark").isNull());
    ASSERT_TRUE(runUntil([&] { return remarkIn(laptop.store()).toString().isEmpty(); }));
}

// Without a stored conversation the friend check names one; without either the remark is not
// kept and the page says so instead of pretending it was.
TEST_F(FriendSettingsPageTest, RemarkNeedsAConversation) {
    runTask(LocalDatabase::instance().deleteConversation(kDirect));
    FriendSettingsPage* page = openFor("10002", QStringLiteral("Bob 鲍勃"));
    enterRemark(QStringLiteral("老鲍"));
    EXPECT_TRUE(toastSays(QStringLiteral("备注已更新")));
    EXPECT_EQ(page->controller()->conversationId(), std::optional<QString>(kDirect));
    navigator->pop();
    settle();

    FriendSettingsPage* stranger = openFor("10003", QStringLiteral("Carol 卡罗尔"));
    enterRemark(QStringLiteral("卡"));
    EXPECT_TRUE(toastSays(QStringLiteral("备注保存失败")));
    EXPECT_EQ(AppToast::current()->type(), AppToastType::error);
    EXPECT_EQ(stranger->controller()->remark(), QString());
    EXPECT_EQ(named<ContactSettingRow>(QStringLiteral("好友备注"))->subtitle(), QStringLiteral("未设置备注"));
}

// The counter counts UTF-16 code units and turns red from 18 on; the field stops at 20.
TEST_F(FriendSettingsPageTest, RemarkCounter) {
    struct Case {
        QString text;
        QString counter;
        bool red;
    } cases[] = {
        {QString(17, QLatin1Char('a')), "17/20", false},
        {QString(18, QLatin1Char('a')), "18/20", true},
        {QStringLiteral("😀😀😀😀😀😀😀😀😀"), "18/20", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remarkCounterText(c.text), c.counter);
        EXPECT_EQ(remarkCounterIsRed(c.text), c.red);
    }
    openFor("10002", QStringLiteral("Bob 鲍勃"));
    ASSERT_TRUE(click(QStringLiteral("好友备注")));
    auto* field = waitForNamed<QLineEdit>(QStringLiteral("备注名"));
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QString(25, QLatin1Char('b')));
    EXPECT_EQ(field->text().size(), 20);
    EXPECT_EQ(named<QLabel>(QStringLiteral("字数"))->text(), "20/20");
    ASSERT_TRUE(click(QStringLiteral("取消")));
}

// Blocking turns the row into 解除拉黑 and the server refuses bob's messages; unblocking lets
// them through again.
TEST_F(FriendSettingsPageTest, BlockAndUnblock) {
    test::SignedInClient& bob = otherDevice("bob", "bob-pass-2");
    QList<QVariantMap> failures;
    QObject context;
    bob.ws().listen(&WsService::syncEventStream, &context, [&](const QVariantMap& m) {
        if (m.value("type") == "message_send_failed") failures << m;
    });
    openFor("10002", QStringLiteral("Bob 鲍勃"));
    ASSERT_TRUE(click(QStringLiteral("拉黑好友")));
    ASSERT_TRUE(waitForNamed(QStringLiteral("拉黑好友")));
    ASSERT_TRUE(click(QStringLiteral("拉黑")));
    EXPECT_TRUE(toastSays(QStringLiteral("已拉黑好友")));
    ASSERT_TRUE(waitForNamed<ContactSettingRow>(QStringLiteral("解除拉黑")));
    EXPECT_EQ(named<ContactSettingRow>(QStringLiteral("拉黑好友")), nullptr);

    ChatSendOptions blockedSend;
    blockedSend.clientMessageId = QStringLiteral("cm-blocked");
    bob.ws().sendChatMessage(kDirect, QStringLiteral("还在吗"), blockedSend);
    ASSERT_TRUE(runUntil([&] { return !failures.isEmpty(); }));

    ASSERT_TRUE(click(QStringLiteral("解除拉黑")));
    ASSERT_TRUE(click(QStringLiteral("确定")));
    EXPECT_TRUE(toastSays(QStringLiteral("已解除拉黑")));
    ASSERT_TRUE(waitForNamed<ContactSettingRow>(QStringLiteral("拉黑好友")));
    QList<QVariantMap> acks;
    bob.ws().listen(&WsService::syncEventStream, &context, [&](const QVariantMap& m) {
        if (m.value("type") == "message_sent_ack") acks << m;
    });
    ChatSendOptions freeSend;
    freeSend.clientMessageId = QStringLiteral("cm-free");
    bob.ws().sendChatMessage(kDirect, QStringLiteral("在的"), freeSend);
    ASSERT_TRUE(runUntil([&] { return !acks.isEmpty(); }));
    EXPECT_EQ(failures.size(), 1);
}

// Deleting goes back to the first page and the friendship is gone on both sides and from the
// local table.
TEST_F(FriendSettingsPageTest, DeleteGoesBackAndRemovesTheFriend) {
    push(new QLabel(QStringLiteral("detail")));
    openFor("10002", QStringLiteral("Bob 鲍勃"));
    ASSERT_EQ(navigator->routeCount(), 3);
    ASSERT_TRUE(click(QStringLiteral("删除好友")));
    ASSERT_TRUE(click(QStringLiteral("删除")));
    EXPECT_TRUE(toastSays(QStringLiteral("已删除好友")));
    ASSERT_TRUE(runUntil([&] { return navigator->routeCount() == 1; }));
    EXPECT_FALSE(serverFriends("alice", "alice-pass-1", "10002"));
    EXPECT_FALSE(serverFriends("bob", "bob-pass-2", "10001"));
    for (const QVariantMap& f : runTask(LocalDatabase::instance().getFriends())) EXPECT_NE(f.value("userId").toString(), "10002");
}

// A switch keeps its new place when the server took it, and goes back when it did not.
TEST_F(FriendSettingsPageTest, MomentsSwitches) {
    FriendSettingsPage* page = openFor("10002", QStringLiteral("Bob 鲍勃"));
    auto* mine = waitForNamed<ContactSwitch>(QStringLiteral("不让他看我的朋友圈"));
    ASSERT_TRUE(mine);
    QTest::mouseClick(mine, Qt::LeftButton);
    EXPECT_TRUE(toastSays(QStringLiteral("隐私设置已更新")));
    EXPECT_TRUE(mine->isChecked());
    EXPECT_TRUE(page->controller()->hideMyMoments());

    server.addFault({{"method", "POST"}, {"path", "/api/moments/privacy/relation"}, {"status", 500}, {"body", "{}"}, {"times", 1}});
    auto* his = named<ContactSwitch>(QStringLiteral("不看他的朋友圈"));
    QTest::mouseClick(his, Qt::LeftButton);
    EXPECT_TRUE(his->isChecked());
    EXPECT_TRUE(toastSays(QStringLiteral("设置更新失败")));
    EXPECT_FALSE(his->isChecked());
    EXPECT_FALSE(page->controller()->hideHisMoments());

    // A switch moved while the page's first read of the setting is still under way keeps its place
    // when that (older) answer comes.
    navigator->pop();
    settle();
    server.addFault({{"method", "GET"}, {"path", "/api/moments/privacy/relation/10002"}, {"delayMs", 1500}, {"times", 1}});
    FriendSettingsPage* slow = openFor("10002", QStringLiteral("Bob 鲍勃"));
    auto* hisAgain = waitForNamed<ContactSwitch>(QStringLiteral("不看他的朋友圈"));
    ASSERT_TRUE(hisAgain);
    QTest::mouseClick(hisAgain, Qt::LeftButton);
    EXPECT_TRUE(toastSays(QStringLiteral("隐私设置已更新")));
    test::processEventsFor(2500);
    EXPECT_TRUE(hisAgain->isChecked());
    EXPECT_TRUE(slow->controller()->hideHisMoments());
    EXPECT_TRUE(slow->controller()->hideMyMoments());
    ASSERT_TRUE(hisAgain->isChecked());
    QTest::mouseClick(hisAgain, Qt::LeftButton);
    EXPECT_TRUE(toastSays(QStringLiteral("隐私设置已更新")));

    // What the server kept is what a new page shows.
    navigator->pop();
    settle();
    FriendSettingsPage* again = openFor("10002", QStringLiteral("Bob 鲍勃"));
    ASSERT_TRUE(runUntil([&] { return again->controller()->hideMyMoments(); }));
    EXPECT_FALSE(again->controller()->hideHisMoments());
}

// The channel lists its unread posts on its badge; opening it clears them in the store and
// opens its chat as a channel.
TEST_F(FriendSettingsPageTest, ChannelsPageBadgeAndOpen) {
    auto* page = new ChannelsPage;
    push(page);
    ASSERT_TRUE(runUntil([&] { return page->rows().size() == 1; }));
    ChannelRow* row = page->rows().first();
    EXPECT_EQ(row->name(), QStringLiteral("Vontu 官方"));
    EXPECT_EQ(row->badgeText(), "3");
    EXPECT_TRUE(row->showsDefaultAvatar());
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(runUntil([&] { return !chats.isEmpty(); }));
    EXPECT_EQ(chats.last().value("id").toString(), "c_10000");
    EXPECT_EQ(chats.last().value("type").toInt(), 2);
    EXPECT_EQ(chats.last().value("name").toString(), QStringLiteral("Vontu 官方"));
    ASSERT_TRUE(runUntil([] {
        const auto row = runTask(LocalDatabase::instance().getConversation("c_10000"));
        return row && row->value("unread_count").toInt() == 0;
    }));
    // Back on the list (narrow: the chat was a page of its own) the badge is gone.
    navigator->pop();
    ASSERT_TRUE(runUntil([&] { return !page->rows().isEmpty() && page->rows().first()->badgeText().isEmpty(); }));
}

}  // namespace
}  // namespace vontu
