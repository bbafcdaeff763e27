// Drives the friend pages against the test server and saves what they show into PNG files, for the
// screenshots under docs/screenshots:
//   friend_pages_preview OUTPUT_FOLDER
// 新的朋友 in the detail pane of the wide home page and pushed in a narrow window (both tabs each),
// 添加朋友 before and after a search, and 分享名片. The placeholder pictures of users without an
// avatar come from the test server. Run it on a real display (Xvfb with QT_QPA_PLATFORM=xcb) or
// offscreen. It is not part of the test run.

#include "contacts/add_friend_page.h"
#include "contacts/card_target_picker.h"
#include "contacts/new_friends_controller.h"
#include "contacts/new_friends_page.h"
#include "shell/home/home_page.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/connectivity.h"
#include "platform/preferences.h"
#include "platform/secret_store.h"
#include "shell/app_theme.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "store/local_database.h"
#include "support/dev_server_fixture.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace vontu;

namespace {

QString gOut;
// Starts true and can only turn false: save() combines each result into it, and main turns it into
// the exit code.
bool gOk = true;

// Lets the event loop run for 900 ms first, so that loading and animations can finish before the
// grab. A failure is recorded in gOk and the run goes on.
void save(QWidget& window, const QString& name) {
    test::processEventsFor(900);
    const QString path = gOut + QLatin1Char('/') + name;
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    gOk = gOk && ok;
}

// An empty body is sent as no bytes at all, not as "{}", which is what lets the GET in
// seedRequests() use the default. An empty token leaves out the Authorization header, as register
// and login need.
QJsonObject call(test::DevServerFixture& server, const QString& method, const QString& path, const QString& token,
                 const QJsonObject& body = {}) {
    QHash<QByteArray, QByteArray> headers{{"Content-Type", "application/json"}};
    if (!token.isEmpty()) headers.insert("Authorization", "Bearer " + token.toUtf8());
    return test::httpRequest(method, server.url(path), body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(), headers).json();
}

// The token sits at the top level of the answer, not under "data". A refused login gives an empty
// string.
QString login(test::DevServerFixture& server, const QString& username, const QString& password) {
    return call(server, "POST", "/api/auth/login", {}, {{"username", username}, {"password", password}, {"clientVersion", "1.0.3+103"}})
        .value("token")
        .toString();
}

// A few more people who asked alice: two still waiting, one turned down for good.
void seedRequests(test::DevServerFixture& server, const QString& alice) {
    const struct {
        const char* username;
        const char* name;
        const char* message;
    } people[] = {
        {"alan_w", "Alan 王", "我们在读书会见过，加个好友吧"},
        {"alexa", "Alexa 陈", "你好，我是产品组的 Alexa，想请教一下接口文档的问题，方便的话通过一下"},
        {"spam_bot", "推广小助手", "限时优惠，点击领取"},
    };
    for (const auto& p : people) {
        // Each person is registered first and then logged in, because the friend request names
        // only its receiver; the sender is known by the token.
        call(server, "POST", "/api/auth/register", {},
             {{"username", p.username}, {"password", "preview-pass"}, {"displayName", p.name}, {"gender", 0}});
        call(server, "POST", "/api/friend/request", login(server, p.username, "preview-pass"),
             {{"toUserId", "10001"}, {"message", p.message}});
    }
    // The request ids are known only to the server, so alice's pending list is fetched to find the
    // one from spam_bot. Its id goes back as the same JSON value, whether text or number. The
    // other two stay pending, which leaves entries for both tabs.
    for (const auto& r : call(server, "GET", "/api/friend/requests", alice).value("data").toArray()) {
        if (r.toObject().value("fromUserUsername").toString() == QLatin1String("spam_bot"))
            call(server, "POST", "/api/friend/reject", alice, {{"requestId", r.toObject().value("id")}, {"permanent", true}});
    }
}

// A window of the size with a root navigator, shown.
struct PreviewWindow {
    // The members are declared below the constructor but are built before its body runs, so window
    // and key can already be used here. The window owns the navigator as its Qt parent.
    explicit PreviewWindow(QSize size) {
        window.resize(size);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
};

// Looks the page up again on each poll, since it may not exist yet, and waits until both of its
// lists have loaded. After 10 seconds it returns what it has: a page that is still loading comes
// back as it is, so null means that no page opened.
NewFriendsPage* waitForNewFriends(QWidget& window) {
    NewFriendsPage* page = nullptr;
    test::runUntil([&] {
        page = window.findChild<NewFriendsPage*>();
        return page && !page->controller()->isLoadingPending() && !page->controller()->isLoadingAll();
    }, 10000);
    return page;
}

// Hidden buttons are skipped, because a page that is not showing can hold one with the same name.
// Returns null when none matches.
QAbstractButton* buttonNamed(QWidget& window, const QString& name) {
    for (auto* b : window.findChildren<QAbstractButton*>())
        if (b->accessibleName() == name && b->isVisible()) return b;
    return nullptr;
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Qt's standard app folders contain this name, so it is set before any storage is opened.
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    if (argc < 2) {
        fprintf(stderr, "usage: friend_pages_preview OUTPUT_FOLDER\n");
        return 2;
    }
    // argv is in the local 8-bit encoding. The path is made absolute here, and mkpath() creates
    // missing parent folders and accepts a folder that already exists.
    gOut = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(gOut);

    // Comes before the database and the preferences are first used, and is destroyed after the
    // server.
    test::TempHome home;
    test::DevServerFixture server;
    qputenv("VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST", server.httpBase().toUtf8());
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    Connectivity::instance().ignoreSystemForTests();
    const QString alice = login(server, "alice", "alice-pass-1");
    // Runs before any window exists, so the requests are already on the server when the pages
    // first load.
    seedRequests(server, alice);
    // Here the signed-in state is put together by hand from the token: the client's address and
    // token, the local store of user 10001, the stored user id and the current user. The pages
    // below are created only after all of it is in place.
    ApiClient::instance().setBaseUrl(server.httpBase());
    ApiClient::instance().setToken(alice);
    test::runTask(LocalDatabase::instance().openForUser("10001"));
    test::runTask(Preferences::instance().setString("userId", "10001"));
    WsService::instance().currentUserNotifier().set(QVariantMap{{"id", "10001"}, {"username", "alice"}});
    // Installed before the first window, so the pages are built with the light theme.
    AppTheme::install(AppTheme::light());

    // The wide home page with 新的朋友 in the detail pane.
    {
        PreviewWindow wide(QSize(1200, 800));
        QWidget& window = wide.window;
        Navigator* navigator = wide.navigator;
        auto* homePage = new HomePage({{"id", "10001"}, {"username", "alice"}, {"displayName", "Alice 爱丽丝"}});
        navigator->push(AppRoutes::fade(homePage));
        test::processEventsFor(500);
        // Emitted by hand with an empty payload, since the requests were made before this page
        // existed. A signal reaches only the receivers already connected, so the home page has to
        // be there first.
        emit WsService::instance().friendEventStream({});  // the badge
        homePage->setCurrentTab(HomePage::kContactsTab);
        // A missing entry is not reported here; it shows up below, when no page opens within the
        // wait.
        if (QAbstractButton* entry = buttonNamed(window, "新的朋友")) QTest::mouseClick(entry, Qt::LeftButton);
        NewFriendsPage* page = waitForNewFriends(window);
        if (!page) {
            fprintf(stderr, "新的朋友 did not open\n");
            return 1;
        }
        save(window, "new_friends_pane_pending.png");
        // The page has loaded both lists by now, so switching the tab needs only the wait inside
        // save().
        page->setCurrentTab(NewFriendsPage::kHistoryTab);
        save(window, "new_friends_pane_history.png");
    }

    // Narrow: 新的朋友 pushed, then 添加朋友 and 分享名片.
    PreviewWindow narrow(QSize(480, 820));
    QWidget& window = narrow.window;
    Navigator* navigator = narrow.navigator;
    // An empty page at the bottom of the stack, so that 新的朋友 is pushed over another page as it
    // would be in the app.
    navigator->push(AppRoutes::fade(new QWidget));
    navigator->push(AppRoutes::page(new NewFriendsPage(false)));
    NewFriendsPage* pushed = waitForNewFriends(window);
    if (!pushed) return 1;
    save(window, "new_friends_pushed_pending.png");
    pushed->setCurrentTab(NewFriendsPage::kHistoryTab);
    save(window, "new_friends_pushed_history.png");

    auto* add = new AddFriendPage;
    navigator->push(AppRoutes::page(add));
    save(window, "add_friend.png");
    // "al" begins the usernames alan_w and alexa from the seeding as well as alice's own. The
    // search is started by the Return key.
    QTest::keyClicks(add->searchField(), QStringLiteral("al"));
    QTest::keyClick(add->searchField(), Qt::Key_Return);
    // The wait ends as soon as results are showing. Its outcome is not checked, so after 10
    // seconds the picture shows whatever state the page is in.
    test::runUntil([&] { return add->showing() == AddFriendPage::Showing::results; }, 10000);
    save(window, "add_friend_results.png");

    // Written straight into the local store, which must be open for 10001 by now, and before the
    // picker is created so that it finds them. There is one conversation of each type 0, 1 and 2,
    // and each time is 100000 below the one before, which gives them a definite order.
    test::runTask(LocalDatabase::instance().upsertConversations(
        {QVariantMap{{"id", "d_10001_10002"}, {"type", 0}, {"peerUserName", "Bob 鲍勃"}, {"lastMessageTime", 1767225600000LL}},
         QVariantMap{{"id", "g_20001"}, {"type", 1}, {"groupName", "Vontu 开发群"}, {"lastMessageTime", 1767225500000LL}},
         QVariantMap{{"id", "c_news"}, {"type", 2}, {"peerUserName", "Vontu 官方频道"}, {"lastMessageTime", 1767225400000LL}}}));
    auto* picker = new CardTargetPicker(ContactCard{"10003", "Carol 卡罗尔", "", "carol", false});
    navigator->push(AppRoutes::page(picker));
    // Waits for the conversation list, so the picture is not taken in an earlier state of the
    // picker.
    test::runUntil([&] { return picker->showing() == CardTargetPicker::Showing::conversations; }, 10000);
    save(window, "share_card.png");

    // The store is closed while the temporary home still exists, as that is destroyed only when
    // main returns.
    test::runTask(LocalDatabase::instance().closeForLogout());
    // Lets go of the in-memory store while main is still running, not during the teardown of
    // static objects.
    SecretStore::setInstance(nullptr);
    return gOk ? 0 : 1;
}
