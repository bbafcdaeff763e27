// The debounces and the rule that only the newest query's answer is shown, on the manual clock.

#include "chat/chat_history_search.h"

#include "support/manual_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <memory>

namespace vontu {
namespace {

using test::ManualClock;

// A store stand-in whose answers the test releases one by one.
struct HeldSearches {
    struct Pending {
        QString query;
        Completion<> release;
    };
    std::vector<std::shared_ptr<Pending>> pending;
    QStringList asked;

    MessageSearcher searcher() {
        return [this](QString query) -> QCoro::Task<QList<MessageSearchResult>> {
            asked << query;
            auto p = std::make_shared<Pending>();
            p->query = query;
            pending.push_back(p);
            co_await p->release;
            MessageSearchResult r;
            r.content = QStringLiteral("hit of ") + query.trimmed();
            co_return QList<MessageSearchResult>{r};
        };
    }
    void releaseAt(size_t i) {
        pending.at(i)->release.complete();
        QCoreApplication::processEvents();
    }
};

class SearchControllerTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    void TearDown() override { Clock::setInstance(nullptr); }
    ManualClock clock;
    HeldSearches store;
};

// A letter typed and deleted within the wait runs no search and leaves the hint.
TEST_F(SearchControllerTest, InChatLetterDeletedWithinTheWaitSearchesNothing) {
    ChatMessageSearchController search(store.searcher());
    search.onQueryChanged("a");
    clock.advance(399);
    search.onQueryChanged("");
    clock.advance(1000);
    EXPECT_TRUE(store.asked.isEmpty());
    EXPECT_FALSE(search.hasSearched());
    search.onQueryChanged("   ");
    clock.advance(1000);
    EXPECT_TRUE(store.asked.isEmpty());
}

// Each edit restarts the 400 ms wait; the search runs with the text as typed.
TEST_F(SearchControllerTest, InChatSearchesOnce400msAfterTheLastEdit) {
    ChatMessageSearchController search(store.searcher());
    search.onQueryChanged("h");
    clock.advance(300);
    search.onQueryChanged("he ");
    clock.advance(399);
    EXPECT_TRUE(store.asked.isEmpty());
    clock.advance(1);
    EXPECT_EQ(store.asked, QStringList{"he "});
    EXPECT_TRUE(search.isLoading());
    store.releaseAt(0);
    EXPECT_FALSE(search.isLoading());
    EXPECT_TRUE(search.hasSearched());
    ASSERT_EQ(search.results().size(), 1);
    EXPECT_EQ(search.results().first().content, "hit of he");
}

// An answer for an older text, or one arriving after the field was cleared or the page closed,
// is dropped: the newest query's answer alone is shown.
TEST_F(SearchControllerTest, InChatHeldAnswerIsDropped) {
    ChatMessageSearchController search(store.searcher());
    search.onQueryChanged("ab");
    clock.advance(400);
    search.onQueryChanged("abc");
    clock.advance(400);
    ASSERT_EQ(store.asked, (QStringList{"ab", "abc"}));
    store.releaseAt(1);
    store.releaseAt(0);  // the older search ends last
    ASSERT_EQ(search.results().size(), 1);
    EXPECT_EQ(search.results().first().content, "hit of abc");

    search.onQueryChanged("x");
    clock.advance(400);
    search.clearQuery();
    store.releaseAt(2);
    EXPECT_TRUE(search.results().isEmpty());
    EXPECT_FALSE(search.hasSearched());

    search.onQueryChanged("y");
    clock.advance(400);
    search.close();
    store.releaseAt(3);
    EXPECT_TRUE(search.results().isEmpty());
}

// "ab" then "abc" within 350 ms searches once, for "abc"; an answer for "ab" arriving after the
// field became "abc" is dropped and the indicator stays.
TEST_F(SearchControllerTest, GlobalDebounceAndStaleAnswers) {
    ChatHistorySearchController search(store.searcher(), []() -> QCoro::Task<qint64> { co_return 0; });
    search.onQueryChanged("ab");
    EXPECT_TRUE(search.isSearching());
    clock.advance(200);
    search.onQueryChanged("abc");
    clock.advance(350);
    EXPECT_EQ(store.asked, QStringList{"abc"});

    search.onQueryChanged("ab");
    clock.advance(350);
    search.onQueryChanged("abc");
    store.releaseAt(1);  // "ab" answers while "abc" waits
    EXPECT_TRUE(search.isSearching());
    EXPECT_TRUE(search.results().isEmpty());
    clock.advance(350);
    store.releaseAt(2);
    store.releaseAt(0);
    EXPECT_FALSE(search.isSearching());
    ASSERT_EQ(search.results().size(), 1);
    EXPECT_EQ(search.results().first().content, "hit of abc");

    search.onQueryChanged("  ");
    EXPECT_EQ(search.query(), "");
    EXPECT_FALSE(search.isSearching());
    EXPECT_TRUE(search.results().isEmpty());
}

}  // namespace
}  // namespace vontu
