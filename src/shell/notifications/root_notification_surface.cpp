/*
 * Carries notification actions into the view tree: it opens a chat page, shows or takes away a
 * banner and raises the window. The navigator is looked up through the key at the time of the
 * call, so a missing one means a false result or no action. Chat pages come from a factory shared
 * by the whole process, which must be installed before openChat can succeed.
 */
#include "shell/notifications/root_notification_surface.h"

#include "diagnostics/app_log.h"
#include "shell/desktop_panel_controller.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/notifications/in_app_banner.h"
#include "shell/notifications/user_activation.h"
#include "shell/overlay.h"
#include "shell/route.h"

namespace vontu {

namespace {

// A function-local static is built on first use, so the factory can be installed before any
// surface exists and without relying on the order of static initialisation.
RootNotificationSurface::ChatPageFactory& chatPageFactory() {
    static RootNotificationSurface::ChatPageFactory factory;
    return factory;
}

}  // namespace

void RootNotificationSurface::setChatPageFactory(ChatPageFactory factory) {
    chatPageFactory() = std::move(factory);
}

RootNotificationSurface::RootNotificationSurface(NavigatorKey* key) : _key(key) {}

RootNotificationSurface::~RootNotificationSurface() {
    removeBanner();
}

InAppBanner* RootNotificationSurface::banner() const {
    return _banner.data();
}

bool RootNotificationSurface::hasNavigator() const {
    return _key && _key->currentState();
}

bool RootNotificationSurface::openChat(const QVariantMap& conversation, bool popToFirst) {
    DesktopPanelController* panel = DesktopPanelController::current();
    Navigator* navigator = _key ? _key->currentState() : nullptr;
    // Both this check and the factory check come before the page is built, so no page is made that
    // has nowhere to go.
    if (!panel && !navigator) return false;
    if (!chatPageFactory()) {
        appLog(QStringLiteral("[Notifications] no chat page maker installed"));
        return false;
    }
    QWidget* page = chatPageFactory()(conversation, panel != nullptr);
    if (!page) return false;
    if (panel) {
        // The pane then holds this page alone.
        panel->push(page);
        return true;
    }
    if (popToFirst && navigator->routeCount() > 1) {
        // The routes between the first and the top go at once; the top one gives way to the chat
        // page once it stands, so the window shows one transition.
        const QList<Route*> routes = navigator->routes();
        // The list is a copy, so its indexes hold while routes are popped. With routes home, a, b,
        // c this pops b and a; the replacement below then turns c into the chat, leaving home and
        // chat.
        for (qsizetype i = routes.size() - 2; i >= 1; --i) navigator->popRoute(routes.at(i));
        navigator->pushReplacement(AppRoutes::page(page, QStringLiteral("chat")));
        return true;
    }
    navigator->push(AppRoutes::page(page, QStringLiteral("chat")));
    return true;
}

bool RootNotificationSurface::showBanner(const BannerContent& content, std::function<void()> onTap, std::function<void()> onDismiss) {
    // The old banner goes first, so even a false result leaves none on screen.
    removeBanner();
    Navigator* navigator = _key ? _key->currentState() : nullptr;
    if (!navigator || !navigator->overlay()) return false;
    _banner = new InAppBanner(content, std::move(onTap), std::move(onDismiss));
    navigator->overlay()->insert(_banner);
    return true;
}

void RootNotificationSurface::removeBanner() {
    if (!_banner) return;
    InAppBanner* banner = _banner;
    // The member is cleared before the widget goes, so a nested call finds nothing left to remove.
    _banner.clear();
    // The current overlay may not hold the banner, for instance when the navigator is gone; the
    // banner is then hidden and deleted directly.
    if (Navigator* navigator = _key ? _key->currentState() : nullptr; navigator && navigator->overlay()->contains(banner)) {
        navigator->overlay()->remove(banner);
    } else {
        banner->hide();
        banner->deleteLater();
    }
}

void RootNotificationSurface::bringToFront() {
    QWidget* context = _key ? _key->currentContext() : nullptr;
    QWidget* window = context ? context->window() : nullptr;
    if (!window) return;
    if (auto* main = qobject_cast<MainWindow*>(window)) {
        main->bringToFront();
    } else {
        // Clearing just the minimised bit keeps a maximised window maximised.
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        window->show();
        window->raise();
        window->activateWindow();
    }
    // The toolkit's request above is stamped too early to win the focus back on X11.
    activateForUser(window->windowHandle());
}

}  // namespace vontu
