#pragma once

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

namespace vontu {

// The pages of other subsystems that the contact pages open, filled by src/app/ (each stays
// empty until its subsystem exists; an empty slot opens nothing and says so in the log), and
// the openers through which other subsystems show the contact pages.
struct ContactNavigation {
    // The chat page of a conversation map ("id", "conversationId", "peerId", "name", "avatar",
    // "type").
    using ChatPageFactory = std::function<QWidget*(const QVariantMap& conversation)>;
    static void setChatPageFactory(ChatPageFactory factory);
    static QWidget* chatPage(const QVariantMap& conversation);

    // Opens the chat of the conversation: the detail pane's page stack on wide layouts, a new
    // page on narrow ones.
    static void openChat(const QWidget* context, const QVariantMap& conversation);
};

// Opens the profile of a user met inside the app (a sender's avatar, a chat's peer, a group
// member): by id, with the group through which the user was reached.
void openUserDetail(const QWidget* context, const QString& userId, const std::optional<QString>& fromGroupId = std::nullopt);
// The profile page of a user found by search, a QR code or a link (the user record).
QWidget* makeUserProfilePage(const QVariantMap& user);
// Opens the card of a card message (content types 13 and 14): its content ("content", else
// "text") as the card, its id as the card message.
void openContactCardOfMessage(const QWidget* context, const QVariantMap& message);
// Opens a card kept in a merged record (no card message).
void openContactCard(const QWidget* context, const QVariantMap& card, const std::optional<QString>& messageId);

}  // namespace vontu
