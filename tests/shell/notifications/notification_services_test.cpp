#include "messaging/ws_service.h"
#include "platform/app_lifecycle.h"
#include "platform/desktop_notifications.h"
#include "shell/notifications/desktop_notification_service.h"
#include "shell/notifications/in_app_notification_service.h"
#include "shell/notifications/notification_surface.h"
#include "store/local_database.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;
using test::runUntil;

// Records what the services ask of the view tree.
class FakeSurface final : public NotificationSurface {
public:
    struct Opened {
        QVariantMap conversation;
        bool popToFirst = false;
    };
    bool navigator = true;
    bool canOpen = true;
    QList<Opened> opened;
    QList<BannerContent> banners;
    int removed = 0;
    int broughtToFront = 0;
    std::function<void()> onTap;
    std::function<void()> onDismiss;
    bool bannerOnScreen = false;

    bool hasNavigator() const override { return navigator; }
    bool openChat(const QVariantMap& conversation, bool popToFirst) override {
        if (!canOpen) return false;
        opened.append({conversation, popToFirst});
        return true;
    }
    bool showBanner(const BannerContent& content, std::function<void()> tap, std::function<void()> dismiss) override {
        if (!navigator) return false;
        banners.append(content);
        onTap = std::move(tap);
        onDismiss = std::move(dismiss);
        bannerOnScreen = true;
        return true;
    }
    void removeBanner() override {
        if (bannerOnScreen) ++removed;
        bannerOnScreen = false;
    }
    void bringToFront() override { ++broughtToFront; }
};

QVariantMap message(const QString& conversationId, const QString& senderId, const QString& content, int contentType = 0,
                    const QString& senderName = QStringLiteral("Bob 鲍勃")) {
    QVariantMap data{{QStringLiteral("conversationId"), conversationId},
                     {QStringLiteral("senderId"), senderId},
                     {QStringLiteral("senderName"), senderName},
                     {QStringLiteral("content"), content},
                     {QStringLiteral("contentType"), contentType}};
    return {{QStringLiteral("type"), QStringLiteral("new_message")}, {QStringLiteral("data"), data}};
}

const QString kAlice = QStringLiteral("u-alice");
const QString kBob = QStringLiteral("u-bob");

class NotificationServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path()});
        runTask(store->openForUser(QStringLiteral("alice")));
        runTask(store->upsertConversations(QVariantList{
            QVariantMap{{QStringLiteral("id"), QStringLiteral("d-bob")}, {QStringLiteral("type"), 0},
                        {QStringLiteral("peerUserId"), kBob}, {QStringLiteral("peerUserName"), QStringLiteral("Bob 鲍勃")},
                        {QStringLiteral("unread_count"), 4}},
            QVariantMap{{QStringLiteral("id"), QStringLiteral("g-dev")}, {QStringLiteral("type"), 1},
                        {QStringLiteral("groupName"), QStringLiteral("Vontu 开发群")}},
            QVariantMap{{QStringLiteral("id"), QStringLiteral("d-muted")}, {QStringLiteral("type"), 0},
                        {QStringLiteral("peerUserName"), QStringLiteral("Carol")}, {QStringLiteral("muted"), 1}},
            QVariantMap{{QStringLiteral("id"), QStringLiteral("d-prev")}, {QStringLiteral("type"), 0},
                        {QStringLiteral("peerUserName"), QStringLiteral("Dave")}},
        }));
        ws = std::make_unique<WsService>(test::engineEnvironment(*store));
        ws->currentUserNotifier().set(QVariantMap{{QStringLiteral("id"), kAlice}});
        const NotificationEnvironment env{ws.get(), store.get(), &lifecycle};
        desktop = std::make_unique<DesktopNotificationService>(env);
        auto fake = std::make_unique<FakeDesktopNotifications>();
        facility = fake.get();
        desktop->setFacility(std::move(fake));
        runTask(desktop->init(&surface));
        banners = std::make_unique<InAppNotificationService>(env);
        banners->init(&surface);
    }
    void TearDown() override {
        banners.reset();
        desktop.reset();
        test::waitForEngineIdle(*ws);
        ws.reset();
        runTask(store->closeForLogout());
    }

    // Hands the event to the link's stream and waits until both services have read the store.
    void deliver(const QVariantMap& event) {
        emit ws->syncEventStream(event);
        // The stream's delivery is queued; once it ran, both services have asked the store, and
        // the store answers in order: our own read below comes back after theirs.
        QCoreApplication::sendPostedEvents();
        runTask(store->getConversation(QStringLiteral("d-bob")));
        test::processEventsFor(20);
    }
    std::optional<QVariantMap> row(const QString& id) { return runTask(store->getConversation(id)); }

    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;
    std::unique_ptr<WsService> ws;
    AppLifecycle lifecycle;
    FakeSurface surface;
    FakeDesktopNotifications* facility = nullptr;
    std::unique_ptr<DesktopNotificationService> desktop;
    std::unique_ptr<InAppNotificationService> banners;
};

// The facility learns who we are once, and a second init does nothing.
TEST_F(NotificationServicesTest, InitialisesTheFacilityOnce) {
    runTask(desktop->init(&surface));
    ASSERT_TRUE(facility->settings());
    EXPECT_EQ(facility->settings()->appName, QStringLiteral("Vontu"));
    EXPECT_EQ(facility->settings()->appUserModelId, QStringLiteral("com.morvask.vontumsg"));
    EXPECT_EQ(facility->settings()->activatorGuid, QStringLiteral("d3b0a5c8-7f2e-4b1a-9c3d-8e6f5a4b2c1d"));
    EXPECT_EQ(facility->initializeCount(), 1);
}

// Which messages raise what: banners whatever the window, desktop notifications only while the
// window is not in front; never for one's own message, the open or a muted conversation.
TEST_F(NotificationServicesTest, WhatRaisesNotificationsAndBanners) {
    struct Case {
        const char* name;
        AppLifecycle::State state;
        std::optional<QString> open;
        QVariantMap event;
        bool desktop;
        bool banner;
    } cases[] = {
        {"window in front: banner only", AppLifecycle::State::resumed, std::nullopt, message(QStringLiteral("d-bob"), kBob, QStringLiteral("hi")), false, true},
        {"window behind: both", AppLifecycle::State::inactive, std::nullopt, message(QStringLiteral("d-bob"), kBob, QStringLiteral("hi")), true, true},
        {"minimised: both", AppLifecycle::State::hidden, std::nullopt, message(QStringLiteral("d-bob"), kBob, QStringLiteral("hi")), true, true},
        {"own message from another device", AppLifecycle::State::inactive, std::nullopt, message(QStringLiteral("d-bob"), kAlice, QStringLiteral("hi")), false, false},
        {"open conversation", AppLifecycle::State::inactive, QStringLiteral("d-bob"), message(QStringLiteral("d-bob"), kBob, QStringLiteral("hi")), false, false},
        {"muted conversation", AppLifecycle::State::inactive, std::nullopt, message(QStringLiteral("d-muted"), kBob, QStringLiteral("hi")), false, false},
        {"no conversation id", AppLifecycle::State::inactive, std::nullopt, message(QString(), kBob, QStringLiteral("hi")), false, false},
        {"another type", AppLifecycle::State::inactive, std::nullopt, QVariantMap{{QStringLiteral("type"), QStringLiteral("message_sent_ack")}}, false, false},
    };
    for (const Case& c : cases) {
        facility->clear();
        surface.banners.clear();
        lifecycle.report(c.state);
        ws->setActiveConversationId(c.open);
        deliver(c.event);
        EXPECT_EQ(facility->shown().size(), c.desktop ? 1 : 0) << c.name;
        EXPECT_EQ(surface.banners.size(), c.banner ? 1 : 0) << c.name;
    }
}

// A one-to-one message is titled by its sender; a group's by the group, with the sender before
// the preview; the payload is the conversation id.
TEST_F(NotificationServicesTest, TitlesBodiesAndPayloads) {
    lifecycle.report(AppLifecycle::State::inactive);
    deliver(message(QStringLiteral("d-bob"), kBob, QStringLiteral("hi")));
    deliver(message(QStringLiteral("g-dev"), kBob, QStringLiteral("hello")));
    deliver(message(QStringLiteral("d-new"), QStringLiteral("u-x"), QStringLiteral("{\"redPacketId\":\"r\"}"), 11, QString()));
    ASSERT_EQ(facility->shown().size(), 3);
    EXPECT_EQ(facility->shown().at(0).title, QStringLiteral("Bob 鲍勃"));
    EXPECT_EQ(facility->shown().at(0).body, QStringLiteral("hi"));
    EXPECT_EQ(facility->shown().at(0).payload, QStringLiteral("d-bob"));
    EXPECT_EQ(facility->shown().at(1).title, QStringLiteral("Vontu 开发群"));
    EXPECT_EQ(facility->shown().at(1).body, QStringLiteral("Bob 鲍勃: hello"));
    // No stored row: still shown, with the sender's (here empty) name.
    EXPECT_EQ(facility->shown().at(2).title, QString());
    EXPECT_EQ(facility->shown().at(2).body, QStringLiteral("[红包]"));
    ASSERT_EQ(surface.banners.size(), 3);
    EXPECT_FALSE(surface.banners.at(0).highlight);
    EXPECT_TRUE(surface.banners.at(1).isGroup);
    EXPECT_TRUE(surface.banners.at(2).highlight);
}

// Ids run 0 … 99999 and then start again.
TEST_F(NotificationServicesTest, IdsWrapAfter99999) {
    lifecycle.report(AppLifecycle::State::inactive);
    desktop->setNotificationCounterForTests(99999);
    deliver(message(QStringLiteral("d-bob"), kBob, QStringLiteral("a")));
    deliver(message(QStringLiteral("d-bob"), kBob, QStringLiteral("b")));
    ASSERT_EQ(facility->shown().size(), 2);
    EXPECT_EQ(facility->shown().at(0).id, 99999);
    EXPECT_EQ(facility->shown().at(1).id, 0);
}

// After each authentication the subscription is made anew, never doubled.
TEST_F(NotificationServicesTest, ResubscribesAfterAuthenticationWithoutDoubling) {
    lifecycle.report(AppLifecycle::State::inactive);
    emit ws->authSuccessStream();
    emit ws->authSuccessStream();
    test::processEventsFor(10);
    deliver(message(QStringLiteral("d-bob"), kBob, QStringLiteral("hi")));
    EXPECT_EQ(facility->shown().size(), 1);
    EXPECT_EQ(surface.banners.size(), 1);
}

// A tap brings the window forward and opens the stored conversation after returning to the first
// route; an empty payload does nothing.
TEST_F(NotificationServicesTest, DesktopTapOpensFromTheStoredRow) {
    facility->tap(QString());
    EXPECT_EQ(surface.broughtToFront, 0);
    facility->tap(QStringLiteral("g-dev"));
    EXPECT_EQ(surface.broughtToFront, 1);
    runUntil([&] { return !surface.opened.isEmpty(); });
    ASSERT_EQ(surface.opened.size(), 1);
    EXPECT_TRUE(surface.opened.first().popToFirst);
    EXPECT_EQ(surface.opened.first().conversation.value(QStringLiteral("name")).toString(), QStringLiteral("Vontu 开发群"));
    EXPECT_EQ(ws->activeConversationId(), QStringLiteral("g-dev"));
    // Already open: nothing more.
    runTask(desktop->openConversation(QStringLiteral("g-dev")));
    EXPECT_EQ(surface.opened.size(), 1);
}

// A tap that cannot open puts back the conversation marked before: the chat still open there
// must not start counting unread and raising banners for itself.
TEST_F(NotificationServicesTest, TapThatCannotOpenPutsThePreviousMarkBack) {
    ws->setActiveConversationId(QStringLiteral("d-prev"));
    runTask(desktop->openConversation(QStringLiteral("d-unknown")));
    EXPECT_EQ(ws->activeConversationId(), QStringLiteral("d-prev"));

    surface.canOpen = false;
    runTask(desktop->openConversation(QStringLiteral("d-bob")));
    EXPECT_EQ(ws->activeConversationId(), QStringLiteral("d-prev"));

    banners->onBannerTap(QStringLiteral("d-bob"), QStringLiteral("Bob"), {}, 0, row(QStringLiteral("d-bob")), {});
    EXPECT_EQ(ws->activeConversationId(), QStringLiteral("d-prev"));
}

// A banner tap clears the stored unread count at once, opens on top of the current route, and
// hides the banner.
TEST_F(NotificationServicesTest, BannerTapClearsUnreadAndPushesOnTop) {
    deliver(message(QStringLiteral("d-bob"), kBob, QStringLiteral("hi")));
    ASSERT_TRUE(surface.onTap);
    surface.onTap();
    EXPECT_FALSE(banners->isShowing());
    EXPECT_EQ(ws->activeConversationId(), QStringLiteral("d-bob"));
    ASSERT_EQ(surface.opened.size(), 1);
    EXPECT_FALSE(surface.opened.first().popToFirst);
    EXPECT_EQ(surface.opened.first().conversation.value(QStringLiteral("name")).toString(), QStringLiteral("Bob 鲍勃"));
    EXPECT_EQ(row(QStringLiteral("d-bob"))->value(QStringLiteral("unread_count")).toInt(), 0);
}

// Only the newest banner shows, each for 3 s on the clock; before a navigator exists nothing is
// shown and no timer runs.
TEST_F(NotificationServicesTest, BannerIsReplacedAndExpiresAfterThreeSeconds) {
    test::ScopedManualClock clock;
    deliver(message(QStringLiteral("d-bob"), kBob, QStringLiteral("one")));
    clock.clock.advance(2000);
    deliver(message(QStringLiteral("g-dev"), kBob, QStringLiteral("two")));
    EXPECT_EQ(surface.removed, 1);
    EXPECT_TRUE(banners->isShowing());
    clock.clock.advance(2999);
    EXPECT_TRUE(banners->isShowing());
    clock.clock.advance(1);
    EXPECT_FALSE(banners->isShowing());
    EXPECT_EQ(surface.removed, 2);

    surface.navigator = false;
    deliver(message(QStringLiteral("d-bob"), kBob, QStringLiteral("three")));
    EXPECT_FALSE(banners->isShowing());
    EXPECT_EQ(clock.clock.activeTimerCount(), 0);
}

}  // namespace
}  // namespace vontu
