/*
 * Lays out a bar of fixed height with the selection's close button, the back button, a title block
 * and a "more" button, and shows them according to the latest ChatHeaderValues. The constructor
 * creates the child widgets once; setValues then only switches their visibility, texts and
 * colours. Button clicks go out through the callbacks in _actions, each tested first because it
 * may be unset. The title block has no click signal, so eventFilter watches its mouse releases and
 * decides by the values that setValues stored.
 */
#include "chat/views/chat_header.h"

#include "chat/chat_input_rules.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_text_styles.h"
#include "message_views/small_views.h"
#include "shell/elided_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vontu {

namespace {

constexpr int kHeaderHeight = 56;
// Slightly below 1, so that whatever is painted beneath the header shows through faintly.
constexpr double kBackgroundOpacity = 0.94;

// The button shows only an icon, so the name is its sole text, given both to screen readers and as
// the tooltip.
QToolButton* iconButton(AppIcon icon, const QString& name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setAccessibleName(name);
    b->setToolTip(name);
    b->setIcon(QIcon(AppIcons::pixmap(icon, 22, AppColors::textPrimary(), parent->devicePixelRatioF())));
    b->setIconSize(QSize(22, 22));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

ChatHeader::ChatHeader(ChatHeaderActions actions, QWidget* parent) : QWidget(parent), _actions(std::move(actions)) {
    setAccessibleName(QStringLiteral("聊天标题栏"));
    setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(4);
    _close = iconButton(AppIcon::close, QStringLiteral("退出多选"), this);
    connect(_close, &QToolButton::clicked, this, [this] {
        if (_actions.onExitSelection) _actions.onExitSelection();
    });
    _back = iconButton(AppIcon::back, QStringLiteral("返回"), this);
    connect(_back, &QToolButton::clicked, this, [this] {
        if (_actions.onBack) _actions.onBack();
    });
    row->addWidget(_close);
    row->addWidget(_back);

    _titleBlock = new QWidget(this);
    _titleBlock->installEventFilter(this);
    auto* titleColumn = new QVBoxLayout(_titleBlock);
    titleColumn->setContentsMargins(4, 0, 4, 0);
    titleColumn->setSpacing(0);
    _title = new ElidedText(QString(), AppTextStyles::semibold17().font, AppColors::textPrimary(), 1, _titleBlock);
    _status = new QLabel(_titleBlock);
    _status->setFont(AppTextStyles::regular11().font);
    _status->setTextFormat(Qt::PlainText);
    _typingDots = new TypingDots(_titleBlock);
    _typingDots->hide();
    auto* statusRow = new QHBoxLayout();
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(4);
    statusRow->addWidget(_status);
    statusRow->addWidget(_typingDots);
    statusRow->addStretch(1);
    // Together with the stretch at the end this centres the lines vertically; when the status is
    // hidden, the title alone moves to the middle.
    titleColumn->addStretch(1);
    titleColumn->addWidget(_title);
    titleColumn->addLayout(statusRow);
    titleColumn->addStretch(1);
    // The stretch factor gives the title block all width the buttons leave, which keeps the "more"
    // button at the right edge.
    row->addWidget(_titleBlock, 1);

    _more = new QToolButton(this);
    _more->setAutoRaise(true);
    _more->setText(QStringLiteral("···"));
    _more->setAccessibleName(QStringLiteral("更多"));
    _more->setToolTip(QStringLiteral("更多"));
    _more->setCursor(Qt::PointingHandCursor);
    connect(_more, &QToolButton::clicked, this, [this] {
        if (_actions.onMore) _actions.onMore();
    });
    row->addWidget(_more);
    // Applies the default values at once; without this the close and back buttons would both show
    // until the first update.
    setValues({});
}

void ChatHeader::setValues(const ChatHeaderValues& values) {
    _values = values;
    const bool selecting = values.selectionMode;
    _close->setVisible(selecting);
    _back->setVisible(!selecting && !values.embedded);
    _more->setVisible(!selecting && values.hasInfoPage);
    // The hand cursor must match eventFilter, which opens the peer only in a one-to-one chat
    // outside selection mode.
    _titleBlock->setCursor(!selecting && !values.isGroup && !values.isChannel ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (selecting) {
        _title->setText(selectionTitle(values.selectedCount));
        _status->hide();
        _typingDots->hide();
        // Selection mode stops here: the status label keeps its old text while hidden, and the
        // next call outside selection sets it afresh.
        return;
    }
    _title->setText(chatTitle(values.conversation, values.memberCount));
    QPalette p = _status->palette();
    // Typing takes precedence over online and is shown in groups and channels too, whereas the
    // online text is limited to one-to-one chats.
    if (values.peerTyping) {
        _status->setText(QStringLiteral("输入中"));
        p.setColor(QPalette::WindowText, AppColors::textSecondary());
    } else if (!values.isGroup && !values.isChannel && values.peerOnline) {
        _status->setText(QStringLiteral("在线"));
        p.setColor(QPalette::WindowText, AppColors::ChatFrame::online());
    } else {
        _status->clear();
    }
    _status->setPalette(p);
    _status->setAccessibleName(_status->text());
    _status->setVisible(!_status->text().isEmpty());
    _typingDots->setVisible(values.peerTyping);
}

QString ChatHeader::titleText() const {
    return _title->text();
}

QString ChatHeader::statusText() const {
    // isHidden() reports the label's own explicit state. isVisible() would also be false while the
    // window is not shown yet, and the text would be lost then.
    return _status->isHidden() ? QString() : _status->text();
}

bool ChatHeader::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _titleBlock && event->type() == QEvent::MouseButtonRelease && !_values.selectionMode) {
        // Returning false passes the release on to the title block, as a group or channel has no
        // single peer to open.
        if (_values.isGroup || _values.isChannel) return false;
        const QString peer = headerPeerId(_values.conversation);
        if (!peer.isEmpty() && _actions.onOpenPeer) _actions.onOpenPeer(peer);
        // In a one-to-one chat the release is consumed even when there is no peer id or no
        // callback.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), AppColors::withOpacity(AppColors::white(), kBackgroundOpacity));
    p.setPen(QPen(AppColors::ChatFrame::hairline(), 0.33));
    // Half a pixel up from the bottom edge is the middle of the last pixel row: y = 55.5 at a
    // height of 56.
    p.drawLine(QPointF(0, height() - 0.5), QPointF(width(), height() - 0.5));
}

}  // namespace vontu
