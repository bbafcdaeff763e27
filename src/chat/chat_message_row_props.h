#pragma once

// What one message row's view gets from the page's bundle (ChatMessageCallbacks): the flags read
// at build time and the actions it may call, plus the bundle's own actions (reply, pin, unpin).

#include "chat/chat_message_callbacks.h"
#include "message_views/message_content_readers.h"

#include <QSet>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

class LocalDatabase;
class WsService;

struct MessageRowProps {
    // Flags and data, read when the row is built.
    QVariantMap message;
    QVariantMap conversation;
    qint64 peerReadSeqId = 0;
    bool isHighlighted = false;
    bool isGroup = false;
    int groupReadCount = 0;
    std::optional<QString> myUserId;
    QString myAvatarUrl;
    bool isSelectionMode = false;
    bool isSelected = false;
    bool canPin = false;
    QSet<QString> pinnedMessageIds;
    int addFriendMode = 1;
    bool isOwner = false;
    bool isOwnerOrAdmin = false;
    // The pictures, videos and live photos of the messages the page has loaded, read when asked
    // (a tap on a picture), oldest first; empty in view tests.
    std::function<std::vector<GalleryMediaItem>()> galleryItems;
    // The engine and the store the message menu's actions reach (null in view tests).
    WsService* link = nullptr;
    LocalDatabase* store = nullptr;

    // Actions; an empty one does nothing.
    std::function<void(const QVariantMap& message)> onReply;
    std::function<void(int callType)> onCallAgain;
    std::function<void(const QString& clientMessageId)> onResend;
    std::function<void(const QString& messageId)> onRemoveLocal;
    std::function<void()> onToggleSelect;
    std::function<void()> onEnterSelection;
    std::function<void(const QString& messageId)> onPin;
    std::function<void(const QString& messageId)> onUnpin;
    std::function<void(const QString& userId, const QString& name)> onMentionSender;
    std::function<void(const QString& messageId)> onQuoteTap;
};

// The props of row `index` of the bundle's controller (nothing when the index is out of range).
std::optional<MessageRowProps> buildRowProps(const ChatMessageCallbacks& callbacks, int index);

// The bundle's own actions. Reply: the message becomes the reply target, listeners hear of it and
// the input takes the focus. Pin and unpin: the request for the open conversation; nothing changes
// locally (the pin events bring the list), and nothing happens without a conversation id.
void replyToMessage(const ChatMessageCallbacks& callbacks, const QVariantMap& message);
void pinMessage(const ChatMessageCallbacks& callbacks, const QString& messageId);
void unpinMessage(const ChatMessageCallbacks& callbacks, const QString& messageId);

}  // namespace vontu
