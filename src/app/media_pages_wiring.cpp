/*
 * Registers a factory that builds the sticker panel for the chat input and forwards its two kinds
 * of pick to the actions the input bar supplies.
 */
#include "app/media_pages_wiring.h"

#include "chat/views/chat_input_area.h"
#include "media/favorite_sticker_grid.h"
#include "platform/pixels.h"

namespace vontu {

namespace {
constexpr int kChatStickerPanelHeight = 280;
}

void wireMediaPages() {
    ChatInputArea::setStickerPanelFactory([](const ChatInputBarActions& actions, QWidget* parent) -> QWidget* {
        auto* panel = new FavoriteStickerGrid(
            [insert = actions.onInsertText](const QString& emoji) {
                // A handler the input bar left unset makes the pick do nothing.
                if (insert) insert(emoji);
            },
            [send = actions.onSendSticker](const QVariantMap& row) {
                if (send) send(row);
            },
            parent);
        panel->setFixedHeight(px(kChatStickerPanelHeight));
        return panel;
    });
}

}  // namespace vontu
