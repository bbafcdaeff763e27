#pragma once

#include "chat/chat_controller.h"
#include "chat/chat_message_callbacks.h"
#include "chat/chat_text_input.h"
#include "messaging/value_holder.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace vontu {

class ClipboardReader;
class ChatScrollPosition;
class Timer;

// How the page's list brings a loaded row into view, centred (it retries over the next frames
// while the row is being built and measured).
struct ChatRowScroller {
    std::function<void(const QString& messageId)> toMessage;
    std::function<void(qint64 seqId)> toSeq;
};

// What a chat page is opened with.
struct ChatPageOptions {
    QVariantMap conversation;
    std::optional<qint64> targetSeqId;
    // Shown in the detail pane by a page living there: no back button, re-openings go through the
    // pane.
    bool embedded = false;
    bool fromNotification = false;
    ChatServices services;
};

// The sending paths that later work fills (files, pasted and dropped media, pickers, calls,
// stickers). Empty members only log.
struct ChatSendingHooks {
    // Shows the send-files dialog for the paths and sends what the user confirms.
    std::function<void(ChatController&, const QStringList& paths)> confirmAndSendFiles;
    // Sends a local image or video file as a media message.
    std::function<void(ChatController&, const QString& path, const QString& mimeType, const QString& source)> sendMediaFile;
    std::function<void(ChatController&)> pickAndSendMedia;
    std::function<void(ChatController&)> pickAndSendFile;
    std::function<void(ChatController&, int callType)> startCall;
    std::function<void(ChatController&, const QVariantMap& sticker)> sendSticker;
};

// Everything that lives exactly as long as one chat page is shown: the conversation's controller,
// the input, drafts, the landing on a target message, quote jumps, multi-select, the input bar's
// actions, drop and paste. The page (a widget) is a thin view over it; tests drive it headless.
//
// Set-up runs in the constructor (controller, listeners, the callbacks bundle) and in start (the
// controller's opening with the list's scroll position, the draft); tear-down saves the draft first
// and disposes the controller. Every delayed step (next-frame work, the 2 s and 15 s timers, store
// reads) checks that the state still exists and is not torn down.
class ChatPageState final : public QObject {
    Q_OBJECT
public:
    using ToastSink = ChatController::ToastSink;

    explicit ChatPageState(ChatPageOptions options, QObject* parent = nullptr);
    ~ChatPageState() override;

    // Process-wide: installed by app/ as later work brings each path.
    static void setSendingHooks(ChatSendingHooks hooks);
    // Changes some of the hooks and keeps the others (each feature installs its own).
    static void updateSendingHooks(const std::function<void(ChatSendingHooks&)>& change);

    // The list's scroll position and its way of bringing a loaded row into view (both may be
    // empty in tests without a list: nothing scrolls then).
    void start(ChatScrollPosition* scroll, ChatRowScroller rows = {});
    void tearDown();
    bool isShown() const { return !_tornDown; }
    void setToastSink(ToastSink sink);

    const ChatPageOptions& options() const { return _options; }
    QVariantMap& conversation() { return _options.conversation; }
    QString conversationId() const;
    ChatController& controller() { return *_controller; }
    ChatTextInput& input() { return _input; }
    const ChatMessageCallbacks& callbacks() const { return _callbacks; }

    // ---- Drafts, landing, jumps ---------------------------------------------------------------------
    QCoro::Task<> restoreDraft();
    void saveDraft();
    QCoro::Task<> jumpToQuotedMessage(QString messageId);

    // ---- Multi-select -----------------------------------------------------------------------------
    bool selectionMode() const { return _selectionMode; }
    const MessageSelection& selectedIds() const { return _selected; }
    void enterSelection(const QString& messageId);
    void toggleSelection(const QString& messageId);
    void exitSelectionMode();

    // ---- The input bar's actions ------------------------------------------------------------------
    bool stickerPanelOpen() const { return _stickerPanelOpen; }
    void sendInputText();
    void toggleStickerPanel();
    void cancelReply();
    void insertMention(const QString& userId, const QString& name);
    void insertTextAtCursor(const QString& text);
    void mentionSender(const QString& userId, const QString& name);
    void sendFavoriteSticker(const QVariantMap& sticker);
    void pickAndSendMedia();
    void pickAndSendFile();
    void startCall(int callType);
    void onInputTap();
    void cancelVoiceRecording();
    int voiceGeneration() const { return _voiceGeneration; }
    void onHistoryCleared(const QString& conversationId, qint64 clearedBeforeSeqId);

    // ---- Drop and paste ---------------------------------------------------------------------------
    bool isDragging() const { return _isDragging; }
    void onDropEnter();
    void onDropLeave();
    void onDragDone(const QStringList& paths);
    void handlePaste(const ClipboardReader& clipboard);
    void confirmAndSendFiles(const QStringList& paths);
    // Writes the bytes to a temporary file named and typed after their format and sends it.
    void sendPastedImageBytes(const QByteArray& bytes);

    // ---- Value holders the small views listen to -----------------------------------------------------
    ValueHolder<bool> hasText{false};
    ValueHolder<bool> showUnreadJump{false};
    ValueHolder<bool> selectionModeNotifier{false};
    ValueHolder<qint64> selectionVersion{0};

signals:
    // The page rebuilds what depends on the state (header, bottom bar, overlays).
    void changed();
    // The controller's opening finished.
    void started();
    // The page opens a new chat page of this conversation at the sequence number (same embedded
    // flag, not from a notification).
    void openAtSeqRequested(qint64 seqId);

private:
    void afterStart();
    void landOn(qint64 seqId);
    void highlightAndScroll(const QString& messageId, std::optional<qint64> seqId);
    void onTextChanged();
    void onFocusChanged(bool focused);
    void toast(const QString& text, AppToastType type = AppToastType::info);
    // Runs fn on the next turn of the event loop while the page is still shown.
    void afterFrame(std::function<void()> fn);
    Timer* startClockTimer(int ms, std::function<void()> fn);
    static ChatSendingHooks& sendingHooks();

    ChatPageOptions _options;
    Clock* _clock;
    std::unique_ptr<ChatController> _controller;
    ChatTextInput _input;
    QPointer<ChatScrollPosition> _scroll;
    ChatRowScroller _rows;
    ChatMessageCallbacks _callbacks;
    ToastSink _toastSink;
    bool _tornDown = false;
    bool _started = false;
    bool _stickerPanelOpen = false;
    bool _isDragging = false;
    bool _selectionMode = false;
    MessageSelection _selected;
    int _voiceGeneration = 0;
    QPointer<Timer> _highlightTimer;
    QPointer<Timer> _landingTimer;
    QMetaObject::Connection _landingWatch;
};

}  // namespace vontu
