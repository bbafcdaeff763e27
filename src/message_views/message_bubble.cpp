#include "message_views/message_bubble.h"

#include "chat/chat_rules.h"
#include "chat/message_list_rules.h"
#include "media/message_content.h"
#include "message_views/message_colors.h"
#include "message_views/message_content_views.h"
#include "message_views/message_context_menu.h"
#include "message_views/message_menu_rules.h"
#include "message_views/message_status_line.h"
#include "message_views/message_text_view.h"
#include "message_views/voice_transcript_store.h"
#include "messaging/ws_service.h"
#include "shell/overlay.h"
#include "platform/clock.h"
#include "shell/app_avatar.h"
#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/clock_animation.h"
#include "shell/scale_service.h"

#include <QAbstractButton>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QLabel>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vontu {
namespace {

constexpr int kBubbleLongPressMs = 500;
constexpr int kAvatar = 36;
constexpr double kAvatarPlaceholderIcon = 20;
constexpr int kCheck = 22;

// Runs a row action from a copy: the action may rebuild the list, which binds this row to other
// props and so destroys the function (and the message) it was called from.
template <typename Fn, typename... Args>
void call(const Fn& action, Args... args) {
    if (!action) return;
    const Fn copy = action;
    copy(args...);
}

MessageBubble::ProfileOpener& profileOpener() {
    static MessageBubble::ProfileOpener opener;
    return opener;
}

QLabel* textLabel(QWidget* parent, const QFont& font, const QColor& colour, bool wrap) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

// The selection box: a checkable button so that screen readers can toggle it.
class SelectionBox final : public QAbstractButton {
public:
    explicit SelectionBox(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QStringLiteral("选择"));
        setFixedSize(kCheck, kCheck);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        if (isChecked()) {
            p.setPen(QPen(AppColors::primary(), 2));
            p.setBrush(AppColors::primary());
            p.drawRoundedRect(r, 6, 6);
            QPen tick(AppColors::white(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            p.setPen(tick);
            const QPointF a(r.left() + r.width() * 0.26, r.top() + r.height() * 0.52);
            const QPointF b(r.left() + r.width() * 0.44, r.top() + r.height() * 0.70);
            const QPointF c(r.left() + r.width() * 0.76, r.top() + r.height() * 0.32);
            p.drawPolyline(QPolygonF{a, b, c});
        } else {
            p.setPen(QPen(MessageColors::checkBorder(), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(r, 6, 6);
        }
    }
};

struct Metrics {
    int marginX = 0;
    int marginY = 0;
    int gap = 0;
    int padX = 0;
    int padY = 0;
};

Metrics metrics() {
    return Metrics{int(scaledWidth(16)), int(scaledHeight(6)), int(scaledWidth(8)), int(scaledWidth(12)), int(scaledHeight(9))};
}

}  // namespace

BubbleRadii messageBubbleRadius(bool isMe) {
    BubbleRadii r;
    (isMe ? r.bottomRight : r.bottomLeft) = 6;
    return r;
}

QString plainContentText(const QVariantMap& message) {
    const int type = int(asInteger(message.value(QStringLiteral("contentType")), 0));
    return contentListLabel(type, messageContentText(message));
}

void MessageBubble::setProfileOpener(ProfileOpener opener) { profileOpener() = std::move(opener); }

MessageBubble::MessageBubble(QWidget* parent) : QWidget(parent) {
    const AppTextStyle small = AppTextStyles::regular13().withDesignSize(12);

    _noticeLabel = textLabel(this, small.font, MessageColors::noticeText(), true);
    _noticeLabel->setAlignment(Qt::AlignCenter);

    _check = new SelectionBox(this);
    // A click and a screen reader's toggle (which is no click) both turn the box; it then shows
    // the page's selection again rather than its own state, so that a pick the page refuses (past
    // the limit) leaves it clear, and an accepted one comes back checked with the rebind. The
    // rebind's own setChecked agrees with the row and passes.
    auto* box = static_cast<SelectionBox*>(_check);
    connect(box, &QAbstractButton::toggled, this, [this, box](bool checked) {
        if (checked == _props.isSelected) return;
        box->setChecked(_props.isSelected);
        call(_props.onToggleSelect);
    });
    // Without a picture both avatars show the person placeholder, not initials: a one-to-one
    // message carries no sender name to take them from.
    const AppAvatar::Placeholder placeholder{MessageColors::avatarPlaceholder(), kAvatarPlaceholderIcon};
    _peerAvatar = new AppAvatar(QString(), QString(), kAvatar, -1, this);
    _peerAvatar->setPlaceholder(placeholder);
    _peerAvatar->installEventFilter(this);
    _ownAvatar = new AppAvatar(QString(), QString(), kAvatar, -1, this);
    _ownAvatar->setPlaceholder(placeholder);
    _ownAvatar->installEventFilter(this);

    _mentionMark = textLabel(this, small.withWeight(QFont::DemiBold).font, MessageColors::mentionMark(), false);
    _mentionMark->setText(QStringLiteral("@"));
    _roleTag = textLabel(this, AppTextStyles::regular11().withDesignSize(9).withWeight(QFont::Medium).font, AppColors::white(), false);
    _roleTag->setAlignment(Qt::AlignCenter);
    _senderName = textLabel(this, small.font, MessageColors::senderName(), false);
    _statusLine = new MessageStatusLine(StatusLineFields{}, this);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // A row reached with Tab opens its menu with the Menu key or Shift+F10; a click leaves the
    // focus where it was (the input).
    setFocusPolicy(Qt::TabFocus);
    // Its fill shows the focus; a list draws no frame of its own around it.
    setProperty("drawsOwnFocus", true);
}

MessageBubble::~MessageBubble() { closeMenu(); }

MessageContextMenu* MessageBubble::openMenu() const { return _menu; }

void MessageBubble::setProps(MessageRowProps props) {
    const QString shownId = menuMessageId(_props.message);
    const QStringList shownActions = _menu ? menuLabels() : QStringList();
    _props = std::move(props);
    // The row is drawn again for every change of the list (a read point, a message beside it): an
    // open menu or a press in progress stays as long as the row shows the same message with the
    // same actions.
    const bool sameMessage = menuMessageId(_props.message) == shownId;
    if (_menu && (!sameMessage || _props.isSelectionMode || menuLabels() != shownActions)) closeMenu();
    if (_longPress && (!sameMessage || _props.isSelectionMode)) _longPress->stop();
    rebuild();
}

void MessageBubble::rebuild() {
    const QVariantMap& m = _props.message;
    const std::optional<QString> notice = noticeTextOf(m, _props.isGroup);
    _notice = notice.has_value();
    const bool isMe = isTrue(m.value(QStringLiteral("isMe")));
    const bool mentioned = mentionsMe(m, _props.isGroup, _props.myUserId);

    _noticeLabel->setVisible(_notice);
    if (_notice) _noticeLabel->setText(*notice);

    const bool full = !_notice;
    _check->setVisible(full && _props.isSelectionMode);
    static_cast<SelectionBox*>(_check)->setChecked(_props.isSelected);
    _peerAvatar->setVisible(full && !isMe);
    _ownAvatar->setVisible(full && isMe);
    if (full && !isMe) {
        const QString address = _props.isGroup ? valueText(m.value(QStringLiteral("senderAvatar")))
                                               : valueText(_props.conversation.value(QStringLiteral("avatar")));
        _peerAvatar->setImageAddress(address);
        _peerAvatar->setAccessibleName(QStringLiteral("头像"));
    }
    if (full && isMe) {
        _ownAvatar->setImageAddress(_props.myAvatarUrl);
        _ownAvatar->setAccessibleName(QStringLiteral("我的头像"));
    }
    // In selection mode every touch of the row toggles it: the row proper takes no pointer input.
    for (QWidget* w : {static_cast<QWidget*>(_peerAvatar), static_cast<QWidget*>(_ownAvatar)})
        w->setAttribute(Qt::WA_TransparentForMouseEvents, _props.isSelectionMode);

    const QString name = valueText(m.value(QStringLiteral("senderName")));
    const bool senderLine = full && _props.isGroup && !isMe && !name.isEmpty();
    const RoleTag tag = senderLine ? roleTagOf(m.value(QStringLiteral("senderRole"))) : RoleTag::none;
    _mentionMark->setVisible(senderLine && mentioned);
    _roleTag->setVisible(tag != RoleTag::none);
    _roleTag->setText(roleTagText(tag));
    if (tag != RoleTag::none) {
        QPalette p = _roleTag->palette();
        p.setColor(QPalette::Window, tag == RoleTag::owner ? MessageColors::ownerTag() : MessageColors::adminTag());
        _roleTag->setPalette(p);
    }
    _senderName->setVisible(senderLine);
    _senderName->setText(name);

    // Which message the row showed: the client's id stays while the server's comes with the ack.
    const auto identity = [](const QVariantMap& message) {
        const QString client = valueText(message.value(QStringLiteral("clientMessageId")));
        return client.isEmpty() ? valueText(message.value(QStringLiteral("id"))) : client;
    };
    const QString previousId = identity(_contentSource);
    rebuildContent(isMe, mentioned);
    if (_contentView != nullptr) {
        // In selection mode every touch of the row toggles it: the content takes no pointer input.
        _contentView->setAttribute(Qt::WA_TransparentForMouseEvents, _props.isSelectionMode);
        for (QWidget* child : _contentView->findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents, _props.isSelectionMode);
    }
    _statusLine->setVisible(full);
    if (full) {
        StatusLineFields status = statusLineFieldsOf(m, _props.isGroup, _props.peerReadSeqId, _props.groupReadCount);
        QPointer<MessageBubble> self(this);
        status.onResend = [self](const QString& clientMessageId) {
            if (self) call(self->_props.onResend, clientMessageId);
        };
        _statusLine->setFields(status);
        // A recycled row bound to another message shows its mark at once; only a change of the
        // same message's state is animated.
        if (previousId != identity(m)) {
            _statusLine->switchAnimation()->stop();
            _statusLine->markView()->setAppearance(1);
        }
    }

    setAccessibleName(visibleText());
    updateGeometry();
    layoutChildren();
    update();
}

void MessageBubble::rebuildContent(bool isMe, bool mentioned) {
    const QVariantMap& m = _props.message;
    QVariantMap source;
    if (!_notice) {
        // Everything of the message but what the status line shows; the flags the views read.
        source = m;
        for (const char* key : {"seqId", "status", "sendFailed", "time", "readCount", "isRead"}) source.remove(QLatin1String(key));
        source.insert(QStringLiteral("~own"), isMe);
        source.insert(QStringLiteral("~group"), _props.isGroup);
        source.insert(QStringLiteral("~mentioned"), mentioned);
    }
    if (_contentView != nullptr && source == _contentSource) return;
    _contentSource = source;
    if (_contentView != nullptr) {
        // The old view may be the one whose tap led here (a quote's jump rebinds the rows).
        _contentView->hide();
        _contentView->deleteLater();
        _contentView = nullptr;
    }
    if (_notice) return;
    MessageContentContext context;
    context.own = isMe;
    context.isGroup = _props.isGroup;
    context.mentionsMe = mentioned;
    context.myUserId = _props.myUserId.value_or(QString());
    context.peerReadSeqId = _props.peerReadSeqId;
    context.groupReadCount = _props.groupReadCount;
    QPointer<MessageBubble> self(this);
    context.onQuoteTap = [self](const QString& messageId) {
        if (self) call(self->_props.onQuoteTap, messageId);
    };
    context.onLongPress = [self] {
        if (self && !self->_props.isSelectionMode) self->showMessageMenu(QCursor::pos());
    };
    context.onCallAgain = [self](int callType) {
        if (self) call(self->_props.onCallAgain, callType);
    };
    if (_props.galleryItems) {
        context.galleryItemsNow = [self] {
            return self && self->_props.galleryItems ? self->_props.galleryItems() : std::vector<GalleryMediaItem>();
        };
    }
    _contentView = buildMessageContent(m, context, this);
    _contentView->setObjectName(QStringLiteral("content"));
    _contentView->show();
}

int MessageBubble::noticeTextWidth(int width) const {
    const Metrics k = metrics();
    const int textMax = std::max(1, width - 2 * k.marginX - 2 * k.padX);
    const int natural = _noticeLabel->fontMetrics().boundingRect(QRect(0, 0, textMax, 100000), Qt::TextWordWrap, _noticeLabel->text()).width();
    return std::clamp(natural + 2, 1, textMax);
}

int MessageBubble::contentWidth(int columnMax) const {
    if (_contentView == nullptr) return 1;
    // Code cards take the column; text hugs its longest line.
    if (_contentView->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) return columnMax;
    // A card of a fixed width (files) is as wide as it says, whatever its hint: placed by the hint,
    // it would stand over the avatar and run past the row.
    return std::clamp(std::max(_contentView->sizeHint().width(), _contentView->minimumWidth()), 1, columnMax);
}

int MessageBubble::contentHeight(int width) const {
    if (_contentView == nullptr) return 0;
    return _contentView->hasHeightForWidth() ? _contentView->heightForWidth(width) : _contentView->sizeHint().height();
}

QString MessageBubble::visibleText() const {
    if (_notice) return _noticeLabel->text();
    QStringList parts;
    if (_mentionMark->isVisibleTo(this)) parts << _mentionMark->text();
    if (_roleTag->isVisibleTo(this)) parts << _roleTag->text();
    if (_senderName->isVisibleTo(this)) parts << _senderName->text();
    if (_contentView != nullptr) parts << accessibleTextOf(_contentView);
    const QString time = valueText(_props.message.value(QStringLiteral("time")));
    if (!time.isEmpty()) parts << time;
    return parts.join(QLatin1Char(' '));
}

QStringList MessageBubble::menuLabels() const {
    if (_notice && !isTrue(_props.message.value(QStringLiteral("isRecalled")))) return {};
    MessageMenuInputs in;
    in.message = _props.message;
    in.isMe = isTrue(_props.message.value(QStringLiteral("isMe")));
    in.isOperator = _props.link && isOperatorAccount(_props.link->currentUserNotifier().value());
    in.canPin = _props.canPin;
    in.pinnedMessageIds = _props.pinnedMessageIds;
    in.hasTranscript = VoiceTranscriptStore::instance().transcriptFor(menuMessageId(_props.message)).has_value();
    QStringList labels;
    for (const MessageMenuRow& row : messageMenuRows(in)) labels << row.label;
    return labels;
}

int MessageBubble::heightForWidth(int width) const {
    const Metrics k = metrics();
    if (_notice) return k.marginY * 2 + _noticeLabel->heightForWidth(noticeTextWidth(width)) + 2 * int(scaledHeight(4));
    const int x0 = k.marginX + (_props.isSelectionMode ? kCheck + k.gap : 0);
    const int columnMax = std::max(1, width - x0 - k.marginX - kAvatar - k.gap);
    int h = 0;
    if (_senderName->isVisibleTo(this)) h += _senderName->sizeHint().height() + 2;
    h += contentHeight(contentWidth(columnMax));
    h += 2 + _statusLine->sizeHint().height();
    return k.marginY * 2 + std::max(kAvatar, h);
}

QSize MessageBubble::sizeHint() const {
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

void MessageBubble::paintEvent(QPaintEvent*) {
    const Metrics k = metrics();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!_notice) {
        if (_props.isSelected) p.fillRect(rect(), MessageColors::selectedRow());
        else if (_props.isHighlighted) p.fillRect(rect(), MessageColors::highlightedRow());
    }
    // A row reached with Tab shows it: its menu opens from the keyboard.
    if (hasFocus() && !_props.isSelected && !_props.isHighlighted) p.fillRect(rect(), AppColors::focusFill());
    if (_notice) {
        const QRect label = _noticeLabel->geometry().adjusted(-k.padX, -int(scaledHeight(4)), k.padX, int(scaledHeight(4)));
        p.setPen(Qt::NoPen);
        p.setBrush(MessageColors::noticeFill());
        p.drawRoundedRect(label, 12, 12);
        return;
    }
    // The content views draw their own bubbles.
    p.setPen(Qt::NoPen);
    if (_roleTag->isVisibleTo(this)) {
        p.setBrush(_roleTag->palette().color(QPalette::Window));
        p.drawRoundedRect(_roleTag->geometry(), 4, 4);
    }
}

void MessageBubble::resizeEvent(QResizeEvent*) { layoutChildren(); }

void MessageBubble::layoutChildren() {
    const Metrics k = metrics();
    const int W = width();
    if (_notice) {
        const int textW = noticeTextWidth(W);
        const int h = _noticeLabel->heightForWidth(textW);
        _noticeLabel->setGeometry((W - textW) / 2, k.marginY + int(scaledHeight(4)), textW, h);
        return;
    }
    const bool isMe = isTrue(_props.message.value(QStringLiteral("isMe")));
    int x0 = k.marginX;
    if (_props.isSelectionMode) {
        _check->move(x0, k.marginY + (kAvatar - kCheck) / 2);
        x0 += kCheck + k.gap;
    }
    const int columnMax = std::max(1, W - x0 - k.marginX - kAvatar - k.gap);
    const int top = k.marginY;
    if (isMe) _ownAvatar->setGeometry(W - k.marginX - kAvatar, top, kAvatar, kAvatar);
    else _peerAvatar->setGeometry(x0, top, kAvatar, kAvatar);
    const int columnLeft = isMe ? W - k.marginX - kAvatar - k.gap - columnMax : x0 + kAvatar + k.gap;
    const int columnRight = columnLeft + columnMax;

    int y = top;
    if (_senderName->isVisibleTo(this)) {
        int x = columnLeft;
        const int lineH = _senderName->sizeHint().height();
        if (_mentionMark->isVisibleTo(this)) {
            const QSize s = _mentionMark->sizeHint();
            _mentionMark->setGeometry(x, y, s.width(), lineH);
            x += s.width() + 2;
        }
        if (_roleTag->isVisibleTo(this)) {
            const QSize s = _roleTag->sizeHint();
            const int tagW = s.width() + 8;
            const int tagH = std::min(lineH, s.height() + 2);
            _roleTag->setGeometry(x, y + (lineH - tagH) / 2, tagW, tagH);
            x += tagW + 4;
        }
        _senderName->setGeometry(x, y, std::max(0, columnRight - x), lineH);
        y += lineH + 2;
    }
    const int contentW = contentWidth(columnMax);
    const int contentH = contentHeight(contentW);
    if (_contentView != nullptr) _contentView->setGeometry(isMe ? columnRight - contentW : columnLeft, y, contentW, contentH);
    y += contentH + 2;
    const QSize st = _statusLine->sizeHint();
    _statusLine->setGeometry(isMe ? columnRight - st.width() : columnLeft, y, st.width(), st.height());
}

void MessageBubble::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || _notice || _props.isSelectionMode) return;
    // A long press opens the menu; on the injectable clock so tests need not wait.
    if (_longPress) _longPress->stop();
    const QPoint global = event->globalPosition().toPoint();
    // A content that takes the release itself (a file card opening its page) leaves the press
    // running: a row no longer shown opens no menu over the page that came instead.
    _longPress = Timer::singleShot(kBubbleLongPressMs, this, [this, global] {
        if (isVisible()) showMessageMenu(global);
    });
}

void MessageBubble::hideEvent(QHideEvent* event) {
    if (_longPress) _longPress->stop();
    QWidget::hideEvent(event);
}

void MessageBubble::mouseReleaseEvent(QMouseEvent* event) {
    if (_longPress) _longPress->stop();
    if (event->button() != Qt::LeftButton || _notice) return;
    if (_props.isSelectionMode && rect().contains(event->position().toPoint())) call(_props.onToggleSelect);
}

void MessageBubble::contextMenuEvent(QContextMenuEvent* event) {
    if (_props.isSelectionMode || menuLabels().isEmpty()) return;
    // From the keyboard (the Menu key) the menu stands beside the row, not at a pointer.
    if (event->reason() == QContextMenuEvent::Keyboard) showMessageMenu(std::nullopt);
    else showMessageMenu(event->globalPos());
}

void MessageBubble::keyPressEvent(QKeyEvent* event) {
    const bool menuKey = event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
    if (menuKey && !_props.isSelectionMode && !menuLabels().isEmpty()) {
        showMessageMenu(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MessageBubble::eventFilter(QObject* watched, QEvent* event) {
    const bool peer = watched == _peerAvatar;
    const bool own = watched == _ownAvatar;
    if ((peer || own) && !_props.isSelectionMode) {
        if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            peer ? onPeerAvatarTap() : onOwnAvatarTap();
            return true;
        }
        if (event->type() == QEvent::ContextMenu) {
            if (peer) onPeerAvatarMention();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBubble::onPeerAvatarTap() {
    const QString senderId = valueText(_props.message.value(QStringLiteral("senderId")));
    if (senderId.isEmpty()) return;
    if (_props.isGroup && !canOpenMemberProfile(_props.addFriendMode, _props.isOwner, _props.isOwnerOrAdmin && !_props.isOwner)) {
        AppToast::show(this, QStringLiteral("该群不允许添加好友"));
        return;
    }
    std::optional<QString> group;
    if (_props.isGroup) group = valueText(_props.conversation.value(QStringLiteral("id")));
    if (profileOpener()) profileOpener()(senderId, group, this);
}

void MessageBubble::onPeerAvatarMention() {
    if (!_props.isGroup) return;
    const QString senderId = valueText(_props.message.value(QStringLiteral("senderId")));
    if (senderId.isEmpty() || (_props.myUserId && senderId == *_props.myUserId)) return;
    const QString trimmed = valueText(_props.message.value(QStringLiteral("senderName"))).trimmed();
    call(_props.onMentionSender, senderId, trimmed.isEmpty() ? senderId : trimmed);
}

void MessageBubble::onOwnAvatarTap() {
    if (_props.myUserId && !_props.myUserId->isEmpty() && profileOpener()) profileOpener()(*_props.myUserId, std::nullopt, this);
}

void MessageBubble::showMessageMenu(std::optional<QPoint> globalPos) {
    if (menuLabels().isEmpty()) return;
    closeMenu();
    // Whoever held the keyboard focus (the input) gives it up while the menu is open.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    const QVariantMap& m = _props.message;
    MessageMenuContext context;
    context.message = m;
    context.isMe = isTrue(m.value(QStringLiteral("isMe")));
    const QString conversationId = valueText(_props.conversation.value(QStringLiteral("id")));
    if (!conversationId.isEmpty()) context.conversationId = conversationId;
    if (asInteger(m.value(QStringLiteral("contentType")), 0) == int(ContentType::voice)) {
        const QJsonDocument doc = QJsonDocument::fromJson(messageContentText(m).toUtf8());
        const QJsonValue url = doc.object().value(QStringLiteral("url"));
        if (url.isString()) context.voiceUrl = url.toString();
    }
    context.messageId = menuMessageId(m);
    context.canPin = _props.canPin;
    context.pinnedMessageIds = _props.pinnedMessageIds;
    context.onPin = _props.onPin;
    context.onUnpin = _props.onUnpin;
    context.link = _props.link;
    context.store = _props.store;
    QPointer<MessageBubble> self(this);
    context.onResult = [self](const QVariant& result) {
        if (self) self->onMenuResult(result);
    };
    const QRect row(mapToGlobal(QPoint(0, 0)), size());
    _menu = MessageContextMenu::open(this, std::move(context), grab(), row, globalPos);
}

void MessageBubble::onMenuResult(const QVariant& result) {
    closeMenu();
    // A result that comes after the row left the screen is dropped.
    if (!isVisible()) return;
    if (result.typeId() == QMetaType::QString && result.toString() == QLatin1String("asr_failed")) {
        AppToast::show(this, QStringLiteral("语音识别失败，请重试"));
        return;
    }
    if (result.typeId() != QMetaType::QVariantMap) return;
    const QVariantMap map = result.toMap();
    const QString action = valueText(map.value(QStringLiteral("action")));
    if (action == QLatin1String("reply")) {
        call(_props.onReply, QVariantMap(_props.message));
    } else if (action == QLatin1String("multiselect")) {
        call(_props.onEnterSelection);
    } else if (action == QLatin1String("remove_local")) {
        const QVariant id = map.value(QStringLiteral("messageId"));
        if (id.typeId() == QMetaType::QString) call(_props.onRemoveLocal, id.toString());
    }
}

void MessageBubble::closeMenu() {
    if (_menu) {
        MessageContextMenu* menu = _menu;
        _menu = nullptr;
        if (Overlay* overlay = Overlay::of(menu); overlay && overlay->contains(menu)) overlay->remove(menu);
        else menu->deleteLater();
    }
}

}  // namespace vontu
