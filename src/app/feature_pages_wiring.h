#pragma once

namespace vontu {

// The pages the chat page's header reaches and those they open in turn: the information page of a
// one-to-one chat with its message search and media gallery, the chat at a search hit or a
// gallery item, the search of all messages from the chats list, and the discover tab. The root
// view installs them with the other page factories.
void wireFeaturePages();

}  // namespace vontu
