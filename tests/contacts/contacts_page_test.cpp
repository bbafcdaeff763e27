// The 通讯录 tab in an offscreen window against the test server: the letter bar's jump by the
// list's geometry, the sticky header, the search box's wait, the highlight and the sheet on wide
// layouts.

#include "contacts/contact_action_sheet.h"
#include "contacts/contact_list_view.h"
#include "contacts/contact_search_view.h"
#include "contacts/contacts_header.h"
#include "contacts/contacts_page.h"
#include "contacts/letter_index_bar.h"
#include "contacts/user_detail_page.h"
#include "contact_pages_fixture.h"

#include <QLineEdit>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vontu {
namespace {

using test::runUntil;

class ContactsPageTest : public test::ContactPagesTest {
protected:
    void SetUp() override {
        ContactPagesTest::SetUp();
        signIn("alice", "alice-pass-1");
    }
    // Friends of alice named "<prefix> <n>".
    void addFriends(const QString& prefix, int count) {
        test::httpRequest("POST", server.url("/__test/friends/bulk"),
                          QJsonDocument(QJsonObject{{"userId", "10001"}, {"count", count}, {"prefix", prefix}}).toJson());
    }
    ContactsPage* open(bool wide) {
        auto* page = new ContactsPage;
        wide ? showWide(page) : showNarrow(page);
        EXPECT_TRUE(runUntil([page] { return !page->controller()->isLoading(); }));
        return page;
    }
    // Presses on the bar at the entry of from and drags through the entries to the entry of to.
    static void dragLetters(LetterIndexBar* bar, const QString& from, const QString& to) {
        const QPoint start = bar->centreOf(from);
        const QPoint end = bar->centreOf(to);
        QTest::mousePress(bar, Qt::LeftButton, {}, start);
        for (int i = 1; i <= 8; ++i) {
            const QPoint at = start + (end - start) * i / 8;
            QMouseEvent move(QEvent::MouseMove, at, bar->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(bar, &move);
        }
        QTest::mouseRelease(bar, Qt::LeftButton, {}, end);
    }
};

// Dragging to Z on the letter bar brings the Z header to the very top of the list, where it
// stays painted as the rows move beneath it; a letter without contacts goes to the end.
TEST_F(ContactsPageTest, LetterBarJumpsToTheSectionsRealPosition) {
    addFriends("amy", 40);
    addFriends("zed", 40);
    ContactsPage* page = open(false);
    ContactListView* list = page->list();
    ASSERT_TRUE(runUntil([&] { return page->controller()->groups().size() == 81; }));
    const auto zRow = list->contactModel()->sectionRow("Z");
    ASSERT_TRUE(zRow.has_value());
    // The view lays its rows out a moment after they arrive.
    ASSERT_TRUE(runUntil([&] { return list->verticalScrollBar()->maximum() > 0; }));

    dragLetters(page->letterBar(), "A", "Z");
    EXPECT_EQ(page->bubble()->label(), "Z");
    ASSERT_TRUE(runUntil([&] { return list->visualRect(list->model()->index(*zRow, 0)).top() == 0; }, 3000))
        << list->visualRect(list->model()->index(*zRow, 0)).top();
    EXPECT_EQ(list->stickyKey(), "Z");
    // Half a row further the Z header is the sticky one still.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + 20);
    EXPECT_EQ(list->stickyKey(), "Z");
    ASSERT_TRUE(runUntil([&] { return !page->bubble()->isVisible(); }, 2000));

    dragLetters(page->letterBar(), "Z", "Q");
    ASSERT_TRUE(runUntil([&] { return list->verticalScrollBar()->value() == list->verticalScrollBar()->maximum(); }, 3000));
}

// A tab sized while hidden and shown later (the home page's 通讯录) has its letter bar at the
// list's right edge, as tall as the list allows, not where the area's first size put it.
TEST_F(ContactsPageTest, LetterBarFollowsTheListAreaOfATabShownLater) {
    QWidget window;
    window.resize(1200, 800);
    auto* column = new QVBoxLayout(&window);
    auto* tabs = new QStackedWidget;
    column->addWidget(tabs);
    tabs->addWidget(new QWidget);
    auto* page = new ContactsPage;
    tabs->addWidget(page);
    window.show();
    ASSERT_TRUE(runUntil([page] { return !page->controller()->isLoading(); }));
    tabs->setCurrentWidget(page);
    QCoreApplication::processEvents();
    const QRect bar = page->letterBar()->geometry();
    const QWidget* area = page->letterBar()->parentWidget();
    EXPECT_GT(area->width(), 1000);
    EXPECT_GT(bar.left(), area->width() * 9 / 10) << bar.left() << " of " << area->width();
    EXPECT_GT(bar.bottom(), area->height() * 3 / 4) << bar.bottom() << " of " << area->height();
}

// "zs" typed and deleted within the wait never shows results; a query shows them with the match
// in bold, and an empty box brings the list back at once.
TEST_F(ContactsPageTest, SearchBoxWaitsThenShowsHighlightedResults) {
    ContactsPage* page = open(false);
    bool everShown = false;
    QObject::connect(page->controller(), &ContactsPageController::searchChanged, [&] { everShown = everShown || page->showsResults(); });
    QLineEdit* box = waitForNamed<QLineEdit>("搜索");
    ASSERT_TRUE(box);
    QTest::keyClicks(box, "zs");
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClick(box, Qt::Key_Backspace);
    settle(500);
    EXPECT_FALSE(everShown);
    EXPECT_FALSE(page->showsResults());

    QTest::keyClicks(box, "Bo");
    ASSERT_TRUE(runUntil([&] { return page->showsResults(); }, 2000));
    ContactSearchModel* results = page->results()->model();
    ASSERT_EQ(results->rowCount(), 1);
    EXPECT_EQ(results->index(0).data(ContactSearchModel::HighlightRole).toStringList(), (QStringList{"", "Bo", QStringLiteral("b 鲍勃")}));

    box->clear();
    EXPECT_FALSE(page->showsResults());
    QTest::keyClicks(box, "nobody");
    ASSERT_TRUE(runUntil([&] { return page->results()->showsEmpty(); }, 2000));
    EXPECT_EQ(page->results()->emptyLabel()->text(), QStringLiteral("未找到联系人"));
}

// On a wide layout a tap shows the friend's detail in the pane, embedded, and highlights the
// row; 频道 clears the highlight; the sheet's 发消息 opens the friend's chat.
TEST_F(ContactsPageTest, WideTapHighlightsAndSheetOpensTheChat) {
    ContactsPage* page = open(true);
    ContactListView* list = page->list();
    ASSERT_TRUE(runUntil([&] { return list->rectOfContact("10002").isValid(); }));
    EXPECT_EQ(page->header()->newFriends()->badgeText(), "1");

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rectOfContact("10002").center());
    ASSERT_TRUE(runUntil([&] { return qobject_cast<UserDetailPage*>(scope->controller()->top()) != nullptr; }));
    auto* detail = qobject_cast<UserDetailPage*>(scope->controller()->top());
    EXPECT_TRUE(detail->controller()->inputs().embedded);
    EXPECT_EQ(detail->backButton(), nullptr);
    const auto row = list->contactModel()->rowOfContact("10002");
    EXPECT_TRUE(list->model()->index(*row, 0).data(ContactListModel::SelectedRole).toBool());

    ASSERT_TRUE(click(QStringLiteral("频道")));
    EXPECT_FALSE(list->model()->index(*row, 0).data(ContactListModel::SelectedRole).toBool());

    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->rectOfContact("10002").center());
    ASSERT_TRUE(waitForNamed<ContactActionSheet>(QStringLiteral("Bob 鲍勃")));
    ASSERT_TRUE(click(QStringLiteral("发消息")));
    ASSERT_TRUE(runUntil([&] { return !chats.isEmpty(); }));
    EXPECT_EQ(chats.last().value("conversationId").toString(), "d_10001_10002");
    EXPECT_EQ(chats.last().value("id").toString(), "10002");

    // The other rows of the sheet only close it.
    QTest::mouseClick(list->viewport(), Qt::RightButton, {}, list->rectOfContact("10002").center());
    ASSERT_TRUE(click(QStringLiteral("投诉")));
    settle();
    EXPECT_EQ(chats.size(), 1);
    EXPECT_EQ(named<ContactActionSheet>(QStringLiteral("Bob 鲍勃")), nullptr);
}

// A wide window without a detail pane (a home page that has none) pushes the friend's page whole,
// with its back button: embedded, it had no way back.
TEST_F(ContactsPageTest, WideWindowWithoutAPanePushesTheDetailWithItsBackButton) {
    auto* page = new ContactsPage;
    showNarrow(page, {1100, 760});
    ContactListView* list = page->list();
    ASSERT_TRUE(runUntil([&] { return list->rectOfContact("10002").isValid(); }));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rectOfContact("10002").center());
    ASSERT_TRUE(runUntil([&] { return qobject_cast<UserDetailPage*>(topPage()) != nullptr; }));
    auto* detail = qobject_cast<UserDetailPage*>(topPage());
    EXPECT_FALSE(detail->controller()->inputs().embedded);
    ASSERT_NE(detail->backButton(), nullptr);
}

}  // namespace
}  // namespace vontu
