// The pages the program installs behind the chat information page: its entries open the real
// search and gallery pages, the chats list's search the search of all messages, 发现 its page.

#include "app/feature_pages_wiring.h"
#include "chat/views/chat_info_page.h"
#include "chat/views/chat_media_gallery_page.h"
#include "chat/views/chat_search_pages.h"
#include "store/database.h"
#include "store/local_database.h"
#include "support/page_harness.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using namespace test;

QCoro::Task<> closeWiringStore() {
    co_await (co_await LocalDatabase::instance().database())->close();
}

// 查找聊天记录 and 图片与视频 of a one-to-one chat open the conversation's own search and gallery.
TEST(FeaturePagesWiring, InformationPageEntriesOpenTheirPages) {
    TempHome home;
    runTask(LocalDatabase::instance().openForUser("10001"));
    wireFeaturePages();
    {
        PageHarness harness({480, 800});
        harness.open(new ChatInfoPage({{"id", "c1"}, {"peerUserId", "10002"}, {"name", "Bob"}}, false, [](const QString&) {}));
        ASSERT_TRUE(clickNamed(harness.currentPage(), QStringLiteral("查找聊天记录")));
        harness.settle();
        EXPECT_TRUE(qobject_cast<ChatMessageSearchPage*>(harness.currentPage()));
        harness.navigator->pop();
        harness.settle();
        ASSERT_TRUE(clickNamed(harness.currentPage(), QStringLiteral("图片与视频")));
        harness.settle();
        auto* gallery = qobject_cast<ChatMediaGalleryPage*>(harness.currentPage());
        ASSERT_TRUE(gallery);
        EXPECT_EQ(gallery->loader()->conversationId(), QStringLiteral("c1"));
        ASSERT_TRUE(runUntil([&] { return gallery->bodyState() == QLatin1String("empty"); }, 10000));
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runTask(closeWiringStore());
}

}  // namespace
}  // namespace vontu
