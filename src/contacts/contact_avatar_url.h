#pragma once

#include <QString>

namespace vontu {

// The picture shown for a user without an avatar: the placeholder-image service's
// "/seed/<user id>/200" (a 200-pixel picture chosen by the id). The service's address is a
// setting of the build (VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST, overridable through the environment
// variable of the same name); it is empty by default, so that no user id leaves the machine: the
// path alone is then no web address and the views show their failure placeholder.
QString contactPlaceholderAvatarUrl(const QString& userId);

// The avatar of a user map, else the placeholder of its id.
QString avatarOrPlaceholder(const QString& avatarUrl, const QString& userId);

}  // namespace vontu
