/*
 * Checks the pure functions behind a voice message: reading its content, choosing its key, sizing
 * its bubble and wording its duration and transcript. Literal inputs suffice, with no player or
 * server.
 */
#include "media/voice_message_rules.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

TEST(VoiceMessageRules, Content) {
    // The fraction is cut off, not rounded: 7.9 gives 7.
    const VoiceContent full = voiceContentOf({{"text", R"({"url":"https://x/v.m4a","duration":7.9,"encrypted":{"mediaId":"m"}})"}});
    EXPECT_EQ(full.url, std::optional<QString>("https://x/v.m4a"));
    EXPECT_EQ(full.durationSeconds, 7);
    ASSERT_TRUE(full.encrypted.has_value());
    EXPECT_EQ(full.encrypted->value("mediaId").toString(), "m");

    // Without "text" the JSON is read from "content"; a duration given as a string counts as 0.
    const VoiceContent fromContent = voiceContentOf({{"content", R"({"duration":"5"})"}});
    EXPECT_FALSE(fromContent.url.has_value());
    EXPECT_EQ(fromContent.durationSeconds, 0);
    EXPECT_FALSE(fromContent.encrypted.has_value());

    // Text that is not JSON is taken whole as the address.
    const VoiceContent bare = voiceContentOf({{"text", "https://x/bare.aac"}});
    EXPECT_EQ(bare.url, std::optional<QString>("https://x/bare.aac"));
    EXPECT_EQ(bare.durationSeconds, 0);
}

TEST(VoiceMessageRules, KeyWidthAndDuration) {
    // "id" wins over "clientMessageId" when both are present.
    EXPECT_EQ(voiceMessageKey({{"id", "m1"}, {"clientMessageId", "c1"}}), "m1");
    EXPECT_EQ(voiceMessageKey({{"clientMessageId", "c1"}}), "c1");
    EXPECT_EQ(voiceMessageKey({}), "");
    // Width stops changing outside 1 to 120 seconds: 0 measures as 1, and 600 as 120.
    EXPECT_NEAR(voiceBubbleWidth(0), voiceBubbleWidth(1), 1e-9);
    EXPECT_NEAR(voiceBubbleWidth(1), 156.3, 0.1);
    EXPECT_NEAR(voiceBubbleWidth(600), voiceBubbleWidth(120), 1e-9);
    EXPECT_NEAR(voiceBubbleWidth(120), 279.7, 0.1);
    const struct {
        int seconds;
        const char* text;
    } cases[] = {{0, "0:00"}, {5, "0:05"}, {65, "1:05"}, {600, "10:00"}};
    for (const auto& c : cases) EXPECT_EQ(voiceDurationText(c.seconds), c.text);
    EXPECT_EQ(storedTranscriptOf(""), "什么也没有听到～");
    EXPECT_EQ(storedTranscriptOf("好"), "好");
}

}  // namespace
}  // namespace vontu
