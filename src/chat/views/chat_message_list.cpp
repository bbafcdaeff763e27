/*
 * Shows a conversation's loaded messages newest first and keeps the view in step with the
 * controller. The list view pulls what it needs through the source methods: a count, keys,
 * estimated heights, and widgets to create and bind, all worked out from the controller's current
 * rows. A new messages version runs rebuildList(); a general notice runs rebuildControls() and
 * touches the list only when the stack shows the wrong page. Scrolling to a message is a chain of
 * timed attempts, because a distant row must be brought near and measured before its centre is
 * known. The controller is held by a guarded pointer, so entry points that may run late test it
 * first.
 */
#include "chat/views/chat_message_list.h"

#include "chat/chat_controller.h"
#include "chat/chat_message_row_props.h"
#include "chat/chat_rules.h"
#include "chat/message_list_rules.h"
#include "chat/views/chat_message_row.h"
#include "chat/views/pinned_messages_bar.h"
#include "message_views/markdown_tree.h"
#include "message_views/message_bubble.h"
#include "message_views/message_colors.h"
#include "message_views/small_views.h"
#include "platform/clock.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

namespace vontu {
namespace {

// The kind decides which widget createRow() makes and which type bindRow() casts to, so the two
// must agree on it.
enum Kind { kMessage = 0, kFooter = 1 };
// A fixed key lets the footer stay the same item while its index moves as older rows are added.
const QString kFooterKey = QStringLiteral("footer");

// Bounds the chain in scrollToRow(): attempts 0 to 6 do work, and the call with attempt 7 returns
// at once.
constexpr int kMaxScrollAttempts = 7;
constexpr int kRevealMs = 400;
constexpr int kToLatestMs = 280;
constexpr int kHighlightMs = 2000;
constexpr int kFrameMs = 16;
// Measured from the newest end, which is offset 0.
constexpr qint64 kJumpButtonBeyondPx = 300;

// Grey bubble shapes while the first page loads.
class LoadingPlaceholder final : public QWidget {
public:
    explicit LoadingPlaceholder(QWidget* parent) : QWidget(parent) { setAccessibleName(QStringLiteral("加载中")); }

protected:
    // Stacks up to eight shapes from the bottom edge upwards, as the newest messages stand at the
    // bottom, and stops early once the top is reached.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(MessageColors::otherBubble());
        const int margin = int(scaledWidth(16));
        int y = height() - int(scaledHeight(16));
        for (int i = 0; i < 8 && y > 0; ++i) {
            // Shapes 1, 4 and 7 stand on the right like own messages, the others on the left.
            const bool own = i % 3 == 1;
            // The widths run through 25, 33, 41 and 49 percent of the widget and then start again.
            const int w = int(width() * (0.25 + 0.08 * (i % 4)));
            const int h = int(scaledHeight(40));
            y -= h;
            const int x = own ? width() - margin - w : margin + 44;
            p.drawRoundedRect(QRect(x, y, w, h), 16, 16);
            y -= int(scaledHeight(14));
        }
    }
};

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps QLabel from reading markup into what it is given.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

}  // namespace

// Builds the pinned bar over the stack, then the floating controls, and then listens to the view,
// the scale and the controller. Both rebuilds run once at the end, so the current state shows
// without waiting for a first notice.
ChatMessageList::ChatMessageList(ChatController& controller, const ChatMessageCallbacks& callbacks, QWidget* parent)
    : QWidget(parent), _controller(&controller), _callbacks(callbacks) {
    setObjectName(QStringLiteral("message_list"));
    setAccessibleName(QStringLiteral("消息列表"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _pinned = new PinnedMessagesBar(this);
    _pinned->onTap = [this](const QVariantMap& entry) { jumpToPinnedMessage(entry); };
    _pinned->onUnpin = [this](const QString& messageId) { unpinMessage(_callbacks, messageId); };
    layout->addWidget(_pinned);

    _stack = new QStackedWidget(this);
    _placeholder = new LoadingPlaceholder(_stack);
    _empty = new QWidget(_stack);
    auto* emptyLayout = new QVBoxLayout(_empty);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(centredLabel(QStringLiteral("暂无消息"), AppTextStyles::medium16().font, AppColors::textPrimary(), _empty));
    emptyLayout->addWidget(centredLabel(QStringLiteral("发送一条消息开始聊天吧"), AppTextStyles::regular13().font, AppColors::textSecondary(), _empty));
    emptyLayout->addStretch(1);
    _view = new MessageListView(this, _stack);
    _view->setAccessibleName(QStringLiteral("消息"));
    _stack->addWidget(_placeholder);
    _stack->addWidget(_view);
    _stack->addWidget(_empty);
    layout->addWidget(_stack, 1);

    // The button and the unread pill are children of this widget but not in its layout, so
    // placeFloating() has to position them.
    _jumpToLatest = new JumpToLatestButton([this] { _view->animateTo(0, kToLatestMs); }, this);
    _jumpToLatest->resize(_jumpToLatest->sizeHint());

    _unreadPill = new QPushButton(this);
    _unreadPill->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 14px; padding: 4px 12px; border: 1px solid %3; }")
                                   .arg(AppColors::white().name(), AppColors::primary().name(), AppColors::buttonBorder().name()));
    _unreadPill->hide();
    // The click only asks the controller for the jump. The row to go to comes back through
    // scrollTargetSeqId() below, while the pill hides at once.
    connect(_unreadPill, &QPushButton::clicked, this, [this] {
        if (_controller) _controller->requestUnreadJump();
        setShowUnreadJump(false);
    });

    // Until the view has a layout the button stays hidden, whatever the offset says.
    connect(_view, &MessageListView::offsetChanged, this, [this] {
        _jumpToLatest->setShown(_view->hasLayout() && _view->offset() > kJumpButtonBeyondPx);
    });
    controller.messagesVersion().listen(this, [this](qint64) { rebuildList(); });
    // The rows' sizes follow the scale (the window's width among its factors): once a turn of the
    // loop at most, however many resize steps it saw, the rows are made anew at the new sizes.
    connect(&ScaleService::instance(), &ScaleService::metricsChanged, this, [this] {
        if (_rescalePending) return;
        _rescalePending = true;
        QMetaObject::invokeMethod(this, [this] {
            _rescalePending = false;
            // The cached heights and the hidden bubble belong to the old scale. Both go before the
            // rows are rebuilt, or new estimates would be answered from old measurements.
            _oneLineHeights.clear();
            delete _probe;
            _probe = nullptr;
            _view->rebuildRows();
        }, Qt::QueuedConnection);
    });
    connect(&controller, &ChatController::changed, this, [this] {
        // The end of the opening is told to the listeners only: the list leaves its placeholder.
        if (_controller && _stack->currentWidget() != shownState()) rebuildList();
        rebuildControls();
    });
    // The unread jump's answer and the landing on a target ask for a sequence number.
    controller.scrollTargetSeqId().listen(this, [this](const std::optional<qint64>& seq) {
        if (!seq || !_controller) return;
        // Copied before the reset, since seq may refer to the very value being cleared. The target
        // is cleared before scrolling, so it is used once.
        const qint64 target = *seq;
        _controller->scrollTargetSeqId().set(std::nullopt);
        scrollToSeq(target);
    });
    rebuildList();
    rebuildControls();
}

// Left to QWidget's destructor, the view would go only after this class's members and overrides
// were gone. Deleting it here keeps the source working until its last row is destroyed.
ChatMessageList::~ChatMessageList() {
    // The view's rows call back into this source while they go.
    delete _view;
    _view = nullptr;
}

// ---- The rows ----------------------------------------------------------------------------------------

int ChatMessageList::count() const {
    if (!_controller) return 0;
    // The footer takes one index past the rows while older messages remain: 30 rows give a count
    // of 31, with index 30 as the footer.
    return int(_controller->rows().size()) + (_controller->hasMoreBefore() ? 1 : 0);
}

// Without a controller the answer is kMessage, but count() is then 0, so no index is valid. The
// methods that take an index rely on this and use the controller without testing it.
int ChatMessageList::kind(int index) const {
    return _controller && index >= _controller->rows().size() ? kFooter : kMessage;
}

QString ChatMessageList::key(int index) const {
    if (kind(index) == kFooter) return kFooterKey;
    return _controller->rows().keyAt(index);
}

// Joins the things that can change how a row looks while its key stays the same. The day label and
// divider are worked out against the older neighbour, so the oldest loaded row, which has none,
// can get a different layout key when an older page arrives behind it.
QString ChatMessageList::layoutKey(int index) const {
    if (kind(index) == kFooter) return QString::number(_controller->loadingMore());
    const ChatRows& rows = _controller->rows();
    const QVariantMap& m = rows.at(index);
    const QVariantMap* older = index + 1 < rows.size() ? &rows.at(index + 1) : nullptr;
    const bool selection = _callbacks.isSelectionMode && _callbacks.isSelectionMode();
    return dayLabel(m, older, Clock::instance().nowMs()) + QLatin1Char('|') +
           QString::number(showsNewMessagesDivider(m, older, _controller->unreadAnchorSeqId())) + QString::number(selection) +
           valueText(m.value(QStringLiteral("senderName"))) + QLatin1Char('|') + valueText(m.value(QStringLiteral("time"))) +
           QLatin1Char('|') + QString::number(isTrue(m.value(QStringLiteral("isRecalled")))) + plainContentText(m);
}

QWidget* ChatMessageList::createRow(int kind, QWidget* parent) {
    if (kind == kFooter) return new LoadMoreFooter(parent);
    return new ChatMessageRow(parent);
}

// The casts hold only if the row was made by createRow() for the kind this index has now.
void ChatMessageList::bindRow(QWidget* row, int index) {
    if (kind(index) == kFooter) {
        static_cast<LoadMoreFooter*>(row)->setLoading(_controller->loadingMore());
        return;
    }
    std::optional<MessageRowProps> props = buildRowProps(_callbacks, index);
    // With no props for the index, the row keeps what it was bound to before.
    if (!props) return;
    const ChatRows& rows = _controller->rows();
    const QVariantMap* older = index + 1 < rows.size() ? &rows.at(index + 1) : nullptr;
    const QVariantMap& m = rows.at(index);
    static_cast<ChatMessageRow*>(row)->bind(std::move(*props), dayLabel(m, older, Clock::instance().nowMs()),
                                           showsNewMessagesDivider(m, older, _controller->unreadAnchorSeqId()));
}

// Guesses a height without building the row. At width 400 and a scaled font size of 16, a line
// holds 400 * 0.6 / 16 = 15 characters, so 40 characters without a break count as 3 lines. The
// result is the one-line height plus 2 * 27 pixels, 27 being 16 * 1.4 * 1.2 rounded up.
int ChatMessageList::estimateHeight(int index, int width) const {
    if (kind(index) == kFooter) return int(scaledHeight(40));
    // A row of one line, measured once per width and kind of row on a hidden bubble, then a
    // line more for each further line of its text (a code block's short lines each take one).
    const QVariantMap& m = _controller->rows().at(index);
    // The lower limits keep the divisor at 1 or more and a line at 8 characters or more, so a tiny
    // font or a narrow width cannot blow up the line count.
    const double perLine = std::max(8.0, width * 0.6 / std::max(1.0, scaledFontSize(16)));
    int lines = 0;
    const QString text = plainContentText(m);
    // An empty line has a quotient of 0 but still takes up one line, hence the minimum of 1 for
    // each.
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
        lines += std::max(1, int(std::ceil(double(line.size()) / perLine)));
    lines = std::max(1, lines);
    return oneLineHeight(index, width) + (lines - 1) * int(std::ceil(scaledFontSize(16) * 1.4 * 1.2));
}

int ChatMessageList::oneLineHeight(int index, int width) const {
    const QVariantMap& m = _controller->rows().at(index);
    const bool isMe = isTrue(m.value(QStringLiteral("isMe")));
    const bool senderLine = !isMe && !valueText(m.value(QStringLiteral("senderName"))).isEmpty() &&
                            asInteger(_controller->conversation().value(QStringLiteral("type")), 0) == 1;
    const qint64 key = qint64(width) * 4 + (isMe ? 2 : 0) + (senderLine ? 1 : 0);
    if (const auto it = _oneLineHeights.constFind(key); it != _oneLineHeights.cend()) return *it;
    std::optional<MessageRowProps> props = buildRowProps(_callbacks, index);
    // This fallback is not cached, so a later call can still measure the real height.
    if (!props) return int(scaledHeight(60));
    // Keeps the row's other props but drops the quote and puts in one letter, so that the measured
    // height is that of a single line and holds for other rows with the same key.
    QVariantMap probe = props->message;
    probe.remove(QStringLiteral("replyTo"));
    probe.insert(QStringLiteral("contentType"), 0);
    probe.insert(QStringLiteral("content"), QStringLiteral("x"));
    probe.insert(QStringLiteral("text"), QStringLiteral("x"));
    props->message = probe;
    if (_probe == nullptr) {
        // The cast is needed because a const method has to pass itself as the parent. The bubble
        // is kept for later measurements until the scale changes.
        _probe = new MessageBubble(const_cast<ChatMessageList*>(this));
        _probe->hide();
    }
    _probe->setProps(std::move(*props));
    const int height = _probe->heightForWidth(width);
    _oneLineHeights.insert(key, height);
    return height;
}

// ---- Rebuilds ------------------------------------------------------------------------------------------

QWidget* ChatMessageList::shownState() const {
    // Loading wins over rows already present. Callers test the controller before they ask.
    if (_controller->isLoading()) return _placeholder;
    return _controller->rows().isEmpty() ? _empty : static_cast<QWidget*>(_view);
}

void ChatMessageList::rebuildList() {
    if (!_controller) return;
    // The code of the rows new to the list is highlighted on the highlighter's thread while the
    // rows are made here, newest first as they are shown.
    const ChatRows& rows = _controller->rows();
    // Goes over all rows on each rebuild, but a key stays in the set once added, so a row is sent
    // ahead once only, even if its content later changes under the same key.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QString key = rows.keyAt(i);
        if (_codeAhead.contains(key)) continue;
        _codeAhead.insert(std::move(key));
        highlightCodeAhead(rows.at(i));
    }
    // The view takes the rows before it is shown: shown first, it would lay out the rows it held
    // before (none after the placeholder) and tell the controller it stands at its oldest end.
    _view->reload();
    QWidget* shown = shownState();
    if (_stack->currentWidget() != shown) _stack->setCurrentWidget(shown);
}

void ChatMessageList::rebuildControls() {
    if (!_controller) return;
    _pinned->setPinned(_controller->pinnedMessages(), canPinIn(_controller->conversation(), _controller->iAmOwner() || _controller->iAmAdmin()));
    const qint64 n = unreadJumpCount(_controller->unreadAnchorSeqId(), _controller->peerReadSeqId(), _controller->serverMaxSeqId(),
                                     _controller->unreadCount());
    _unreadPill->setText(unreadJumpText(n));
    _unreadPill->setAccessibleName(_unreadPill->text());
    // The pill is placed by its right edge, so it must take the size of its new text before
    // placeFloating() reads its width.
    _unreadPill->adjustSize();
    placeFloating();
}

// Only this method and the constructor change the pill's visibility; rebuildControls() renews its
// text and place whether it shows or not. It is raised last so that it stands above the stack.
void ChatMessageList::setShowUnreadJump(bool show) {
    _showUnreadJump = show;
    _unreadPill->setVisible(show);
    rebuildControls();
    if (show) _unreadPill->raise();
}

// isVisibleTo() gives the pill's own state even while the list itself is hidden.
bool ChatMessageList::showsUnreadJump() const { return _unreadPill->isVisibleTo(this); }
bool ChatMessageList::showsJumpToLatest() const { return _jumpToLatest->shown(); }

QString ChatMessageList::state() const {
    if (_stack->currentWidget() == _placeholder) return QStringLiteral("loading");
    if (_stack->currentWidget() == _empty) return QStringLiteral("empty");
    return QStringLiteral("list");
}

void ChatMessageList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeFloating();
}

// Measured from the stack and not from the whole widget, so the pill stays below the pinned bar
// when that bar takes up space.
void ChatMessageList::placeFloating() {
    const QRect area = _stack->geometry();
    const int margin = int(scaledWidth(16));
    _jumpToLatest->move(area.right() - margin - _jumpToLatest->width(), area.bottom() - margin - _jumpToLatest->height());
    _unreadPill->move(area.right() - margin - _unreadPill->width(), area.top() + margin);
}

// ---- Scrolling to a row ----------------------------------------------------------------------------

void ChatMessageList::nextFrame(std::function<void()> fn) {
    // Waiting about a frame gives layout and painting a chance to run between two attempts.
    Timer::singleShot(kFrameMs, this, std::move(fn));
}

// The unused first parameter gives this the same signature as rowOfSeq(), so that scrollToRow()
// can take either one as its finder.
int ChatMessageList::rowOfId(qint64, const QString& id) const {
    return _controller ? int(_controller->rows().indexOfId(id)) : -1;
}

// A linear search from the newest row. If two rows share a number, the newer one is found.
int ChatMessageList::rowOfSeq(qint64 seq, const QString&) const {
    if (!_controller) return -1;
    const ChatRows& rows = _controller->rows();
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.seqAt(i) == seq) return int(i);
    return -1;
}

// Each attempt looks the row up again, because its index may shift as messages arrive. A distant
// row typically takes three: the first jumps near it, the second animates to the centre, the third
// finds it centred and stops. A row that is not found is looked for again each frame and given up
// after seven tries, about 112 ms.
void ChatMessageList::scrollToRow(int (ChatMessageList::*find)(qint64, const QString&) const, qint64 seq, const QString& id,
                                  int attempt) {
    // A list that is hidden in the meantime ends the chain here.
    if (!isVisible() || attempt >= kMaxScrollAttempts || !_controller) return;
    const int row = (this->*find)(seq, id);
    if (row >= 0) {
        const QString key = _controller->rows().keyAt(row);
        QPointer<ChatMessageList> self(this);
        auto again = [self, find, seq, id, attempt] {
            if (self) self->scrollToRow(find, seq, id, attempt + 1);
        };
        // Built and measured: centre it. Rows measured on the way may still move it, so a later
        // attempt looks again and stops once it stands centred.
        if (_view->rowWidget(key) && _view->isMeasured(row)) {
            const qint64 target = _view->offsetToReveal(row, 0.5);
            // One pixel of tolerance keeps rounding from starting another animation.
            if (std::abs(_view->offset() - target) <= 1) return;
            _view->animateTo(target, kRevealMs);
            // Looks again only after the animation has had its full time plus a frame; sooner, it
            // would compare an offset still on the move.
            Timer::singleShot(kRevealMs + kFrameMs, this, again);
            return;
        }
        // Not built yet: its estimated offset brings it near enough to be built and measured.
        _view->jumpTo(_view->offsetToReveal(row, 0.5));
        nextFrame(again);
        return;
    }
    QPointer<ChatMessageList> self(this);
    nextFrame([self, find, seq, id, attempt] {
        if (self) self->scrollToRow(find, seq, id, attempt + 1);
    });
}

void ChatMessageList::scrollToMessage(const QString& messageId, int attempt) {
    scrollToRow(&ChatMessageList::rowOfId, 0, messageId, attempt);
}

void ChatMessageList::scrollToSeq(qint64 seqId, int attempt) {
    scrollToRow(&ChatMessageList::rowOfSeq, seqId, QString(), attempt);
}

void ChatMessageList::highlightFor2s(const QString& messageId) {
    if (!_controller) return;
    _controller->highlightedMessageId = messageId;
    _controller->notifyChanged();
    // The earlier highlight's timer is stopped so that each highlight gets its own full two
    // seconds.
    if (_highlightTimer) _highlightTimer->stop();
    QPointer<ChatMessageList> self(this);
    _highlightTimer = Timer::singleShot(kHighlightMs, this, [self, messageId] {
        if (!self || !self->isVisible() || !self->_controller) return;
        // A different message may have been highlighted since, and that newer highlight must stay.
        if (self->_controller->highlightedMessageId != messageId) return;
        self->_controller->highlightedMessageId.reset();
        self->_controller->notifyChanged();
    });
}

// Looks among the loaded rows for the entry's id or its sequence number, whichever matches first
// from the newest end. An entry with neither is ignored.
void ChatMessageList::jumpToPinnedMessage(const QVariantMap& entry) {
    if (!_controller) return;
    const QVariant seqValue = entry.value(QStringLiteral("seqId"));
    const bool hasSeq = seqValue.isValid() && !seqValue.isNull();
    const qint64 seq = hasSeq ? asInteger(seqValue, 0) : 0;
    const QString id = valueText(entry.value(QStringLiteral("messageId")));
    if (!hasSeq && id.isEmpty()) return;
    const ChatRows& rows = _controller->rows();
    int found = -1;
    for (qsizetype i = 0; i < rows.size() && found < 0; ++i) {
        if ((!id.isEmpty() && valueText(rows.at(i).value(QStringLiteral("id"))) == id) || (hasSeq && rows.seqAt(i) == seq)) found = int(i);
    }
    if (found >= 0) {
        const QString rowId = valueText(rows.at(found).value(QStringLiteral("id")));
        if (rowId.isEmpty()) return;
        const qint64 rowSeq = rows.seqAt(found);
        highlightFor2s(rowId);
        QPointer<ChatMessageList> self(this);
        // The highlight has just told the controller's listeners, so the scroll waits a frame for
        // what they rebuild. It goes by sequence number when the row has a positive one, and by id
        // otherwise.
        nextFrame([self, rowSeq, rowId] {
            if (!self || !self->isVisible()) return;
            if (rowSeq > 0) self->scrollToSeq(rowSeq);
            else self->scrollToMessage(rowId);
        });
        return;
    }
    // An entry that is not loaded can be opened only by its sequence number; with an id alone,
    // nothing happens.
    if (hasSeq && _callbacks.onOpenAtSeq) _callbacks.onOpenAtSeq(seq);
}

// Returns the list as a widget and a set of functions, so the page needs no knowledge of its
// class. Each function holds a guarded pointer and does nothing once the list is gone.
ChatMessageListParts createMessageList(ChatController& controller, const ChatMessageCallbacks& callbacks, QWidget* parent) {
    auto* list = new ChatMessageList(controller, callbacks, parent);
    ChatMessageListParts parts;
    parts.widget = list;
    parts.scroll = list->view()->scrollPosition();
    QPointer<ChatMessageList> guard(list);
    parts.scrollToMessage = [guard](const QString& id) {
        if (guard) guard->scrollToMessage(id);
    };
    parts.scrollToSeq = [guard](qint64 seq) {
        if (guard) guard->scrollToSeq(seq);
    };
    parts.setShowUnreadJump = [guard](bool show) {
        if (guard) guard->setShowUnreadJump(show);
    };
    parts.jumpToPinnedMessage = [guard](const QVariantMap& entry) {
        if (guard) guard->jumpToPinnedMessage(entry);
    };
    parts.rebindRows = [guard] {
        if (guard) guard->rebindRows();
    };
    return parts;
}

}  // namespace vontu
