/*
 * Fills the content dispatch with pointers to the bubble builders, one call per message type, so a
 * further media type needs a line of its own here.
 */
#include "message_views/media_bubble_install.h"

#include "message_views/card_bubbles.h"
#include "message_views/file_bubble.h"
#include "message_views/image_video_bubbles.h"
#include "message_views/message_content_views.h"
#include "message_views/sticker_bubble.h"

namespace vontu {

void installMediaBubbles() {
    MessageContentViews::setFactory(1, &makeImageBubble);
    MessageContentViews::setFactory(3, &makeVideoBubble);
    MessageContentViews::setFactory(4, &makeFileBubble);
    MessageContentViews::setFactory(8, &makeStickerBubble);
    // Both types are built by the same function.
    MessageContentViews::setFactory(13, &makeCardBubble);
    MessageContentViews::setFactory(14, &makeCardBubble);
    MessageContentViews::setFactory(18, &makeChainBubble);
}

}  // namespace vontu
