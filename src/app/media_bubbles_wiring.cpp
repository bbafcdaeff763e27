#include "app/media_bubbles_wiring.h"

#include "contacts/contact_navigation.h"
#include "media/voice_message_bubble.h"
#include "message_views/card_bubbles.h"
#include "message_views/media_bubble_install.h"
#include "message_views/message_content_views.h"

namespace vontu {

void wireMediaBubbles() {
    installMediaBubbles();
    MessageContentViews::setFactory(
        2, [](const QVariantMap& message, const ContentChoice&, const MessageContentContext& context, QWidget* parent) {
            return new VoiceMessageBubble(message, context.own, nullptr, parent);
        });
    CardMessageBubble::setOpener(&openContactCardOfMessage);
    // Chain pages come with the groups' chain feature; until their maker is installed here
    // (ChainCardBubble::setOpener), a tap on a chain opens nothing.
}

}  // namespace vontu
