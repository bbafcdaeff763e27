// Signs alice in against an in-process test server, gives her a few more friends and renders the
// contact pages into PNG files, for the screenshots under docs/screenshots:
//   contacts_preview OUTPUT_FOLDER
// Run it offscreen or on a real display. It is not part of the test run.

#include "accounts/secure_storage.h"
#include "contacts/channels_page.h"
#include "contacts/contact_card_page.h"
#include "contacts/contact_list_view.h"
#include "contacts/contact_navigation.h"
#include "contacts/friend_api.h"
#include "contacts/contacts_page.h"
#include "contacts/friend_settings_page.h"
#include "contacts/user_detail_page.h"
#include "contacts/user_profile_page.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "platform/connectivity.h"
#include "platform/secret_store.h"
#include "shell/app_text_styles.h"
#include "shell/desktop_panel_controller.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "support/dev_server_fixture.h"
#include "support/picture_objects.h"
#include "support/run_task.h"
#include "support/signed_in_client.h"
#include "support/temp_home.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

using namespace vontu;

namespace {

// Set once in main as an absolute path before the first picture; save() joins it and the file name
// with a slash.
QString gOut;

// Runs the event loop for 900 ms before grabbing, so replies, animations and repaints still under
// way can reach the picture. A failed write is reported and returned, not fatal, so the remaining
// pictures are still taken.
bool save(QWidget& window, const QString& name) {
    test::processEventsFor(900);
    const QString path = gOut + QLatin1Char('/') + name;
    const bool ok = window.grab().save(path);
    fprintf(stderr, "%s %s\n", ok ? "wrote" : "failed", qPrintable(path));
    return ok;
}

// An empty token leaves out the Authorization header, which is how befriend() registers a user who
// has no session yet.
QJsonObject post(test::DevServerFixture& server, const QString& path, const QString& token, const QJsonObject& body) {
    QHash<QByteArray, QByteArray> headers{{"Content-Type", "application/json"}};
    if (!token.isEmpty()) headers.insert("Authorization", "Bearer " + token.toUtf8());
    return test::httpRequest("POST", server.url(path), QJsonDocument(body).toJson(QJsonDocument::Compact), headers).json();
}

// Registers a user with a display name and makes it alice's friend.
void befriend(test::DevServerFixture& server, const QString& alice, const QString& username, const QString& name) {
    // The order matters: the account must exist before it can get a token, and the request must
    // exist before alice can accept it.
    post(server, "/api/auth/register", {}, {{"username", username}, {"password", "preview-pass"}, {"displayName", name}});
    const QString token = test::sessionToken(server, username, "preview-pass");
    // Sent with the new user's token, because the body names only the receiver, 10001. The
    // answer's data.id is read as a JSON string and handed to the accept below.
    const QString id = post(server, "/api/friend/request", token, {{"toUserId", "10001"}, {"message", "hi"}})
                           .value("data").toObject().value("id").toString();
    post(server, "/api/friend/accept", alice, {{"requestId", id}});
}

// The widget owns the navigator through the Qt parent, so the raw pointer is never deleted here.
// Leaving the scope of a Window destroys the whole page tree, which keeps the wide and the narrow
// layout apart.
struct Window {
    QWidget widget;
    NavigatorKey key;
    Navigator* navigator;
    explicit Window(QSize size) {
        auto* layout = new QVBoxLayout(&widget);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&widget, &key);
        layout->addWidget(navigator);
        widget.resize(size);
        widget.show();
        // Only a message, since grab() renders the widget itself and does not copy the screen.
        if (!QTest::qWaitForWindowExposed(&widget)) fprintf(stderr, "the window was not exposed\n");
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Checked after QApplication has taken out the options Qt handles itself: "contacts_preview
    // -platform offscreen out" arrives here with argc 2 and argv[1] "out".
    if (argc < 2) {
        fprintf(stderr, "usage: contacts_preview OUTPUT_FOLDER\n");
        return 2;
    }
    gOut = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(gOut);
    // Set before any widget is built, so that all of them start out with the app's font.
    QApplication::setFont(AppTextStyles::defaultFont());

    // Declared before the server and the signed-in client, so it is destroyed after both.
    test::TempHome home;
    test::DevServerFixture server;
    SecretStore::setInstance(std::make_unique<MemorySecretStore>());
    Connectivity::instance().ignoreSystemForTests();
    qputenv("VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST", server.httpBase().toUtf8());
    // A plain label with the conversation's id stands in for the chat page, so these pages can
    // open a chat without the real one.
    ContactNavigation::setChatPageFactory([](const QVariantMap& c) { return new QLabel("chat " + c.value("id").toString()); });

    // This token serves the direct HTTP calls of the seeding; the client under test signs in
    // separately further down.
    const QString aliceToken = test::sessionToken(server, "alice", "alice-pass-1");
    // The names mix Chinese, Latin, a leading digit and a leading emoji, to fill the list with
    // different kinds of sections. 重庆火锅店 is a special case: 重 is read "chong" here but "zhong" in
    // many other words.
    const QStringList names = {QStringLiteral("张三"), QStringLiteral("张伟"), QStringLiteral("李四"), QStringLiteral("王五"),
                               QStringLiteral("陈晨"), QStringLiteral("重庆火锅店"), QStringLiteral("刘洋"), QStringLiteral("周杰"),
                               QStringLiteral("Emma Stone"), QStringLiteral("007 特工"), QStringLiteral("😀 开心果"),
                               QStringLiteral("吴芳"), QStringLiteral("郑爽"), QStringLiteral("Zoe")};
    // The index keeps the usernames unique: the 14 names become friend0 to friend13.
    for (int i = 0; i < names.size(); ++i) befriend(server, aliceToken, QStringLiteral("friend%1").arg(i), names.at(i));
    // The picture is stored first, because the next request needs its address to make it the cover
    // of user 10002.
    const QString cover = test::putObject(server, "covers/bob.png", test::encodedPicture({640, 400}, QColor(0x7F, 0xB8, 0xF0)));
    test::httpRequest("POST", server.url("/__test/moments/cover"), QJsonDocument(QJsonObject{{"userId", "10002"}, {"url", cover}}).toJson());

    // Signing in comes after the seeding, so the friendships and the cover already exist when the
    // client first loads.
    test::SignedInClient alice(server, "alice", "alice-pass-1");
    if (!alice.ok()) {
        fprintf(stderr, "alice did not sign in\n");
        return 1;
    }
    // Needs the signed-in connection from above. The conversation id joins the two user ids, 10001
    // for alice and 10002 for bob, and the 300 ms give the message time to be handled.
    WsService::instance().send(R"({"type":"set_conversation_peer_remark","conversationId":"d_10001_10002","remark":"老鲍"})");
    test::processEventsFor(300);
    bool ok = true;

    {
        // The wide layout: the tab beside the detail pane, bob selected, the letter bubble shown.
        Window w({1200, 800});
        auto* homePage = new QWidget;
        auto* homeLayout = new QHBoxLayout(homePage);
        homeLayout->setContentsMargins(0, 0, 0, 0);
        // The contact page and the detail pane both sit below this scope, and the pane is built on
        // the scope's controller.
        auto* scope = new DesktopPanelScope(homePage);
        homeLayout->addWidget(scope);
        auto* row = new QHBoxLayout(scope);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* page = new ContactsPage;
        // With margins and spacing at 0 and a stretch of 1 on the pane, the pane gets the rest of
        // the width: 1200 - 380 = 820.
        page->setFixedWidth(380);
        row->addWidget(page);
        row->addWidget(new DetailPane(scope->controller(), scope), 1);
        w.navigator->push(AppRoutes::page(homePage));
        // The list fills asynchronously. A valid rectangle for bob shows that rows are laid out,
        // which the clicks below depend on.
        test::runUntil([&] { return page->list()->rectOfContact("10002").isValid(); });
        test::processEventsFor(600);
        // The letter bar held on Z (the bubble stays while the drag lasts), 张三 selected.
        page->scrollToLetter("Z");
        // The scroll must have settled before a row's rectangle is read, or the click could land
        // on another row.
        test::processEventsFor(500);
        // The server chose this id at registration, so it has to be looked up by display name;
        // bob's is known beforehand.
        QString zhang;
        for (const auto& c : page->controller()->groups().allContacts)
            if (c.displayName() == QStringLiteral("张三")) zhang = c.id();
        // The click goes to the viewport, not the list itself, because the row rectangle is used
        // as viewport coordinates.
        QTest::mouseClick(page->list()->viewport(), Qt::LeftButton, {}, page->list()->rectOfContact(zhang).center());
        test::processEventsFor(1200);
        // &= calls save() even after an earlier failure, where && would skip the picture.
        ok &= save(w.widget, "contacts_wide.png");
        // Ends the drag that scrollToLetter() left open, so the bubble is gone from the pictures
        // that follow.
        page->controller()->endLetterDrag();
        test::processEventsFor(700);

        page->searchField()->setText("zh");
        ok &= save(w.widget, "contacts_search.png");
        // The full list has to be back before bob's row is looked up for the right click.
        page->searchField()->clear();
        test::processEventsFor(300);
        QTest::mouseClick(page->list()->viewport(), Qt::RightButton, {}, page->list()->rectOfContact("10002").center());
        ok &= save(w.widget, "contacts_sheet.png");
    }
    {
        Window w({420, 820});
        w.navigator->push(AppRoutes::page(new ContactsPage));
        ok &= save(w.widget, "contacts_narrow.png");

        FriendApi api;
        // runTask() waits for the answer, since the page is constructed from the user data itself.
        // User 10003 was not befriended above and so shows as a stranger; 10001 below is alice's
        // own account.
        w.navigator->push(AppRoutes::page(new UserProfilePage(test::runTask(api.getUserInfo("10003")).value("data").toMap())));
        ok &= save(w.widget, "profile_stranger.png");
        w.navigator->push(AppRoutes::page(new UserProfilePage(test::runTask(api.getUserInfo("10001")).value("data").toMap())));
        ok &= save(w.widget, "profile_self.png");

        UserDetailController::Inputs inputs;
        inputs.user = QVariantMap{{"id", "10002"}, {"username", "bob"}, {"name", QStringLiteral("Bob 鲍勃")}, {"conversationId", "d_10001_10002"}};
        w.navigator->push(AppRoutes::page(new UserDetailPage(inputs)));
        // Comes on top of the 900 ms in save(), so this page has 2.4 seconds to load.
        test::processEventsFor(1500);
        ok &= save(w.widget, "user_detail.png");

        w.navigator->push(AppRoutes::page(new ContactCardPage(
            {{"userId", "10003"}, {"name", QStringLiteral("Carol 卡罗尔")}, {"username", "carol"}}, QStringLiteral("m-1"))));
        ok &= save(w.widget, "contact_card.png");

        auto* settings = new FriendSettingsPage({"10002", QStringLiteral("Bob 鲍勃"), QString(), "bob"});
        w.navigator->push(AppRoutes::page(settings));
        test::processEventsFor(800);
        // Started without waiting for its result, so that the code below can type into the remark
        // field while the edit is still open.
        fireAndForget(settings->editRemark(), "preview");
        test::processEventsFor(500);
        // findChildren() also reaches pages lower in the navigator, such as the contact page with
        // its search field. The first field found is therefore only a fallback, and the accessible
        // name picks the right one.
        if (auto* field = w.widget.findChild<QLineEdit*>()) {
            for (QLineEdit* e : w.widget.findChildren<QLineEdit*>())
                if (e->accessibleName() == QStringLiteral("备注名")) field = e;
            // insert() writes at the cursor and replaces selected text, as typing would; it does
            // not clear the field first.
            field->insert(QStringLiteral("老鲍同学"));
        }
        ok &= save(w.widget, "friend_settings_remark.png");
        // Takes the top route off and lets it leave before the channels page is pushed.
        w.navigator->pop();
        test::processEventsFor(400);

        w.navigator->push(AppRoutes::page(new ChannelsPage));
        ok &= save(w.widget, "channels.png");
    }
    // Disconnects while the server is still running; it is destroyed only when main returns.
    WsService::instance().disconnect();
    // The exit code covers the pictures alone: a window that was not exposed does not change it.
    return ok ? 0 : 1;
}
