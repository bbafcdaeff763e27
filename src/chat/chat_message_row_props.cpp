/*
 * Turns one row of the chat controller into the values and callbacks its message view works with.
 * buildRowProps copies the flags as they stand at that moment, so a later change shows only once
 * the props are built again, while the callbacks reach back to the controller when called. Reply,
 * pin and unpin are plain functions over the bundle, which the props wrap. Reply changes the
 * controller's state and notifies; pin and unpin just send a request over the link.
 */
#include "chat/chat_message_row_props.h"

#include "chat/chat_controller.h"
#include "chat/chat_text_input.h"
#include "chat/message_list_rules.h"
#include "messaging/ws_service.h"

#include <QPointer>

namespace vontu {
namespace {

std::optional<QString> conversationIdOf(const ChatMessageCallbacks& callbacks) {
    return callbacks.controller ? callbacks.controller->conversationId() : std::nullopt;
}

}  // namespace

std::optional<MessageRowProps> buildRowProps(const ChatMessageCallbacks& callbacks, int index) {
    ChatController* controller = callbacks.controller;
    if (!controller || index < 0 || index >= controller->rows().size()) return std::nullopt;
    const QVariantMap& m = controller->rows().at(index);
    const QVariantMap& conversation = callbacks.conversation ? *callbacks.conversation : controller->conversation();
    const QString id = valueText(m.value(QStringLiteral("id")));

    MessageRowProps p;
    p.message = m;
    p.conversation = conversation;
    p.peerReadSeqId = controller->peerReadSeqId();
    p.isHighlighted = controller->highlightedMessageId && !id.isEmpty() && *controller->highlightedMessageId == id;
    p.isGroup = conversationType(conversation) == 1;
    p.myUserId = controller->myUserId();
    p.groupReadCount = groupReadCount(m, p.isGroup, controller->groupReadMap(), p.myUserId.value_or(QString()));
    if (const auto& user = controller->link().currentUserNotifier().value())
        p.myAvatarUrl = valueText(user->value(QStringLiteral("avatarUrl")));
    p.isSelectionMode = callbacks.isSelectionMode && callbacks.isSelectionMode();
    p.isSelected = callbacks.selectedIds && callbacks.selectedIds->contains(id);
    p.isOwner = controller->iAmOwner();
    // Must be set before canPin below, which is decided from it.
    p.isOwnerOrAdmin = controller->iAmOwner() || controller->iAmAdmin();
    p.canPin = canPinIn(conversation, p.isOwnerOrAdmin);
    p.pinnedMessageIds = pinnedIdsOf(controller->pinnedMessages());
    p.addFriendMode = controller->addFriendMode();
    p.link = &controller->link();
    p.store = controller->store();

    // The actions capture the bundle by value: it only holds pointers and functions the page keeps
    // for its lifetime, and a row never outlives its page.
    const ChatMessageCallbacks bundle = callbacks;
    QPointer<ChatController> guard(controller);
    p.onReply = [bundle](const QVariantMap& message) { replyToMessage(bundle, message); };
    p.onCallAgain = callbacks.onCall;
    p.onResend = callbacks.onResend;
    // Reads the messages when called, not now, so a gallery opened later includes what was loaded
    // since; once the controller is destroyed it gives an empty list.
    p.galleryItems = [guard] { return guard ? buildGalleryItems(guard->messages()) : std::vector<GalleryMediaItem>(); };
    p.onRemoveLocal = [guard](const QString& messageId) {
        if (guard) guard->removeLocalRow(messageId);
    };
    // Wrapped only when set: a wrapper around an empty function would look callable and throw when
    // called. The row's id is bound here, so the view calls it without arguments.
    if (callbacks.onToggleSelect) p.onToggleSelect = [f = callbacks.onToggleSelect, id] { f(id); };
    if (callbacks.onEnterSelection) p.onEnterSelection = [f = callbacks.onEnterSelection, id] { f(id); };
    p.onPin = [bundle](const QString& messageId) { pinMessage(bundle, messageId); };
    p.onUnpin = [bundle](const QString& messageId) { unpinMessage(bundle, messageId); };
    p.onMentionSender = callbacks.onMentionSender;
    p.onQuoteTap = callbacks.onQuoteTap;
    return p;
}

void replyToMessage(const ChatMessageCallbacks& callbacks, const QVariantMap& message) {
    if (!callbacks.controller) return;
    // Stored before the notification, so that listeners reading the target find the new one.
    callbacks.controller->replyTarget = message;
    callbacks.controller->notifyChanged();
    if (callbacks.focusNode) callbacks.focusNode->requestFocus();
}

void pinMessage(const ChatMessageCallbacks& callbacks, const QString& messageId) {
    const std::optional<QString> conversationId = conversationIdOf(callbacks);
    if (!conversationId || conversationId->isEmpty()) return;
    callbacks.controller->link().sendPinMessage(*conversationId, messageId);
}

void unpinMessage(const ChatMessageCallbacks& callbacks, const QString& messageId) {
    const std::optional<QString> conversationId = conversationIdOf(callbacks);
    if (!conversationId || conversationId->isEmpty()) return;
    callbacks.controller->link().sendUnpinMessage(*conversationId, messageId);
}

}  // namespace vontu
