#pragma once

#include <QCoro/QCoroTask>

namespace vontu {

// The notification services' set-up: the desktop facility (the session bus's notification
// service, else the tray's balloon), the chat page they open, and where a tap goes (the root
// view, which waits for its navigator). Called once while the start-up hooks are made.
void wireNotifications();

// The start-up steps "in_app_notification_service.init" and "desktop_notification_service.init".
QCoro::Task<> initInAppNotifications();
QCoro::Task<> initDesktopNotifications();

}  // namespace vontu
