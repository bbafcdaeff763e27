#pragma once

namespace vontu {

// The media pages and services other features reach through their seams: the emoji and sticker
// panel under the chat input (280 logical pixels high; an emoji goes into the text, a sticker is
// sent), the voice player's audio output over the media player, the voice transcripts kept by
// the message menu's store, the menu's speech-to-text and favourite-sticker services, 我的文件 of
// the discover tab, and the pictures and viewer of the conversation's media gallery and of the
// merged-forward record page.
void wireMediaPages();

}  // namespace vontu
