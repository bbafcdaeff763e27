// The in-app web page and the view scope, offscreen.

#include "shell/in_app_web_page.h"
#include "shell/view_scope.h"

#include "platform/clock.h"
#include "shell/external_links.h"
#include "support/manual_clock.h"
#include "support/page_harness.h"
#include "support/run_task.h"

#include <QPropertyAnimation>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test;

class InAppWebPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        setExternalUrlOpenerForTests([this](const QUrl& url) {
            opened << url.toString();
            return true;
        });
    }
    void TearDown() override { setExternalUrlOpenerForTests({}); }
    QStringList opened;
};

// A web address goes to the browser and the page goes back after its first frame; any other
// scheme hands nothing over and the page stays with "不支持的链接".
TEST_F(InAppWebPageTest, HandsOverOnlyWebAddresses) {
    struct Case {
        const char* address;
        bool handedOver;
    } cases[] = {
        {"https://www.example.com/agreement.html", true},
        {"HTTP://Example.com/a", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"vontu://invite/1", false},
        {"not a link", false},
    };
    for (const Case& c : cases) {
        opened.clear();
        PageHarness harness;
        QWidget* below = harness.open(makeNamedPage(QStringLiteral("below")));
        auto* page = new InAppWebPage(QStringLiteral("用户协议"), QString::fromLatin1(c.address));
        QPointer<InAppWebPage> guard(page);
        harness.navigator->push(AppRoutes::page(page));
        harness.settle();
        if (c.handedOver) {
            EXPECT_EQ(opened.size(), 1) << c.address;
            ASSERT_TRUE(runUntil([&] { return harness.currentPage() == below; }, 5000)) << c.address;
        } else {
            EXPECT_TRUE(opened.isEmpty()) << c.address;
            ASSERT_TRUE(guard) << c.address;
            EXPECT_EQ(guard->statusText(), QStringLiteral("不支持的链接")) << c.address;
            EXPECT_FALSE(guard->launched());
            processEventsFor(50);
            EXPECT_EQ(harness.currentPage(), guard.data()) << c.address;
        }
    }
}

// Once closed, no handler of a subscription or a timer the view held runs, a shown overlay
// entry is gone, a player's disposal was started, and settings are restored after the rest.
TEST(ViewScopeTest, CloseReleasesInOrderAndNothingRunsAfterwards) {
    ManualClock clock;
    Clock::setInstance(&clock);
    {
        QObject source;
        QWidget host;
        auto* overlayEntry = new QWidget(&host);
        QStringList order;
        int handled = 0;
        ViewScope scope;
        scope.addSubscription(QObject::connect(&source, &QObject::objectNameChanged, [&] { ++handled; }));
        Timer* timer = scope.addTimer();
        timer->setSingleShot(true);
        QObject::connect(timer, &Timer::timeout, [&] { ++handled; });
        timer->start(1000);
        QPointer<QWidget> entry(overlayEntry);
        scope.addOverlayEntry(overlayEntry);
        auto* animation = new QPropertyAnimation(&host, "windowOpacity");
        animation->setDuration(10000);
        animation->start();
        scope.addAnimation(animation);
        bool disposed = false;
        scope.addPlayerDisposal([&]() -> QCoro::Task<> {
            disposed = true;
            co_return;
        });
        scope.addRestore([&] { order << "restore"; });
        scope.addRelease([&] { order << "listener"; });

        source.setObjectName("one");
        EXPECT_EQ(handled, 1);
        scope.close();
        EXPECT_FALSE(scope.isShown());
        source.setObjectName("two");
        clock.advance(2000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(handled, 1);
        EXPECT_FALSE(entry);
        EXPECT_TRUE(disposed);
        EXPECT_EQ(order, (QStringList{"listener", "restore"}));
        scope.close();
        EXPECT_EQ(order.size(), 2);

        // Registered after closing: released at once.
        bool late = false;
        scope.addRelease([&] { late = true; });
        EXPECT_TRUE(late);
    }
    Clock::setInstance(nullptr);
}

}  // namespace
}  // namespace vontu
