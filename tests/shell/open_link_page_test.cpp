#include "shell/app_toast.h"
#include "shell/external_links.h"
#include "shell/open_link_page.h"
#include "support/view_harness.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

// Only web addresses reach the browser; any other scheme a sender wrote is refused with a toast.
TEST(OpenLinkPage, WebAddressesOnly) {
    test::NavigatorHarness h;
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
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.address;
        const AppToastView* toast = AppToast::current();
        EXPECT_EQ(toast != nullptr && toast->message() == QStringLiteral("不支持的链接"), c.toasts) << c.address;
    }
    setExternalUrlOpenerForTests({});
    AppToast::hide();
    h.settle();
}

}  // namespace
}  // namespace vontu
