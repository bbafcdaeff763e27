#pragma once

namespace vontu {

// The media pages other features open through their seams: the emoji and sticker panel under the
// chat input (280 logical pixels high; an emoji goes into the text, a sticker is sent).
void wireMediaPages();

}  // namespace vontu
