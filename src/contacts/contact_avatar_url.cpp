/*
 * Picks the picture address for a user, falling back to one built from the user id and a
 * configurable host.
 */
#include "contacts/contact_avatar_url.h"

#include <QUrl>

namespace vontu {

namespace {

QString placeholderHost() {
    // An environment variable that is set wins over the build's value, even when it is set to
    // nothing.
    QString host = qEnvironmentVariableIsSet("VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST")
                       ? qEnvironmentVariable("VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST")
                       : QStringLiteral(VONTU_CONTACT_PLACEHOLDER_AVATAR_HOST);
    host = host.trimmed();
    while (host.endsWith(QLatin1Char('/'))) host.chop(1);
    return host;
}

}  // namespace

QString contactPlaceholderAvatarUrl(const QString& userId) {
    // Encoding keeps the id within one path segment: "a/b" becomes "/seed/a%2Fb/200".
    return placeholderHost() + QStringLiteral("/seed/") + QString::fromLatin1(QUrl::toPercentEncoding(userId)) +
           QStringLiteral("/200");
}

QString avatarOrPlaceholder(const QString& avatarUrl, const QString& userId) {
    return avatarUrl.isEmpty() ? contactPlaceholderAvatarUrl(userId) : avatarUrl;
}

}  // namespace vontu
