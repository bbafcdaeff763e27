// What the engine offers readers of the store and of the open conversation: the completion of a
// conversation's queued store writes, and the notice of a changed open conversation.

#include "messaging/frame_codec.h"
#include "messaging/ws_service.h"
#include "store/local_database.h"
#include "support/engine_idle.h"
#include "messaging/link_test_support.h"
#include "support/engine_environment.h"
#include "support/run_task.h"
#include "messaging/json_literal.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::parse;

QCoro::Task<std::optional<QVariantMap>> previewAfterSettled(WsService& ws, LocalDatabase& db) {
    co_await ws.storeWritesSettled(QStringLiteral("d_1_2"));
    co_return co_await db.getLatestMessagePreview(QStringLiteral("d_1_2"));
}

// A read issued right after the engine was handed a message and its recall sees both applied:
// without the wait it would run between them and show the recalled text.
TEST(StoreWriterSettledTest, ReadAfterSettledSeesQueuedEvents) {
    test::TestStore store;
    test::runTask(store.db().openForUser(QStringLiteral("1")));
    WsService ws(test::engineEnvironment(store.db()));
    ws.storeWriter().persistEvent(QStringLiteral("new_message"),
                    parse(R"({"type":"new_message","data":{"id":"m1","conversationId":"d_1_2","seqId":1,"senderId":"2",
                          "content":"secret","contentType":0,"createdAt":1000}})"));
    ws.storeWriter().persistEvent(QStringLiteral("message_recalled"),
                    parse(R"({"type":"message_recalled","data":{"conversationId":"d_1_2","messageId":"m1"}})"));
    const auto preview = test::runTask(previewAfterSettled(ws, store.db()));
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(preview->value("display_content").toString(), QStringLiteral("[消息已撤回]"));
    // An idle lane completes at once.
    test::runTask(ws.storeWritesSettled(QStringLiteral("nobody")));
    EXPECT_TRUE(test::waitForEngineIdle(ws));
    store.close();
}

// Setting the open conversation tells listeners once per change, not for the same id again.
TEST(StoreWriterSettledTest, OpenConversationChangeIsTold) {
    WsService ws;
    int notices = 0;
    QObject::connect(&ws, &WsService::activeConversationIdChanged, &ws, [&] { ++notices; });
    ws.setActiveConversationId(QStringLiteral("c1"));
    ws.setActiveConversationId(QStringLiteral("c1"));
    ws.setActiveConversationId(std::nullopt);
    EXPECT_EQ(notices, 2);
}

}  // namespace
}  // namespace vontu
