/*
 * Runs the real banner widget, navigator, store and both notification services together and checks
 * what ends up on screen. deliver() emits an event on the WsService stream, the services look the
 * conversation up in the store, and the in-app one puts its banner into the navigator's overlay
 * through the shared surface. Slides, expiry and swipe speed follow the manual clock, so a test
 * has to advance it before it expects any movement. Results are read back as widgets through
 * bannersOnScreen() and as page names through routeNames().
 */
#include "messaging/ws_service.h"
#include "platform/app_lifecycle.h"
#include "platform/desktop_notifications.h"
#include "shell/clock_animation.h"
#include "shell/desktop_panel_controller.h"
#include "shell/navigator.h"
#include "shell/notifications/desktop_notification_service.h"
#include "shell/notifications/in_app_banner.h"
#include "shell/notifications/in_app_notification_service.h"
#include "shell/notifications/root_notification_surface.h"
#include "shell/overlay.h"
#include "shell/route.h"
#include "store/local_database.h"
#include "support/engine_environment.h"
#include "support/engine_idle.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

// Alice is signed in and Bob sends each message, because one's own message raises no banner.
const QString kAlice = QStringLiteral("u-alice");
const QString kBob = QStringLiteral("u-bob");

// The content type is fixed at 0, text, so short plain content reaches the banner body unchanged;
// in a group the sender's name goes before it.
QVariantMap message(const QString& conversationId, const QString& content) {
    QVariantMap data{{QStringLiteral("conversationId"), conversationId},
                     {QStringLiteral("senderId"), kBob},
                     {QStringLiteral("senderName"), QStringLiteral("Bob 鲍勃")},
                     {QStringLiteral("content"), content},
                     {QStringLiteral("contentType"), 0}};
    return {{QStringLiteral("type"), QStringLiteral("new_message")}, {QStringLiteral("data"), data}};
}

// A chat page stand-in: its name says which conversation it shows.
QWidget* makeChatPage(const QVariantMap& conversation, bool wide) {
    auto* page = new QWidget;
    // The id becomes part of the object name, so opening d-bob shows up in routeNames() as
    // "chat:d-bob".
    page->setObjectName(QStringLiteral("chat:") + conversation.value(QStringLiteral("id")).toString());
    // Keeps the name just as the opening path passed it on, which is where the notification path
    // and the banner path differ.
    page->setProperty("conversationName", conversation.value(QStringLiteral("name")));
    page->setProperty("wide", wide);
    return page;
}

// The page has no parent yet; the caller hands it to a route or to the detail pane.
QWidget* namedPage(const QString& name) {
    auto* page = new QWidget;
    page->setObjectName(name);
    return page;
}

// A root navigator in a window, both services over the real surface, on a manual clock.
class BannerViewTest : public ::testing::Test {
protected:
    // The order matters: the store is open and filled before the services can ask it, and the
    // surface exists before both init() calls, which receive it as a raw pointer.
    void SetUp() override {
        RootNotificationSurface::setChatPageFactory(&makeChatPage);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        window.resize(480, 800);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        // This first route is the baseline: a routeCount() of 1 later means that nothing was
        // opened on the navigator.
        navigator->push(AppRoutes::page(namedPage(QStringLiteral("home"))));
        settle();

        store = std::make_unique<LocalDatabase>(LocalDatabaseOptions{dir.path()});
        runTask(store->openForUser(QStringLiteral("alice")));
        runTask(store->upsertConversations(QVariantList{
            QVariantMap{{QStringLiteral("id"), QStringLiteral("d-bob")}, {QStringLiteral("type"), 0},
                        {QStringLiteral("peerUserName"), QStringLiteral("Bob 鲍勃")}},
            QVariantMap{{QStringLiteral("id"), QStringLiteral("g-dev")}, {QStringLiteral("type"), 1},
                        {QStringLiteral("groupName"), QStringLiteral("开发群")}},
        }));
        runTask(store->updateConversation(QStringLiteral("g-dev"), {{QStringLiteral("group_remark"), QString("")}}));
        ws = std::make_unique<WsService>(test::engineEnvironment(*store));
        ws->currentUserNotifier().set(QVariantMap{{QStringLiteral("id"), kAlice}});
        surface = std::make_unique<RootNotificationSurface>(&key);
        const NotificationEnvironment env{ws.get(), store.get(), &lifecycle};
        desktop = std::make_unique<DesktopNotificationService>(env);
        auto fake = std::make_unique<FakeDesktopNotifications>();
        // Taken before the move gives the fake to the service, so the pointer is good only as long
        // as the service keeps it.
        facility = fake.get();
        // The fake has to be in place before init(), which is the call that initialises the
        // facility.
        desktop->setFacility(std::move(fake));
        runTask(desktop->init(surface.get()));
        banners = std::make_unique<InAppNotificationService>(env);
        banners->init(surface.get());
    }
    // Takes things down in reverse: the services go before the surface, link and store they point
    // to, and the engine is idle before the link is destroyed. The store closes only after that.
    // The current panel and the page factory are static, so leaving them set would carry them into
    // the next test.
    void TearDown() override {
        banners.reset();
        desktop.reset();
        surface.reset();
        DesktopPanelController::setCurrent(nullptr);
        RootNotificationSurface::setChatPageFactory({});
        test::waitForEngineIdle(*ws);
        ws.reset();
        runTask(store->closeForLogout());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // 1000 ms is well past the 350 ms banner slide but short of the 3 s expiry, so settling does
    // not expire a fresh banner. Deferred deletions are sent explicitly because processEvents()
    // alone can leave them pending outside a running event loop.
    void settle() {
        clock.clock.advance(1000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
    // On return the banner exists but has not moved, since the manual clock stands still here;
    // advance it to see the slide.
    void deliver(const QVariantMap& event) {
        emit ws->syncEventStream(event);
        // The stream's delivery is queued; once it ran, both services have asked the store, and
        // the store answers in order: our own read below comes back after theirs.
        QCoreApplication::sendPostedEvents();
        runTask(store->getConversation(QStringLiteral("d-bob")));
        test::processEventsFor(20);
    }
    // Pending deletions are flushed first, so a banner already removed but not yet destroyed is
    // not counted. A returned pointer may dangle once that banner is replaced or dismissed.
    QList<InAppBanner*> bannersOnScreen() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<InAppBanner*> out;
        for (InAppBanner* b : window.findChildren<InAppBanner*>())
            if (b->isVisible()) out.append(b);
        return out;
    }
    // Names run from the first route to the top one, so last() is the page in front. A route
    // without a page gives an empty name, which keeps the positions right.
    QStringList routeNames() const {
        QStringList names;
        for (Route* route : navigator->routes()) names << (route->page() ? route->page()->objectName() : QString());
        return names;
    }

    // Declared first, so it is in force before the other members are built and is destroyed after
    // them.
    test::ScopedManualClock clock;
    QWidget window;
    NavigatorKey key;
    // Owned by the window through Qt's parent link, so TearDown does not delete it.
    Navigator* navigator = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<LocalDatabase> store;
    std::unique_ptr<WsService> ws;
    AppLifecycle lifecycle;
    std::unique_ptr<RootNotificationSurface> surface;
    FakeDesktopNotifications* facility = nullptr;
    std::unique_ptr<DesktopNotificationService> desktop;
    std::unique_ptr<InAppNotificationService> banners;
};

// The next message replaces the banner; the banner slides in over 350 ms without taking the
// keyboard focus; the 3 s expiry takes it away at once, with no reverse animation.
TEST_F(BannerViewTest, ReplacedNotStackedNoFocusAndExpiresAtOnce) {
    auto* field = new QLineEdit(navigator->currentRoute()->page());
    field->show();
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());

    deliver(message(QStringLiteral("d-bob"), QStringLiteral("one")));
    ASSERT_EQ(bannersOnScreen().size(), 1);
    InAppBanner* first = bannersOnScreen().first();
    // No clock time has passed since delivery, so the banner is at the very start of its slide: a
    // full height above its place and transparent.
    EXPECT_DOUBLE_EQ(first->slideOffset(), -1.0);
    EXPECT_DOUBLE_EQ(first->opacity(), 0.0);
    clock.clock.advance(InAppBanner::kAnimationMs);
    EXPECT_DOUBLE_EQ(first->slideOffset(), 0.0);
    EXPECT_DOUBLE_EQ(first->opacity(), 1.0);
    EXPECT_EQ(first->y(), 0);
    EXPECT_TRUE(field->hasFocus());

    // Only 350 ms of the first banner's 3000 have passed, so if it is gone now it was replaced,
    // not expired. Its pointer must not be used from here on.
    deliver(message(QStringLiteral("g-dev"), QStringLiteral("two")));
    const QList<InAppBanner*> shown = bannersOnScreen();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first()->content().body, QStringLiteral("Bob 鲍勃: two"));
    EXPECT_TRUE(field->hasFocus());

    // Counted from the second message, with nothing added for an animation. The overlay check
    // below also catches an entry that was merely hidden.
    clock.clock.advance(InAppNotificationService::kShowMs);
    EXPECT_TRUE(bannersOnScreen().isEmpty());
    EXPECT_EQ(navigator->overlay()->entryCount(), 0);
}

// Assistive technology reads title and body and has two actions: the tap and the dismissal.
TEST_F(BannerViewTest, AccessibleNameAndActions) {
    deliver(message(QStringLiteral("d-bob"), QStringLiteral("hi")));
    ASSERT_EQ(bannersOnScreen().size(), 1);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bannersOnScreen().first());
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->text(QAccessible::Name).contains(QStringLiteral("Bob 鲍勃")));
    EXPECT_TRUE(face->text(QAccessible::Name).contains(QStringLiteral("hi")));
    QAccessibleActionInterface* actions = face->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_EQ(actions->actionNames().size(), 2);
    EXPECT_EQ(actions->actionNames().first(), QAccessibleActionInterface::pressAction());

    // The second action runs the banner back, then it is gone.
    actions->doAction(actions->actionNames().at(1));
    // The 20 ms beyond the animation make sure that its end has been reached and handled.
    clock.clock.advance(InAppBanner::kAnimationMs + 20);
    EXPECT_TRUE(bannersOnScreen().isEmpty());
    // The service must learn of the dismissal too, not just lose the widget.
    EXPECT_FALSE(banners->isShowing());

    deliver(message(QStringLiteral("d-bob"), QStringLiteral("again")));
    // The earlier interface belonged to the dismissed banner, so the new one has to be queried
    // again. It is pressed at the start of its slide, before any clock time passes.
    face = QAccessible::queryAccessibleInterface(bannersOnScreen().first());
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(routeNames().last(), QStringLiteral("chat:d-bob"));
}

// A swipe up faster than 200 px/s dismisses; a slower one leaves the banner.
TEST_F(BannerViewTest, SwipeUpFasterThan200PxPerSecondDismisses) {
    // Both cases drag 60 px upwards: in 100 ms that is 600 px/s, above the limit, and in 1000 ms
    // it is 60 px/s, below it.
    struct Case {
        int durationMs;
        bool dismissed;
    } cases[] = {{100, true}, {1000, false}};
    for (const Case& c : cases) {
        deliver(message(QStringLiteral("d-bob"), QStringLiteral("swipe")));
        clock.clock.advance(InAppBanner::kAnimationMs);
        InAppBanner* banner = bannersOnScreen().first();
        const QPoint start(banner->width() / 2, banner->height() - 10);
        QTest::mousePress(banner, Qt::LeftButton, {}, start);
        // Advancing between press and move is what gives the drag its duration; move and release
        // then share one clock time.
        clock.clock.advance(c.durationMs);
        QTest::mouseMove(banner, start - QPoint(0, 60));
        QTest::mouseRelease(banner, Qt::LeftButton, {}, start - QPoint(0, 60));
        EXPECT_EQ(banner->isDismissing(), c.dismissed) << c.durationMs;
        // In the slow case 350 + 1000 + 370 = 1720 ms have passed by now, still under the 3 s
        // expiry, so the banner must be there.
        clock.clock.advance(InAppBanner::kAnimationMs + 20);
        EXPECT_EQ(bannersOnScreen().isEmpty(), c.dismissed) << c.durationMs;
        // Nothing was opened by the drag.
        EXPECT_EQ(navigator->routeCount(), 1);
        // The slow case leaves its banner up; hiding it keeps one pass from leaking into the next.
        banners->hide();
    }
}

// Narrow window: the notification path returns to the first route and pushes; the banner path
// pushes on top. A group with an empty stored remark is named "" from a notification and by its
// name from a banner.
TEST_F(BannerViewTest, NarrowWindowPathsAndTheEmptyRemark) {
    // A page above home is needed to tell the paths apart: returning to the first route removes
    // it, pushing on top keeps it.
    navigator->push(AppRoutes::page(namedPage(QStringLiteral("profile"))));
    settle();
    runTask(desktop->openConversation(QStringLiteral("g-dev")));
    settle();
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("home"), QStringLiteral("chat:g-dev")}));
    EXPECT_EQ(navigator->currentRoute()->page()->property("conversationName").toString(), QString());
    // Opening g-dev marked it as the active conversation, and a message for that one raises no
    // banner. Without this line the delivery below would show nothing to click.
    ws->setActiveConversationId(std::nullopt);

    navigator->push(AppRoutes::page(namedPage(QStringLiteral("profile"))));
    settle();
    deliver(message(QStringLiteral("g-dev"), QStringLiteral("hi")));
    // The same conversation is pushed a second time, so four routes are expected, with chat:g-dev
    // at two depths.
    QTest::mouseClick(bannersOnScreen().first(), Qt::LeftButton);
    settle();
    EXPECT_EQ(routeNames(), (QStringList{QStringLiteral("home"), QStringLiteral("chat:g-dev"), QStringLiteral("profile"),
                                         QStringLiteral("chat:g-dev")}));
    EXPECT_EQ(navigator->currentRoute()->page()->property("conversationName").toString(), QStringLiteral("开发群"));
    EXPECT_TRUE(bannersOnScreen().isEmpty());
}

// Wide window: a notification tap leaves only the new chat page in the detail pane.
TEST_F(BannerViewTest, WideWindowReplacesTheDetailPane) {
    DesktopPanelController panel;
    // The window keeps its 480 px width; the registered panel is what sends the chat to the detail
    // pane.
    DesktopPanelController::setCurrent(&panel);
    panel.push(namedPage(QStringLiteral("chat:d-bob")));
    panel.open(namedPage(QStringLiteral("info")));
    runTask(desktop->openConversation(QStringLiteral("g-dev")));
    ASSERT_EQ(panel.depth(), 1);
    EXPECT_EQ(panel.top()->objectName(), QStringLiteral("chat:g-dev"));
    EXPECT_TRUE(panel.top()->property("wide").toBool());
    // The navigator still holds only home, so the chat was not opened there as well.
    EXPECT_EQ(navigator->routeCount(), 1);
}

}  // namespace
}  // namespace vontu
