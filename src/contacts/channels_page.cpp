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

constexpr double kAvatar = 72;  // design units
constexpr double kMark = 28;
constexpr double kRowPadding = 24;

// The white panel with rounded top corners.
class TopRoundedPanel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double r = AppRadius::r30();
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, r), r, r);
        painter.fillPath(path, Qt::white);
    }
};

}  // namespace

ChannelRow::ChannelRow(const QVariantMap& channel, QWidget* parent)
    : QAbstractButton(parent), _channel(channel), _avatar(new ContactPicture(dw(kAvatar), AppRadius::sm(), ContactPicture::Glyph::channel, this)) {
    setText(name());
    setAccessibleName(name());
    setAccessibleDescription(badgeText());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _avatar->setPlaceholderColors(ContactColors::channelTeal(), Qt::white);
    _avatar->setAttribute(Qt::WA_TransparentForMouseEvents);
    _avatar->setAddress(ossResizedImageUrl(textOf(channel.value(QStringLiteral("peerUserAvatar")))));
}

QString ChannelRow::name() const {
    const QVariant name = _channel.value(QStringLiteral("peerUserName"));
    return name.isNull() ? QStringLiteral("未知频道") : name.toString();
}

QString ChannelRow::badgeText() const {
    const qint64 unread = _channel.value(QStringLiteral("unreadCount")).toLongLong();
    return unread > 0 ? unreadBadgeText(static_cast<int>(std::min<qint64>(unread, 1000))) : QString();
}

bool ChannelRow::showsDefaultAvatar() const {
    return !_avatar->showsImage();
}

QSize ChannelRow::sizeHint() const {
    return {pw(600), ph(kAvatar + 2 * kRowPadding)};
}

void ChannelRow::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    _avatar->move(static_cast<int>(AppSpacing::lg()), (height() - _avatar->height()) / 2);
}

void ChannelRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || hasFocus()) painter.fillRect(rect(), QColor(0, 0, 0, isDown() ? 14 : 6));
    const QRectF avatar = _avatar->geometry();
    // The channel mark over the avatar's lower right corner.
    const double mark = dw(kMark);
    const QRectF markBox(avatar.right() - mark + 2, avatar.bottom() - mark + 2, mark, mark);
    painter.setPen(QPen(Qt::white, dw(1.5)));
    painter.setBrush(ContactColors::channelMark());
    painter.drawEllipse(markBox);
    const double glyph = dw(16);
    const QPixmap markIcon = contactIcon(ContactIcon::channel, glyph, Qt::white, devicePixelRatioF());
    painter.drawPixmap(QRectF(markBox.center().x() - glyph / 2, markBox.center().y() - glyph / 2, glyph, glyph), markIcon,
                       markIcon.rect());
    // The unread badge over the upper right corner.
    const QString badge = badgeText();
    if (!badge.isEmpty()) {
        const QFont font = ContactText::sized(18, 600).font;
        const QFontMetrics fm(font);
        const double h = fm.height() + 2;
        const double w = std::max(h, fm.horizontalAdvance(badge) + h * 0.6);
        const QRectF pill(avatar.right() - w + 6, avatar.top() - h + 6, w, h);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::danger());
        painter.drawRoundedRect(pill, h / 2, h / 2);
        painter.setPen(Qt::white);
        painter.setFont(font);
        painter.drawText(pill, Qt::AlignCenter, badge);
    }
    const double chevron = dw(32);
    const double left = avatar.right() + AppSpacing::md();
    const double textWidth = width() - left - AppSpacing::lg() - chevron - AppSpacing::sm();
    const QFont nameFont = ContactText::regular28().font;
    const QFont subFont = ContactText::regular22().font;
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics subMetrics(subFont);
    const double block = nameMetrics.height() + dh(4) + subMetrics.height();
    const double top = (height() - block) / 2;
    painter.setFont(nameFont);
    painter.setPen(AppColors::textPrimary());
    painter.drawText(QRectF(left, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(name(), Qt::ElideRight, static_cast<int>(textWidth)));
    painter.setFont(subFont);
    painter.setPen(AppColors::textSecondary());
    painter.drawText(QRectF(left, top + nameMetrics.height() + dh(4), textWidth, subMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("频道"));
    const QPixmap arrow = AppIcons::pixmap(AppIcon::chevronRight, chevron, ContactColors::chevron(), devicePixelRatioF());
    painter.drawPixmap(QRectF(width() - AppSpacing::lg() - chevron, (height() - chevron) / 2, chevron, chevron), arrow, arrow.rect());
}

ChannelsPage::ChannelsPage(QWidget* parent)
    : QWidget(parent), _controller(new ChannelsController(WsService::instance(), LocalDatabase::instance(), this)) {
    setAccessibleName(QStringLiteral("频道"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(static_cast<int>(AppSpacing::lg()), static_cast<int>(AppSpacing::md()),
                                  static_cast<int>(AppSpacing::lg()), static_cast<int>(AppSpacing::md()));
    auto* back = new IconButton(AppIcon::back, dw(48), AppColors::textPrimary(), QStringLiteral("返回"), header);
    connect(back, &QAbstractButton::clicked, this, [this] { AppNavigator::back(this); });
    headerRow->addWidget(back);
    headerRow->addWidget(plainLabel(QStringLiteral("频道"), ContactText::medium40(), AppColors::textPrimary(), header), 1);
    column->addWidget(header);
    _panel = new TopRoundedPanel(this);
    // What the panel holds is on white.
    QPalette white = _panel->palette();
    white.setColor(QPalette::Window, Qt::white);
    white.setColor(QPalette::Base, Qt::white);
    _panel->setPalette(white);
    _panelColumn = new QVBoxLayout(_panel);
    _panelColumn->setContentsMargins(0, static_cast<int>(AppSpacing::sm()), 0, 0);
    column->addWidget(_panel, 1);

    connect(_controller, &ChannelsController::changed, this, &ChannelsPage::rebuild);
    rebuild();
    _controller->subscribe();
}

void ChannelsPage::rebuild() {
    if (_content) {
        _panelColumn->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
    }
    _rows.clear();
    _empty = nullptr;
    if (_controller->isLoading()) {
        _content = new QWidget(_panel);
        auto* center = new QVBoxLayout(_content);
        center->addWidget(new ActivityIndicator(pw(48), AppColors::primary(), _content), 0, Qt::AlignCenter);
    } else if (_controller->channels().isEmpty()) {
        _content = new QWidget(_panel);
        auto* center = new QVBoxLayout(_content);
        center->addStretch(1);
        auto* icon = new QLabel(_content);
        icon->setPixmap(contactIcon(ContactIcon::channel, dw(96), AppColors::textSecondary(), devicePixelRatioF()));
        icon->setAlignment(Qt::AlignCenter);
        center->addWidget(icon);
        center->addSpacing(static_cast<int>(AppSpacing::md()));
        _empty = plainLabel(QStringLiteral("暂无关注的频道"), ContactText::regular30(), AppColors::textSecondary(), _content);
        _empty->setAlignment(Qt::AlignCenter);
        center->addWidget(_empty);
        center->addStretch(1);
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

QCoro::Task<> ChannelsPage::openChannel(QVariantMap channel) {
    QPointer<ChannelsPage> self(this);
    const QVariantMap conversation = _controller->openChannel(channel);
    QWidget* chat = ContactNavigation::chatPage(conversation);
    if (!chat) co_return;
    if (isWideLayout(this)) {
        AppNavigator::openPage(this, chat);
        co_return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator) {
        chat->deleteLater();
        co_return;
    }
    const Completion<QVariant> closed = navigator->push(AppRoutes::page(chat));
    co_await closed;
    if (!self) co_return;
    fireAndForget(_controller->loadOfficialAccounts(), QStringLiteral("ChannelsPage.loadOfficialAccounts"));
}

}  // namespace vontu
