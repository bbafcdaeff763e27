// Whether a conversation holds mentions of the user: lists as the list keeps them, texts as the
// store keeps them, and everything broken reading as none.

#include "chat/chat_rules.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

TEST(ConversationMentionTest, ListsTextsAndBrokenValues) {
    const struct {
        QVariant value;
        bool expected;
    } cases[] = {
        {QVariantList{12}, true},
        {QVariantList{}, false},
        {QStringLiteral("[3,4]"), true},
        {QStringLiteral("[]"), false},
        {QStringLiteral(""), false},
        {QStringLiteral("[nope"), false},
        {QStringLiteral("{\"a\":1}"), false},
        {QVariant(), false},
        {5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(conversationHasMention({{QStringLiteral("mentionedSeqIds"), c.value}}), c.expected) << c.value.toString().toStdString();
    EXPECT_FALSE(conversationHasMention({}));
}

}  // namespace
}  // namespace vontu
