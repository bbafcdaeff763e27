/*
 * Caps the number from above only: 0 gives "0", 100 gives "99+".
 */
#include "shell/unread_badge_text.h"

namespace vontu {

namespace {
constexpr int kLargestShown = 99;
}  // namespace

QString unreadBadgeText(int count) {
    return count > kLargestShown ? QStringLiteral("99+") : QString::number(count);
}

}  // namespace vontu
