#pragma once

#include <QString>

namespace vontu {

// The text of the red unread badge: the count below 100, "99+" from there on.
QString unreadBadgeText(int count);

}  // namespace vontu
