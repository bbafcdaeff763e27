/*
 * Connects the contact pages with the rest of the app in both directions. Opening a chat goes
 * through one process-wide factory slot, which has to be filled with setChatPageFactory before
 * chatPage can return a page. The other openers build the contact pages themselves and hand them
 * to AppNavigator, with the context widget passed along.
 */
#include "contacts/contact_navigation.h"

#include "contacts/contact_card_controller.h"
#include "contacts/contact_card_page.h"
#include "contacts/user_detail_page.h"
#include "contacts/user_profile_page.h"
#include "diagnostics/app_log.h"
#include "shell/app_navigator.h"

namespace vontu {

namespace {

// The function-local static is constructed on first use, so the slot exists however early in
// startup it is filled.
ContactNavigation::ChatPageFactory& chatFactory() {
    static ContactNavigation::ChatPageFactory factory;
    return factory;
}

}  // namespace

void ContactNavigation::setChatPageFactory(ChatPageFactory factory) {
    chatFactory() = std::move(factory);
}

QWidget* ContactNavigation::chatPage(const QVariantMap& conversation) {
    // Calling an empty std::function throws, so the empty slot is caught here. The null returned
    // makes openChat do nothing.
    if (!chatFactory()) {
        appLog(QStringLiteral("[Contacts] no chat page to open for ") + conversation.value(QStringLiteral("id")).toString());
        return nullptr;
    }
    return chatFactory()(conversation);
}

void ContactNavigation::openChat(const QWidget* context, const QVariantMap& conversation) {
    if (QWidget* page = chatPage(conversation)) AppNavigator::openPage(context, page);
}

void openUserDetail(const QWidget* context, const QString& userId, const std::optional<QString>& fromGroupId) {
    UserDetailController::Inputs inputs;
    inputs.userId = userId;
    inputs.fromGroupId = fromGroupId;
    AppNavigator::openPage(context, new UserDetailPage(inputs));
}

QWidget* makeUserProfilePage(const QVariantMap& user) {
    return new UserProfilePage(user);
}

void openContactCardOfMessage(const QWidget* context, const QVariantMap& message) {
    openContactCard(context, ContactCardController::cardFromContent(ContactCardController::contentOfMessage(message)),
                    ContactCardController::idOfMessage(message));
}

void openContactCard(const QWidget* context, const QVariantMap& card, const std::optional<QString>& messageId) {
    AppNavigator::openPage(context, new ContactCardPage(card, messageId));
}

}  // namespace vontu
