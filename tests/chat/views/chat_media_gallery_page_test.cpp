// The "图片与视频" page offscreen: the grid builds only the tiles near the visible part, a tile
// opens the viewer through the opener, the viewer's locate opens the chat at the message.

#include "chat/views/chat_media_gallery_page.h"

#include "support/page_harness.h"
#include "support/run_task.h"

#include <QDateTime>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test;

// n stored pictures of one month, newest first; every fifth a video, every seventh a live photo.
ConversationMediaLoader* loaderOf(int n, QList<std::optional<qint64>>* asked = nullptr) {
    const qint64 at = QDateTime::currentDateTime().toMSecsSinceEpoch();
    auto reader = [n, at, asked](QString, std::optional<qint64> before) -> QCoro::Task<QList<QVariantMap>> {
        if (asked) *asked << before;
        QList<QVariantMap> page;
        for (int seq = n; seq >= 1 && page.size() < ConversationMediaLoader::kPageSize; --seq) {
            if (before && seq >= *before) continue;
            const int type = seq % 7 == 0 ? 19 : seq % 5 == 0 ? 3 : 1;
            page << QVariantMap{{"id", QStringLiteral("m%1").arg(seq)}, {"seq_id", seq}, {"content_type", type},
                                {"content", QStringLiteral(R"({"url":"https://a/%1.jpg"})").arg(seq)}, {"created_at", at}};
        }
        co_return page;
    };
    auto finder = [](QString, QString messageId) -> QCoro::Task<std::optional<qint64>> {
        if (messageId == QLatin1String("gone")) co_return std::nullopt;
        co_return messageId.mid(1).toLongLong();
    };
    return new ConversationMediaLoader(QStringLiteral("c1"), reader, finder);
}

struct GalleryHooks {
    GalleryHooks() {
        ChatMediaGalleryPage::setTileFactory([this](const QVariantMap& payload, QWidget*) {
            ++pictures;
            lastPayload = payload;
            return static_cast<QWidget*>(nullptr);
        });
        ChatMediaGalleryPage::setViewerOpener([this](QWidget*, std::vector<GalleryMediaItem> items, int start, std::function<void(const QString&)> locate) {
            viewerItems = std::move(items);
            viewerStart = start;
            this->locate = std::move(locate);
        });
        ChatMediaGalleryPage::setChatPageMaker([this](const QVariantMap& conversation, qint64 seq) {
            chatAt = seq;
            chatConversation = conversation;
            return makeNamedPage(QStringLiteral("chat"));
        });
    }
    ~GalleryHooks() {
        ChatMediaGalleryPage::setTileFactory({});
        ChatMediaGalleryPage::setViewerOpener({});
        ChatMediaGalleryPage::setChatPageMaker({});
    }
    int pictures = 0;
    QVariantMap lastPayload;
    std::vector<GalleryMediaItem> viewerItems;
    int viewerStart = -1;
    std::function<void(const QString&)> locate;
    qint64 chatAt = -1;
    QVariantMap chatConversation;
};

// Of 60 loaded items only those near the visible rows have tiles; scrolling to the end makes the
// last ones and lets the first ones go, and a scroll that ends there reads the next page.
TEST(ChatMediaGalleryPage, BuildsVisibleTilesOnly) {
    GalleryHooks hooks;
    PageHarness harness({480, 700});
    QList<std::optional<qint64>> asked;
    auto* page = harness.open(new ChatMediaGalleryPage("c1", "图片与视频", {{"id", "c1"}}, loaderOf(130, &asked)));
    ASSERT_TRUE(runUntil([&] { return page->bodyState() == QLatin1String("grid"); }, 10000));
    EXPECT_EQ(page->loader()->items().size(), 60u);
    const int built = static_cast<int>(page->tiles().size());
    EXPECT_GT(built, 0);
    EXPECT_LT(built, 60);
    EXPECT_GE(hooks.pictures, built);
    EXPECT_EQ(hooks.lastPayload.value("url").toString().left(10), QStringLiteral("https://a/"));
    EXPECT_EQ(page->tiles().first()->index(), 0);
    EXPECT_EQ(page->tiles().first()->accessibleName(), QStringLiteral("视频 1"));  // seq 130

    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(runUntil([&] { return page->loader()->items().size() == 120u; }, 10000));
    EXPECT_EQ(asked, (QList<std::optional<qint64>>{std::nullopt, 71}));
    bar->setValue(bar->maximum());
    ASSERT_TRUE(runUntil([&] { return page->loader()->items().size() == 130u && !page->loader()->isLoading(); }, 10000));
    const QList<ChatMediaTile*> tiles = page->tiles();
    EXPECT_LT(tiles.size(), 130);
    EXPECT_EQ(tiles.last()->index(), 129);
    EXPECT_GT(tiles.first()->index(), 0);
}

// A tap on a tile opens the viewer over every loaded item at that one; its locate action closes
// the pages above the first and pushes the chat at the message's number.
TEST(ChatMediaGalleryPage, TileOpensViewerAndLocateOpensTheChat) {
    GalleryHooks hooks;
    PageHarness harness({480, 700});
    harness.open(makeNamedPage(QStringLiteral("home")));
    harness.open(makeNamedPage(QStringLiteral("info")));
    auto* page = harness.open(new ChatMediaGalleryPage("c1", "图片与视频", {{"id", "c1"}, {"name", "Bob"}}, loaderOf(12)));
    ASSERT_TRUE(runUntil([&] { return page->bodyState() == QLatin1String("grid"); }, 10000));
    EXPECT_EQ(page->sectionLabels().size(), 1);
    ASSERT_TRUE(clickNamed(page, QStringLiteral("视频 3")));  // seq 10: the third newest
    ASSERT_EQ(hooks.viewerItems.size(), 12u);
    EXPECT_EQ(hooks.viewerStart, 2);
    EXPECT_TRUE(hooks.viewerItems[2].isVideo);
    EXPECT_TRUE(hooks.viewerItems[5].isLivePhoto);  // seq 7
    ASSERT_TRUE(hooks.locate);

    hooks.locate(QStringLiteral("gone"));
    runUntil([] { return false; }, 200);
    EXPECT_EQ(hooks.chatAt, -1);
    hooks.locate(QStringLiteral("m10"));
    ASSERT_TRUE(runUntil([&] { return hooks.chatAt == 10; }, 10000));
    harness.settle();
    EXPECT_EQ(hooks.chatConversation.value("name"), "Bob");
    ASSERT_EQ(harness.navigator->routeCount(), 2);
    EXPECT_EQ(harness.navigator->routes().first()->page()->objectName(), QStringLiteral("home"));
    EXPECT_EQ(harness.currentPage()->objectName(), QStringLiteral("chat"));
}

// A conversation without media shows the loading row first, then its empty text.
TEST(ChatMediaGalleryPage, EmptyConversation) {
    GalleryHooks hooks;
    PageHarness harness({480, 700});
    auto* page = new ChatMediaGalleryPage("c1", "图片与视频", {}, loaderOf(0));
    EXPECT_EQ(page->bodyState(), QStringLiteral("loading"));
    harness.open(page);
    ASSERT_TRUE(runUntil([&] { return page->bodyState() == QLatin1String("empty"); }, 10000));
    EXPECT_TRUE(named(page, QStringLiteral("暂无图片或视频")));
    EXPECT_TRUE(page->tiles().isEmpty());
}

}  // namespace
}  // namespace vontu
