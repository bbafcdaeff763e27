#include "shell/home/home_page.h"

#include "diagnostics/app_log.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "settings/update_dialog.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/choice_dialog.h"
#include "shell/force_update_dialog.h"
#include "shell/home/home_layout.h"
#include "shell/home/home_page_state.h"
#include "shell/home/home_sidebar.h"
#include "shell/home/logout.h"
#include "shell/layout_mode.h"
#include "shell/navigator.h"
#include "shell/plain_label.h"
#include "shell/route.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vontu {

namespace {

HomePage::PageFactory& loginFactory() {
    static HomePage::PageFactory factory;
    return factory;
}

HomePage::PageFactory& tabFactory(int index) {
    static HomePage::PageFactory factories[4];
    return factories[index];
}

std::function<void()>& multiInstanceLauncher() {
    static std::function<void()> launcher;
    return launcher;
}

// A tab whose page is not installed: its title alone.
QWidget* titleOnlyPage(const QString& title) {
    auto* page = new QWidget;
    page->setAccessibleName(title);
    page->setAutoFillBackground(true);
    QPalette p = page->palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    page->setPalette(p);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(16, 40, 16, 16);
    column->addWidget(plainLabel(title, AppTextStyles::medium20().withWeight(600).font, AppColors::textPrimary(), page));
    column->addStretch(1);
    return page;
}

}  // namespace

HomePage::HomePage(const QVariantMap& user, QWidget* parent)
    : QWidget(parent), _userId(stringOrEmpty(user.value(QStringLiteral("id")))), _state(new HomePageState(_userId, this)) {
    setObjectName(QStringLiteral("HomePage"));
    setAccessibleName(QStringLiteral("首页"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);

    const QStringList labels = homeTabLabels();
    for (int i = 0; i < 4; ++i) _pages.append(tabFactory(i) ? tabFactory(i)() : titleOnlyPage(labels.at(i)));

    _mobile = new QWidget(this);
    auto* mobileColumn = new QVBoxLayout(_mobile);
    mobileColumn->setContentsMargins(0, 0, 0, 0);
    mobileColumn->setSpacing(0);
    _mobileStack = new QStackedWidget(_mobile);
    mobileColumn->addWidget(_mobileStack, 1);
    _navBar = new HomeNavBar([this](int index) { _state->onTabTap(index); }, _mobile);
    mobileColumn->addWidget(_navBar);

    _wideStack = new QStackedWidget;
    HomeLayout::Callbacks callbacks;
    if (multiInstanceLauncher()) callbacks.onMultiInstance = [] { multiInstanceLauncher()(); };
    callbacks.onSwitchAccount = [this] { switchAccount(); };
    callbacks.onLogout = [this] { confirmLogout(); };
    _layout = new HomeLayout(_wideStack, std::move(callbacks), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_mobile);
    column->addWidget(_layout);

    connect(_state, &HomePageState::tabIndexChanged, this, [this](int index) {
        _mobileStack->setCurrentIndex(index);
        updateBadges();
    });
    for (auto signal : {&HomePageState::chatsUnreadChanged, &HomePageState::momentsUnreadChanged})
        connect(_state, signal, this, &HomePage::updateBadges);
    connect(_state, &HomePageState::friendRequestCountChanged, this, &HomePage::updateBadges);
    connect(_state, &HomePageState::avatarUrlChanged, this, [this] { _layout->setAvatarUrl(_state->avatarUrl()); });
    connect(_state, &HomePageState::updateAvailable, this, [this](const AppUpdateInfo& info) {
        fireAndForget(showUpdateDialog(this, info), QStringLiteral("HomePage.showUpdateDialog"));
    });
    connect(_state, &HomePageState::forceUpdateRequested, this,
            [this](const QString& notice, const QString& url) { ForceUpdateDialog::show(this, notice, url); });
    connect(_state, &HomePageState::sessionEnded, this, &HomePage::endSession);
    _state->start();
    _layout->setAvatarUrl(_state->avatarUrl());
    applyMode();
    updateBadges();
}

HomePage::~HomePage() = default;

QString HomePage::nameOf(const QVariantMap& user) {
    for (const char* key : {"displayName", "username", "id"}) {
        const QString text = stringOrEmpty(user.value(QString::fromLatin1(key))).trimmed();
        if (!text.isEmpty()) return text;
    }
    return {};
}

int HomePage::currentTab() const {
    return _wide ? _layout->tabIndex() : _state->tabIndex();
}

void HomePage::setCurrentTab(int index) {
    if (index < 0 || index > 3) return;
    if (_wide) _layout->onTabSelected(index);
    else _state->onTabTap(index);
}

int HomePage::contactsBadgeCount() const {
    return _state->friendRequestCount();
}

QWidget* HomePage::tabPage(int index) const {
    return _pages.value(index);
}

void HomePage::setLoginPageFactory(PageFactory factory) {
    loginFactory() = std::move(factory);
}
void HomePage::setChatsTabFactory(PageFactory factory) {
    tabFactory(kChatsTab) = std::move(factory);
}
void HomePage::setContactsTabFactory(PageFactory factory) {
    tabFactory(kContactsTab) = std::move(factory);
}
void HomePage::setDiscoverTabFactory(PageFactory factory) {
    tabFactory(kDiscoverTab) = std::move(factory);
}
void HomePage::setMeTabFactory(PageFactory factory) {
    tabFactory(kMeTab) = std::move(factory);
}
void HomePage::setMultiInstanceLauncher(std::function<void()> launcher) {
    multiInstanceLauncher() = std::move(launcher);
}

void HomePage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyMode();
}

void HomePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyMode();
}

void HomePage::applyMode() {
    const QWidget* top = window();
    const double width = top ? top->width() : this->width();
    const LayoutMode mode = layoutModeForWidth(width);
    const bool wide = isWideLayoutMode(mode);
    if (!_modeApplied || wide != _wide) {
        _modeApplied = true;
        _wide = wide;
        // The pages move to the stack of the layout on screen and keep their state.
        QStackedWidget* to = wide ? _wideStack : _mobileStack;
        QStackedWidget* from = wide ? _mobileStack : _wideStack;
        for (QWidget* page : _pages) {
            from->removeWidget(page);
            to->addWidget(page);
        }
        to->setCurrentIndex(wide ? _layout->tabIndex() : _state->tabIndex());
        _mobile->setVisible(!wide);
        _layout->setVisible(wide);
    }
    if (wide) _layout->setMode(mode, width);
}

void HomePage::updateBadges() {
    const int chats = static_cast<int>(std::min<qint64>(_state->chatsUnread(), 1'000'000));
    const int moments = static_cast<int>(std::min<qint64>(_state->momentsUnread(), 1'000'000));
    _navBar->setState(_state->tabIndex(), chats, _state->friendRequestCount(), moments);
    _layout->setBadges(chats, _state->friendRequestCount(), moments);
}

void HomePage::onForceLogout(const QString& reason) {
    _state->onForceLogout(reason);
}

void HomePage::endSession(const QString& reason) {
    AppToast::show(this, reason, AppToastType::warning);
    returnToLogin();
}

void HomePage::returnToLogin() {
    Navigator* root = Navigator::rootOf(this);
    const auto& factory = loginFactory();
    if (!root || !factory) {
        appLog(QStringLiteral("[HomePage] end of the session: no login page to return to"));
        return;
    }
    root->pushAndRemoveAll(AppRoutes::fade(factory(), QStringLiteral("login")));
}

void HomePage::switchAccount() {
    if (_loggingOut) return;
    _loggingOut = true;
    fireAndForget([](QPointer<HomePage> self, QString userId) -> QCoro::Task<> {
        QCoro::Task<> logout = performLogout(userId);
        co_await std::move(logout);
        if (self) self->returnToLogin();
    }(this, _userId), QStringLiteral("HomePage.performLogout"));
}

void HomePage::confirmLogout() {
    fireAndForget([](QPointer<HomePage> self) -> QCoro::Task<> {
        DialogBuilder builder = [] {
            return new ChoiceDialog(QStringLiteral("退出账号"), QStringLiteral("确定要退出当前账号吗？"),
                                    {{QStringLiteral("取消"), false, false}, {QStringLiteral("退出"), true, true}});
        };
        QCoro::Task<QVariant> shown = showAppDialog(self, std::move(builder));
        const QVariant answer = co_await std::move(shown);
        if (self && answer.toBool()) self->switchAccount();
    }(this), QStringLiteral("HomePage.confirmLogout"));
}

}  // namespace vontu
