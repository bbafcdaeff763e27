/*
 * Draws the list of channels and opens a chat from it. The controller holds the data; whenever it
 * reports a change, the page throws away its content and builds a spinner, an empty state or a
 * fresh list of rows. A tapped row goes through the controller, which clears the unread count, and
 * then to a chat page shown in the way the layout calls for. In the narrow layout the page waits
 * for that chat to close and reads the channels again.
 */
#include "contacts/channels_page.h"

#include "contacts/contact_navigation.h"
#include "contacts/contact_picture.h"
#include "contacts/contact_rows.h"
#include "contacts/contact_style.h"
#include "media/oss_image_url.h"
#include "contacts/contact_records.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "shell/activity_indicator.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/navigator.h"
#include "shell/page_title_bar.h"
#include "shell/route.h"
#include "shell/unread_badge_text.h"
#include "store/local_database.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

namespace {

// Design units, scaled by dw() or ph() at the point of use.
constexpr double kChannelsAvatar = 72;  // design units
constexpr double kMark = 28;
constexpr double kChannelsRowPadding = 24;

}  // namespace

// The name and the badge are painted by hand, so they are also set as text, accessible name and
// description for assistive tools. They are read once here, which suffices because a change of
// data creates new rows.
ChannelRow::ChannelRow(const QVariantMap& channel, QWidget* parent)
    : QAbstractButton(parent), _channel(channel), _avatar(new ContactPicture(dw(kChannelsAvatar), AppRadius::sm(), ContactPicture::Glyph::channel, this)) {
    setText(name());
    setAccessibleName(name());
    setAccessibleDescription(badgeText());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _avatar->setPlaceholderColors(ContactColors::channelTeal(), Qt::white);
    // Presses on the picture reach the row itself, so the whole surface acts as one button.
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _avatar->setAddress(ossResizedImageUrl(textOf(channel.value(QStringLiteral("peerUserAvatar")))));
}

QString ChannelRow::name() const {
    const QVariant name = _channel.value(QStringLiteral("peerUserName"));
    return name.isNull() ? QStringLiteral("未知频道") : name.toString();
}

QString ChannelRow::badgeText() const {
    const qint64 unread = _channel.value(QStringLiteral("unreadCount")).toLongLong();
    // Capped while still 64 bits wide, because a count such as 5000000000 does not fit an int.
    // Zero or less gives an empty text, and then no badge is painted.
    return unread > 0 ? unreadBadgeText(static_cast<int>(std::min<qint64>(unread, 1000))) : QString();
}

bool ChannelRow::showsDefaultAvatar() const {
    return !_avatar->showsImage();
}

QSize ChannelRow::sizeHint() const {
    // The height is 72 + 2 * 24 = 120 design units. The vertical policy is fixed, so this is the
    // real height, while the width is just a starting value that expands.
    return {pw(600), ph(kChannelsAvatar + 2 * kChannelsRowPadding)};
}

void ChannelRow::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    _avatar->move(static_cast<int>(AppSpacing::lg()), (height() - _avatar->height()) / 2);
}

void ChannelRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pressed row is darker (alpha 14) than one that merely has the focus (alpha 6); pressed
    // wins when both apply.
    if (isDown() || hasFocus()) painter.fillRect(rect(), QColor(0, 0, 0, isDown() ? 14 : 6));
    // As a QRectF, right() and bottom() are the true edges, x + width and y + height, not one
    // pixel less as with QRect.
    const QRectF avatar = _avatar->geometry();
    // The channel mark over the avatar's lower right corner.
    const double mark = dw(kMark);
    // The box sticks out by 2 pixels to the right and below: with the avatar's right edge at 88
    // and a mark of 28 it spans 62 to 90.
    const QRectF markBox(avatar.right() - mark + 2, avatar.bottom() - mark + 2, mark, mark);
    painter.setPen(QPen(Qt::white, dw(1.5)));
    painter.setBrush(ContactColors::channelMark());
    painter.drawEllipse(markBox);
    const double glyph = dw(16);
    const QPixmap markIcon = contactIcon(ContactIcon::channel, glyph, Qt::white, devicePixelRatioF());
    // The target is in logical units and the source in the pixmap's own pixels, so the icon keeps
    // its size on high density screens.
    painter.drawPixmap(QRectF(markBox.center().x() - glyph / 2, markBox.center().y() - glyph / 2, glyph, glyph), markIcon,
                       markIcon.rect());
    // The unread badge over the upper right corner.
    const QString badge = badgeText();
    if (!badge.isEmpty()) {
        const QFont font = ContactText::sized(18, 600).font;
        const QSizeF size = countPillSize(badge, font);
        // Anchored by its lower right corner, which lies 6 pixels right of the avatar's edge and 6
        // below its top. A longer count therefore grows to the left.
        paintCountPill(painter, QRectF(QPointF(avatar.right() - size.width() + 6, avatar.top() - size.height() + 6), size), badge, font);
    }
    const double left = avatar.right() + AppSpacing::md();
    // The text width leaves out the right margin, 32 design units and a small gap, so a long name
    // stops short of the row's end.
    paintTitleOverSubtitle(painter, left, width() - left - AppSpacing::lg() - dw(32) - AppSpacing::sm(), height(), name(),
                           ContactText::regular28().font, QStringLiteral("频道"), ContactText::regular22().font);
    paintRowChevron(painter, size(), devicePixelRatioF());
}

ChannelsPage::ChannelsPage(QWidget* parent)
    : QWidget(parent), _controller(new ChannelsController(WsService::instance(), LocalDatabase::instance(), this)) {
    setAccessibleName(QStringLiteral("频道"));
    fillBackground(this, AppColors::pageBackground());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(pageHeader(this, QStringLiteral("频道"), ContactText::medium40(), false));
    _panel = new RoundedTopPanel(false, this);
    // What the panel holds is on white.
    fillBackground(_panel, Qt::white);
    // Automatic filling would paint the panel's full rectangle, corners included.
    _panel->setAutoFillBackground(false);
    _panelColumn = new QVBoxLayout(_panel);
    _panelColumn->setContentsMargins(0, static_cast<int>(AppSpacing::sm()), 0, 0);
    column->addWidget(_panel, 1);

    connect(_controller, &ChannelsController::changed, this, &ChannelsPage::rebuild);
    // Builds the spinner first, as the controller starts out loading. The connection above must
    // precede subscribe(), which starts the first read.
    rebuild();
    _controller->subscribe();
}

void ChannelsPage::rebuild() {
    // The old content leaves the layout but is still a child of the panel, so it is hidden at
    // once. Deletion waits for the event loop, so a handler of one of its rows that is still
    // running does not lose its widget.
    if (_content) {
        _panelColumn->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
    }
    // These pointers refer to widgets inside the old content and would dangle once it is deleted.
    _rows.clear();
    _empty = nullptr;
    // True only before the first read has ended; later reads do not set it again, so a refresh
    // swaps the lists without showing the spinner.
    if (_controller->isLoading()) {
        _content = new QWidget(_panel);
        auto* center = new QVBoxLayout(_content);
        center->addWidget(new ActivityIndicator(pw(48), AppColors::primary(), _content), 0, Qt::AlignCenter);
    } else if (_controller->channels().isEmpty()) {
        _content = emptyState(ContactIcon::channel, QStringLiteral("暂无关注的频道"), _panel, &_empty);
    } else {
        auto* scroll = new QScrollArea(_panel);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The panel's white shows through.
        scroll->viewport()->setAutoFillBackground(false);
        auto* list = new QWidget(scroll);
        list->setAutoFillBackground(false);
        auto* rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        for (const QVariantMap& channel : _controller->channels()) {
            // The list of rows was emptied above, so it tells whether this is the first row, which
            // gets no divider.
            if (!_rows.isEmpty()) rows->addWidget(contactDivider(pw(64) + static_cast<int>(AppSpacing::lg()), list));
            auto* row = new ChannelRow(channel, list);
            connect(row, &QAbstractButton::clicked, this,
                    [this, channel] { fireAndForget(openChannel(channel), QStringLiteral("ChannelsPage.openChannel")); });
            rows->addWidget(row);
            _rows.append(row);
        }
        rows->addStretch(1);
        scroll->setWidget(list);
        _content = scroll;
    }
    _panelColumn->addWidget(_content, 1);
}

// The map is taken by value: the coroutine can outlive the row and its click handler, since a
// rebuild may delete both while the chat is open.
QCoro::Task<> ChannelsPage::openChannel(QVariantMap channel) {
    QPointer<ChannelsPage> self(this);
    // Runs before the page is requested, so the unread count is cleared even if no chat page
    // results.
    const QVariantMap conversation = _controller->openChannel(channel);
    QWidget* chat = ContactNavigation::chatPage(conversation);
    if (!chat) co_return;
    // Nothing is awaited in the wide layout, so the reload at the end belongs to the narrow one
    // alone.
    if (isWideLayout(this)) {
        AppNavigator::openPage(this, chat);
        co_return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        // No navigator takes the chat page over, so it has to be disposed of here.
        chat->deleteLater();
        co_return;
    }
    const Completion<QVariant> closed = navigator->push(AppRoutes::page(chat));
    // Suspends until the pushed chat is closed. The channels page may be gone by then, hence the
    // guard before the controller is used again.
    co_await closed;
    if (!self) co_return;
    // Reads the store again so that the cleared unread count reaches the row's badge.
    fireAndForget(_controller->loadOfficialAccounts(), QStringLiteral("ChannelsPage.loadOfficialAccounts"));
}

}  // namespace vontu
