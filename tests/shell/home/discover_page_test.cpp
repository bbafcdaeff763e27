#include "shell/app_navigator.h"
#include "shell/desktop_panel_controller.h"
#include "shell/home/discover_page.h"
#include "shell/home/home_page_state.h"
#include "support/page_harness.h"
#include "support/view_harness.h"

#include <QHBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::clickNamed;
using test::makePage;
using test::named;
using test::NavigatorHarness;

// Registers the factories for one scope and clears them at its end. The lambdas capture this, so
// they must not stay registered once the object is gone. Declare it before the harness, so that it
// outlives the pages.
struct DiscoverFactories {
    DiscoverFactories() {
        DiscoverPage::setMomentsFeedPageFactory([this](bool inPane) { return made("moments", inPane); });
        DiscoverPage::setMeetingHomePageFactory([this](bool inPane) { return made("meeting", inPane); });
        // This factory receives no inPane argument, so false is passed and the record reads
        // "files:route" in either layout.
        DiscoverPage::setMyFilesPageFactory([this] { return made("files", false); });
    }
    ~DiscoverFactories() {
        DiscoverPage::setMomentsFeedPageFactory({});
        DiscoverPage::setMeetingHomePageFactory({});
        DiscoverPage::setMyFilesPageFactory({});
        MomentsBadge::instance().reset();
    }
    // Logs the call before building the page: made("moments", true) adds "moments:pane". Comparing
    // the whole list then also catches a factory called twice.
    QWidget* made(const char* name, bool inPane) {
        opened << QStringLiteral("%1:%2").arg(QLatin1String(name), inPane ? QStringLiteral("pane") : QStringLiteral("route"));
        return makePage(QString::fromLatin1(name));
    }
    QStringList opened;
};

// On a narrow window each entry pushes its page as a route, told it is not in the pane; on a wide
// one it replaces what the detail pane shows, told it is in the pane.
TEST(DiscoverPage, EntriesOpenByLayout) {
    const struct {
        const char* label;
        const char* page;
        // The flag expected on a wide window. For files it stays "route" although the page does
        // open in the pane, because its factory is not told the layout.
        const char* wideFlag;
    } entries[] = {{"朋友圈", "moments", "pane"}, {"会议", "meeting", "pane"}, {"我的文件", "files", "route"}};
    for (const auto& entry : entries) {
        const QString label = QString::fromUtf8(entry.label);
        {
            DiscoverFactories factories;
            // The narrow half has no DesktopPanelScope around the page; the wide half has both the
            // larger window and the scope.
            NavigatorHarness h({500, 700});
            auto* discover = new DiscoverPage;
            h.navigator->push(AppRoutes::page(discover));
            h.settle();
            ASSERT_TRUE(clickNamed(discover, label)) << entry.label;
            h.settle();
            EXPECT_EQ(factories.opened, QStringList{QStringLiteral("%1:route").arg(QLatin1String(entry.page))});
            ASSERT_TRUE(h.navigator->currentRoute());
            EXPECT_EQ(h.navigator->currentRoute()->page()->objectName(), QLatin1String(entry.page));
        }
        {
            DiscoverFactories factories;
            NavigatorHarness h({1200, 700});
            auto* scope = new DesktopPanelScope(h.root);
            auto* row = new QHBoxLayout(scope);
            auto* discover = new DiscoverPage(scope);
            row->addWidget(discover);
            row->addWidget(new DetailPane(scope->controller(), scope), 1);
            h.root->layout()->addWidget(scope);
            scope->show();
            // Something must already be in the pane to tell replacing from pushing: after the
            // click the depth has to be 1 with the new page on top, where a push would leave 2
            // with the chat below.
            scope->controller()->push(makePage(QStringLiteral("chat")));
            ASSERT_TRUE(clickNamed(discover, label)) << entry.label;
            h.settle();
            EXPECT_EQ(factories.opened, QStringList{QStringLiteral("%1:%2").arg(QLatin1String(entry.page), QLatin1String(entry.wideFlag))});
            ASSERT_EQ(scope->controller()->depth(), 1) << entry.label;
            EXPECT_EQ(scope->controller()->top()->objectName(), QLatin1String(entry.page));
            // The wide click must leave the navigator alone; a route pushed as well would raise
            // this count.
            EXPECT_EQ(h.navigator->routeCount(), 1);
        }
    }
}

// The 朋友圈 dot follows the process-wide moments badge while the page stays open.
TEST(DiscoverPage, MomentsDotFollowsTheBadge) {
    DiscoverFactories factories;
    NavigatorHarness h({500, 700});
    // Set before the page exists, so the first check covers the state read at construction; the
    // later ones cover changes, which must arrive without settling.
    MomentsBadge::instance().setDot(true);
    auto* discover = new DiscoverPage;
    h.navigator->push(AppRoutes::page(discover));
    h.settle();
    auto* moments = named<DiscoverEntry>(discover, QStringLiteral("朋友圈"));
    ASSERT_TRUE(moments);
    EXPECT_TRUE(moments->dot());
    MomentsBadge::instance().setDot(false);
    EXPECT_FALSE(moments->dot());
    MomentsBadge::instance().setDot(true);
    EXPECT_TRUE(moments->dot());
    // The badge is on at this point, so this shows that the dot belongs to the moments entry
    // alone.
    EXPECT_FALSE(named<DiscoverEntry>(discover, QStringLiteral("会议"))->dot());
}

// An entry whose page does not exist yet is not offered; a card left empty is not shown.
TEST(DiscoverPage, EntriesWithoutPagesAreHidden) {
    // Set one by one because DiscoverFactories would register all three pages.
    DiscoverPage::setMomentsFeedPageFactory({});
    DiscoverPage::setMeetingHomePageFactory({});
    DiscoverPage::setMyFilesPageFactory([] { return makePage(QStringLiteral("files")); });
    NavigatorHarness h({500, 700});
    auto* discover = new DiscoverPage;
    h.navigator->push(AppRoutes::page(discover));
    h.settle();
    EXPECT_FALSE(named(discover, QStringLiteral("朋友圈")));
    EXPECT_FALSE(named(discover, QStringLiteral("会议")));
    EXPECT_TRUE(named(discover, QStringLiteral("我的文件")));
    // The entry object still exists, though named() does not find it; its parent is the card.
    // isVisibleTo() asks whether the card would show if the page did, so the result does not
    // depend on the window being on screen.
    EXPECT_FALSE(discover->momentsEntry()->parentWidget()->isVisibleTo(discover));
    DiscoverPage::setMyFilesPageFactory({});
}

}  // namespace
}  // namespace vontu
