/*
 * Builds a chat page around a page state: header, announcement banner, message area, one of
 * several bottom parts, and an overlay for drags. User actions go from the widgets to the state;
 * the state and its controller announce changes, and refresh() then sets the views again from the
 * current values. The views must be wired before the state starts, and on the way out the state is
 * torn down first, then the views are deleted, then the state itself. The message list and the
 * linked pages come from makers shared by all pages. While shown, the page marks its conversation
 * as the active one on the link.
 */
#include "chat/views/chat_page.h"

#include "chat/chat_input_rules.h"
#include "chat/clipboard_reader.h"
#include "chat/views/chat_header.h"
#include "chat/views/chat_input_area.h"
#include "chat/views/chat_message_list.h"
#include "chat/views/chat_page_parts.h"
#include "chat/views/drop_overlay.h"
#include "chat/views/multi_select_bar.h"
#include "message_views/chat_notices.h"
#include "messaging/ws_service.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_toast.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vontu {

namespace {

// Created on first use, so that setting a factory does not depend on the order in which static
// objects are initialised. It is empty until one is set.
ChatMessageListFactory& listFactory() {
    static ChatMessageListFactory f;
    return f;
}

ChatPageMakers& makers() {
    static ChatPageMakers m;
    return m;
}

QList<QPointer<ChatPage>>& openPages() {
    static QList<QPointer<ChatPage>> pages;
    return pages;
}

ChatPageOptions stateOptions(const ChatPage::Options& o) {
    ChatPageOptions out{o.conversation, o.targetSeqId, o.embedded, o.fromNotification, o.services};
    // The link in the options replaces the one in the services only when it is given.
    if (o.link) out.services.link = o.link;
    return out;
}

// Only local files count; dragged text, for example, is not taken.
bool dragCarriesFiles(const QMimeData* data) {
    return data && !localFilesOf(*data).isEmpty();
}

}  // namespace

// Read when a page is built, so it affects only pages made afterwards. The page makers are looked
// up on each use and so reach open pages too.
void ChatPage::setMessageListFactory(ChatMessageListFactory factory) {
    listFactory() = std::move(factory);
}

void ChatPage::setPageMakers(ChatPageMakers m) {
    makers() = std::move(m);
}

void ChatPage::tearDownAll() {
    // Works on a copy, since a page destroyed during the loop removes itself from the shared list.
    const auto pages = openPages();
    for (const QPointer<ChatPage>& page : pages)
        if (page) page->_state->tearDown();
}

// The initialisers after the first read _options, because the parameter has been moved from by
// then. The state is created here but started only at the end, once the views and listeners are in
// place.
ChatPage::ChatPage(Options options, QWidget* parent)
    : QWidget(parent),
      _options(std::move(options)),
      _link(_options.link ? _options.link : &WsService::instance()),
      _state(std::make_unique<ChatPageState>(stateOptions(_options))) {
    openPages() << this;
    setObjectName(detailKey());
    const QString name = _options.conversation.value(QStringLiteral("name")).toString();
    setAccessibleName(name.isEmpty() ? QStringLiteral("聊天") : name);
    setAcceptDrops(true);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    ChatPageState& state = *_state;
    state.setToastSink([this](const QString& text, AppToastType type) { AppToast::show(this, text, type); });

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    ChatHeaderActions headerActions;
    headerActions.onExitSelection = [this] { _state->exitSelectionMode(); };
    headerActions.onBack = [this] { AppNavigator::back(this); };
    headerActions.onOpenPeer = [this](const QString& peerId) {
        // Nothing opens when there is no maker or when it returns no page.
        if (makers().userDetail)
            if (QWidget* page = makers().userDetail(peerId)) AppNavigator::openPage(this, page);
    };
    headerActions.onMore = [this] { openInfoPage(); };
    _header = new ChatHeader(std::move(headerActions), this);
    column->addWidget(_header);

    _banner = new GroupAnnouncementBanner(
        [this] {
            if (!makers().groupAnnouncements) return;
            if (QWidget* page = makers().groupAnnouncements(_state->conversationId()))
                openPushed(page, _options.embedded || isWideLayout(this));
        },
        [this] {
            // The setter is followed by an explicit notice, which brings refresh() to hide the
            // banner.
            _state->controller().setShowAnnouncement(false);
            _state->controller().notifyChanged();
        },
        this);
    column->addWidget(_banner);

    _messageStack = new QStackedWidget(this);
    _skeleton = new ChatLoadingSkeleton(_messageStack);
    _skeleton->setObjectName(QStringLiteral("loading"));
    // Falls back to the built-in list when no factory has been set.
    const ChatMessageListFactory factory = listFactory() ? listFactory() : ChatMessageListFactory(createMessageList);
    // A factory may leave the pill and rebind functions empty; those are tested before they are
    // connected further down.
    const ChatMessageListParts parts = factory(state.controller(), state.callbacks(), _messageStack);
    _list = parts.widget;
    _empty = new ChatEmptyState(_messageStack);
    _messageStack->addWidget(_skeleton);
    _messageStack->addWidget(_list);
    _messageStack->addWidget(_empty);
    column->addWidget(_messageStack, 1);

    // One of the three stands at a time; the hidden ones take no space, so the input area grows
    // with its handle.
    _bottom = new QWidget(this);
    auto* bottomColumn = new QVBoxLayout(_bottom);
    bottomColumn->setContentsMargins(0, 0, 0, 0);
    bottomColumn->setSpacing(0);
    ChatInputBarActions actions;
    actions.onSend = [this] { _state->sendInputText(); };
    actions.onToggleStickerPanel = [this] { _state->toggleStickerPanel(); };
    actions.onCancelReply = [this] { _state->cancelReply(); };
    actions.onMentionSelected = [this](const QString& id, const QString& n) { _state->insertMention(id, n); };
    actions.onInsertText = [this](const QString& text) { _state->insertTextAtCursor(text); };
    actions.onSendSticker = [this](const QVariantMap& sticker) { _state->sendFavoriteSticker(sticker); };
    actions.onPickMedia = [this] { _state->pickAndSendMedia(); };
    actions.onPickFile = [this] { _state->pickAndSendFile(); };
    actions.onCall = [this](int type) { _state->startCall(type); };
    actions.onInputTap = [this] { _state->onInputTap(); };
    actions.onPaste = [this] { _state->handlePaste(ClipboardReader::system()); };
    _inputArea = new ChatInputArea(state.input(), std::move(actions), _bottom);
    _selectBar = new MultiSelectBar(*_state, _bottom);
    _mutedSelfNotice = new MutedInputNotice(true, _bottom);
    _mutedAllNotice = new MutedInputNotice(false, _bottom);
    _officialNotice = new OfficialAccountNotice(_bottom);
    for (QWidget* w : bottomParts()) bottomColumn->addWidget(w);
    column->addWidget(_bottom);

    // Not part of the column: it covers the whole page, so placeOverlay() sizes it by hand.
    _overlay = new DropOverlay(this);

    // The page's paste keys, nearer than the field's own: the input sends them here too.
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_V), QKeySequence(Qt::META | Qt::Key_V)}) {
        auto* shortcut = new QShortcut(keys, this);
        // Limits the keys to when the focus is in this page or one of its children, so another
        // open page does not paste as well.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { _state->handlePaste(ClipboardReader::system()); });
    }

    // All these sources lead to the same refresh(), which reads everything anew, so it does not
    // matter which one comes first or whether several fire for one change.
    connect(&state, &ChatPageState::changed, this, &ChatPage::refresh);
    connect(&state, &ChatPageState::started, this, &ChatPage::refresh);
    connect(&state.controller(), &ChatController::changed, this, &ChatPage::refresh);
    state.controller().messagesVersion().listen(this, [this](qint64) { refresh(); });
    state.controller().peerTypingNotifier().listen(this, [this](bool) { refresh(); });
    state.controller().peerOnlineNotifier().listen(this, [this](bool) { refresh(); });
    // The list floats its own jump controls; the state only says when the unread pill is due.
    if (parts.setShowUnreadJump) state.showUnreadJump.listen(this, parts.setShowUnreadJump);
    // Entering, changing and leaving a selection changes every row (its box, its taps); the list
    // binds its rows again only on its own changes otherwise.
    if (parts.rebindRows) state.selectionVersion.listen(this, [rebind = parts.rebindRows](qint64) { rebind(); });
    connect(&state, &ChatPageState::openAtSeqRequested, this, &ChatPage::openAtSeq);

    refresh();
    // Comes last, so that nothing the state announces while opening is missed. It gets the list's
    // scroll position and two scroll functions and can move the list without knowing its class.
    state.start(parts.scroll, ChatRowScroller{parts.scrollToMessage, parts.scrollToSeq});
}

// Tearing down comes first, while the views are still there. The page then leaves the shared list
// and gives up its place as the active conversation.
ChatPage::~ChatPage() {
    _state->tearDown();
    openPages().removeAll(QPointer<ChatPage>(this));
    release();
    // The views go before the state they show.
    const auto children = findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Left to QWidget's destructor, the children would go only after the _state member was
    // destroyed.
    for (QWidget* child : children) delete child;
}

// A missing or null id gives an empty string, which showEvent() and release() take as having no
// conversation to mark.
QString ChatPage::conversationId() const {
    const QVariant id = _options.conversation.value(QStringLiteral("id"));
    return id.isNull() ? QString() : id.toString();
}

QWidget* ChatPage::messageArea() const {
    return _messageStack->currentWidget();
}

// Works everything out from the current state and not from what changed, so it can run any number
// of times. It does nothing while the state does not count as shown.
void ChatPage::refresh() {
    if (!_state->isShown()) return;
    ChatPageState& state = *_state;
    ChatController& c = state.controller();
    const QVariantMap& conversation = state.conversation();
    const int type = int(asInteger(conversation.value(QStringLiteral("type")), 0));

    ChatHeaderValues header;
    header.selectionMode = state.selectionMode();
    header.selectedCount = state.selectedIds().size();
    header.isGroup = type == 1;
    header.isChannel = type == 2;
    header.peerTyping = c.peerTyping();
    header.peerOnline = c.peerOnline();
    header.memberCount = int(c.members().size());
    header.conversation = conversation;
    // A wide layout is treated like an embedded page, as it is when pages are opened below.
    header.embedded = _options.embedded || isWideLayout(this);
    // Whether there is an info page depends on the maker for this type of conversation having been
    // set.
    header.hasInfoPage = type == 1 ? bool(makers().groupInfo) : bool(makers().chatInfo);
    _header->setValues(header);

    const QString announcement = c.latestAnnouncementText();
    // The banner needs a group, a text, and that the user has not closed it.
    _banner->setValues(type == 1 && c.showAnnouncement() && !announcement.isEmpty(), announcement);

    QWidget* area = c.isLoading() ? _skeleton : (c.rows().isEmpty() ? _empty : _list);
    if (_messageStack->currentWidget() != area) _messageStack->setCurrentWidget(area);

    QWidget* bottom = _inputArea;
    // The first match wins: selection, then the official account's notice, then the muted notices,
    // then the input. Selecting messages in a muted group therefore still shows the selection bar.
    if (state.selectionMode()) {
        _selectBar->setCount(state.selectedIds().size());
        bottom = _selectBar;
    } else if (type == 2) {
        bottom = _officialNotice;
    } else if (c.isSendingBlocked()) {
        // When both mutes apply, the user's own is the one shown.
        bottom = c.iAmMuted() ? _mutedSelfNotice : _mutedAllNotice;
    } else {
        // The input gets new values only while it is the part shown; after a notice or a selection
        // it catches up on the refresh that brings it back.
        ChatInputBarValues values;
        values.stickerPanelOpen = state.stickerPanelOpen();
        values.mentionActive = c.mentionActive;
        values.replyTarget = c.replyTarget;
        values.members = c.members();
        values.myUserId = c.myUserId().value_or(QString());
        values.mentionQuery = c.mentionQuery;
        values.isGroup = type == 1;
        values.isChannel = type == 2;
        values.canMentionAll = c.iAmOwner() || c.iAmAdmin();
        values.conversation = conversation;
        _inputArea->setValues(values);
    }
    // Goes over all the parts, so exactly one is visible after each refresh.
    for (QWidget* w : bottomParts()) w->setVisible(w == bottom);

    _overlay->setVisible(state.isDragging());
    if (state.isDragging()) _overlay->raise();
    placeOverlay();
}

QList<QWidget*> ChatPage::bottomParts() const {
    return {_inputArea, _selectBar, _mutedSelfNotice, _mutedAllNotice, _officialNotice};
}

void ChatPage::placeOverlay() {
    _overlay->setGeometry(rect());
}

// Opens a second page on the same conversation, placed at the given message, instead of moving
// this one. It takes the state's conversation, which may be newer than the one in the options.
void ChatPage::openAtSeq(qint64 seqId) {
    Options options = _options;
    options.conversation = _state->conversation();
    options.targetSeqId = seqId;
    options.fromNotification = false;
    auto* page = new ChatPage(options);
    if (_options.embedded) {
        AppNavigator::openDetail(this, page);
        return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        // The new page has no parent yet, so with no navigator to take it, it must be deleted
        // here.
        delete page;
        return;
    }
    // If this page is the current route it is replaced, so that going back does not lead to an
    // older copy of the same chat. With another route on top, the new page is pushed above it.
    if (navigator->currentRoute() && navigator->currentRoute() == Route::of(this)) {
        (void)navigator->pushReplacement(AppRoutes::page(page));
    } else {
        (void)navigator->push(AppRoutes::page(page));
    }
}

void ChatPage::openInfoPage() {
    const QVariantMap& conversation = _state->conversation();
    const bool embedded = _options.embedded || isWideLayout(this);
    QWidget* page = nullptr;
    if (asInteger(conversation.value(QStringLiteral("type")), 0) == 1) {
        if (makers().groupInfo) page = makers().groupInfo(conversation);
    } else if (makers().chatInfo) {
        // The info page may outlive this one, so its callback checks that the page still exists.
        QPointer<ChatPage> self(this);
        page = makers().chatInfo(
            conversation, [self](const QString& id, qint64 clearedBeforeSeqId) {
                if (self) self->_state->onHistoryCleared(id, clearedBeforeSeqId);
            },
            embedded);
    }
    if (page) openPushed(page, embedded);
}

// Takes over the page: it goes to the detail pane or the navigator, or is deleted when there is no
// navigator. The caller must not use it afterwards.
void ChatPage::openPushed(QWidget* page, bool inDetailPane) {
    if (inDetailPane) {
        AppNavigator::openPage(this, page);
        return;
    }
    if (Navigator* navigator = Navigator::of(this)) {
        (void)navigator->push(AppRoutes::page(page));
    } else {
        delete page;
    }
}

void ChatPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    const QString id = conversationId();
    // Set on each show, since hiding the page gives the mark up.
    if (!id.isEmpty()) _link->setActiveConversationId(id);
    refresh();
    // The input is focused on the first show only, so coming back to the page does not move the
    // focus.
    if (!_focusedOnce) {
        _focusedOnce = true;
        // After the first frame: the input takes the focus while the page still stands.
        QMetaObject::invokeMethod(
            this, [self = QPointer<ChatPage>(this)] {
                // Tested again because the page may have been closed in the meantime, or a notice
                // may stand where the input would be.
                if (self && self->_state->isShown() && self->_inputArea->isVisible()) self->_state->input().requestFocus();
            },
            Qt::QueuedConnection);
    }
}

void ChatPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    release();
}

void ChatPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeOverlay();
}

void ChatPage::dragEnterEvent(QDragEnterEvent* event) {
    if (!dragCarriesFiles(event->mimeData())) {
        // An ignored drag is offered by Qt to the parent widget.
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    _state->onDropEnter();
}

void ChatPage::dragMoveEvent(QDragMoveEvent* event) {
    if (dragCarriesFiles(event->mimeData())) event->acceptProposedAction();
}

void ChatPage::dragLeaveEvent(QDragLeaveEvent* event) {
    QWidget::dragLeaveEvent(event);
    _state->onDropLeave();
}

void ChatPage::dropEvent(QDropEvent* event) {
    const QStringList files = event->mimeData() ? localFilesOf(*event->mimeData()) : QStringList();
    event->acceptProposedAction();
    // Called even when no files came, because Qt sends no leave event after a drop and the state
    // must learn that the drag is over.
    _state->onDragDone(files);
}

// Clears the mark only if it is still this conversation's. If chat B is shown before chat A is
// hidden, the mark already names B, and A must leave it alone. Hiding and destroying both call
// this, and a second call changes nothing.
void ChatPage::release() {
    const QString id = conversationId();
    if (!id.isEmpty() && _link->activeConversationId() == id) _link->setActiveConversationId(std::nullopt);
}

}  // namespace vontu
