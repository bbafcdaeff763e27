// Links from the desktop at the root view: kept while nobody is signed in (the newest only) and
// handled after the sign-in, opened on the root navigator in the order they came, with the push
// binding a link carries activated on the server.

#include "accounts/login_page.h"
#include "accounts/login_page_state.h"
#include "app/deep_link_channel.h"
#include "app/root_view.h"
#include "contacts/friend_api.h"
#include "contacts/qr_link_handler.h"
#include "groups/group_pages.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/connectivity.h"
#include "platform/secret_store.h"
#include "shell/home/home_page.h"
#include "shell/navigator.h"
#include "support/dev_server_fixture.h"
#include "support/session_token.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runUntil;

class RootViewLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        SecretStore::setInstance(std::make_unique<MemorySecretStore>());
        Connectivity::instance().ignoreSystemForTests();
        ApiClient::instance().resetForTests();
        ApiClient::instance().setBaseUrl(server.httpBase());
        ApiClient::instance().setToken(test::sessionToken(server, "alice", "alice-pass-1"));
        // The program's own lookup: the friend API against the test server.
        QrLinkHandler::setUserLookup([](QString id) { return FriendApi::instance().getUserInfo(std::move(id)); });
        QrLinkHandler::setProfilePageMaker([](const QVariantMap& user) {
            auto* page = new QLabel(user.value("displayName").toString());
            page->setObjectName(QStringLiteral("profile:") + user.value("id").toString());
            return page;
        });
        GroupPages::setInviteDetailsMaker([this](const QString& id) {
            invitations.append(id);
            auto* page = new QLabel(id);
            page->setObjectName(QStringLiteral("invitation"));
            return page;
        });
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QrLinkHandler::setUserLookup({});
        QrLinkHandler::setProfilePageMaker({});
        GroupPages::setInviteDetailsMaker({});
        DeepLinkChannel::instance().resetForTests();
        ApiClient::instance().resetForTests();
        SecretStore::setInstance(nullptr);
    }
    void showRoot() {
        window = std::make_unique<QWidget>();
        window->resize(1200, 800);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        root = new MyApp(false, window.get());
        layout->addWidget(root);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(runUntil([&] { return loginPage() != nullptr; }, 5000));
    }
    LoginPage* loginPage() const {
        Route* route = root->navigator()->currentRoute();
        return route ? qobject_cast<LoginPage*>(route->page()) : nullptr;
    }
    // The login page's flow ends as a successful sign-in ends.
    void signIn() {
        emit loginPage()->state()->signedIn(QVariantMap{{"id", "10001"}, {"username", "alice"}});
        ASSERT_TRUE(runUntil([&] {
            return root->isSignedIn() && qobject_cast<HomePage*>(root->navigator()->routes().first()->page()) != nullptr;
        }, 5000));
    }
    // The user lookups the server received, by their raw path segment.
    QStringList lookedUp() {
        QStringList ids;
        for (const auto& r : server.recordedRequests()) {
            const QString path = r.toObject().value("rawPath").toString();
            if (path.startsWith(QLatin1String("/api/user/"))) ids.append(path.mid(10));
        }
        return ids;
    }
    QString topName() const {
        Route* route = root->navigator()->currentRoute();
        return route && route->page() ? route->page()->objectName() : QString();
    }
    int bindingActivations() {
        int n = 0;
        for (const auto& r : server.recordedRequests())
            if (r.toObject().value("path").toString() == QLatin1String("/api/push/pushda/active")) ++n;
        return n;
    }

    test::TempHome home;
    test::DevServerFixture server;
    std::unique_ptr<QWidget> window;
    MyApp* root = nullptr;
    QStringList invitations;
};

// The link the program was started with, and those that come before the sign-in, wait: only the
// newest is handled once the user has signed in, on top of the home page.
TEST_F(RootViewLinksTest, LinksBeforeSignInWaitForIt) {
    DeepLinkChannel::instance().setStartLink(QStringLiteral("vontu://invite?=10009"));
    showRoot();
    root->handleDeepLink(QStringLiteral("https://vontu.example/invite?=10002"));
    test::processEventsFor(100);
    EXPECT_TRUE(lookedUp().isEmpty());
    EXPECT_EQ(root->keptLink(), std::optional<QString>("https://vontu.example/invite?=10002"));
    signIn();
    ASSERT_TRUE(runUntil([&] { return topName() == QLatin1String("profile:10002") && root->navigator()->routeCount() == 2; }, 10000));
    EXPECT_EQ(lookedUp(), QStringList{"10002"});
    EXPECT_EQ(qobject_cast<QLabel*>(root->navigator()->currentRoute()->page())->text(), QStringLiteral("Bob 鲍勃"));
    EXPECT_NE(qobject_cast<HomePage*>(root->navigator()->routes().first()->page()), nullptr);
    EXPECT_FALSE(root->keptLink().has_value());
}

// Signed in, links are handled as they come and in that order: invitations open their pages,
// a binding is activated as well, anything else does nothing (no dialog, no page). An id holding
// "../", "/" and "&" reaches the server whole, as one path segment, and finds nobody.
TEST_F(RootViewLinksTest, SignedInLinksAreHandledInOrder) {
    showRoot();
    signIn();
    const int routes = root->navigator()->routeCount();
    for (const QString& link : {QStringLiteral("vontu://invite?=../10002/x&binding_uid=b7"), QStringLiteral("vontu://settings"),
                               QStringLiteral("vontu://invite?="), QStringLiteral("https://h.example/invitegroup?=g1"),
                               QStringLiteral("vontu://invite?=10002")})
        root->handleDeepLink(link);
    ASSERT_TRUE(runUntil([&] { return lookedUp().size() == 2 && invitations.size() == 1; }, 10000));
    EXPECT_EQ(lookedUp(), (QStringList{QString::fromLatin1(QUrl::toPercentEncoding("../10002/x&binding_uid=b7")), "10002"}));
    EXPECT_EQ(invitations, QStringList{"g1"});
    ASSERT_TRUE(runUntil([&] { return bindingActivations() == 1; }, 10000));
    test::processEventsFor(200);
    // The group page and one profile: the first lookup found nobody, and a failed lookup shows
    // nothing for a link.
    EXPECT_EQ(root->navigator()->routeCount(), routes + 2);
    EXPECT_EQ(topName(), QStringLiteral("profile:10002"));
}

}  // namespace
}  // namespace vontu
