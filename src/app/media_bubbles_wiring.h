#pragma once

namespace vontu {

// The bubbles of the media, file, sticker, card, chain and voice messages in the content
// dispatch of message rows, with the pages their taps open that live above the message views
// (the contact card page).
void wireMediaBubbles();

}  // namespace vontu
