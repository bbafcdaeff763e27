// The chat page's state: set-up and tear-down, drafts, the landing on a target message, quote
// jumps, multi-select and the input bar's actions. Drop and paste live in chat_page_paste.cpp.
#include "chat/chat_page_state.h"

#include "chat/chat_input_rules.h"
#include "chat/chat_scroll_position.h"
#include "diagnostics/app_log.h"
#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "store/local_database.h"

#include <algorithm>

namespace vontu {

// One set of hooks for the whole process, created on first use and shared by every ChatPageState.
// An unset member is an empty function, which callers test before calling.
ChatSendingHooks& ChatPageState::sendingHooks() {
    static ChatSendingHooks h;
    return h;
}

namespace {

constexpr int kHighlightMs = 2000;
constexpr int kLandingGiveUpMs = 15000;

// The first loaded row with this sequence number, -1 when none.
qsizetype indexOfSeq(const ChatRows& rows, qint64 seqId) {
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.seqAt(i) == seqId) return i;
    return -1;
}

// A store passed in with the services takes the place of the process-wide one, for drafts and for
// quote lookups alike.
LocalDatabase& storeOf(const ChatServices& services) {
    return services.store ? *services.store : LocalDatabase::instance();
}

}  // namespace

void ChatPageState::setSendingHooks(ChatSendingHooks h) {
    sendingHooks() = std::move(h);
}

// Changes the hooks in place, so a caller can install one and leave the others as they are;
// setSendingHooks replaces the whole set.
void ChatPageState::updateSendingHooks(const std::function<void(ChatSendingHooks&)>& change) {
    change(sendingHooks());
}

ChatPageState::ChatPageState(ChatPageOptions options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _clock(_options.services.clock ? _options.services.clock : &Clock::instance()) {
    _controller = std::make_unique<ChatController>(_options.conversation, _options.targetSeqId, _options.fromNotification,
                                                   _options.services);
    connect(&_input, &ChatTextInput::changed, this, &ChatPageState::onTextChanged);
    connect(&_input, &ChatTextInput::focusChanged, this, &ChatPageState::onFocusChanged);

    // The callbacks hold raw pointers into this object and its controller, so they must not be
    // used after it is destroyed. _selected is changed in place, which keeps the pointer to it
    // valid across selections.
    _callbacks.controller = _controller.get();
    _callbacks.conversation = &_options.conversation;
    _callbacks.targetSeqId = _options.targetSeqId;
    _callbacks.highlightKey = [this] { return _controller->highlightedMessageId.value_or(QString()); };
    _callbacks.isSelectionMode = [this] { return _selectionMode; };
    _callbacks.selectedIds = &_selected;
    _callbacks.focusNode = &_input;
    _callbacks.onEnterSelection = [this](const QString& id) { enterSelection(id); };
    _callbacks.onToggleSelect = [this](const QString& id) { toggleSelection(id); };
    _callbacks.onMentionSender = [this](const QString& userId, const QString& name) { mentionSender(userId, name); };
    _callbacks.onQuoteTap = [this](const QString& id) { fireAndForget(jumpToQuotedMessage(id), QStringLiteral("ChatPageState.jumpToQuotedMessage")); };
    _callbacks.onCall = [this](int callType) { startCall(callType); };
    _callbacks.onOpenAtSeq = [this](qint64 seqId) { emit openAtSeqRequested(seqId); };
    _callbacks.onResend = [this](const QString& clientMessageId) {
        fireAndForget(_controller->resendMessage(clientMessageId), QStringLiteral("[RESEND] resendMessage"));
    };

    _controller->subscribePeerSignals();
}

ChatPageState::~ChatPageState() {
    tearDown();
}

// The controller's id comes first, then the map's "conversationId", then its "id"; null and empty
// map values are skipped. With no controller id, an empty "conversationId" and an "id" of 42, the
// result is "42". An empty result makes the draft methods do nothing.
QString ChatPageState::conversationId() const {
    if (const auto id = _controller->conversationId()) return *id;
    for (const char* key : {"conversationId", "id"}) {
        const QVariant v = _options.conversation.value(QLatin1String(key));
        if (!v.isNull() && !v.toString().isEmpty()) return v.toString();
    }
    return {};
}

// The sink is kept here for toast() and also given to the controller, hence the copy before the
// move. tearDown() takes it back from the controller, and toast() goes quiet by the _tornDown
// check.
void ChatPageState::setToastSink(ToastSink sink) {
    _toastSink = sink;
    _controller->setToastSink(std::move(sink));
}

void ChatPageState::toast(const QString& text, AppToastType type) {
    if (!_tornDown && _toastSink) _toastSink(text, type);
}

// Queues fn for a later pass of the event loop, so it runs after the current call has returned. It
// is dropped if the state is destroyed or torn down before then.
void ChatPageState::afterFrame(std::function<void()> fn) {
    QMetaObject::invokeMethod(
        this, [self = QPointer<ChatPageState>(this), fn = std::move(fn)] {
            if (self && !self->_tornDown) fn();
        },
        Qt::QueuedConnection);
}

// One-shot timer on the injected clock, owned by this object. A caller cancels it by deleting it.
Timer* ChatPageState::startClockTimer(int ms, std::function<void()> fn) {
    auto* timer = new Timer(*_clock, this);
    timer->setSingleShot(true);
    connect(timer, &Timer::timeout, this, [this, timer, fn = std::move(fn)] {
        // Deletion is deferred because the timer is still emitting its own signal here.
        timer->deleteLater();
        if (!_tornDown) fn();
    });
    timer->start(ms);
    return timer;
}

// ---- Set-up and tear-down ---------------------------------------------------------------------------

void ChatPageState::start(ChatScrollPosition* scroll, ChatRowScroller rows) {
    // Works once: a second call, or one after tear-down, is ignored and does not replace the
    // scroll position or the row scroller.
    if (_started || _tornDown) return;
    _started = true;
    _scroll = scroll;
    _rows = std::move(rows);
    // The coroutine lambda captures nothing and takes its state as parameters: parameters are kept
    // in the coroutine frame, whereas captures would vanish with the lambda object when start()
    // returns.
    auto run = [](QPointer<ChatPageState> self, ChatController* controller, ChatScrollPosition* scroll) -> QCoro::Task<> {
        co_await controller->start(scroll);
        // The page may have been closed during the wait, so self is tested before any member is
        // touched.
        if (!self || self->_tornDown) co_return;
        self->afterStart();
    };
    fireAndForget(run(this, _controller.get(), scroll), QStringLiteral("ChatPageState.start"));
    fireAndForget(restoreDraft(), QStringLiteral("ChatPageState.restoreDraft"));
}

void ChatPageState::afterStart() {
    if (_options.targetSeqId) landOn(*_options.targetSeqId);
    // The unread anchor is preferred and the peer's read position stands in when there is none.
    // With no anchor and a peer position of 40, the jump is offered in recent-history mode; a
    // value of 0 offers nothing.
    const qint64 anchor = _controller->unreadAnchorSeqId().value_or(_controller->peerReadSeqId());
    if (_controller->recentHistoryMode() && anchor > 0) showUnreadJump.set(true);
    emit started();
}

// May be called early by the owner; the destructor's call then returns at once. The draft is saved
// first, while the controller and the input are still in use, and _tornDown is set before the rest
// so that pending callbacks and resumed coroutines stop at their checks.
void ChatPageState::tearDown() {
    if (_tornDown) return;
    saveDraft();
    _tornDown = true;
    disconnect(_landingWatch);
    _controller->setToastSink({});
    _controller->dispose();
    delete _highlightTimer.data();
    delete _landingTimer.data();
    // From here on, changes to the input no longer reach the disposed controller.
    disconnect(&_input, nullptr, this, nullptr);
    ++_voiceGeneration;
}

// ---- Drafts -----------------------------------------------------------------------------------------

QCoro::Task<> ChatPageState::restoreDraft() {
    const QString id = conversationId();
    if (id.isEmpty()) co_return;
    QPointer<ChatPageState> self(this);
    LocalDatabase& store = storeOf(_options.services);
    std::optional<QString> draft;
    try {
        draft = co_await store.getDraft(id);
    } catch (...) {
        co_return;  // a draft that cannot be read is not worth a message
    }
    if (!self || self->_tornDown || !draft || draft->isEmpty()) co_return;
    // What the user typed or pasted before the store answered wins over the stored draft.
    if (!self->_input.text().isEmpty()) co_return;
    self->_input.setText(*draft);
}

void ChatPageState::saveDraft() {
    const QString id = conversationId();
    if (id.isEmpty()) return;
    const QString text = _input.text();
    // Blank text is stored as no draft, while other text keeps its outer spaces: "  hi " is saved
    // unchanged, and three spaces clear the draft.
    const std::optional<QString> draft = text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text);
    fireAndForget(storeOf(_options.services).saveDraft(id, draft), QStringLiteral("ChatPageState.saveDraft"));
}

// ---- Landing and jumps ------------------------------------------------------------------------------

void ChatPageState::highlightAndScroll(const QString& messageId, std::optional<qint64> seqId) {
    _controller->highlightedMessageId = messageId;
    _controller->notifyChanged();
    afterFrame([this, messageId, seqId] {
        if (seqId && _rows.toSeq) {
            _rows.toSeq(*seqId);
        } else if (_rows.toMessage) {
            _rows.toMessage(messageId);
        }
        // An earlier highlight's timer must go first, or it would clear the new mark before its
        // two seconds are over.
        delete _highlightTimer.data();
        _highlightTimer = startClockTimer(kHighlightMs, [this] {
            _controller->highlightedMessageId.reset();
            _controller->notifyChanged();
        });
    });
}

// Lands at once when the row is loaded. Otherwise it checks again on each change of the message
// version until the row appears or 15 seconds pass; whichever comes first ends the watch.
void ChatPageState::landOn(qint64 seqId) {
    const qsizetype i = indexOfSeq(_controller->rows(), seqId);
    if (i >= 0) {
        highlightAndScroll(valueText(_controller->rows().at(i).value(QStringLiteral("id"))), seqId);
        return;
    }
    // Only one landing is pending at a time, so a new target replaces the one still awaited.
    disconnect(_landingWatch);
    _landingWatch = _controller->messagesVersion().listen(this, [this, seqId](qint64) {
        const qsizetype at = indexOfSeq(_controller->rows(), seqId);
        if (at < 0) return;
        disconnect(_landingWatch);
        delete _landingTimer.data();
        highlightAndScroll(valueText(_controller->rows().at(at).value(QStringLiteral("id"))), seqId);
    });
    delete _landingTimer.data();
    // A target that never arrives is given up silently.
    _landingTimer = startClockTimer(kLandingGiveUpMs, [this] { disconnect(_landingWatch); });
}

// A loaded message is scrolled to in place. For one outside the loaded rows, the store is asked
// for its sequence number and the owner is requested to open there. An unknown message or a failed
// lookup leaves the page as it is. The id is taken by value because it must outlive the caller's
// string across the wait.
QCoro::Task<> ChatPageState::jumpToQuotedMessage(QString messageId) {
    if (_tornDown) co_return;
    if (_controller->rows().indexOfId(messageId) >= 0) {
        highlightAndScroll(messageId, std::nullopt);
        co_return;
    }
    const auto conversationId = _controller->conversationId();
    if (!conversationId) co_return;
    QPointer<ChatPageState> self(this);
    std::optional<qint64> seqId;
    try {
        seqId = co_await storeOf(_options.services).findMessageSeqId(*conversationId, messageId);
    } catch (...) {
        appLog(QStringLiteral("[CHAT_UI] quoted message lookup failed: ") + currentExceptionText());
        co_return;
    }
    if (!self || self->_tornDown || !seqId) co_return;
    emit self->openAtSeqRequested(*seqId);
}

// ---- Input listeners --------------------------------------------------------------------------------

void ChatPageState::onTextChanged() {
    const QString& text = _input.text();
    hasText.set(!text.trimmed().isEmpty());
    // A negative selection base means no usable cursor, so the controller is not told. The
    // position is capped at the text length: with 3 units of text and a base of 5, it receives 3.
    if (_input.selectionBase() >= 0) _controller->onInputChanged(text, std::min(int(text.size()), _input.selectionBase()));
}

void ChatPageState::onFocusChanged(bool focused) {
    // Only gaining focus closes the sticker panel; losing focus changes nothing.
    if (!focused || !_stickerPanelOpen) return;
    cancelVoiceRecording();
    _stickerPanelOpen = false;
    emit changed();
}

// ---- Multi-select -----------------------------------------------------------------------------------

void ChatPageState::enterSelection(const QString& messageId) {
    _selectionMode = true;
    selectionModeNotifier.set(true);
    _selected.clear();
    _selected.add(messageId);
    selectionVersion.set(selectionVersion.value() + 1);
    emit changed();
}

void ChatPageState::toggleSelection(const QString& messageId) {
    // Removal is tested before the limit, so a full selection can still be reduced. A refused
    // addition returns without raising the version.
    if (_selected.contains(messageId)) {
        _selected.remove(messageId);
    } else if (_selected.size() >= kMaxSelectedMessages) {
        toast(QStringLiteral("最多选择 100 条消息"));
        return;
    } else {
        _selected.add(messageId);
    }
    selectionVersion.set(selectionVersion.value() + 1);
    emit changed();
}

void ChatPageState::exitSelectionMode() {
    _selectionMode = false;
    selectionModeNotifier.set(false);
    _selected.clear();
    selectionVersion.set(selectionVersion.value() + 1);
    emit changed();
}

// ---- The input bar's actions ------------------------------------------------------------------------

void ChatPageState::sendInputText() {
    const QString text = _input.text();
    if (text.trimmed().isEmpty()) return;
    // The length is counted in UTF-16 units on the untrimmed text, so outer spaces count and many
    // emoji take two units or more.
    if (text.size() > kMaxMessageUnits) {
        toast(QStringLiteral("消息过长,请精简到 5000 字以内"), AppToastType::warning);
        return;
    }
    _controller->sendText(text, _input, _scroll);
    // The stored draft is removed as well, so the sent text does not come back when the
    // conversation is next opened.
    if (const auto id = _controller->conversationId())
        fireAndForget(storeOf(_options.services).saveDraft(*id, std::nullopt), QStringLiteral("ChatPageState.clearDraft"));
}

void ChatPageState::toggleStickerPanel() {
    cancelVoiceRecording();
    _stickerPanelOpen = !_stickerPanelOpen;
    emit changed();
    // The flag is already false when focus is requested, so onFocusChanged() returns early instead
    // of emitting a second change.
    if (!_stickerPanelOpen) _input.requestFocus();
}

void ChatPageState::cancelReply() {
    _controller->replyTarget.reset();
    _controller->notifyListeners();
    emit changed();
    // Focus is requested on a later pass, after the listeners of the change have been called.
    afterFrame([this] { _input.requestFocus(); });
}

void ChatPageState::insertMention(const QString& userId, const QString& name) {
    _controller->insertMention(userId, name, _input);
}

void ChatPageState::insertTextAtCursor(const QString& text) {
    // The text goes in at the current selection, and the cursor is placed where the computed edit
    // says.
    const TextEdit edit = insertAtSelection(_input.text(), _input.selectionStart(), _input.selectionEnd(), text);
    _input.setText(edit.text, edit.cursor);
}

void ChatPageState::mentionSender(const QString& userId, const QString& name) {
    // Applies only to conversations of type 1; a missing type reads as 0 and is ignored, as is an
    // empty user id. The next check leaves out the user's own messages and conversations where
    // sending is blocked.
    if (asInteger(_options.conversation.value(QStringLiteral("type")), 0) != 1 || userId.isEmpty()) return;
    if (userId == _controller->myUserId() || _controller->isSendingBlocked()) return;
    cancelVoiceRecording();
    if (_stickerPanelOpen) {
        _stickerPanelOpen = false;
        emit changed();
    }
    _controller->mentionUser(userId, name, _input);
    _input.requestFocus();
}

void ChatPageState::sendFavoriteSticker(const QVariantMap& sticker) {
    // Unlike the file, media and call actions, this one has a working fallback: without a hook the
    // controller sends the sticker itself.
    if (sendingHooks().sendSticker) {
        sendingHooks().sendSticker(*_controller, sticker);
    } else {
        _controller->sendSticker(sticker, _scroll);
    }
}

void ChatPageState::pickAndSendMedia() {
    emit changed();
    if (sendingHooks().pickAndSendMedia) {
        sendingHooks().pickAndSendMedia(*_controller);
    } else {
        printHook(QStringLiteral("[SEND] pickAndSendMedia: sending media is not available yet"));
    }
}

void ChatPageState::pickAndSendFile() {
    if (sendingHooks().pickAndSendFile) {
        sendingHooks().pickAndSendFile(*_controller);
    } else {
        printHook(QStringLiteral("[SEND] pickAndSendFile: sending files is not available yet"));
    }
}

void ChatPageState::startCall(int callType) {
    if (sendingHooks().startCall) {
        sendingHooks().startCall(*_controller, callType);
    } else {
        printHook(QStringLiteral("[SEND] startCall type=%1: calls are not available yet").arg(callType));
    }
}

// Needed beside onFocusChanged(): tapping an input that already has focus causes no focus change,
// yet must still close the panel.
void ChatPageState::onInputTap() {
    cancelVoiceRecording();
    if (!_stickerPanelOpen) return;
    _stickerPanelOpen = false;
    emit changed();
}

void ChatPageState::cancelVoiceRecording() {
    // Callbacks of a cancelled press recognise themselves as stale by the generation; the
    // recorder itself comes with voice messages.
    ++_voiceGeneration;
}

void ChatPageState::onHistoryCleared(const QString& conversationId, qint64 clearedBeforeSeqId) {
    // The controller's id is optional, and an absent one never equals a string, so the event is
    // ignored then too.
    if (conversationId != _controller->conversationId()) return;
    _controller->resetAfterHistoryCleared(clearedBeforeSeqId);
    // Only this page's own copy of the map is reset. _callbacks.conversation points at the same
    // map, so its readers see the cleared preview and count.
    _options.conversation.insert(QStringLiteral("lastMessageContent"), QString());
    _options.conversation.insert(QStringLiteral("lastMessageContentType"), 0);
    _options.conversation.insert(QStringLiteral("lastMessageTime"), 0);
    _options.conversation.insert(QStringLiteral("unreadCount"), 0);
    emit changed();
}

}  // namespace vontu
