// The gallery's loader and its pure rules: rows to items, month labels, sections, the viewer's
// list and start, and the paging by 60 rows below the oldest row read.

#include "chat/conversation_media_loader.h"

#include "support/run_task.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::runTask;

qint64 localMs(int year, int month, int day) {
    return QDateTime(QDate(year, month, day), QTime(12, 0)).toMSecsSinceEpoch();
}

QVariantMap mediaRow(int seq, int type, const QString& content, qint64 createdAt = 1) {
    return {{"id", QStringLiteral("m%1").arg(seq)}, {"seq_id", seq}, {"content_type", type}, {"content", content}, {"created_at", createdAt}};
}

// Which stored rows become items, and what they carry: a live photo keeps its video, a video
// never does, a bare address counts only when it is a web address, a row without one is left out.
TEST(ConversationMediaRules, RowsToItems) {
    const auto image = mediaItemFromRow(mediaRow(1, 1, R"({"url":"https://a/1.jpg","thumbnail":"https://a/1s.jpg","encrypted":{"k":"x"}})"));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->url, "https://a/1.jpg");
    EXPECT_EQ(image->thumbnailUrl, std::optional<QString>("https://a/1s.jpg"));
    ASSERT_TRUE(image->encrypted);
    EXPECT_EQ(image->encrypted->value("k"), "x");
    EXPECT_EQ(image->messageId, "m1");

    const auto live = mediaItemFromRow(mediaRow(2, 19, R"({"url":"https://a/2.jpg","videoUrl":"https://a/2.mov","videoEncrypted":{"k":"y"}})"));
    ASSERT_TRUE(live);
    EXPECT_EQ(live->videoUrl, std::optional<QString>("https://a/2.mov"));
    const auto video = mediaItemFromRow(mediaRow(3, 3, R"({"url":"https://a/3.mp4","videoUrl":"https://a/3b.mp4"})"));
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->videoUrl);
    EXPECT_FALSE(toViewerItem(*video).videoUrl);
    EXPECT_TRUE(toViewerItem(*video).isVideo);
    EXPECT_TRUE(toViewerItem(*live).isLivePhoto);
    EXPECT_EQ(toViewerItem(*live).videoEncrypted.value_or(QVariantMap()).value("k"), "y");

    const struct {
        const char* content;
        bool kept;
    } cases[] = {{"https://a/bare.jpg", true}, {"ftp://a/x.jpg", false}, {"not json", false}, {R"({"url":""})", false}, {"{broken", false}};
    for (const auto& c : cases) EXPECT_EQ(mediaItemFromRow(mediaRow(4, 1, QString::fromUtf8(c.content))).has_value(), c.kept) << c.content;
}

// Month headers: the month alone in the year of now, the year first in another, none for 0.
TEST(ConversationMediaRules, MonthLabels) {
    const qint64 now = localMs(2026, 3, 5);
    const struct {
        qint64 at;
        const char* label;
    } cases[] = {{localMs(2026, 1, 2), "1月"}, {localMs(2025, 12, 31), "2025年12月"}, {localMs(2026, 3, 1), "3月"}, {0, ""}, {-5, ""}};
    for (const auto& c : cases) EXPECT_EQ(mediaMonthLabel(c.at, now), QString::fromUtf8(c.label)) << c.at;

    std::vector<ConversationMediaItem> items(5);
    items[0].createdAt = localMs(2026, 1, 20);
    items[1].createdAt = localMs(2025, 12, 3);
    items[2].createdAt = localMs(2026, 1, 2);
    items[3].createdAt = 0;
    items[4].createdAt = localMs(2025, 12, 1);
    const auto sections = mediaMonthSections(items, now);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].label, "1月");
    EXPECT_EQ(sections[0].indexes, (std::vector<int>{0, 2}));
    EXPECT_EQ(sections[1].label, "2025年12月");
    EXPECT_EQ(sections[1].indexes, (std::vector<int>{1, 4}));
    EXPECT_EQ(sections[2].label, "");
}

// The viewer starts at the first item with the tapped one's address.
TEST(ConversationMediaRules, ViewerStartsAtTheFirstSameAddress) {
    std::vector<ConversationMediaItem> items(3);
    items[0].url = "https://a/x.jpg";
    items[0].contentType = 1;
    items[1].url = "https://a/y.mp4";
    items[1].contentType = 3;
    items[2].url = "https://a/x.jpg";
    items[2].contentType = 1;
    const auto request = mediaViewerRequest(items, 2);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->items.size(), 3u);
    EXPECT_EQ(request->startIndex, 0);
    EXPECT_EQ(mediaViewerRequest(items, 1)->startIndex, 1);
    EXPECT_FALSE(mediaViewerRequest(items, 7));
}

// A store of media rows answering like the store: newest first, 60 a page, below the number.
struct FakeMediaStore {
    QList<QVariantMap> rows;  // newest first
    QList<std::optional<qint64>> asked;
    ConversationMediaLoader::PageReader reader() {
        return [this](QString, std::optional<qint64> before) -> QCoro::Task<QList<QVariantMap>> {
            asked << before;
            QList<QVariantMap> page;
            for (const QVariantMap& row : rows) {
                if (before && row.value("seq_id").toLongLong() >= *before) continue;
                page << row;
                if (page.size() == ConversationMediaLoader::kPageSize) break;
            }
            co_return page;
        };
    }
};

ConversationMediaLoader::SeqFinder noFinder() {
    return [](QString, QString) -> QCoro::Task<std::optional<qint64>> { co_return std::nullopt; };
}

// Exactly 60 media rows: the first page leaves more to read; the next reads nothing and ends it
// without adding an item. Rows without an address still fill a page.
TEST(ConversationMediaLoader, PagesOfSixtyBelowTheOldestRow) {
    FakeMediaStore store;
    for (int seq = 60; seq >= 1; --seq) {
        store.rows << mediaRow(seq, 1, seq % 10 == 0 ? QStringLiteral("no address") : QStringLiteral("https://a/%1.jpg").arg(seq));
    }
    ConversationMediaLoader loader("c1", store.reader(), noFinder());
    EXPECT_TRUE(loader.isLoading());
    runTask(loader.loadMedia());
    EXPECT_FALSE(loader.isLoading());
    EXPECT_TRUE(loader.hasMore());
    EXPECT_EQ(loader.items().size(), 54u);
    EXPECT_EQ(loader.beforeSeqId(), std::optional<qint64>(1));

    // Scrolls that end far from the end read nothing.
    loader.onScrollEnded(100, 1000);
    EXPECT_EQ(store.asked.size(), 1);
    runTask(loader.loadMedia());
    EXPECT_FALSE(loader.hasMore());
    EXPECT_EQ(loader.items().size(), 54u);
    EXPECT_EQ(store.asked, (QList<std::optional<qint64>>{std::nullopt, 1}));
    runTask(loader.loadMedia());
    EXPECT_EQ(store.asked.size(), 2);  // a short page ends the reading for good
}

// An answer that arrives after the page closed changes nothing, and locating finds nothing.
TEST(ConversationMediaLoader, AnswersAfterCloseAreDropped) {
    FakeMediaStore store;
    store.rows << mediaRow(1, 1, "https://a/1.jpg");
    ConversationMediaLoader loader("c1", store.reader(), [](QString, QString) -> QCoro::Task<std::optional<qint64>> { co_return 7; });
    EXPECT_EQ(runTask(loader.locate("m1")), std::optional<qint64>(7));
    EXPECT_FALSE(runTask(loader.locate("")));
    loader.close();
    runTask(loader.loadMedia());
    EXPECT_TRUE(loader.items().empty());
    EXPECT_FALSE(runTask(loader.locate("m1")));
}

}  // namespace
}  // namespace vontu
