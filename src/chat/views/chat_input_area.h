#pragma once

#include <QHash>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

namespace vontu {

class ChatInputEdit;
class ChatTextInput;
class ElidedText;
class MentionPicker;

// What the chat page hands the input bar on every rebuild; the bar changes none of it.
struct ChatInputBarValues {
    bool stickerPanelOpen = false;
    bool mentionActive = false;
    std::optional<QVariantMap> replyTarget;
    QHash<QString, QVariantMap> members;
    QString myUserId;
    QString mentionQuery;
    bool isGroup = false;
    bool isChannel = false;
    // Owners and administrators may mention everybody.
    bool canMentionAll = false;
    QVariantMap conversation;
};

// The bar's callbacks; every control calls one of them.
struct ChatInputBarActions {
    std::function<void()> onSend;
    std::function<void()> onToggleStickerPanel;
    std::function<void()> onCancelReply;
    std::function<void(const QString& userId, const QString& name)> onMentionSelected;
    std::function<void(const QString& text)> onInsertText;
    std::function<void(const QVariantMap& sticker)> onSendSticker;
    std::function<void()> onPickMedia;
    std::function<void()> onPickFile;
    std::function<void(int callType)> onCall;
    std::function<void()> onInputTap;
    // Ctrl+V / Meta+V in the field: the page's paste.
    std::function<void()> onPaste;
};

// The composing area under the message list, top to bottom: the mention list (while a mention is
// typed), the reply preview (while quoting), the resize handle, the toolbar (表情, 文件,
// 图片/视频, and 通话 in one-to-one chats), a hairline, the length counter (from 4500 units), the
// text field in a box of the user's height (120 at first, 80 to 400) and the sticker panel while
// open. It keeps only that height; setValues redraws the rest.
class ChatInputArea final : public QWidget {
    Q_OBJECT
public:
    // The sticker panel comes from the favourite stickers' work; none until then.
    using StickerPanelFactory = std::function<QWidget*(const ChatInputBarActions&, QWidget* parent)>;
    static void setStickerPanelFactory(StickerPanelFactory factory);

    ChatInputArea(ChatTextInput& input, ChatInputBarActions actions, QWidget* parent = nullptr);

    void setValues(const ChatInputBarValues& values);
    const ChatInputBarValues& values() const { return _values; }

    double inputHeight() const { return _inputHeight; }
    // A drag on the handle by dy pixels (down is positive).
    void dragHandleBy(double dy);

    ChatInputEdit* edit() const { return _edit; }
    QString counterText() const;
    bool counterOver() const { return _counterOver; }

private:
    void updateCounter();
    void rebuildMentions();
    MentionPicker* makeMentionPicker(bool canMentionAll, const QString& myUserId);
    void rebuildReply();

    ChatTextInput& _input;
    ChatInputBarActions _actions;
    ChatInputBarValues _values;
    double _inputHeight;
    bool _counterOver = false;

    MentionPicker* _mentions = nullptr;
    bool _mentionsCanAll = false;
    QString _mentionsMyUserId;
    QList<QVariantMap> _mentionMembers;
    QWidget* _reply = nullptr;
    ElidedText* _replySender = nullptr;
    ElidedText* _replyText = nullptr;
    QToolButton* _emoji = nullptr;
    QToolButton* _call = nullptr;
    QLabel* _counter = nullptr;
    QWidget* _box = nullptr;
    ChatInputEdit* _edit = nullptr;
    QPointer<QWidget> _stickerPanel;
};

}  // namespace vontu
