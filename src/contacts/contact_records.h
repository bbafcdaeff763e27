#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vontu {

// Small readers of the server's records that the contact pages share.

// The string-keyed maps of a list (other items are skipped); empty for anything but a list.
QList<QVariantMap> mapsOf(const QVariant& list);
// The value as text when it is a string (or a number, as ids sometimes come), else "".
QString textOf(const QVariant& value);
// The first of the keys whose value is non-empty text, else fallback.
QString firstText(const QVariantMap& map, std::initializer_list<const char*> keys, const QString& fallback = {});

// The official account: the username "vontu_official" exactly, or a bio that says "官方公众号".
bool isOfficialAccount(const QString& username, const QString& bio);

// The own user's id: "id" of the link's current user, else its "userId"; "" without one.
QString ownUserIdOf(const QVariantMap& currentUser);

// Conversation types of the chat page.
constexpr int kOneToOneConversation = 0;
constexpr int kChannelConversation = 2;

}  // namespace vontu
