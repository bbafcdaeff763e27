/*
 * Builds the conversation list screen and connects its controller to the widgets. Controller
 * changes pass through a single-shot timer into one rebuild, which picks skeleton, empty view or
 * list, while the connection and sync strips react to their own notifiers directly. Row actions go
 * the other way, from the list view into the controller or into a coroutine that opens a chat,
 * asks a question or shows a toast. The pages opened from here come from process-wide factories,
 * which have to be set before a page is constructed for its search and add buttons to appear.
 * Coroutines started by the page hold a QPointer to it and test it after an await before they
 * touch a member.
 */
#include "chat_list/chat_list_page.h"

#include "accounts/device_identity.h"
#include "chat_list/chat_list_view.h"
#include "chat_list/conversation_list_model.h"
#include "chat_list/conversation_map.h"
#include "chat_list/quick_action_menu.h"
#include "contacts/friend_api.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "platform/pixels.h"
#include "settings/app_update.h"
#include "settings/update_dialog.h"
#include "shell/activity_indicator.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"
#include "shell/clock_animation.h"
#include "shell/navigator.h"
#include "shell/plain_label.h"
#include "shell/pull_to_refresh.h"
#include "shell/route.h"
#include "shell/scale_service.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

// The function-local static starts as an empty function object and is created on first use, so a
// setter may run during static initialisation of another source. Returning a reference lets the
// setter and the readers share the one object.
ChatListPage::ChatPageFactory& chatFactory() {
    static ChatListPage::ChatPageFactory f;
    return f;
}
ChatListPage::PageFactory& searchFactory() {
    static ChatListPage::PageFactory f;
    return f;
}
ChatListPage::PageFactory& addFriendFactory() {
    static ChatListPage::PageFactory f;
    return f;
}
ChatListPage::FriendsPageFactory& createGroupFactory() {
    static ChatListPage::FriendsPageFactory f;
    return f;
}

void fill(QWidget* widget, const QColor& colour) {
    // A plain QWidget paints no background of its own; without this flag the palette colour set
    // below would have no visible effect.
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colour);
    widget->setPalette(p);
}

// A plain icon button of the header: a 24-unit icon, lighter while pressed.
class HeaderIconButton final : public QAbstractButton {
public:
    HeaderIconButton(AppIcon icon, const QString& name, QWidget* parent) : QAbstractButton(parent), _icon(icon) {
        setAccessibleName(name);
        setToolTip(name);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // The click area is the 24-unit icon plus 4 units of padding on both sides, 32 in all. The
        // header subtracts this padding again when it spaces the two buttons.
        const int side = px(scaledWidth(24) + 2 * scaledWidth(4));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(isDown() ? 0.4 : 1.0);
        const double icon = scaledWidth(24);
        painter.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2),
                           AppIcons::pixmap(_icon, icon, AppColors::textPrimary(), devicePixelRatioF()));
        if (hasFocus()) {
            painter.setPen(QPen(AppColors::primary(), 1.5));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
        }
    }

private:
    AppIcon _icon;
};

// The version text; a red dot on its upper right corner while an update exists.
class VersionButton final : public QAbstractButton {
public:
    explicit VersionButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    void setVersion(const QString& text, bool dot) {
        setText(text);
        setAccessibleName(text);
        setAccessibleDescription(dot ? QStringLiteral("有新版本") : QString());
        // The dot is painted separately from the text, so it needs its own flag; updateGeometry
        // follows because the size hint depends on the text, and update because a changed dot
        // alone must repaint.
        _dot = dot;
        updateGeometry();
        update();
    }
    QSize sizeHint() const override {
        const QFontMetrics m(AppTextStyles::regular11().font);
        // Room for the dot is reserved whether or not it is shown: 14 units to the right of the
        // text and 9 above it. The header therefore does not shift when an update is found.
        return {m.horizontalAdvance(text()) + px(scaledWidth(6) + scaledWidth(8)), m.height() + px(scaledHeight(6) + scaledHeight(3))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(AppTextStyles::regular11().font);
        painter.setPen(AppColors::withOpacity(AppColors::textPrimary(), 0.5));
        const QFontMetricsF m(painter.font());
        // The text sits on the bottom edge, leaving the spare height above it for the dot, and
        // matches the bottom alignment the header gives this button.
        const QRectF textBox(0, height() - m.height(), m.horizontalAdvance(text()), m.height());
        painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, text());
        // Reached with Tab: a line in the primary colour under the text (it starts at the left
        // edge, where a frame would be cut).
        if (hasFocus()) {
            painter.setPen(QPen(AppColors::primary(), 2, Qt::SolidLine, Qt::FlatCap));
            painter.drawLine(QPointF(textBox.left(), height() - 1.0), QPointF(textBox.right(), height() - 1.0));
        }
        if (_dot) {
            const double d = scaledWidth(8);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xF4, 0x43, 0x36));
            // The dot overlaps the corner of the text: with a diameter of 8 its left edge lies 2
            // units inside the text's right edge and its right edge 6 units outside, starting 3
            // units above the text. That stays within the margins of sizeHint.
            painter.drawEllipse(QRectF(textBox.right() + scaledWidth(6) - d, textBox.top() - scaledHeight(3), d, d));
        }
    }

private:
    bool _dot = false;
};

// Eight grey rows under a shimmer, while the first read of the store runs.
class ConversationListSkeleton final : public QWidget {
public:
    explicit ConversationListSkeleton(QWidget* parent) : QWidget(parent), _shimmer(new ClockAnimation(1500, this)) {
        setAccessibleName(QStringLiteral("加载中"));
        connect(_shimmer, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    }

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        // The animation is tied to visibility, so it stops driving repaints once the stack
        // switches to another page, and starts again if the skeleton comes back.
        _shimmer->repeat();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        _shimmer->stop();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(rect(), Qt::white);
        const double rowHeight = scaledHeight(56.5);
        const double side = scaledWidth(16);
        const double avatar = scaledWidth(44);
        // The gradient is as wide as the widget and travels two widths. At width 400, a value of 0
        // places it from -400 to 0, 0.5 from 0 to 400, and 1 from 400 to 800. At both ends the
        // bright middle is outside the widget, so the repeat shows no jump.
        const double sweep = -width() + 2.0 * width() * _shimmer->value();
        QLinearGradient shimmer(sweep, 0, sweep + width(), 0);
        shimmer.setColorAt(0, QColor(0xEE, 0xEE, 0xEE));
        shimmer.setColorAt(0.5, QColor(0xF8, 0xF8, 0xF8));
        shimmer.setColorAt(1, QColor(0xEE, 0xEE, 0xEE));
        // The shapes of all eight rows go into one path that is filled once, so a single band of
        // light crosses them together.
        QPainterPath shapes;
        for (int i = 0; i < 8; ++i) {
            const double top = i * rowHeight;
            shapes.addEllipse(QRectF(side, top + (rowHeight - avatar) / 2, avatar, avatar));
            const double left = side + avatar + scaledWidth(12);
            // The two bars are centred in the row as a block of 14 + 6 + 12 = 32 units; the second
            // one starts 20 units down, which is the first bar plus the gap.
            const double barsTop = top + (rowHeight - scaledHeight(14 + 6 + 12)) / 2;
            shapes.addRoundedRect(QRectF(left, barsTop, scaledWidth(100), scaledHeight(14)), 4, 4);
            shapes.addRoundedRect(QRectF(left, barsTop + scaledHeight(20), scaledWidth(180), scaledHeight(12)), 4, 4);
            // The divider starts at 72 units, the same place as the bars: 16 margin + 44 avatar +
            // 12 gap. It is drawn as wide as the widget and clipped at the right edge.
            painter.fillRect(QRectF(scaledWidth(72), top + rowHeight - 0.5, width(), 0.5), QColor(0xED, 0xED, 0xED));
        }
        painter.fillPath(shapes, shimmer);
    }

private:
    ClockAnimation* _shimmer;
};

QWidget* buildEmptyView(QWidget* parent) {
    auto* view = new QWidget(parent);
    fill(view, AppColors::pageBackground());
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    QLabel* circle = iconTile(AppIcon::chat, scaledWidth(72), -1, QColor(0xF6, 0xF8, 0xFA), scaledWidth(36), AppColors::textSecondary(), view);
    column->addWidget(circle, 0, Qt::AlignHCenter);
    column->addSpacing(px(scaledHeight(20)));
    QLabel* title = plainLabel(QStringLiteral("暂无消息"), AppTextStyles::regular15().font, AppColors::textTertiary(), view);
    QLabel* hint = plainLabel(QStringLiteral("快去添加好友聊天吧"), AppTextStyles::regular13().font, AppColors::textSecondary(), view);
    column->addWidget(title, 0, Qt::AlignHCenter);
    column->addSpacing(px(scaledHeight(6)));
    column->addWidget(hint, 0, Qt::AlignHCenter);
    // With a stretch of 1 above and 2 below, the content sits a third of the way down the free
    // space instead of in the middle.
    column->addStretch(2);
    return view;
}

// A full-width strip: a spinner or an icon, then its text.
QWidget* buildStrip(const QString& name, QLabel** text, QWidget** spinner, QWidget** icon, QWidget* parent) {
    // Hands the changeable parts back through the pointers: text and spinner must be valid, while
    // a null icon means the strip has no icon at all. The parts belong to the strip, so the caller
    // keeps plain pointers that are valid as long as the strip is.
    auto* strip = new QWidget(parent);
    strip->setAccessibleName(name);
    fill(strip, QColor(0xF6, 0xF8, 0xFA));
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(0, px(scaledHeight(8)), 0, px(scaledHeight(8)));
    row->setSpacing(px(scaledWidth(8)));
    row->addStretch(1);
    *spinner = new ActivityIndicator(px(scaledWidth(12)), AppColors::textSecondary(), strip);
    row->addWidget(*spinner);
    if (icon) {
        auto* glyph = new QLabel(strip);
        glyph->setPixmap(AppIcons::pixmap(AppIcon::disconnected, scaledWidth(14), AppColors::textSecondary(), strip->devicePixelRatioF()));
        *icon = glyph;
        row->addWidget(glyph);
    }
    *text = plainLabel({}, AppTextStyles::regular11().font, AppColors::textSecondary(), strip);
    row->addWidget(*text);
    row->addStretch(1);
    // Starts hidden; the two update methods of the page decide when it appears.
    strip->hide();
    return strip;
}

QString idText(const QVariantMap& map) {
    // A missing or null id gives an empty string, which callers take as "no conversation".
    const QVariant id = map.value(QStringLiteral("id"));
    return id.isNull() ? QString() : conversationmap::text(id);
}

}  // namespace

void ChatListPage::setChatPageFactory(ChatPageFactory factory) {
    // The chat factory is looked up at each opening, so a later replacement takes effect for pages
    // that already exist.
    chatFactory() = std::move(factory);
}
void ChatListPage::setSearchPageFactory(PageFactory factory) {
    searchFactory() = std::move(factory);
}
void ChatListPage::setAddFriendPageFactory(PageFactory factory) {
    addFriendFactory() = std::move(factory);
}
void ChatListPage::setCreateGroupPageFactory(FriendsPageFactory factory) {
    // Whether this factory is set is read once by the page constructor to show the add button, and
    // again when the menu is opened.
    createGroupFactory() = std::move(factory);
}

QString ChatListPage::versionTextOf(const QString& clientVersion) {
    // Only the first plus sign splits the text: "1.2.3+45" becomes "1.2.3(45)". Without a plus the
    // version is returned unchanged, so an empty one stays empty and keeps the version button
    // hidden.
    const qsizetype plus = clientVersion.indexOf(QLatin1Char('+'));
    if (plus < 0) return clientVersion;
    return clientVersion.left(plus) + QLatin1Char('(') + clientVersion.mid(plus + 1) + QLatin1Char(')');
}

ChatListPage::ChatListPage(ChatListServices services, QWidget* parent)
    : QWidget(parent), _controller(new ChatListController(std::move(services), this)), _rebuildTimer(new Timer(this)) {
    setObjectName(QStringLiteral("ChatListPage"));
    setAccessibleName(QStringLiteral("聊天"));
    fill(this, AppColors::pageBackground());
    // The model is given the address of the controller's own list, so it refers to the rows the
    // controller changes and not to a snapshot taken here.
    _model = new ConversationListModel(&_controller->list(), this);
    _list = new ChatListView(_model);
    _refresh = new PullToRefresh(_list, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, px(28 + scaledHeight(12)), 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(px(AppSpacing::lg()), 0, px(AppSpacing::lg()), 0);
    header->setSpacing(0);
    QLabel* title = plainLabel(QStringLiteral("聊天"), AppTextStyles::medium20().withWeight(600).font, AppColors::textPrimary(), this);
    header->addWidget(title);
    header->addSpacing(px(scaledWidth(6)));
    auto* version = new VersionButton(this);
    _versionButton = version;
    // Hidden until the version text is known, and left hidden if that text is empty.
    version->hide();
    header->addWidget(version, 0, Qt::AlignBottom);
    header->addStretch(1);
    _searchButton = new HeaderIconButton(AppIcon::search, QStringLiteral("搜索"), this);
    header->addWidget(_searchButton);
    // The icons should stand 16 units apart, but each button already carries 4 units of padding on
    // the side facing the other, so the spacing is 16 - 8 = 8.
    header->addSpacing(px(scaledWidth(16) - 2 * scaledWidth(4)));
    _addButton = new HeaderIconButton(AppIcon::add, QStringLiteral("添加"), this);
    header->addWidget(_addButton);
    column->addLayout(header);
    column->addSpacing(px(scaledHeight(16)));

    _connectionStrip = buildStrip(QStringLiteral("连接状态"), &_connectionText, &_connectionSpinner, &_connectionIcon, this);
    column->addWidget(_connectionStrip);
    // The text of this strip never changes and it has no icon, so these pointers are needed only
    // here and not kept as members.
    QLabel* receivingText = nullptr;
    QWidget* receivingSpinner = nullptr;
    _receivingStrip = buildStrip(QStringLiteral("收取状态"), &receivingText, &receivingSpinner, nullptr, this);
    receivingText->setText(QStringLiteral("收取中..."));
    receivingText->setAccessibleName(receivingText->text());
    column->addWidget(_receivingStrip);

    _body = new QStackedWidget(this);
    // The order of the three pages is a contract: index 0 is the skeleton, 1 the empty view, 2 the
    // list. Both body() and rebuild() use these numbers.
    _body->addWidget(new ConversationListSkeleton(_body));
    _body->addWidget(buildEmptyView(_body));
    _body->addWidget(_refresh);
    column->addWidget(_body, 1);

    _searchButton->setVisible(static_cast<bool>(searchFactory()));
    // The add button opens a menu with up to two entries, so one available factory is enough to
    // show it.
    _addButton->setVisible(static_cast<bool>(addFriendFactory()) || static_cast<bool>(createGroupFactory()));
    connect(_searchButton, &QAbstractButton::clicked, this, &ChatListPage::openSearch);
    connect(_addButton, &QAbstractButton::clicked, this, &ChatListPage::openAddMenu);
    connect(version, &QAbstractButton::clicked, this, [this] { fireAndForget(onVersionTap(), QStringLiteral("[ChatList] onVersionTap")); });

    connect(_list, &ChatListView::openRequested, this, &ChatListPage::openConversation);
    connect(_list, &ChatListView::pinRequested, _controller, &ChatListController::togglePin);
    connect(_list, &ChatListView::muteRequested, _controller, &ChatListController::toggleMute);
    // Deletion goes through a question first, unlike pin and mute, which reach the controller
    // directly.
    connect(_list, &ChatListView::deleteRequested, this, [this](const QVariantMap& map) {
        fireAndForget(confirmDeleteConversation(map), QStringLiteral("[ChatList] confirmDeleteConversation"));
    });
    connect(_list, &ChatListView::loadMoreRequested, _controller, &ChatListController::loadMoreConversations);
    _refresh->setOnRefresh([this] { _controller->refresh(); });

    // Opening: the controller, its listener, its first loads, then the version and the check.
    _controller->onSyncFinished = [refresh = QPointer<PullToRefresh>(_refresh)] {
        if (refresh) refresh->complete();
    };
    // Single-shot, so the timer is idle again after each rebuild; onControllerChanged relies on
    // that to tell whether a rebuild is already pending.
    _rebuildTimer->setSingleShot(true);
    _rebuildTimer->setInterval(kRebuildMs);
    connect(_rebuildTimer, &Timer::timeout, this, &ChatListPage::rebuild);
    connect(_controller, &ChatListController::changed, this, &ChatListPage::onControllerChanged);
    // The strips follow their own holders at once.
    _controller->link().statusNotifier().listen(this, [this](WsStatus) { updateConnectionStrip(); });
    // Sync changes skip the rebuild timer. The strip also depends on loading and list state, which
    // is why rebuild() updates it as well.
    _controller->isSyncing().listen(this, [this](bool) { updateReceivingStrip(); });
    // Runs only after the callback, the signal connections and the listeners are in place, so that
    // a change raised during init already reaches the page.
    _controller->init();
    _appVersionText = versionTextOf(clientVersion());
    // The version is shown without a dot at once; the check started below adds the dot later if it
    // finds an update.
    version->setVersion(_appVersionText, false);
    version->setVisible(!_appVersionText.isEmpty());
    fireAndForget(checkForUpdateOnOpen(), QStringLiteral("[ChatList] checkForUpdate"));
    // The listeners report changes, so the current connection state and the current list are
    // applied here once by hand; rebuild() is called directly to give the first frame a proper
    // body without waiting for the timer.
    updateConnectionStrip();
    rebuild();
}

ChatListPage::~ChatListPage() {
    // The timer and the callback are cut off before dispose, so nothing the controller does while
    // shutting down leads back into a page that is being destroyed.
    _rebuildTimer->stop();
    _controller->onSyncFinished = nullptr;
    _controller->dispose();
}

ChatListPage::Body ChatListPage::body() const {
    // The stack's index is the only record of what is shown; there is no separate state to keep in
    // step with it.
    switch (_body->currentIndex()) {
    case 0: return Body::placeholder;
    case 1: return Body::empty;
    default: return Body::list;
    }
}

QString ChatListPage::connectionStripText() const {
    // isVisibleTo asks whether the strip would show if the page were shown. isVisible would be
    // false for a page that is itself hidden, even with the strip turned on.
    return _connectionStrip->isVisibleTo(this) ? _connectionText->text() : QString();
}

QString ChatListPage::receivingStripText() const {
    return _receivingStrip->isVisibleTo(this) ? QStringLiteral("收取中...") : QString();
}

void ChatListPage::onControllerChanged() {
    // A running timer is left alone, not restarted. A burst of changes thus shares one rebuild,
    // and a steady stream still gets one about every kRebuildMs; restarting would postpone the
    // rebuild for as long as changes keep coming.
    if (_rebuildTimer->isActive()) return;
    _rebuildTimer->start();
}

void ChatListPage::rebuild() {
    ++_rebuilds;
    // An empty list never offers more rows, whatever the controller reports.
    _model->setHasMore(_controller->hasMore() && !_controller->list().isEmpty());
    // Loading is tested before emptiness: during the first read the list may be empty simply
    // because nothing has arrived, and the skeleton must then win over the "no messages" view.
    if (_controller->isLoading()) _body->setCurrentIndex(0);
    else if (_controller->list().isEmpty()) _body->setCurrentIndex(1);
    else _body->setCurrentIndex(2);
    updateReceivingStrip();
}

void ChatListPage::updateConnectionStrip() {
    const WsStatus status = _controller->link().statusNotifier().value();
    // Any status other than connected and connecting is shown as disconnected, with the icon in
    // place of the spinner.
    if (status == WsStatus::connected) {
        _connectionStrip->hide();
        return;
    }
    const bool connecting = status == WsStatus::connecting;
    _connectionText->setText(connecting ? QStringLiteral("连接中...") : QStringLiteral("连接已断开"));
    _connectionText->setAccessibleName(_connectionText->text());
    _connectionStrip->setAccessibleDescription(_connectionText->text());
    _connectionSpinner->setVisible(connecting);
    _connectionIcon->setVisible(!connecting);
    _connectionStrip->show();
}

void ChatListPage::updateReceivingStrip() {
    // Syncing alone is not enough. During loading or with an empty list the body already tells the
    // user what is happening, and before the first completed sync hasSyncedOnce keeps the strip
    // away.
    const bool shown = _controller->isSyncing().value() && !_controller->isLoading() && !_controller->list().isEmpty() &&
                       _controller->hasSyncedOnce();
    _receivingStrip->setVisible(shown);
}

QCoro::Task<> ChatListPage::checkForUpdateOnOpen() {
    QPointer<ChatListPage> self(this);
    const std::optional<AppUpdateInfo> info = co_await checkForUpdate();
    // A failed check and "no update" both end silently here, since the user did not ask;
    // onVersionTap reports the two differently. The page is tested first because it may have been
    // closed during the check.
    if (!self || !info || !info->hasUpdate) co_return;
    _hasUpdate = true;
    // The cast holds because the constructor stores a VersionButton, and nothing else, in this
    // member.
    static_cast<VersionButton*>(_versionButton)->setVersion(_appVersionText, true);
}

QCoro::Task<> ChatListPage::onVersionTap() {
    QPointer<ChatListPage> self(this);
    const std::optional<AppUpdateInfo> info = co_await checkForUpdate();
    if (!self) co_return;
    if (!info) {
        // A check that failed is no answer: it must not read as "up to date".
        AppToast::show(this, QStringLiteral("检查更新失败，请稍后重试"), AppToastType::error);
        co_return;
    }
    if (!info->hasUpdate) {
        AppToast::show(this, QStringLiteral("当前已是最新版本"), AppToastType::info);
        co_return;
    }
    _hasUpdate = true;
    static_cast<VersionButton*>(_versionButton)->setVersion(_appVersionText, true);
    // The task is kept in a named local before it is awaited, and the update info stays in this
    // coroutine's frame until the dialog is done.
    QCoro::Task<> dialog = showUpdateDialog(this, *info);
    co_await std::move(dialog);
}

void ChatListPage::openConversation(const QVariantMap& map) {
    const bool group = conversationmap::number(map.value(QStringLiteral("type"))) == 1;
    // These three are defaults. The loop below copies the whole row over them, so if the row has
    // its own "name" or "avatar" key, that value replaces the computed one.
    QVariantMap args{{QStringLiteral("id"), map.value(QStringLiteral("id"))},
                     {QStringLiteral("name"), ChatListController::displayNameOf(map)},
                     {QStringLiteral("avatar"), conversationmap::text(map.value(group ? QStringLiteral("groupAvatar") : QStringLiteral("peerUserAvatar")))}};
    for (auto it = map.cbegin(); it != map.cend(); ++it) args.insert(it.key(), it.value());
    const QVariant idValue = map.value(QStringLiteral("id"));
    // Only an id stored as a string counts here; one of another type leaves this empty, and the
    // read marks and the active conversation are then skipped although the page still opens.
    const QString id = idValue.typeId() == QMetaType::QString ? idValue.toString() : QString();
    if (!id.isEmpty()) {
        // Skipped when nothing is unread. Closing the chat marks it read without this test,
        // because messages may have arrived while it was open.
        if (conversationmap::number(map.value(QStringLiteral("unreadCount"))) > 0) _controller->markRead(id);
        if (group) {
            _controller->clearMentions(id);
            _controller->markAnnouncementRead(id);
        }
        _controller->link().setActiveConversationId(id);
    }
    const auto& factory = chatFactory();
    // Without a chat page the tap still had its effects above: the conversation is marked read and
    // made the active one.
    if (!factory) return;
    if (isWideLayout(this)) {
        // In the wide layout the list stays visible beside the chat, so the row is highlighted. No
        // route is pushed on this branch, so onChatRouteClosed does not run for it.
        _selectedId = id;
        _list->setSelectedId(id);
        AppNavigator::openDetail(this, factory({args, false}));
        return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator) return;
    auto closed = navigator->push(AppRoutes::page(factory({args, false}), QStringLiteral("chat_") + id));
    // The coroutine gets its values as parameters, not captures. Parameters are copied into the
    // coroutine frame, while captures live in the lambda object, which is a temporary that is gone
    // after the first suspension.
    fireAndForget([](QPointer<ChatListPage> self, Completion<QVariant> done, QString id, bool group) -> QCoro::Task<> {
        co_await done;
        if (self) co_await self->onChatRouteClosed(id, group);
    }(this, closed, id, group), QStringLiteral("[ChatList] chat route"));
}

QCoro::Task<> ChatListPage::onChatRouteClosed(QString id, bool group) {
    QPointer<ChatListPage> self(this);
    if (!id.isEmpty()) {
        // Repeats the marks made on opening, to cover what arrived meanwhile, and issues them
        // before the rows are read from the local store again.
        _controller->markRead(id);
        if (group) {
            _controller->clearMentions(id);
            _controller->markAnnouncementRead(id);
        }
    }
    co_await _controller->loadLocalConversations();
    if (!self) co_return;
}

QCoro::Task<> ChatListPage::confirmDeleteConversation(QVariantMap map) {
    QPointer<ChatListPage> self(this);
    // Unlike openConversation, this accepts an id of any type that converts to text; a row without
    // one has nothing to delete.
    const QString id = idText(map);
    if (id.isEmpty()) co_return;
    QString name = ChatListController::displayNameOf(map);
    const QString text = QStringLiteral("删除后将清空与\"") + name + QStringLiteral("\"的聊天记录。");
    // The text is captured by value because the builder is moved into showAppDialog and may run
    // after this point.
    DialogBuilder builder = [text] {
        return new ChoiceDialog(QStringLiteral("删除对话"), text, {{QStringLiteral("取消"), false, false}, {QStringLiteral("删除"), true, true}});
    };
    // Built before the await: temporaries inside an awaited expression are not safe here.
    QCoro::Task<QVariant> shown = showAppDialog(this, std::move(builder), false);
    const QVariant answer = co_await std::move(shown);
    // Deletion needs an explicit true. A dialog closed without a choice yields an invalid variant,
    // which converts to false and so counts as cancel.
    if (!self || !answer.toBool()) co_return;
    // Awaited so that the toast reflects the actual outcome; the page is tested once more because
    // it may have been closed during the deletion.
    const bool deleted = co_await _controller->deleteConversation(id);
    if (!self) co_return;
    if (deleted) AppToast::show(this, QStringLiteral("已删除对话"), AppToastType::info);
    else AppToast::show(this, QStringLiteral("删除失败，请重试"), AppToastType::error);
}

void ChatListPage::openSearch() {
    const auto& factory = searchFactory();
    if (!factory) return;
    if (isWideLayout(this)) {
        AppNavigator::openPage(this, factory());
        return;
    }
    // Outside the wide layout the page becomes a route of the enclosing navigator; if there is
    // none, the tap does nothing and the factory is not called.
    if (Navigator* navigator = Navigator::of(this)) navigator->push(AppRoutes::page(factory(), QStringLiteral("chat_history_search")));
}

void ChatListPage::openAddMenu() {
    QList<QuickActionMenuItem> entries;
    // The entries follow the factories that are set, so the menu offers no action without a page
    // behind it. Each action holds a QPointer, since the page may be gone by the time an entry is
    // chosen.
    if (createGroupFactory())
        entries.append({AppIcon::group, QStringLiteral("创建群聊"), [self = QPointer<ChatListPage>(this)] {
                            if (self) fireAndForget(self->openCreateGroup(), QStringLiteral("[ChatList] openCreateGroup"));
                        }});
    if (addFriendFactory())
        entries.append({AppIcon::add, QStringLiteral("添加朋友"), [self = QPointer<ChatListPage>(this)] {
                            if (self) self->openAddFriend();
                        }});
    if (entries.isEmpty()) return;
    QuickActionMenu::show(_addButton, std::move(entries));
}

QCoro::Task<> ChatListPage::openCreateGroup() {
    QPointer<ChatListPage> self(this);
    FriendApi& api = _controller->friends();
    // Stored friends come first so the page can open without waiting for a fetch. Only when none
    // are stored is the full list awaited.
    const QList<QVariantMap> stored = co_await api.getLocalFriends();
    if (!self) co_return;
    QVariantList friends;
    if (stored.isEmpty()) {
        const QVariantMap result = co_await api.getFriendList();
        if (!self) co_return;
        // A failed fetch leaves the list empty, and the group page opens all the same.
        if (FriendApi::succeeded(result)) friends = result.value(QStringLiteral("data")).toList();
    } else {
        // Copied one by one because the factory takes a QVariantList, whose elements are variants
        // wrapping the maps.
        for (const QVariantMap& f : stored) friends.append(f);
        // Refreshes the stored friends for next time.
        fireAndForget([](FriendApi* a) -> QCoro::Task<> { co_await a->getFriendList(); }(&api), QStringLiteral("[ChatList] getFriendList"));
    }
    const auto& factory = createGroupFactory();
    if (!factory) co_return;
    if (isWideLayout(this)) {
        AppNavigator::openPage(this, factory(friends));
        co_return;
    }
    Navigator* navigator = Navigator::of(this);
    if (!navigator) co_return;
    Completion<QVariant> closed = navigator->push(AppRoutes::page(factory(friends), QStringLiteral("create_group")));
    // The coroutine stays suspended until the route closes. Only a result of true, meaning a group
    // was created, reloads the conversations; going back without a result converts to false. The
    // wide layout returned earlier and does not reload from here.
    const QVariant created = co_await closed;
    if (self && created.toBool()) _controller->loadConversations();
}

void ChatListPage::openAddFriend() {
    // Tested again although the menu already did so, because this method does not depend on having
    // been reached through the menu.
    const auto& factory = addFriendFactory();
    if (!factory) return;
    if (isWideLayout(this)) {
        AppNavigator::openPage(this, factory());
        return;
    }
    if (Navigator* navigator = Navigator::of(this)) navigator->push(AppRoutes::page(factory(), QStringLiteral("add_friend")));
}

}  // namespace vontu
