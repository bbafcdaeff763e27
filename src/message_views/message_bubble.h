#pragma once

#include "chat/chat_message_row_props.h"

#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace vontu {

class AppAvatar;
class MessageContextMenu;
class MessageStatusLine;
class Timer;

// The view of one message: a centred notice for recalled messages and system notices, otherwise
// the full row: the selection box in selection mode, the other side's avatar, the sender line
// (mention mark, role tag, name) in groups, the content and the status line, the user's own
// avatar; the row is tinted while selected or highlighted. A right-click or a long press opens
// the message menu; a tap in selection mode toggles the selection. Rows are recycled: setProps
// binds the view to another message, and builds the content view (buildMessageContent) again only
// when what it shows changed; the status line follows the read state in place.
class MessageBubble final : public QWidget {
    Q_OBJECT
public:
    explicit MessageBubble(QWidget* parent = nullptr);
    ~MessageBubble() override;

    void setProps(MessageRowProps props);
    const MessageRowProps& props() const { return _props; }

    bool isNotice() const { return _notice; }
    // The content view (by content type), nullptr for notices.
    QWidget* contentView() const { return _contentView; }
    MessageStatusLine* statusLine() const { return _statusLine; }
    // What the row shows, in reading order (the row's accessible name).
    QString visibleText() const;
    // The labels the message menu offers for this row.
    QStringList menuLabels() const;
    // Opens the menu over the window (at a global position, or beside the row).
    void showMessageMenu(std::optional<QPoint> globalPos = std::nullopt);
    MessageContextMenu* openMenu() const;
    // What the menu closed with: {"action": "reply"}, {"action": "multiselect"},
    // {"action": "remove_local", "messageId": id}, "asr_failed" or nothing.
    void onMenuResult(const QVariant& result);

    // Opens a user's profile (the user id, the group it was opened from); installed by the
    // contacts pages; without one an avatar tap does nothing.
    using ProfileOpener = std::function<void(const QString& userId, const std::optional<QString>& groupId, QWidget* from)>;
    static void setProfileOpener(ProfileOpener opener);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void rebuildContent(bool isMe, bool mentioned);
    void layoutChildren();
    int noticeTextWidth(int width) const;
    int contentWidth(int columnMax) const;
    int contentHeight(int width) const;
    void onPeerAvatarTap();
    void onPeerAvatarMention();
    void onOwnAvatarTap();
    void closeMenu();

    MessageRowProps _props;
    bool _notice = false;
    QVBoxLayout* _outer = nullptr;
    QLabel* _noticeLabel = nullptr;
    QWidget* _full = nullptr;
    QHBoxLayout* _line = nullptr;
    QWidget* _check = nullptr;
    AppAvatar* _peerAvatar = nullptr;
    AppAvatar* _ownAvatar = nullptr;
    QWidget* _column = nullptr;
    QWidget* _senderLine = nullptr;
    QLabel* _mentionMark = nullptr;
    QLabel* _roleTag = nullptr;
    QLabel* _senderName = nullptr;
    QWidget* _contentView = nullptr;
    // What the content view was built from: a rebind to the same content keeps it.
    QVariantMap _contentSource;
    MessageStatusLine* _statusLine = nullptr;
    QPointer<MessageContextMenu> _menu;
    QPointer<Timer> _longPress;
};

// The corner radii of every chat bubble: 20 at three corners and 6 at the tail corner (bottom
// right for the user's own messages, bottom left for others'), in logical pixels.
struct BubbleRadii {
    double topLeft = 20;
    double topRight = 20;
    double bottomRight = 20;
    double bottomLeft = 20;
};
BubbleRadii messageBubbleRadius(bool isMe);

// The content as plain text (the list's layout key): the text itself, or a structured message's
// label in place of its JSON.
QString plainContentText(const QVariantMap& message);

}  // namespace vontu
