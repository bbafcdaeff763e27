// A favourite sticker sent from the chat: a pending row at once, then the delivered message of
// content type 8 whose content names the picture.
#include "chat_engine_fixture.h"

#include "messaging/link_test_support.h"
#include "messaging/ws_service.h"
#include "support/engine_idle.h"
#include "support/print_qt.h"
#include "support/run_task.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

class StickerSendingTest : public ChatEngineFixture {
protected:
    void releaseChat() override {
        if (controller) controller->dispose();
    }
    void releaseChatObjects() override { controller.reset(); }
    ChatController& open() {
        controller = std::make_unique<ChatController>(QVariantMap{{"id", kDirect}, {"type", 0}, {"peerId", kBob}}, std::nullopt, false,
                                                      ChatServices{ws.get(), &store.db(), &friends, nullptr, nullptr});
        runTask(controller->start(&scroll));
        settle();
        return *controller;
    }
    std::unique_ptr<ChatController> controller;
};

// The row shows before any answer and is replaced by the delivered one; the link carried type 8
// with {"url": original_url}.
TEST_F(StickerSendingTest, SendsTypeEightWithTheOriginalUrl) {
    connect();
    seedConversation(kDirect, 0, 0);
    ChatController& c = open();
    const QString url = QStringLiteral("https://pics.example/s/1.gif");
    c.sendSticker({{"id", "stk_1"}, {"original_url", url}, {"local_path", "/cache/x.gif"}}, &scroll);
    ASSERT_EQ(c.rows().size(), 1);
    EXPECT_TRUE(c.rows().pendingAt(0));
    EXPECT_EQ(c.rows().at(0).value("contentType").toInt(), 8);
    const QJsonObject content = QJsonDocument::fromJson(c.rows().at(0).value("text").toString().toUtf8()).object();
    EXPECT_EQ(content, (QJsonObject{{"url", url}}));
    ASSERT_TRUE(runUntil([&] { return c.rows().size() == 1 && !c.rows().pendingAt(0); }, 10000));
    EXPECT_EQ(c.ackTimerCount(), 0);
    const QList<QJsonObject> frames = sent("chat_message");
    ASSERT_EQ(frames.size(), 1);
    const QString frame = QString::fromUtf8(QJsonDocument(frames.first()).toJson(QJsonDocument::Compact));
    EXPECT_TRUE(frame.contains("\"contentType\":8")) << frame.toStdString();
    EXPECT_TRUE(frame.contains("pics.example")) << frame.toStdString();
}

}  // namespace
}  // namespace vontu::test
