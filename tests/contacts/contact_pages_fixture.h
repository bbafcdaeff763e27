#pragma once

// Alice signed in against the in-process test server with the link up, and a window with a root
// navigator in which the contact pages are shown: alone (a narrow window) or in the wide home
// layout beside a detail pane. Chat pages are stand-ins that record the conversation map they
// were opened with.

#include "contacts/contact_navigation.h"
#include "messaging/ws_service.h"
#include "net/net_fixture.h"
#include "platform/connectivity.h"
#include "shell/desktop_panel_controller.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "store/local_database.h"
#include "support/engine_environment.h"
#include "support/signed_in_client.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace vontu::test {

class ContactPagesTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        Connectivity::instance().ignoreSystemForTests();
        // Contacts without an avatar show the test server's placeholder pictures.
        qputenv("VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST", server.httpBase().toUtf8());
        ContactNavigation::setChatPageFactory([this](const QVariantMap& conversation) {
            chats.append(conversation);
            auto* page = new QLabel(QStringLiteral("chat ") + conversation.value("id").toString());
            page->setObjectName(QStringLiteral("chat"));
            return page;
        });
    }
    void TearDown() override {
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        processEventsFor(50);
        ContactNavigation::setChatPageFactory({});
        others.clear();
        user.reset();
        qunsetenv("VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST");
        NetTest::TearDown();
    }

    // Signs the seed account in on the process's link and store.
    void signIn(const QString& username, const QString& password) {
        user.reset();
        user = std::make_unique<SignedInClient>(server, username, password);
        ASSERT_TRUE(user->ok()) << username.toStdString();
    }
    // Another device of a seed account, on a link and a store of its own.
    SignedInClient& otherDevice(const QString& username, const QString& password) {
        auto device = std::make_unique<Device>();
        device->client = std::make_unique<SignedInClient>(server, username, password, &device->link, &device->store);
        EXPECT_TRUE(device->client->ok()) << username.toStdString();
        others.push_back(std::move(device));
        // The process's own link reconnects with the stored session: keep it the first user's.
        if (user) {
            runTask(SecureStorage::instance().writeToken(user->token()));
            runTask(Preferences::instance().setString(QStringLiteral("userId"), user->userId()));
        }
        return *others.back()->client;
    }

    // A window of the size with the navigator; page becomes its first route.
    void showNarrow(QWidget* page, QSize size = {420, 820}) {
        makeWindow(size);
        navigator->push(AppRoutes::page(page, QStringLiteral("root")));
        settle();
    }
    // The wide home layout: the list pane with page, and the detail pane.
    void showWide(QWidget* page, QSize size = {1100, 760}) {
        makeWindow(size);
        auto* home = new QWidget;
        auto* homeLayout = new QVBoxLayout(home);
        homeLayout->setContentsMargins(0, 0, 0, 0);
        scope = new DesktopPanelScope(home);
        homeLayout->addWidget(scope);
        auto* row = new QHBoxLayout(scope);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        page->setFixedWidth(380);
        row->addWidget(page);
        row->addWidget(new DetailPane(scope->controller(), scope), 1);
        navigator->push(AppRoutes::page(home, QStringLiteral("home")));
        settle();
    }
    // Pushes a page above what the navigator shows.
    void push(QWidget* page) {
        navigator->push(AppRoutes::page(page));
        settle();
    }
    void settle(int ms = 400) { processEventsFor(ms); }

    // The visible widget of the type with that accessible name, or nullptr.
    template <typename T = QWidget>
    T* named(const QString& name) const {
        if (!window) return nullptr;
        for (T* w : window->findChildren<T*>())
            if (w->accessibleName() == name && w->isVisible()) return w;
        return nullptr;
    }
    template <typename T = QWidget>
    T* waitForNamed(const QString& name, int limitMs = 10000) const {
        T* found = nullptr;
        runUntil([&] { return (found = named<T>(name)) != nullptr; }, limitMs);
        return found;
    }
    // Clicks the visible button with that accessible name; false when there is none.
    bool click(const QString& name) {
        QAbstractButton* button = waitForNamed<QAbstractButton>(name);
        if (!button) return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    }
    // Types the text into the focused field the way an input method commits it (QTest types ASCII
    // only).
    static void typeText(QWidget* field, const QString& text) {
        field->setFocus();
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(field, &commit);
    }
    // The page on top of the navigator.
    QWidget* topPage() const {
        Route* route = navigator ? navigator->currentRoute() : nullptr;
        return route ? route->page() : nullptr;
    }

    DevServerFixture server;
    std::unique_ptr<SignedInClient> user;
    std::unique_ptr<QWidget> window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
    DesktopPanelScope* scope = nullptr;
    QList<QVariantMap> chats;

private:
    struct Device {
        QTemporaryDir folder;
        LocalDatabase store{LocalDatabaseOptions{folder.path()}};
        WsService link{engineEnvironment(store)};
        std::unique_ptr<SignedInClient> client;
        ~Device() { client.reset(); }
    };
    void makeWindow(QSize size) {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(window.get(), &key);
        layout->addWidget(navigator);
        window->resize(size);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    std::vector<std::unique_ptr<Device>> others;
};

}  // namespace vontu::test
