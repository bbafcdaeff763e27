// A merged forward as the chat shows it: the content view of a type-15 message is the record card,
// and a tap on it opens the record page with the records in order.

#include "message_views/merged_forward.h"
#include "message_views/merged_forward_bubble.h"
#include "message_views/message_content_views.h"
#include "support/seed_ids.h"
#include "support/view_harness.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

// The card is what the content factory makes of a merged forward, and its tap opens the page
// whose records read as the messages that were forwarded.
TEST(MergedForwardView, BubbleOpensTheRecordPage) {
    MergedForwardBubble::install();
    NavigatorHarness harness{QSize(390, 844)};
    const QList<QVariantMap> forwarded{
        {{"id", "g-1"}, {"senderId", kBob}, {"senderName", "Bob"}, {"contentType", 0}, {"text", "第一条"}, {"createdAt", 1767225000000LL}},
        {{"id", "g-2"}, {"senderId", kAlice}, {"senderName", "Alice"}, {"contentType", 0}, {"text", "second"}, {"createdAt", 1767225060000LL}},
        {{"id", "g-3"}, {"senderId", kBob}, {"senderName", "Bob"}, {"contentType", 0}, {"text", "三"}, {"createdAt", 1767225120000LL}},
    };
    const QString content = mergedForwardContent({{"id", kGroup}, {"type", 1}, {"name", kGroupName}}, forwarded);
    const QVariantMap message{{"id", "d-9"}, {"clientMessageId", "c-9"}, {"text", content}, {"contentType", 15}, {"senderId", kBob},
                              {"senderName", "Bob"}, {"isMe", false}, {"seqId", 9}, {"time", "09:30"}};
    MessageContentContext context;
    context.myUserId = kAlice;
    QWidget* view = buildMessageContent(message, context, harness.root);
    ASSERT_NE(view, nullptr);
    view->show();
    QApplication::processEvents();

    auto* card = qobject_cast<MergedForwardBubble*>(view);
    if (!card) card = view->findChild<MergedForwardBubble*>();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->content().records.size(), 3);
    card->click();
    harness.settle();
    auto* page = qobject_cast<MergedForwardDetailPage*>(harness.navigator->currentRoute()->page());
    ASSERT_NE(page, nullptr);
    const QStringList texts = page->recordTexts();
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts, (QStringList{"第一条", "second", "三"}));
    MessageContentViews::setFactory(15, {});
}

}  // namespace
}  // namespace vontu::test
