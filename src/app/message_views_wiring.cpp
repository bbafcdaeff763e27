/*
 * Leaves the registration to the bubble class's own static install().
 */
#include "app/message_views_wiring.h"

#include "message_views/merged_forward_bubble.h"

namespace vontu {

void wireMessageViews() {
    MergedForwardBubble::install();
}

}  // namespace vontu
