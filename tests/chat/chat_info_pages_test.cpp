// The information page and the in-chat search page driven as a person would, offscreen: by the
// controls' accessible names, with the store on a temporary home.

#include "chat/views/chat_info_page.h"
#include "chat/views/chat_search_pages.h"
#include "chat/views/chat_setting_rows.h"

#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "store/database.h"
#include "store/local_database.h"
#include "support/manual_clock.h"
#include "support/page_harness.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test;

// The instance is shared by the whole process, so each test closes it and the next one can open
// its own. The handle has to be awaited before it can be closed.
QCoro::Task<> closeInstance() {
    co_await (co_await LocalDatabase::instance().database())->close();
}

// The pages reach the store through LocalDatabase::instance() instead of receiving one, so the
// fixture opens that shared instance for user 10001 under a temporary home and seeds conversation
// c1. Tests click and type in the widgets, then check three places: the control itself, the
// commands collected in sent, and the stored row.
class ChatInfoPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        runTask(LocalDatabase::instance().openForUser("10001"));
        runTask(LocalDatabase::instance().upsertConversations(
            {QVariantMap{{"id", "c1"}, {"type", 0}, {"peerUserId", "10002"}, {"peerUserName", "Bob"}}}));
    }
    void TearDown() override { runTask(closeInstance()); }

    QVariantMap stored() { return runTask(LocalDatabase::instance().getConversation("c1")).value_or(QVariantMap()); }
    // The page starts from this map, not from the seeded row, and its commands land in the
    // fixture's list.
    ChatInfoPage* openInfo(PageHarness& harness) {
        return harness.open(new ChatInfoPage({{"id", "c1"}, {"peerUserId", "10002"}, {"name", "Bob"}}, false,
                                             [this](const QString& text) { sent << text; }));
    }

    // A member, so it is in place before SetUp opens the store and goes away only after TearDown
    // has closed it.
    TempHome home;
    QStringList sent;
};

// The switches send their commands and store their values; the rows around them do nothing.
TEST_F(ChatInfoPagesTest, SwitchesSendAndStore) {
    PageHarness harness;
    ChatInfoPage* page = openInfo(harness);
    auto* mute = named<ChatSettingSwitch>(page, QStringLiteral("消息免打扰"));
    auto* pin = named<ChatSettingSwitch>(page, QStringLiteral("置顶聊天"));
    // A lookup that finds nothing gives null, which must stop the test before the clicks use it.
    ASSERT_TRUE(mute && pin);
    QTest::mouseClick(mute, Qt::LeftButton);
    QTest::mouseClick(pin, Qt::LeftButton);
    EXPECT_TRUE(mute->isChecked());
    // The commands are there as soon as the clicks return; the stored values below arrive later
    // and need polling.
    EXPECT_EQ(sent, (QStringList{R"({"type":"set_conversation_mute","conversationId":"c1","muted":true})",
                                 R"({"type":"set_conversation_pin","conversationId":"c1","pinned":true})"}));
    ASSERT_TRUE(runUntil([&] { return stored().value("muted").toInt() == 1 && stored().value("pinned").toInt() == 1; }, 5000));
    // Neither the map nor the store has a remark, so the row shows its placeholder.
    EXPECT_EQ(named<ChatSettingRow>(page, QStringLiteral("备注"))->value(), QStringLiteral("未设置"));
}

// The remark field refuses a 21st character, its counter is red from 18 on, and 确定 sends and
// stores the trimmed remark, which the row and the header show at once.
TEST_F(ChatInfoPagesTest, RemarkDialog) {
    PageHarness harness;
    ChatInfoPage* page = openInfo(harness);
    ASSERT_TRUE(clickNamed(page, QStringLiteral("备注")));
    QLineEdit* field = nullptr;
    // The dialog appears some time after the click and is searched for from the window, not the
    // page. The assignment inside the condition leaves field pointing at the widget once the wait
    // ends.
    ASSERT_TRUE(runUntil([&] { return (field = named<QLineEdit>(&harness.window, QStringLiteral("备注名"))) != nullptr; }, 5000));
    auto* counter = named<QLabel>(&harness.window, QStringLiteral("字数"));
    ASSERT_TRUE(counter);
    // Seventeen characters are the last length before the counter turns red; the next key makes
    // 18.
    QTest::keyClicks(field, QString(17, QLatin1Char('a')));
    EXPECT_NE(counter->palette().color(QPalette::WindowText), AppColors::danger());
    QTest::keyClicks(field, QStringLiteral("b"));
    EXPECT_EQ(counter->text(), QStringLiteral("18/20"));
    EXPECT_EQ(counter->palette().color(QPalette::WindowText), AppColors::danger());
    // Four more keys would make 22 characters, but the field stops at 20.
    QTest::keyClicks(field, QStringLiteral("cdef"));
    EXPECT_EQ(field->text().size(), 20);
    // Replaces the typed text with a padded remark, so the checks below also prove the trimming.
    field->setText(QStringLiteral("  小王  "));
    ASSERT_TRUE(clickNamed(&harness.window, QStringLiteral("确定")));
    // value(0) gives an empty string when nothing was sent, so the test fails here instead of
    // reading past the list.
    EXPECT_EQ(sent.value(0), R"({"type":"set_conversation_peer_remark","conversationId":"c1","remark":"小王"})");
    EXPECT_EQ(named<ChatSettingRow>(page, QStringLiteral("备注"))->value(), QStringLiteral("小王"));
    EXPECT_TRUE(named<QWidget>(page, QStringLiteral("小王")));
    ASSERT_TRUE(runUntil([&] { return stored().value("peer_remark") == QStringLiteral("小王"); }, 5000));
}

// Clearing asks first; 清空 empties the stored history, tells the chat page and says so.
TEST_F(ChatInfoPagesTest, ClearingAsksThenClears) {
    runTask(LocalDatabase::instance().upsertMessages({QVariantMap{{"id", "m1"}, {"conversationId", "c1"}, {"senderId", "10002"},
                                                                  {"content", "hi"}, {"seqId", 9}, {"createdAt", qint64(1700000000000)}}}));
    PageHarness harness;
    ChatInfoPage* page = openInfo(harness);
    QString cleared;
    // Set before the click, since the callback is what tells the test that clearing has ended.
    page->setOnHistoryCleared([&](const QString& id, qint64) { cleared = id; });
    ASSERT_TRUE(clickNamed(page, QStringLiteral("清空聊天记录")));
    // The history is cleared only after this second button, which does not exist until the
    // confirmation has opened.
    ASSERT_TRUE(runUntil([&] { return named<QAbstractButton>(&harness.window, QStringLiteral("清空")) != nullptr; }, 5000));
    ASSERT_TRUE(clickNamed(&harness.window, QStringLiteral("清空")));
    ASSERT_TRUE(runUntil([&] { return cleared == QStringLiteral("c1"); }, 5000));
    // Read without polling: the mark has to be in the store before the page calls back.
    EXPECT_EQ(stored().value("cleared_before_seq_id").toLongLong(), 9);
    EXPECT_TRUE(sent.isEmpty());
}

// On the manual clock: a letter deleted within 400 ms searches nothing; an answer held past a
// newer query is dropped; the page shows hits with the query highlighted.
TEST_F(ChatInfoPagesTest, InChatSearchPage) {
    ManualClock clock;
    // Installed before the page is built, so that its search delay runs on this clock.
    Clock::setInstance(&clock);
    QStringList asked;
    std::vector<Completion<>> held;
    // The query is taken by value because the coroutine is suspended until the test releases it.
    auto searcher = [&](QString query) -> QCoro::Task<QList<MessageSearchResult>> {
        asked << query;
        held.emplace_back();
        // A copy is awaited because a later query grows the vector and may move its elements. The
        // copy shares its state with the one in the vector, so completing held.at(i) resumes this
        // search.
        Completion<> release = held.back();
        co_await release;
        MessageSearchResult hit;
        // The query ends the text, so a shown hit tells which search it came from.
        hit.content = QStringLiteral("Hello and hello ") + query;
        hit.createdAt = clock.nowMs();
        co_return QList<MessageSearchResult>{hit};
    };
    {
        // The inner block destroys the page while the manual clock is still installed.
        ChatMessageSearchPage page("c1", {{"id", "c1"}}, false, searcher);
        page.resize(420, 700);
        page.show();
        QLineEdit* field = named<QLineEdit>(&page, QStringLiteral("搜索聊天记录"));
        ASSERT_TRUE(field);
        // The field is the bar's middle: it takes the bar's width, not a trailing sliver of it.
        QCoreApplication::processEvents();
        EXPECT_GT(field->width(), page.width() * 2 / 3) << field->width();
        // The letter lives for 200 ms only, and the following 1000 ms would be ample for a search
        // that had not been cancelled.
        QTest::keyClicks(field, QStringLiteral("h"));
        clock.advance(200);
        QTest::keyClick(field, Qt::Key_Backspace);
        clock.advance(1000);
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_EQ(page.bodyState(), QStringLiteral("hint"));

        QTest::keyClicks(field, QStringLiteral("hel"));
        // Exactly 400 ms is enough to start the search, which then hangs on its completion and
        // keeps the page loading.
        clock.advance(400);
        EXPECT_EQ(page.bodyState(), QStringLiteral("loading"));
        QTest::keyClicks(field, QStringLiteral("lo"));
        clock.advance(400);
        // Both were asked, as "hel" had served its delay before more letters came.
        ASSERT_EQ(asked, (QStringList{"hel", "hello"}));
        // The newer search answers first and the older one last, the order in which a stale answer
        // could overwrite the right one.
        held.at(1).complete();
        held.at(0).complete();
        QCoreApplication::processEvents();
        EXPECT_EQ(page.bodyState(), QStringLiteral("results"));
        // Fixed text plus "hello"; had the older answer won, the text would end in "hel".
        EXPECT_TRUE(named<QWidget>(&page, QStringLiteral("Hello and hello hello")));
        EXPECT_EQ(page.controller()->results().size(), 1);
        EXPECT_TRUE(named<QAbstractButton>(&page, QStringLiteral("关闭搜索")));
        ASSERT_TRUE(clickNamed(&page, QStringLiteral("关闭搜索")));
        EXPECT_EQ(page.bodyState(), QStringLiteral("hint"));
        EXPECT_TRUE(field->text().isEmpty());
    }
    // Takes the global pointer off the local clock before that clock goes out of scope.
    Clock::setInstance(nullptr);
}

TEST(SearchHighlightHtml, EscapesEverySegment) {
    // The query matches "Hi" and "hi" regardless of case, hence two spans, while the tags around
    // the first match must come out as text.
    const QString html = highlightedHtml(QStringLiteral("<b>Hi</b> hi"), QStringLiteral("hi"));
    EXPECT_FALSE(html.contains(QStringLiteral("<b>")));
    EXPECT_EQ(html.count(QStringLiteral("<span")), 2);
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;")));
}

// A search page that leaves its navigator while a search waits runs that search never: the
// navigator closes the page's scope, which releases the waiting timer before it fires.
TEST(ChatSearchPagesScope, LeavingCancelsTheWaitingSearch) {
    ScopedManualClock clock;
    int searches = 0;
    auto searcher = [&](QString) -> QCoro::Task<QList<MessageSearchResult>> {
        ++searches;
        co_return QList<MessageSearchResult>{};
    };
    const auto counter = []() -> QCoro::Task<qint64> { co_return 3; };
    // Runs once for the in-chat page and once for the history page; both share the search counter,
    // which must stay 0 throughout.
    for (int kind = 0; kind < 2; ++kind) {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* navigator = new Navigator(&window);
        layout->addWidget(navigator);
        window.resize(420, 700);
        window.show();
        // A page underneath gives the later pop something to return to.
        navigator->push(AppRoutes::page(makeNamedPage(QStringLiteral("chat"))));
        // The casts give both branches one common pointer type, which the conditional operator
        // needs.
        QWidget* page = kind == 0 ? static_cast<QWidget*>(new ChatMessageSearchPage("c1", {{"id", "c1"}}, false, searcher))
                                  : static_cast<QWidget*>(new ChatHistorySearchPage(searcher, counter));
        navigator->push(AppRoutes::page(page));
        clock.clock.advance(400);
        QLineEdit* field = page->findChild<QLineEdit*>();
        ASSERT_TRUE(field);
        QTest::keyClicks(field, QStringLiteral("abc"));
        // The clock has not moved since the typing, so the search is still waiting when the page
        // leaves.
        navigator->pop();
        clock.clock.advance(2000);
        // Deferred deletions are delivered by hand, and only after the clock has moved. A page
        // waiting for deletion therefore still exists when its timer would fire, so the cancelling
        // cannot be left to its destructor.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(searches, 0) << kind;
    }
}

// Every hit's initial stands on the search page's one blue, whatever the conversation's name; the
// names' own colours made one row red and the next blue.
TEST(ChatHistorySearchPageView, InitialsOnTheSearchBlue) {
    ScopedManualClock clock;
    auto searcher = [](QString) -> QCoro::Task<QList<MessageSearchResult>> {
        QList<MessageSearchResult> hits;
        for (const char* name : {"Vontu 开发群", "Bob 鲍勃", "Carol"}) {
            MessageSearchResult hit;
            // Each hit gets a conversation id of its own, so the three rows belong to different
            // conversations.
            hit.conversationId = QString::fromUtf8(name);
            hit.content = QStringLiteral("hello");
            hit.conversationName = QString::fromUtf8(name);
            hits << hit;
        }
        co_return hits;
    };
    const auto counter = []() -> QCoro::Task<qint64> { co_return 3; };
    ChatHistorySearchPage page(searcher, counter);
    page.resize(420, 700);
    page.show();
    QTest::keyClicks(page.findChild<QLineEdit*>(), QStringLiteral("hello"));
    clock.clock.advance(400);
    QCoreApplication::processEvents();
    const QList<AppAvatar*> avatars = page.findChildren<AppAvatar*>();
    // Also keeps the loop below from passing on an empty list.
    ASSERT_EQ(avatars.size(), 3);
    for (AppAvatar* avatar : avatars) {
        const QImage shot = avatar->grab().toImage();
        // A quarter of the way in from the top left lies inside even a round avatar (about 0.35 of
        // the width from the centre, against a radius of 0.5) and away from the initial in the
        // middle.
        const QColor corner = shot.pixelColor(shot.width() / 4, shot.height() / 4);
        EXPECT_GT(corner.blue(), 200) << avatar->name().toStdString() << " " << corner.name().toStdString();
        // The red bound is needed as well: white would pass the blue check alone.
        EXPECT_LT(corner.red(), 80) << avatar->name().toStdString() << " " << corner.name().toStdString();
    }
}

}  // namespace
}  // namespace vontu
