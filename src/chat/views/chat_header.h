#pragma once

#include <QVariantMap>
#include <QWidget>

#include <functional>

class QLabel;
class QToolButton;

namespace vontu {

class ElidedText;

// What the chat page hands the header on every rebuild.
struct ChatHeaderValues {
    bool selectionMode = false;
    int selectedCount = 0;
    bool isGroup = false;
    bool isChannel = false;
    bool peerTyping = false;
    bool peerOnline = false;
    int memberCount = 0;
    QVariantMap conversation;
    // In the detail pane (the page's own flag, or a wide window): no back button.
    bool embedded = false;
    // Whether 更多 has an information page to open (the group's is not there yet): hidden when not.
    bool hasInfoPage = true;
};

struct ChatHeaderActions {
    std::function<void()> onExitSelection;
    std::function<void()> onBack;
    // A tap on a one-to-one title, with the peer's id.
    std::function<void(const QString& peerId)> onOpenPeer;
    std::function<void()> onMore;
};

// The chat page's navigation bar: in multi-select mode a close button and "已选 N 条" (or
// "请选择消息"); otherwise a back button (not when embedded), the title with its status line
// ("输入中" while someone types, "在线" for a one-to-one peer online) and the 更多 button.
class ChatHeader final : public QWidget {
    Q_OBJECT
public:
    explicit ChatHeader(ChatHeaderActions actions, QWidget* parent = nullptr);
    void setValues(const ChatHeaderValues& values);

    QString titleText() const;
    QString statusText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // The dots pulsing beside "输入中" while the peer types.
    QWidget* typingDots() const { return _typingDots; }

private:
    ChatHeaderActions _actions;
    ChatHeaderValues _values;
    QToolButton* _close = nullptr;
    QToolButton* _back = nullptr;
    QWidget* _titleBlock = nullptr;
    ElidedText* _title = nullptr;
    QLabel* _status = nullptr;
    QWidget* _typingDots = nullptr;
    QToolButton* _more = nullptr;
};

}  // namespace vontu
