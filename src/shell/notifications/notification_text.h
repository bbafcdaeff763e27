#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

// What desktop notifications and in-app banners show of one "new_message" event, and the
// conversation map each hands the chat page when it is tapped. Pure functions over the event's
// "data" map and the stored conversation row (snake_case columns, none when nothing is stored).
namespace notificationtext {

// The row's "type" (0 one-to-one, 1 group, 2 channel); 0 without a row or a type.
int conversationType(const std::optional<QVariantMap>& row);
// Whether the row says the conversation is muted (1 or true).
bool isMuted(const std::optional<QVariantMap>& row);

// The title: a group's remark unless empty, else its name (even an empty one), else "群聊"; any
// other conversation the sender's name, else the stored peer's name, else "未知用户".
QString title(int type, const std::optional<QVariantMap>& row, const QVariantMap& data);
// The banner's avatar: a group's stored picture; any other conversation the sender's, else the
// stored peer's; "" when there is none.
QString avatarAddress(int type, const std::optional<QVariantMap>& row, const QVariantMap& data);
// The message's preview; in a group the sender's trimmed name and ": " come first.
QString body(int type, const QVariantMap& data);
// The preview alone (the data's content type and content).
QString preview(const QVariantMap& data);
// Whether the bracketed label of the banner's body shows in red: money and notices, and text
// that begins with one of their labels.
bool highlight(int contentType, const QString& preview);
// The data's "contentType" truncated to an integer, 0 when missing.
int contentTypeOf(const QVariantMap& data);

// The conversation map a tap on a desktop notification opens (names and pictures from the row).
QVariantMap conversationFromRow(const QString& conversationId, const QVariantMap& row);
// The conversation map a tap on a banner opens: the banner's title and picture, the row's fields
// when there is one, else for a one-to-one conversation the sender's.
QVariantMap conversationFromBanner(const QString& conversationId, const QString& title, const QString& avatarAddress,
                                   int type, const std::optional<QVariantMap>& row, const QVariantMap& data);

}  // namespace notificationtext

}  // namespace vontu
