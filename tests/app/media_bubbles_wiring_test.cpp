/*
 * Runs the wiring once, then builds a view for a sample message of each listed content type and
 * compares the view's run-time class name with the expected bubble.
 */
#include "app/media_bubbles_wiring.h"

#include "media/voice_message_bubble.h"
#include "message_views/card_bubbles.h"
#include "message_views/file_bubble.h"
#include "message_views/image_video_bubbles.h"
#include "message_views/message_content_views.h"
#include "message_views/sticker_bubble.h"
#include "support/temp_home.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace vontu {
namespace {

// Once wired, the media, voice, card and chain messages draw as their bubbles, not as labels.
TEST(MediaBubblesWiring, EveryMediaTypeHasItsBubble) {
    test::TempHome home;
    wireMediaBubbles();
    QWidget host;
    const struct {
        int type;
        const char* content;
        // Holds the namespace too, as the meta-object reports it, so renaming or moving a bubble
        // class needs the same change in this table.
        const char* className;
    } cases[] = {
        {1, R"({"url":"https://x/a.jpg"})", "vontu::ImageMessageBubble"},
        {2, R"({"url":"https://x/a.m4a","duration":3})", "vontu::VoiceMessageBubble"},
        {3, R"({"url":"https://x/a.mp4"})", "vontu::VideoMessageBubble"},
        {4, R"({"url":"https://x/a.pdf","name":"a.pdf","size":1})", "vontu::FileMessageBubble"},
        {8, R"({"url":"//x/s.png"})", "vontu::StickerMessageBubble"},
        {13, R"({"name":"Bob"})", "vontu::CardMessageBubble"},
        {14, R"({"name":"Team","isGroup":true})", "vontu::CardMessageBubble"},
        {18, R"({"title":"接龙"})", "vontu::ChainCardBubble"},
    };
    for (const auto& c : cases) {
        const QVariantMap message{{"contentType", c.type}, {"content", QString::fromUtf8(c.content)}, {"id", "m1"}};
        // The pointer deletes each view at the end of its round; a view parented to host leaves
        // host's child list then, so host does not delete it again.
        std::unique_ptr<QWidget> view(buildMessageContent(message, {}, &host));
        // A null view ends the whole test, since the next line reads through it; a wrong class
        // only fails its own row.
        ASSERT_NE(view, nullptr);
        EXPECT_STREQ(view->metaObject()->className(), c.className) << c.type;
    }
}

}  // namespace
}  // namespace vontu
