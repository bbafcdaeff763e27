/*
 * Lays out the greeting and turns a forced logout into either an update notice or a return to the
 * login page. Reasons arrive on the link service's stream and go to onForceLogout, which picks the
 * branch by prefix. The login page comes from a factory shared by all instances, so
 * setLoginPageFactory has to run before a logout can navigate. The title bar's visibility is
 * worked out again at each resize.
 */
#include "shell/home_page.h"

#include "accounts/saved_accounts_service.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "net/api_helpers.h"
#include "platform/async.h"
#include "shell/app_colors.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/app_toast.h"
#include "shell/desktop_title_bar.h"
#include "shell/force_update_dialog.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QLabel>
#include <QVBoxLayout>

namespace vontu {

namespace {

const QString kForceUpdatePrefix = QStringLiteral("force_update|");

// A function-local static is built on first use, so the factory can be installed before any page
// exists.
HomePage::PageFactory& loginFactory() {
    static HomePage::PageFactory factory;
    return factory;
}

// Takes the id by value: the task is started without being awaited and may outlive the page that
// started it.
QCoro::Task<> releaseSession(QString userId) {
    try {
        co_await SavedAccountsService::instance().releaseActiveSession(userId);
    } catch (...) {
        appLog(QStringLiteral("[HomePage] releasing the active session failed: ") + currentExceptionText());
    }
}

}  // namespace

HomePage::HomePage(const QVariantMap& user, QWidget* parent)
    : QWidget(parent),
      _userId(stringOrEmpty(user.value(QStringLiteral("id")))),
      _user(user),
      _titleBar(new DesktopTitleBar(this)),
      _greeting(new QLabel(QStringLiteral("欢迎回来"), this)),
      _name(new QLabel(this)) {
    setObjectName(QStringLiteral("HomePage"));
    setAccessibleName(QStringLiteral("首页"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);

    // Names come from the server: plain text only.
    _greeting->setTextFormat(Qt::PlainText);
    _name->setTextFormat(Qt::PlainText);
    _name->setText(nameOf(user));
    _name->setAccessibleName(_name->text());
    _greeting->setFont(AppTextStyles::regular16().font);
    _name->setFont(AppTextStyles::semibold24().font);
    for (QLabel* label : {_greeting, _name}) label->setAlignment(Qt::AlignCenter);
    QPalette greetingPalette = _greeting->palette();
    greetingPalette.setColor(QPalette::WindowText, AppColors::textSecondary());
    _greeting->setPalette(greetingPalette);
    QPalette namePalette = _name->palette();
    namePalette.setColor(QPalette::WindowText, AppColors::textPrimary());
    _name->setPalette(namePalette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_titleBar);
    // Stretch 1 above and 2 below put the greeting over the middle: of 300 spare pixels, 100 go
    // above it and 200 below.
    column->addStretch(1);
    column->addWidget(_greeting);
    column->addSpacing(static_cast<int>(AppSpacing::sm()));
    column->addWidget(_name);
    column->addStretch(2);

    WsService::instance().listen(&WsService::forceLogoutStream, this, [this](const QString& reason) { onForceLogout(reason); });
    // Sets the first state here; later changes come through resizeEvent.
    updateTitleBar();
}

HomePage::~HomePage() = default;

// Each candidate is trimmed before the test, so a displayName of blanks with the username "ann"
// gives "ann". With no usable key the result is empty.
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

void HomePage::setLoginPageFactory(PageFactory factory) {
    loginFactory() = std::move(factory);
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
    // The text after the prefix is the address, then the notice. "force_update|U|a|b" gives the
    // address U and the notice "a|b", since the second section runs to the end and keeps further
    // bars. "force_update|U" has no notice and gets the default text. This branch returns before
    // _ending is set, so the page and its claim stay.
    if (reason.startsWith(kForceUpdatePrefix)) {
        const QString rest = reason.mid(kForceUpdatePrefix.size());
        const QString url = rest.section(QLatin1Char('|'), 0, 0);
        const QString notice = rest.section(QLatin1Char('|'), 1);
        ForceUpdateDialog::show(this, notice.isEmpty() ? QStringLiteral("请更新客户端") : notice, url);
        return;
    }
    // A second reason while the page is already leaving must not release, toast and navigate
    // again.
    if (_ending) return;
    _ending = true;
    if (!_userId.isEmpty()) fireAndForget(releaseSession(_userId), QStringLiteral("HomePage.releaseSession"));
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
