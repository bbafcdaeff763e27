#include "shell/app_toast.h"
#include "shell/external_links.h"
#include "shell/in_app_web_page.h"
#include "shell/open_link_page.h"
#include "shell/route.h"
#include "support/view_harness.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Only web addresses reach the browser, through the in-app web page, which then goes back by
// itself; any other scheme a sender wrote is refused with a toast and opens no page.
TEST(OpenLinkPage, WebAddressesOnly) {
    test::NavigatorHarness h({500, 700});
    QList<QUrl> opened;
    setExternalUrlOpenerForTests([&](const QUrl& url) {
        opened << url;
        return true;
    });
    const struct {
        const char* address;
        bool opens;
        bool toasts;
    } cases[] = {
        {"https://example.com/a?b=1", true, false},
        {"HTTP://example.com", true, false},
        {"file:///etc/passwd", false, true},
        {"mailto:a@b.c", false, true},
        {"vontu://x", false, true},
        {"http://", false, true},
        {"", false, false},
        {"   ", false, false},
    };
    for (const auto& c : cases) {
        opened.clear();
        AppToast::hide();
        openLinkPage(h.root, QString::fromUtf8(c.address));
        if (c.opens) {
            EXPECT_EQ(h.navigator->routeCount(), 2) << c.address;
            EXPECT_TRUE(h.navigator->currentRoute() && qobject_cast<InAppWebPage*>(h.navigator->currentRoute()->page())) << c.address;
        }
        for (int i = 0; i < 50 && h.navigator->routeCount() > 1; ++i) h.settle(100);
        EXPECT_EQ(h.navigator->routeCount(), 1) << c.address;
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.address;
        const AppToastView* toast = AppToast::current();
        EXPECT_EQ(toast != nullptr && toast->message() == QStringLiteral("不支持的链接"), c.toasts) << c.address;
    }
    setExternalUrlOpenerForTests({});
    AppToast::hide();
    h.settle();
}

// A wide window with no detail pane above the link (a preview outside the home layout): the page
// would have nowhere to stand, so the browser gets the address at once.
TEST(OpenLinkPage, NowhereToStandHandsOverDirectly) {
    test::NavigatorHarness h({1200, 700});
    QList<QUrl> opened;
    setExternalUrlOpenerForTests([&](const QUrl& url) {
        opened << url;
        return true;
    });
    openLinkPage(h.root, QStringLiteral("https://example.com/x"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))});
    EXPECT_EQ(h.navigator->routeCount(), 1);
    setExternalUrlOpenerForTests({});
}

}  // namespace
}  // namespace vontu
