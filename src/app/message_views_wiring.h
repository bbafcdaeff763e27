#pragma once

namespace vontu {

// Installs the message views other subsystems show: the merged-forward card as the content view
// of its type. The record page's pictures, gallery and card page, the speech-to-text and the
// favourite-sticker services come with the media and contacts work that builds them.
void wireMessageViews();

}  // namespace vontu
