#include "platform/preferences.h"
#include "support/print_qt.h"
#include "shell/clock_animation.h"
#include "shell/push_service.h"
#include "shell/sidebar_state_service.h"
#include "support/manual_clock.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The stored sidebar choice wins over the default; without one (or with a value of another type)
// the sidebar stays expanded, and listeners hear only real changes.
TEST(SidebarStateService, LoadTakesTheStoredChoice) {
    struct Case {
        const char* name;
        std::function<void()> store;
        bool expected;
        int changes;
    };
    const Case cases[] = {
        {"absent", [] {}, true, 0},
        {"false", [] { Preferences::instance().setBool(QStringLiteral("sidebar_expanded"), false); }, false, 1},
        {"true", [] { Preferences::instance().setBool(QStringLiteral("sidebar_expanded"), true); }, true, 0},
        {"text", [] { Preferences::instance().setString(QStringLiteral("sidebar_expanded"), QStringLiteral("no")); }, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        auto& service = SidebarStateService::instance();
        service.resetForTests();
        c.store();
        QSignalSpy spy(&service, &SidebarStateService::expandedChanged);
        test::runTask(service.load());
        EXPECT_EQ(service.expanded(), c.expected);
        EXPECT_EQ(spy.count(), c.changes);
    }
    SidebarStateService::instance().resetForTests();
}

// Every tap reaches the callback the root view installed, with its payload; before there is one
// a tap is dropped without harm.
TEST(PushService, TapsReachTheInstalledCallback) {
    auto& push = PushService::instance();
    EXPECT_TRUE(PushService::exists());
    push.setNotificationTapCallback({});
    push.handleNotificationTap({{QStringLiteral("type"), QStringLiteral("new_message")}});

    QList<QVariantMap> taps;
    push.setNotificationTapCallback([&](const QVariantMap& payload) { taps.append(payload); });
    const QVariantMap payload{{QStringLiteral("type"), QStringLiteral("new_message")},
                              {QStringLiteral("conversationId"), QStringLiteral("c_1")}};
    push.handleNotificationTap(payload);
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps.first(), payload);
    test::runTask(push.onResume());
    push.setNotificationTapCallback({});
}

// Animations run on the injectable clock: forward reaches 1 after its duration and reports it
// once, a reverse from half-way takes half the time, and a repeating run wraps around.
TEST(ClockAnimation, RunsOnTheInjectableClock) {
    test::ScopedManualClock clock;
    ClockAnimation animation(300);
    QSignalSpy completed(&animation, &ClockAnimation::completed);
    QSignalSpy dismissed(&animation, &ClockAnimation::dismissed);
    animation.forward();
    clock.clock.advance(150);
    EXPECT_NEAR(animation.value(), 0.5, 0.06);
    EXPECT_TRUE(animation.isRunning());
    clock.clock.advance(160);
    EXPECT_DOUBLE_EQ(animation.value(), 1.0);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_FALSE(animation.isRunning());

    animation.setReverseDuration(200);
    animation.setValue(0.5);
    animation.reverse();
    clock.clock.advance(112);
    EXPECT_DOUBLE_EQ(animation.value(), 0.0);
    EXPECT_EQ(dismissed.count(), 1);

    animation.setDuration(1000);
    animation.repeat();
    clock.clock.advance(1250);
    EXPECT_NEAR(animation.value(), 0.25, 0.02);
    EXPECT_TRUE(animation.isRunning());
    animation.stop();
    EXPECT_EQ(clock.clock.activeTimerCount(), 0);
}

}  // namespace
}  // namespace vontu
