#pragma once

#include "chat/chat_message_callbacks.h"
#include "chat/views/message_list_view.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace vontu {

class ChatController;
class JumpToLatestButton;
class MessageBubble;
class PinnedMessagesBar;
class Timer;

// The chat page's message area: the pinned-messages bar over a stack of the loading
// placeholder, the reversed message list and the empty state, with the jump-to-newest button and
// the unread pill floating over the list. It rebuilds the list on every change of the
// controller's messages version and the bar and pill on its general notices.
class ChatMessageList final : public QWidget, private MessageListSource {
    Q_OBJECT
public:
    ChatMessageList(ChatController& controller, const ChatMessageCallbacks& callbacks, QWidget* parent = nullptr);
    ~ChatMessageList() override;

    MessageListView* view() const { return _view; }
    PinnedMessagesBar* pinnedBar() const { return _pinned; }

    // Brings a loaded row into view, centred, over up to 7 frames: a row that is built is
    // animated to the centre in 400 ms; one that is not is jumped near by its offset first.
    void scrollToMessage(const QString& messageId, int attempt = 0);
    void scrollToSeq(qint64 seqId, int attempt = 0);
    // The pinned bar's tap: highlight a loaded message for 2 s and centre it, or open the
    // conversation anew at its sequence number (through the bundle's onOpenAtSeq).
    void jumpToPinnedMessage(const QVariantMap& entry);
    void setShowUnreadJump(bool show);
    // Binds the shown rows again (the selection they show changed).
    void rebindRows() { rebuildList(); }
    bool showsUnreadJump() const;
    bool showsJumpToLatest() const;
    // "loading", "list" or "empty".
    QString state() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // MessageListSource
    int count() const override;
    QString key(int index) const override;
    QString layoutKey(int index) const override;
    int kind(int index) const override;
    QWidget* createRow(int kind, QWidget* parent) override;
    void bindRow(QWidget* row, int index) override;
    int estimateHeight(int index, int width) const override;
    int oneLineHeight(int index, int width) const;

    QWidget* shownState() const;
    void rebuildList();
    void rebuildControls();
    void placeFloating();
    void scrollToRow(int (ChatMessageList::*find)(qint64, const QString&) const, qint64 seq, const QString& id, int attempt);
    int rowOfId(qint64, const QString& id) const;
    int rowOfSeq(qint64 seq, const QString&) const;
    void highlightFor2s(const QString& messageId);
    void nextFrame(std::function<void()> fn);

    QPointer<ChatController> _controller;
    ChatMessageCallbacks _callbacks;
    PinnedMessagesBar* _pinned = nullptr;
    QStackedWidget* _stack = nullptr;
    QWidget* _placeholder = nullptr;
    QWidget* _empty = nullptr;
    MessageListView* _view = nullptr;
    JumpToLatestButton* _jumpToLatest = nullptr;
    QPushButton* _unreadPill = nullptr;
    bool _showUnreadJump = false;
    QPointer<Timer> _highlightTimer;
    // The height of a one-line row by width and kind, measured on a hidden bubble.
    mutable QHash<qint64, int> _oneLineHeights;
    mutable MessageBubble* _probe = nullptr;
    bool _rescalePending = false;
    // The rows whose code went to the highlighter's thread.
    QSet<QString> _codeAhead;
};

// The entry point the chat page calls (a ChatMessageListFactory).
ChatMessageListParts createMessageList(ChatController& controller, const ChatMessageCallbacks& callbacks, QWidget* parent);

}  // namespace vontu
