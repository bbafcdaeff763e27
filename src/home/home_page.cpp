/*
 * Builds the signed-in page as one column: title bar, tab row and a stack whose pages follow the
 * order of the tab buttons. HomePageState listens and decides, and its signals drive the badge,
 * the update notice and the end of the session. The contacts tab comes from an installed factory
 * or else from the two friend entries, which follow the same pending count. Both factories are
 * process-wide and have to be installed before they are read: the contacts one when a page is
 * constructed, the login one when a session ends.
 */
#include "home/home_page.h"

#include "contacts/add_friend_page.h"
#include "contacts/contact_views.h"
#include "contacts/new_friends_page.h"
#include "diagnostics/app_log.h"
#include "home/home_page_state.h"
#include "net/api_helpers.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/desktop_panel_controller.h"
#include "shell/desktop_title_bar.h"
#include "shell/force_update_dialog.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "shell/scale_service.h"
#include "shell/unread_badge.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

constexpr double kTabBarHeight = 44;   // design units
constexpr double kEntryHeight = 56;    // design units
constexpr double kEntryIcon = 20;      // design units
constexpr double kListPaneWidth = 300; // logical pixels of the wide layout's list

// A function-local static is constructed at its first use, so installing a factory does not depend
// on the order of static initialisation. The reference serves both reading and installing.
HomePage::PageFactory& loginFactory() {
    static HomePage::PageFactory factory;
    return factory;
}

HomePage::PageFactory& contactsFactory() {
    static HomePage::PageFactory factory;
    return factory;
}

// A tab of the home page's tab row: its label, bold and in the primary colour while selected.
class HomeTabButton final : public QAbstractButton {
public:
    HomeTabButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setAccessibleName(text);
        setCheckable(true);
        // Exclusive among the buttons with the same parent, which is why the tabs are all children
        // of the tab row: checking one unchecks the other.
        setAutoExclusive(true);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
    }
    QSize sizeHint() const override {
        // Measured with the medium weight whether the tab is selected or not, so the row does not
        // shift when the selection moves.
        const QFontMetrics metrics(AppTextStyles::medium16().font);
        return {metrics.horizontalAdvance(text()) + px(AppSpacing::lg()) * 2, px(scaledHeight(kTabBarHeight))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setFont(isChecked() ? AppTextStyles::medium16().withWeight(600).font : AppTextStyles::regular16().font);
        painter.setPen(isChecked() ? AppColors::primary() : AppColors::textSecondary());
        painter.drawText(rect(), Qt::AlignCenter, text());
        // The underline leaves out the side padding of the label; in a tab 44 pixels high it fills
        // from 41.5 to 44.
        if (isChecked()) painter.fillRect(QRectF(px(AppSpacing::lg()), height() - 2.5, width() - 2 * px(AppSpacing::lg()), 2.5), AppColors::primary());
    }
};

// One entry of the contacts tab: an icon, the label, an optional count and a chevron.
class EntryRow final : public QAbstractButton {
public:
    EntryRow(AppIcon icon, const QString& text, QWidget* parent) : QAbstractButton(parent), _icon(icon) {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setFixedHeight(px(scaledHeight(kEntryHeight)));
        auto* row = new QHBoxLayout(this);
        // The icon is painted, not laid out, so the left margin reserves its place: edge padding,
        // icon width and a gap. paintEvent() draws at the same padding, and the two have to change
        // together.
        row->setContentsMargins(px(AppSpacing::lg()) + px(scaledWidth(kEntryIcon)) + px(AppSpacing::md()), 0, px(AppSpacing::lg()), 0);
        row->addWidget(plainLabel(text, AppTextStyles::regular15().font, AppColors::textPrimary(), this), 1);
        _badge = new UnreadBadge(0, this);
        _badge->hide();
        row->addWidget(_badge);
    }
    void setCount(int count) {
        _badge->setCount(count);
        _badge->setAccessibleName(_badge->text());
        _badge->setVisible(count > 0);
    }
    UnreadBadge* badge() const { return _badge; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (isDown()) painter.fillRect(rect(), AppColors::withOpacity(AppColors::textPrimary(), 0.06));
        const double icon = scaledWidth(kEntryIcon);
        painter.drawPixmap(QPointF(px(AppSpacing::lg()), (height() - icon) / 2),
                           AppIcons::pixmap(_icon, icon, AppColors::primary(), devicePixelRatioF()));
        painter.fillRect(QRectF(px(AppSpacing::lg()), height() - 0.5, width() - px(AppSpacing::lg()), 0.5),
                         AppColors::withOpacity(AppColors::textSecondary(), 0.15));
    }

private:
    AppIcon _icon;
    UnreadBadge* _badge;
};

// What the 通讯录 tab shows until the contacts page exists: the two entries to the friend pages.
// On wide layouts the pages open in the detail pane beside the entries; on narrow ones they are
// pushed.
class FriendEntriesTab final : public QWidget {
public:
    FriendEntriesTab(HomePageState* state, QWidget* parent) : QWidget(parent), _scope(new DesktopPanelScope(this)) {
        setObjectName(QStringLiteral("FriendEntriesTab"));
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(_scope);
        auto* row = new QHBoxLayout(_scope);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        _list = new QWidget(_scope);
        _list->setAutoFillBackground(true);
        QPalette p = _list->palette();
        p.setColor(QPalette::Window, Qt::white);
        _list->setPalette(p);
        auto* column = new QVBoxLayout(_list);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        _newFriends = new EntryRow(AppIcon::person, QStringLiteral("新的朋友"), _list);
        auto* addFriend = new EntryRow(AppIcon::person, QStringLiteral("添加朋友"), _list);
        column->addWidget(_newFriends);
        column->addWidget(addFriend);
        column->addStretch(1);
        row->addWidget(_list);
        _pane = new DetailPane(controller(), _scope);
        row->addWidget(_pane, 1);
        // The signal reports changes only, so the count that the state already holds is taken over
        // here first.
        _newFriends->setCount(state->friendRequestCount());
        connect(state, &HomePageState::friendRequestCountChanged, this, [this](int count) { _newFriends->setCount(count); });
        connect(_newFriends, &QAbstractButton::clicked, this, [this] { openNewFriends(); });
        connect(addFriend, &QAbstractButton::clicked, this, [this, addFriend] { AppNavigator::openPage(addFriend, new AddFriendPage); });
        DesktopPanelController::setCurrent(controller());
        arrange();
    }
    ~FriendEntriesTab() override {
        // Cleared only while it is still ours, so a controller published later by another widget
        // stays. The scope still exists here, as child widgets are destroyed after this body.
        if (DesktopPanelController::current() == controller()) DesktopPanelController::setCurrent(nullptr);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        arrange();
    }

private:
    // Runs at construction and on each resize. setFixedWidth() sets the minimum and the maximum,
    // so the narrow branch has to lift both; otherwise the list would keep its fixed width when
    // the window shrinks. With the pane hidden the list takes the whole row.
    void arrange() {
        const bool wide = isWideLayout(this);
        _pane->setVisible(wide);
        if (wide) {
            _list->setFixedWidth(px(kListPaneWidth));
        } else {
            _list->setMinimumWidth(0);
            _list->setMaximumWidth(QWIDGETSIZE_MAX);
        }
    }
    // Decides by the layout at the moment of the click. The page is built inside the branch that
    // takes it, so without a navigator none is created.
    void openNewFriends() {
        if (isWideLayout(this)) {
            controller()->push(new NewFriendsPage(true));
            return;
        }
        if (Navigator* navigator = Navigator::of(this))
            navigator->push(AppRoutes::page(new NewFriendsPage(false), QStringLiteral("new_friends")));
    }

    DesktopPanelController* controller() const { return _scope->controller(); }

    DesktopPanelScope* _scope;
    QWidget* _list;
    DetailPane* _pane;
    EntryRow* _newFriends;
};

}  // namespace

// _userId is declared before _state and so is ready when the state takes it. The name label and
// the badge start as children of the page and move to their tab and row when these are built.
HomePage::HomePage(const QVariantMap& user, QWidget* parent)
    : QWidget(parent),
      _userId(stringOrEmpty(user.value(QStringLiteral("id")))),
      _state(new HomePageState(_userId, this)),
      _titleBar(new DesktopTitleBar(this)),
      _badge(new UnreadBadge(0, this)),
      _tabs(new QStackedWidget(this)),
      _name(plainLabel(nameOf(user), AppTextStyles::semibold24().font, AppColors::textPrimary(), this)) {
    setObjectName(QStringLiteral("HomePage"));
    setAccessibleName(QStringLiteral("首页"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);

    // 聊天: the greeting until the conversation list exists.
    auto* chats = new QWidget(_tabs);
    auto* chatsColumn = new QVBoxLayout(chats);
    QLabel* greeting = plainLabel(QStringLiteral("欢迎回来"), AppTextStyles::regular16().font, AppColors::textSecondary(), chats);
    for (QLabel* label : {greeting, _name}) label->setAlignment(Qt::AlignCenter);
    chatsColumn->addStretch(1);
    chatsColumn->addWidget(greeting);
    chatsColumn->addSpacing(px(AppSpacing::sm()));
    chatsColumn->addWidget(_name);
    chatsColumn->addStretch(2);
    _tabs->addWidget(chats);
    // The factory is asked once, here; one installed later affects only pages constructed after
    // it. The order of the two addWidget() calls has to match kChatsTab and kContactsTab.
    _tabs->addWidget(contactsFactory() ? contactsFactory()() : new FriendEntriesTab(_state, _tabs));

    auto* tabRow = new QWidget(this);
    tabRow->setAutoFillBackground(true);
    QPalette rowPalette = tabRow->palette();
    rowPalette.setColor(QPalette::Window, Qt::white);
    tabRow->setPalette(rowPalette);
    auto* tabLayout = new QHBoxLayout(tabRow);
    tabLayout->setContentsMargins(px(AppSpacing::sm()), 0, px(AppSpacing::sm()), 0);
    tabLayout->setSpacing(0);
    for (const QString& label : {QStringLiteral("聊天"), QStringLiteral("通讯录")}) {
        auto* tab = new HomeTabButton(label, tabRow);
        // The size before the append is this tab's index: 0 for the first, then 1.
        const int index = static_cast<int>(_tabButtons.size());
        connect(tab, &QAbstractButton::clicked, this, [this, index] { setCurrentTab(index); });
        tabLayout->addWidget(tab);
        _tabButtons.append(tab);
    }
    _badge->setParent(tabRow);
    _badge->hide();
    // Added after the loop, so the badge stands beside the last tab, 通讯录.
    tabLayout->addWidget(_badge, 0, Qt::AlignVCenter);
    tabLayout->addStretch(1);
    _tabButtons.first()->setChecked(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_titleBar);
    column->addWidget(tabRow);
    column->addWidget(_tabs, 1);

    connect(_state, &HomePageState::friendRequestCountChanged, this, [this](int count) {
        _badge->setCount(count);
        _badge->setAccessibleName(_badge->text());
        _badge->setVisible(count > 0);
    });
    connect(_state, &HomePageState::forceUpdateRequested, this,
            [this](const QString& notice, const QString& url) { ForceUpdateDialog::show(this, notice, url); });
    connect(_state, &HomePageState::sessionEnded, this, &HomePage::endSession);
    // Started after the connections, so the page is listening before the first count or end of
    // session can be reported.
    _state->start();
    updateTitleBar();
}

HomePage::~HomePage() = default;

// Each candidate is trimmed before it is judged, so a display name of blanks with the username "
// lin " gives "lin". When all three are missing or blank the name is empty.
QString HomePage::nameOf(const QVariantMap& user) {
    for (const char* key : {"displayName", "username", "id"}) {
        const QString text = stringOrEmpty(user.value(QString::fromLatin1(key))).trimmed();
        if (!text.isEmpty()) return text;
    }
    return {};
}

QString HomePage::shownName() const {
    return _name->text();
}

int HomePage::currentTab() const {
    return _tabs->currentIndex();
}

// Serves clicks, where the button is already checked, and callers, where it is not yet. An index
// outside the tabs changes nothing. The repaint is requested because font, colour and underline
// depend on the checked state.
void HomePage::setCurrentTab(int index) {
    if (index < 0 || index >= _tabButtons.size()) return;
    _tabButtons.at(index)->setChecked(true);
    _tabs->setCurrentIndex(index);
    for (QAbstractButton* tab : _tabButtons) tab->update();
}

void HomePage::setLoginPageFactory(PageFactory factory) {
    loginFactory() = std::move(factory);
}

void HomePage::setContactsTabFactory(PageFactory factory) {
    contactsFactory() = std::move(factory);
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateTitleBar();
}

void HomePage::updateTitleBar() {
    // The window draws no system title bar; wide layouts show ours.
    _titleBar->setVisible(isWideLayout(this));
}

void HomePage::onForceLogout(const QString& reason) {
    _state->onForceLogout(reason);
}

// The reason is shown even when there is no way back to the login page; the page then stays.
// Otherwise the replacement is the last statement, because this page may be among those removed
// and must not be used afterwards.
void HomePage::endSession(const QString& reason) {
    AppToast::show(this, reason, AppToastType::warning);
    Navigator* root = Navigator::rootOf(this);
    const auto& factory = loginFactory();
    if (!root || !factory) {
        appLog(QStringLiteral("[HomePage] forced logout: no login page to return to"));
        return;
    }
    root->pushAndRemoveAll(AppRoutes::fade(factory(), QStringLiteral("login")));
}

}  // namespace vontu
