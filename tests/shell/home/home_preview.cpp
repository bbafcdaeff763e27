// Signs alice in against an in-process test server, fills her store with conversations of every
// kind and saves what the home screen shows into PNG files, for the screenshots under
// docs/screenshots:
//   home_preview OUTPUT_FOLDER
// Run it offscreen or on a real display. It is not part of the test run.

#include "accounts/secure_storage.h"
#include "chat_list/chat_list_page.h"
#include "chat_list/chat_list_view.h"
#include "chat_list/conversation_list_model.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "platform/connectivity.h"
#include "platform/secret_store.h"
#include "shell/home/home_layout.h"
#include "shell/home/home_page.h"
#include "shell/home/home_sidebar.h"
#include "shell/navigator.h"
#include "shell/pull_to_refresh.h"
#include "shell/route.h"
#include "shell/sidebar_state_service.h"
#include "store/local_database.h"
#include "support/dev_server_fixture.h"
#include "support/page_harness.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QTest>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Absolute output folder without a trailing slash; main sets it once, before the first picture is
// taken.
QString gOut;

// Runs the event loop for 700 ms before grabbing, so dialogs, menus and layout changes started
// just before the call can finish. A failed write is only reported on stderr; the run goes on and
// the exit code stays 0.
void save(QWidget& window, const QString& name) {
    test::processEventsFor(700);
    const QString path = gOut + QLatin1Char('/') + name;
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
}

// Asks the server directly over HTTP, because no page or client is set up yet. A reply without a
// token gives an empty string.
QString login(test::DevServerFixture& server, const QString& user, const QString& password) {
    const QJsonObject body{{"username", user}, {"password", password}, {"clientVersion", "1.0.3+103"}};
    return test::httpRequest("POST", server.url("/api/auth/login"), QJsonDocument(body).toJson(QJsonDocument::Compact),
                             {{"Content-Type", "application/json"}})
        .json()
        .value("token")
        .toString();
}

// Builds a read, unpinned, unmuted conversation with store column names as keys. Callers change
// the look by inserting over these defaults, since QVariantMap::insert replaces the value of an
// existing key.
QVariantMap row(const QString& id, int type, const QString& name, const QString& content, int contentType, qint64 ageMinutes) {
    // Times are relative to now, so the pictures look the same on any day: 60 * 26 minutes of age
    // becomes 93,600,000 ms before the present.
    const qint64 at = QDateTime::currentMSecsSinceEpoch() - ageMinutes * 60'000;
    QVariantMap r{{"id", id},
                  {"type", type},
                  {"last_message_content", content},
                  {"last_message_content_type", contentType},
                  {"last_message_time", at},
                  {"unread_count", 0},
                  {"pinned", 0},
                  {"muted", 0}};
    // Only type 1 carries a group name; types 0 and 2 both put theirs in the peer column.
    if (type == 1) r.insert("group_name", name);
    else r.insert("peer_user_name", name);
    return r;
}

// Conversations the seed does not have: one of every look the rows show.
QList<QVariantMap> showcase() {
    QList<QVariantMap> rows;
    QVariantMap pinned = row("g_900001", 1, "项目组", "明天十点开会", 0, 5);
    pinned.insert("pinned", 1);
    rows << pinned;
    QVariantMap mention = row("g_900002", 1, "周末爬山群", "大家带好水", 0, 12);
    mention.insert("unread_count", 3);
    // The column holds JSON text, not a list.
    mention.insert("mentioned_seq_ids", "[7]");
    rows << mention;
    QVariantMap announcement = row("g_900003", 1, "家长群", "[图片]", 1, 40);
    announcement.insert("announcement", "本周五停课");
    announcement.insert("announcement_read", 0);
    rows << announcement;
    QVariantMap draft = row("d_900004", 0, "Dave", "好的", 0, 90);
    draft.insert("draft", "我晚点回复你");
    rows << draft;
    QVariantMap muted = row("g_900005", 1, "技术交流", "新版本发布了", 0, 200);
    muted.insert("muted", 1);
    muted.insert("unread_count", 12);
    rows << muted;
    // The content here is a JSON object as text, together with content type 11, while the other
    // rows hold plain text.
    QVariantMap packet = row("d_900006", 0, "Erin", R"({"redPacketId":"r1","greeting":"恭喜发财"})", 11, 60 * 26);
    packet.insert("unread_count", 1);
    rows << packet;
    QVariantMap unread = row("d_900007", 0, "Frank", "在吗？", 0, 60 * 50);
    // 128 lies past 99, where unreadBadgeText switches to "99+".
    unread.insert("unread_count", 128);
    rows << unread;
    rows << row("c_900008", 2, "Vontu 官方", "欢迎使用 Vontu", 0, 60 * 24 * 5);
    return rows;
}

// Writes each row in two steps: the upsert makes sure the conversation exists with its id and
// type, then the update sets the remaining columns. It can run repeatedly on the same ids, and
// each run takes fresh times from showcase().
void fill(LocalDatabase& db) {
    for (const QVariantMap& r : showcase()) {
        test::runTask(db.upsertConversations({QVariantMap{{"id", r.value("id")}, {"type", r.value("type")}}}));
        QVariantMap columns = r;
        // The id selects the row to update, so it is not passed among the columns to change.
        columns.remove("id");
        test::runTask(db.updateConversation(r.value("id").toString(), columns));
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vontu"));
    if (argc < 2) {
        fprintf(stderr, "usage: home_preview OUTPUT_FOLDER\n");
        return 2;
    }
    gOut = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(gOut);

    // Declared before the server and the harnesses, so it is destroyed after them when main
    // returns.
    test::TempHome home;
    test::DevServerFixture server;
    // Must be in place before the token is written below.
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    Connectivity::instance().ignoreSystemForTests();
    const QString token = login(server, "alice", "alice-pass-1");
    test::runTask(SecureStorage::instance().writeToken(token));
    test::runTask(SecureStorage::instance().writeUserId("10001"));
    ApiClient::instance().setBaseUrl(server.httpBase());
    ApiClient::instance().setToken(token);
    test::runTask(LocalDatabase::instance().openForUser("10001"));
    // The user id has to match the one given to the store, SecureStorage and HomePage. The link
    // gets its server address only further down, which keeps it down for the first picture.
    WsService::instance().beginSession(WsSession{"10001", std::nullopt});

    HomePage::setChatsTabFactory([] { return new ChatListPage; });
    ChatListPage::setAddFriendPageFactory([] { return test::makeNamedPage("add_friend"); });
    ChatListPage::setCreateGroupPageFactory([](const QVariantList&) { return test::makeNamedPage("create_group"); });
    ChatListPage::setChatPageFactory([](const ChatListPage::ChatPageArgs&) { return test::makeNamedPage("chat"); });
    HomePage::setMultiInstanceLauncher([] {});

    // The empty list before anything is stored, with the link still down.
    {
        test::PageHarness narrow(QSize(480, 800));
        narrow.open(new ChatListPage);
        save(narrow.window, "chats_empty_disconnected.png");
    }
    // Stored before the home page opens, so its first local read already finds these rows.
    fill(LocalDatabase::instance());

    test::PageHarness harness(QSize(1200, 800));
    auto* homePage = harness.open(new HomePage({{"id", "10001"}, {"username", "alice"}}));
    WsService::instance().setBaseUrl(server.wsBase());
    // The cast is unchecked and holds only because the chats tab factory above returns a
    // ChatListPage.
    auto* chats = static_cast<ChatListPage*>(homePage->tabPage(HomePage::kChatsTab));
    // Waits for one complete sync with none still running. After 10 seconds the run continues
    // anyway.
    test::runUntil([&] { return chats->controller()->hasSyncedOnce() && !chats->controller()->isSyncing().value(); }, 10000);
    // Repeated after the sync so the showcase columns hold their intended values again; the reload
    // below then brings them into the list.
    fill(LocalDatabase::instance());
    test::runTask(chats->controller()->loadLocalConversations());
    test::processEventsFor(500);
    save(harness.window, "home_wide.png");

    // Positions count from 0, so this opens the second conversation; the deletion dialog below
    // uses the third.
    chats->openConversation(chats->controller()->chats().at(1));
    save(harness.window, "home_wide_open.png");

    // The second toggle undoes this one, and the 700 ms inside save() lie between them.
    fireAndForget(SidebarStateService::instance().toggle(), "toggle");
    save(harness.window, "home_sidebar_collapsed.png");
    fireAndForget(SidebarStateService::instance().toggle(), "toggle");

    homePage->wideLayout()->sidebar()->openAccountMenu();
    save(harness.window, "home_account_menu.png");
    // A tap outside the menu closes it.
    QWidget* accountMenu = nullptr;
    for (QWidget* w : harness.window.findChildren<QWidget*>())
        if (w->accessibleName() == QStringLiteral("账号菜单")) accountMenu = w;
    // Skipped when no menu was found.
    if (accountMenu) QTest::mouseClick(accountMenu, Qt::LeftButton, {}, QPoint(2, 2));

    homePage->confirmLogout();
    save(harness.window, "home_logout_dialog.png");
    // Declining keeps the session alive for the remaining pictures.
    test::clickNamed(&harness.window, "取消");

    test::clickNamed(&harness.window, "添加");
    save(harness.window, "chats_add_menu.png");
    for (QWidget* w : harness.window.findChildren<QWidget*>())
        if (w->accessibleName() == QStringLiteral("添加菜单")) QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(2, 2));

    // Not waited for: the task is still pending on the dialog's answer while the picture is taken.
    fireAndForget(chats->confirmDeleteConversation(chats->controller()->chats().at(2)), "delete");
    save(harness.window, "chats_delete_dialog.png");
    test::clickNamed(&harness.window, "取消");

    // 840 falls in the 600 to 899 band that layoutModeForWidth calls tablet; the 480 below is
    // under 600 and counts as mobile.
    harness.window.resize(840, 700);
    save(harness.window, "home_tablet.png");

    harness.window.resize(480, 820);
    save(harness.window, "home_narrow.png");

    chats->refresher()->refresh();
    // Grabbed after 30 ms instead of through save(), whose longer wait could outlast the refresh.
    test::processEventsFor(30);
    harness.window.grab().save(gOut + "/chats_refreshing.png");
    fprintf(stderr, "wrote %s\n", qPrintable(gOut + "/chats_refreshing.png"));
    // Lets the refresh end, for up to 25 seconds, so its indicator stays out of the next picture.
    test::runUntil([&] { return chats->refresher()->state() == PullToRefresh::State::idle; }, 25000);

    chats->listView()->setFocus();
    chats->listView()->setCurrentIndex(chats->model()->index(3));
    chats->listView()->openActions(3);
    save(harness.window, "chats_row_actions.png");
    chats->listView()->closeActions();

    // The placeholder rows while the first read of the store runs.
    {
        test::PageHarness skeleton(QSize(480, 800));
        auto* page = new ChatListPage;
        skeleton.navigator->push(AppRoutes::fade(page));
        // A single pass of the event loop shows the page but leaves the store read little time to
        // finish, which is why save() is not used here.
        QApplication::processEvents();
        skeleton.window.grab().save(gOut + "/chats_skeleton.png");
    }
    WsService::instance().disconnect();
    // Gives the disconnect time to be handled while the server and the pages still exist.
    test::processEventsFor(300);
    return 0;
}
