#pragma once

namespace vontu {

// Installs the sending of pictures and videos into the chat page: the page's pick, paste and drop
// go to the media sender, whose dialogs are the desktop's file dialog (pictures and videos,
// several at once, the first nine kept), the image editor and the send-images preview, each
// opened over the chat page's window. Files dropped, pasted or picked with the file button go to
// the file sender, confirmed in the send-files dialog (its 添加 the desktop's file dialog).
void installChatMediaSending();

}  // namespace vontu
