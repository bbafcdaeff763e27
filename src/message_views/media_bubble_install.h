#pragma once

namespace vontu {

// Puts the picture, video, file, sticker, card and chain bubbles into the content dispatch
// (types 1, 3, 4, 8, 13, 14 and 18).
void installMediaBubbles();

}  // namespace vontu
