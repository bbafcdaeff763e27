// The friend pages on live widgets against the test server: 新的朋友 (rows, statuses, the pill,
// the reject dialogs, accepting), 添加朋友 (the search and its failures) and 分享名片 (the list and
// the card it hands to the link).

#include "contacts/add_friend_controller.h"
#include "contacts/add_friend_page.h"
#include "contacts/card_target_picker.h"
#include "contacts/contact_views.h"
#include "contacts/contacts_fixture.h"
#include "contacts/friend_api.h"
#include "contacts/new_friends_controller.h"
#include "contacts/new_friends_page.h"
#include "contacts/page_harness.h"
#include "support/engine_idle.h"
#include "messaging/ws_service.h"
#include "platform/preferences.h"
#include "shell/app_toast.h"

#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::allNamed;
using test::clickNamed;
using test::named;
using test::runTask;
using test::runUntil;

QJsonObject request(const QString& id, int status, const QString& name = {}) {
    QJsonObject r{{"id", id}, {"fromUserId", "u" + id}, {"status", status}, {"message", "msg " + id}};
    if (!name.isEmpty()) r.insert("fromUserDisplayName", name);
    return r;
}

QJsonObject listBody(const QJsonArray& data) {
    return {{"success", true}, {"data", data}};
}

class FriendPagesTest : public test::ContactsTest {
protected:
    void TearDown() override {
        AppToast::hide();
        harness.reset();
        test::closeLink();
        WsService::instance().currentUserNotifier().set(std::nullopt);
        ContactsTest::TearDown();
    }
    // The next answers of the two request lists. The history is scripted first: its path starts
    // with the pending list's.
    void scriptRequests(const QJsonArray& pending, const QJsonArray& all) {
        scriptReply("/api/friend/requests/all", 200, listBody(all));
        scriptReply("/api/friend/requests", 200, listBody(pending));
    }
    NewFriendsPage* openNewFriends() {
        auto* page = harness->open(new NewFriendsPage(false));
        EXPECT_TRUE(runUntil([&] { return !page->controller()->isLoadingPending() && !page->controller()->isLoadingAll(); }, 5000));
        return page;
    }
    QString toastText() const { return AppToast::current() ? AppToast::current()->message() : QString(); }
    // Connects the process's link as alice and waits for its authentication.
    void connectLink() {
        WsService::instance().hooks().refreshFriendList = [] { return FriendApi::instance().refreshFriendList(); };
        // An earlier test's teardown closed the link for good.
        WsService::instance().beginSession(WsSession{QStringLiteral("10001"), *ApiClient::instance().token()});
        WsService::instance().setBaseUrl(server.wsBase());
        ASSERT_TRUE(runUntil([] { return WsService::instance().isAuthenticated(); }, 10000));
    }
    int linkRequests(const QString& type) {
        int n = 0;
        for (const auto& s : test::httpGet(server.url("/__test/link/sessions")).json().value("data").toArray())
            for (const auto& r : s.toObject().value("received").toArray())
                if (r.toObject().value("type").toString() == type) ++n;
        return n;
    }

    std::unique_ptr<test::PageHarness> harness = std::make_unique<test::PageHarness>();
};

// Each row shows the sender's name (else "未知用户") and message, and its status: two buttons
// while pending (in the history too), else the label of what became of it.
TEST_F(FriendPagesTest, NewFriendsRowsShowEveryStatus) {
    scriptRequests({}, {request("1", 0, "Pending Pat"), request("2", 1, "Accepted Ann"), request("3", 2), request("4", 3, "Final Fay"),
                        request("5", 4)});
    NewFriendsPage* page = openNewFriends();
    QWidget* w = &harness->window;
    EXPECT_NE(named(w, "暂无待处理的好友请求"), nullptr);
    EXPECT_EQ(page->pendingPill(), nullptr);
    ASSERT_TRUE(clickNamed(w, "全部记录"));
    EXPECT_EQ(page->currentTab(), NewFriendsPage::kHistoryTab);
    for (const char* name : {"Pending Pat", "Accepted Ann", "Final Fay", "msg 3"}) EXPECT_NE(named(w, name), nullptr) << name;
    EXPECT_EQ(allNamed(w, "未知用户").size(), 2);
    EXPECT_EQ(allNamed(w, "接受").size(), 1);
    EXPECT_EQ(allNamed(w, "拒绝").size(), 1);
    EXPECT_EQ(allNamed(w, "已添加").size(), 1);
    EXPECT_EQ(allNamed(w, "已永久拒绝").size(), 1);
    EXPECT_EQ(allNamed(w, "已拒绝").size(), 2);
    // Texts from outside are never read as markup.
    for (QLabel* label : w->findChildren<QLabel*>()) {
        if (label->text().isEmpty()) continue;  // a picture
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

// The pill shows the exact number of pending requests (120, not "99+") and goes when none is
// left; a friend event reloads both tabs.
TEST_F(FriendPagesTest, PendingPillShowsTheExactCount) {
    QJsonArray many;
    for (int i = 0; i < 120; ++i) many.append(request(QString::number(i), 0));
    scriptRequests(many, many);
    NewFriendsPage* page = openNewFriends();
    ASSERT_NE(page->pendingPill(), nullptr);
    EXPECT_EQ(page->pendingPill()->text(), QStringLiteral("120"));

    scriptRequests({}, {});
    emit WsService::instance().friendEventStream({});
    ASSERT_TRUE(runUntil([&] { return page->controller()->isLoadingPending(); }, 5000));
    ASSERT_TRUE(runUntil([&] { return !page->controller()->isLoadingPending() && !page->controller()->isLoadingAll(); }, 5000));
    EXPECT_EQ(page->pendingPill(), nullptr);
    EXPECT_NE(named(&harness->window, "暂无待处理的好友请求"), nullptr);
}

// 拒绝 asks how; 永久拒绝 asks again, and 取消 there sends nothing. 单次拒绝 rejects once and
// 永久拒绝 with 确定 for good, each followed by a reload that shows the result.
TEST_F(FriendPagesTest, RejectDialogs) {
    QWidget* w = &harness->window;
    openNewFriends();
    auto rejects = [&] { return requestsTo(server, "/api/friend/reject"); };
    auto dialogShows = [&](const QString& title) { return runUntil([&] { return named<ChoiceDialog>(w, title) != nullptr; }, 5000); };

    ASSERT_TRUE(clickNamed(w, "拒绝"));
    ASSERT_TRUE(dialogShows("拒绝好友请求"));
    ASSERT_TRUE(clickNamed(w, "永久拒绝"));
    ASSERT_TRUE(dialogShows("确认永久拒绝"));
    ASSERT_TRUE(clickNamed(w, "取消"));
    harness->settle();
    test::processEventsFor(100);
    EXPECT_TRUE(rejects().isEmpty());
    EXPECT_EQ(named<ChoiceDialog>(w, "确认永久拒绝"), nullptr);

    ASSERT_TRUE(clickNamed(w, "拒绝"));
    ASSERT_TRUE(dialogShows("拒绝好友请求"));
    ASSERT_TRUE(clickNamed(w, "单次拒绝"));
    ASSERT_TRUE(runUntil([&] { return rejects().size() == 1; }, 5000));
    EXPECT_EQ(QJsonDocument::fromJson(rejects().at(0).toObject().value("body").toString().toUtf8()).object().value("permanent"),
              QJsonValue(false));
    ASSERT_TRUE(runUntil([&] { return named(w, "暂无待处理的好友请求") != nullptr; }, 5000));

    // Carol may ask again after a single rejection; this time she is turned down for good.
    const QString carol = tokenFor("carol", "carol-pass-3");
    ASSERT_EQ(test::httpRequest("POST", server.url("/api/friend/request"), R"({"toUserId":"10001","message":"再试一次"})",
                                {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + carol.toUtf8()}})
                  .status,
              200);
    emit WsService::instance().friendEventStream({});
    ASSERT_TRUE(runUntil([&] { return named(w, "再试一次") != nullptr; }, 5000));
    ASSERT_TRUE(clickNamed(w, "拒绝"));
    ASSERT_TRUE(dialogShows("拒绝好友请求"));
    ASSERT_TRUE(clickNamed(w, "永久拒绝"));
    ASSERT_TRUE(dialogShows("确认永久拒绝"));
    ASSERT_TRUE(clickNamed(w, "确定"));
    ASSERT_TRUE(runUntil([&] { return rejects().size() == 2; }, 5000));
    EXPECT_EQ(QJsonDocument::fromJson(rejects().at(1).toObject().value("body").toString().toUtf8()).object().value("permanent"),
              QJsonValue(true));
    ASSERT_TRUE(clickNamed(w, "全部记录"));
    EXPECT_TRUE(runUntil([&] { return named(w, "已永久拒绝") != nullptr && named(w, "已拒绝") != nullptr; }, 5000));
    EXPECT_TRUE(toastText().isEmpty()) << toastText().toStdString();
}

// Accepting without a link refreshes the friend list and the tabs and announces the change, but
// asks for no conversation list (there is no socket to ask on).
TEST_F(FriendPagesTest, AcceptWithoutALink) {
    int changes = 0;
    QObject context;
    WsService::instance().listen(&WsService::friendListChangedStream, &context, [&] { ++changes; });
    openNewFriends();
    ASSERT_FALSE(WsService::instance().link().hasChannel());
    ASSERT_TRUE(clickNamed(&harness->window, "接受"));
    ASSERT_TRUE(runUntil([&] { return changes == 1; }, 5000));
    EXPECT_EQ(toastText(), QStringLiteral("已添加好友"));
    QStringList friends = localFriendIds();
    friends.sort();
    EXPECT_EQ(friends, (QStringList{"10002", "10003"}));
    EXPECT_NE(named(&harness->window, "暂无待处理的好友请求"), nullptr);
    EXPECT_FALSE(loggedStart("Cannot send message"));
}

// With a link the acceptance also asks for the newest conversations, whose answer brings the new
// friend's chat into the store.
TEST_F(FriendPagesTest, AcceptWithALink) {
    connectLink();
    openNewFriends();
    const int listsBefore = linkRequests("v3_conversation_list");
    ASSERT_TRUE(clickNamed(&harness->window, "接受"));
    ASSERT_TRUE(runUntil([&] { return linkRequests("v3_conversation_list") == listsBefore + 1; }, 5000));
    EXPECT_TRUE(runUntil([] {
        for (const auto& c : runTask(LocalDatabase::instance().getConversations()))
            if (c.value("id").toString() == QLatin1String("d_10001_10003")) return true;
        return false;
    }, 5000));
    // A failed acceptance says why.
    scriptReply("/api/friend/accept", 409, QJsonObject{{"message", "该好友请求已处理"}});
    runTask(static_cast<NewFriendsPage*>(harness->currentPage())->controller()->acceptRequest("1"));
    EXPECT_EQ(toastText(), QStringLiteral("该好友请求已处理"));
}

// " a " is refused before any request; "bo" finds Bob; a failure empties the results and toasts
// the server's message; only the newest of two overlapping searches decides the results.
TEST_F(FriendPagesTest, AddFriendSearch) {
    WsService::instance().currentUserNotifier().set(QVariantMap{{"id", "10001"}, {"username", "alice"}});
    auto* page = harness->open(new AddFriendPage);
    QWidget* w = &harness->window;
    EXPECT_EQ(page->ownIdLabel()->text(), QStringLiteral("我的ID：alice"));
    EXPECT_FALSE(page->qrButton()->isVisible());
    EXPECT_NE(named(w, "搜索用户ID或昵称"), nullptr);
    auto searches = [&] { return requestsTo(server, "/api/user/search").size(); };

    QLineEdit* field = page->searchField();
    QTest::keyClicks(field, " a ");
    ASSERT_TRUE(clickNamed(w, "搜索"));
    EXPECT_EQ(toastText(), QStringLiteral("请输入至少2个字符"));
    EXPECT_EQ(page->showing(), AddFriendPage::Showing::idle);

    field->clear();
    QTest::keyClicks(field, "bo");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return page->showing() == AddFriendPage::Showing::results; }, 5000));
    EXPECT_EQ(searches(), 1);
    EXPECT_NE(named(w, "Bob 鲍勃"), nullptr);
    EXPECT_NE(named(w, "ID: bob"), nullptr);
    // Without a profile page nothing opens.
    ASSERT_TRUE(clickNamed(w, "Bob 鲍勃"));
    EXPECT_EQ(harness->currentPage(), page);

    scriptReply("/api/user/search", 503, QJsonObject{{"message", "搜索服务繁忙"}});
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return page->showing() == AddFriendPage::Showing::noResults; }, 5000));
    EXPECT_EQ(toastText(), QStringLiteral("搜索服务繁忙"));
    EXPECT_NE(named(w, "未找到相关用户"), nullptr);

    server.addFault({{"path", "/api/user/search"}, {"delayMs", 400}, {"times", 1}});
    field->clear();
    QTest::keyClicks(field, "carol");
    QTest::keyClick(field, Qt::Key_Return);
    field->clear();
    QTest::keyClicks(field, "bob");
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return searches() == 4 && page->showing() == AddFriendPage::Showing::results; }, 5000));
    test::processEventsFor(600);  // the slow answer to "carol" arrives meanwhile
    EXPECT_NE(named(w, "Bob 鲍勃"), nullptr);
    EXPECT_EQ(named(w, "Carol 卡罗尔"), nullptr);
}

// With the profile and QR pages installed, a result opens the profile of its user map and the
// glyph opens the own QR code.
TEST_F(FriendPagesTest, AddFriendOpensTheInstalledPages) {
    QVariantMap opened;
    AddFriendPage::setUserProfilePageFactory([&](const QVariantMap& user) {
        opened = user;
        return test::makeNamedPage("profile");
    });
    AddFriendPage::setMyQrCodePageFactory([](bool wide) { return test::makeNamedPage(wide ? "qr wide" : "qr"); });
    auto* page = harness->open(new AddFriendPage);
    EXPECT_TRUE(page->qrButton()->isVisible());
    QTest::keyClicks(page->searchField(), "carol");
    QTest::keyClick(page->searchField(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return named(&harness->window, "Carol 卡罗尔") != nullptr; }, 5000));
    ASSERT_TRUE(clickNamed(&harness->window, "Carol 卡罗尔"));
    harness->settle();
    EXPECT_EQ(harness->currentPage()->objectName(), QStringLiteral("profile"));
    EXPECT_EQ(opened.value("id").toString(), QStringLiteral("10003"));
    harness->navigator->pop();
    harness->settle();
    QTest::mouseClick(page->qrButton(), Qt::LeftButton);
    harness->settle();
    EXPECT_EQ(harness->currentPage()->objectName(), QStringLiteral("qr"));
    AddFriendPage::setUserProfilePageFactory({});
    AddFriendPage::setMyQrCodePageFactory({});
}

// The picker lists the store's conversations (groups and people with their fallbacks, channels
// as people); a tap hands the card to the link as content type 13 with its keys in order, toasts
// and closes. Without a stored user id a tap does nothing.
TEST_F(FriendPagesTest, CardPickerSendsTheCard) {
    runTask(LocalDatabase::instance().upsertConversations(
        {QVariantMap{{"id", "g_x"}, {"type", 1}, {"lastMessageTime", 3}}, QVariantMap{{"id", "d_10001_10002"}, {"type", 0}, {"lastMessageTime", 2}},
         QVariantMap{{"id", "c_news"}, {"type", 2}, {"peerUserName", "新闻频道"}, {"lastMessageTime", 1}}}));
    const ContactCard card{"10003", "Carol 卡罗尔", "", "carol", false};
    runTask(Preferences::instance().remove("userId"));
    auto* picker = harness->open(new CardTargetPicker(card));
    QWidget* w = &harness->window;
    ASSERT_TRUE(runUntil([&] { return picker->showing() == CardTargetPicker::Showing::conversations; }, 5000));
    for (const char* name : {"群聊", "用户", "新闻频道", "Carol 卡罗尔", "个人名片", "选择发送对象"}) EXPECT_NE(named(w, name), nullptr) << name;
    ASSERT_TRUE(clickNamed(w, "新闻频道"));
    harness->settle();
    EXPECT_EQ(harness->currentPage(), picker);
    EXPECT_TRUE(runTask(LocalDatabase::instance().getPendingMessages()).isEmpty());

    harness->navigator->pop();
    harness->settle();
    runTask(Preferences::instance().setString("userId", "10001"));
    picker = harness->open(new CardTargetPicker(card));
    ASSERT_TRUE(runUntil([&] { return picker->showing() == CardTargetPicker::Showing::conversations; }, 5000));
    ASSERT_TRUE(clickNamed(w, "新闻频道"));
    harness->settle();
    EXPECT_EQ(toastText(), QStringLiteral("已分享「Carol 卡罗尔」的名片"));
    EXPECT_NE(harness->currentPage(), picker);
    ASSERT_TRUE(runUntil([] { return !runTask(LocalDatabase::instance().getPendingMessages()).isEmpty(); }, 5000));
    const QVariantMap pending = runTask(LocalDatabase::instance().getPendingMessages()).first();
    EXPECT_EQ(pending.value("conversation_id").toString(), QStringLiteral("c_news"));
    EXPECT_EQ(pending.value("content_type").toInt(), 13);
    EXPECT_EQ(pending.value("content").toString(), card.content());
    runTask(Preferences::instance().remove("userId"));
}

// With no conversation in the store only the preview, the caption and "暂无最近聊天" show.
TEST_F(FriendPagesTest, CardPickerWithoutConversations) {
    auto* picker = harness->open(new CardTargetPicker(ContactCard{"10002", "Bob", "", "bob", false}));
    ASSERT_TRUE(runUntil([&] { return picker->showing() == CardTargetPicker::Showing::empty; }, 5000));
    EXPECT_NE(named(&harness->window, "暂无最近聊天"), nullptr);
}

}  // namespace
}  // namespace vontu
