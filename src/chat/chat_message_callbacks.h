#pragma once

#include <QHash>
#include <QtGlobal>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

class QWidget;

namespace vontu {

class ChatController;
class ChatScrollPosition;
class ChatTextInput;

// The message ids picked in multi-select mode, in the order they were picked. The page owns one;
// the bundle and every row read the same object.
class MessageSelection final {
public:
    bool contains(const QString& id) const { return _index.contains(id); }
    int size() const { return int(_order.size()); }
    bool isEmpty() const { return _order.isEmpty(); }
    const QStringList& ids() const { return _order; }
    void add(const QString& id) {
        if (_index.contains(id)) return;
        _index.insert(id, true);
        _order << id;
    }
    void remove(const QString& id) {
        if (_index.remove(id) > 0) _order.removeOne(id);
    }
    void clear() {
        _index.clear();
        _order.clear();
    }

private:
    QHash<QString, bool> _index;
    QStringList _order;
};

// What every message row of one chat page gets: the page's controller and conversation, its
// selection and input, and the actions a message view may offer. The page builds it once when it
// opens and never replaces it; the getters read the page's current values.
struct ChatMessageCallbacks {
    ChatController* controller = nullptr;
    QVariantMap* conversation = nullptr;
    std::optional<qint64> targetSeqId;
    // The highlighted row's key: the list scrolls the row carrying it into view.
    std::function<QString()> highlightKey;
    std::function<bool()> isSelectionMode;
    const MessageSelection* selectedIds = nullptr;
    ChatTextInput* focusNode = nullptr;

    std::function<void(const QString& messageId)> onEnterSelection;
    std::function<void(const QString& messageId)> onToggleSelect;
    std::function<void(const QString& userId, const QString& name)> onMentionSender;
    std::function<void(const QString& messageId)> onQuoteTap;
    // Filled by the issues that bring them; empty ones do nothing.
    std::function<void(const QString& messageId)> onResend;
    std::function<void(int callType)> onCall;
    // Opens the conversation anew at a sequence number (a pinned message that is not loaded).
    std::function<void(qint64 seqId)> onOpenAtSeq;
};

// The message list as the chat page hosts it: the widget and the scroll position the controller
// reads. Made by a factory so that the page and its list can be built and tested apart.
struct ChatMessageListParts {
    QWidget* widget = nullptr;
    ChatScrollPosition* scroll = nullptr;
    // Bring a loaded row into view, centred, retrying over the next frames.
    std::function<void(const QString& messageId)> scrollToMessage;
    std::function<void(qint64 seqId)> scrollToSeq;
    // The unread pill (the page shows it after an opening on the server's newest page).
    std::function<void(bool show)> setShowUnreadJump;
    // The pinned bar's jump: highlight and centre a loaded message, else onOpenAtSeq.
    std::function<void(const QVariantMap& entry)> jumpToPinnedMessage;
    // Binds the shown rows again: the page's selection changed, which the rows show.
    std::function<void()> rebindRows;
};
using ChatMessageListFactory =
    std::function<ChatMessageListParts(ChatController&, const ChatMessageCallbacks&, QWidget* parent)>;

}  // namespace vontu
