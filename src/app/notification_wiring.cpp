#include "app/notification_wiring.h"

#include "app/root_view.h"
#include "chat/views/chat_page.h"
#include "diagnostics/app_log.h"
#include "platform/desktop_notifications.h"
#include "shell/notifications/desktop_notification_service.h"
#include "shell/notifications/in_app_notification_service.h"
#include "shell/notifications/root_notification_surface.h"
#include "shell/push_service.h"
#include "shell/window_config.h"

#include <QPointer>
#include <QSystemTrayIcon>

namespace vontu {

namespace {

// Lives as long as the process, as the main window does. Its destructor takes a standing banner
// off the window; run among the exit's statics, after the application object has gone, that
// ended the process by a segmentation fault.
RootNotificationSurface& surface() {
    static RootNotificationSurface* const rootSurface = new RootNotificationSurface(&appNavigatorKey());
    return *rootSurface;
}

// The tray's balloon; the tray icon is set up on first use, and its clicks tap the newest one.
std::unique_ptr<TrayDesktopNotifications> makeTrayNotifications() {
    // Filled once the facility exists: the balloon's clicks go back to it.
    auto facility = std::make_shared<QPointer<TrayDesktopNotifications>>();
    auto showMessage = [facility](const QString& title, const QString& body) {
        if (!WindowConfig::trayAvailable()) return false;
        if (!WindowConfig::trayReady() && !WindowConfig::initTray()) return false;
        QSystemTrayIcon* icon = WindowConfig::trayIcon();
        if (!icon) return false;
        static QPointer<QSystemTrayIcon> connected;
        if (connected != icon && *facility) {
            TrayDesktopNotifications* target = *facility;
            QObject::connect(icon, &QSystemTrayIcon::messageClicked, target, [target] { target->messageClicked(); });
            connected = icon;
        }
        icon->showMessage(title, body);
        return true;
    };
    auto tray = std::make_unique<TrayDesktopNotifications>(showMessage);
    *facility = tray.get();
    return tray;
}

}  // namespace

void wireNotifications() {
    DesktopNotificationService& desktop = DesktopNotificationService::instance();
    auto facility = std::make_unique<FallbackDesktopNotifications>(std::make_unique<BusDesktopNotifications>(), makeTrayNotifications());
    facility->setLogSink([](const QString& line) { appLog(line); });
    desktop.setFacility(std::move(facility));
    // The root view waits for its navigator before it opens the conversation.
    desktop.setTapRouter([](const QString& conversationId) {
        PushService::instance().handleNotificationTap(
            {{QStringLiteral("type"), QStringLiteral("new_message")}, {QStringLiteral("conversationId"), conversationId}});
    });
    // Not embedded even in the detail pane: the chat header sees the wide window itself.
    RootNotificationSurface::setChatPageFactory([](const QVariantMap& conversation, bool) -> QWidget* {
        ChatPage::Options options;
        options.conversation = conversation;
        options.fromNotification = true;
        return new ChatPage(options);
    });
}

QCoro::Task<> initInAppNotifications() {
    InAppNotificationService::instance().init(&surface());
    co_return;
}

QCoro::Task<> initDesktopNotifications() {
    co_await DesktopNotificationService::instance().init(&surface());
}

}  // namespace vontu
