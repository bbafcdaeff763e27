#pragma once

#include "chat/chat_message_callbacks.h"
#include "chat/chat_page_state.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace vontu {

class ChatHeader;
class ChatInputArea;
class InputNotice;
class DropOverlay;
class GroupAnnouncementBanner;
class MultiSelectBar;
class WsService;

// The pages the chat page's header and banner open, made by the features that own them; an empty
// maker opens nothing.
struct ChatPageMakers {
    std::function<QWidget*(const QString& userId)> userDetail;
    std::function<QWidget*(const QVariantMap& conversation)> groupInfo;
    std::function<QWidget*(const QVariantMap& conversation, std::function<void(const QString&, qint64)> onHistoryCleared, bool embedded)>
        chatInfo;
    std::function<QWidget*(const QString& conversationId)> groupAnnouncements;
};

// The page of one conversation, a thin view over its ChatPageState: the header, the announcement
// banner, the message list (from the installed list factory, with its own jump controls), the
// bottom bar (the input area, the multi-select bar, or a notice for channels and muted members)
// and the drop overlay. Ctrl+V and Meta+V anywhere on the page paste; files dropped on it are sent
// after confirmation.
//
// While shown it is the link's open conversation; leaving it clears that mark, but only while the
// mark still names this conversation (another page may have taken it meanwhile). Destroying the
// page tears its state down (the draft is saved first); tearDownAll does it for every open page
// before the program closes its store.
class ChatPage final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QVariantMap conversation;
        std::optional<qint64> targetSeqId;
        bool embedded = false;
        bool fromNotification = false;
        WsService* link = nullptr;  // nullptr: the process-wide service
        // The rest of the controller's services (empty members: the process-wide ones).
        ChatServices services;
    };
    explicit ChatPage(Options options, QWidget* parent = nullptr);
    ~ChatPage() override;

    // The list every new page shows (tests install their own); createMessageList by default.
    static void setMessageListFactory(ChatMessageListFactory factory);
    static void setPageMakers(ChatPageMakers makers);
    // Tears down every chat page still standing (their drafts go to the store).
    static void tearDownAll();

    const QVariantMap& conversation() const { return _options.conversation; }
    std::optional<qint64> targetSeqId() const { return _options.targetSeqId; }
    bool embedded() const { return _options.embedded; }
    bool fromNotification() const { return _options.fromNotification; }
    QString conversationId() const;
    // The key of the page in the detail pane: "chat_" and the conversation id.
    QString detailKey() const { return QStringLiteral("chat_") + conversationId(); }

    ChatPageState& state() { return *_state; }
    ChatHeader* header() const { return _header; }
    ChatInputArea* inputArea() const { return _inputArea; }
    DropOverlay* dropOverlay() const { return _overlay; }
    QWidget* messageArea() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();
    void placeOverlay();
    QList<QWidget*> bottomParts() const;
    void openAtSeq(qint64 seqId);
    void openInfoPage();
    void openPushed(QWidget* page, bool inDetailPane);
    void release();

    Options _options;
    WsService* _link;
    std::unique_ptr<ChatPageState> _state;
    ChatHeader* _header = nullptr;
    GroupAnnouncementBanner* _banner = nullptr;
    QStackedWidget* _messageStack = nullptr;
    QWidget* _skeleton = nullptr;
    QWidget* _list = nullptr;
    QWidget* _empty = nullptr;
    QWidget* _bottom = nullptr;
    ChatInputArea* _inputArea = nullptr;
    MultiSelectBar* _selectBar = nullptr;
    // The notices in place of the input: muted personally, everybody muted, a channel.
    InputNotice* _mutedSelfNotice = nullptr;
    InputNotice* _mutedAllNotice = nullptr;
    InputNotice* _officialNotice = nullptr;
    DropOverlay* _overlay = nullptr;
    bool _focusedOnce = false;
};

}  // namespace vontu
