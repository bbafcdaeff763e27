#pragma once

#include "platform/app_lifecycle.h"
#include "shell/notifications/notification_environment.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace vontu {

class DesktopNotifications;
class NotificationSurface;

// The desktop notifications of new messages: while the window is not in front, a message from
// someone else in a conversation that is neither open nor muted shows the conversation's name and
// a one-line preview; a tap brings the window forward with that conversation open.
//
// The open-conversation mark of the link is set before the stored row is read, so that nothing
// is raised for the conversation meanwhile; a tap that cannot open puts back the mark that stood
// before (the chat that is still open keeps its own).
class DesktopNotificationService final : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kAppName = "Vontu";
    static constexpr const char* kAppUserModelId = "com.morvask.vontumsg";
    static constexpr const char* kActivatorGuid = "d3b0a5c8-7f2e-4b1a-9c3d-8e6f5a4b2c1d";
    // Ids run from 0 to 99999 and then start again.
    static constexpr int kIdRange = 100000;

    // The process-wide service; its facility must be installed before init.
    static DesktopNotificationService& instance();
    explicit DesktopNotificationService(NotificationEnvironment environment, QObject* parent = nullptr);
    ~DesktopNotificationService() override;

    // The desktop facility; set before init.
    void setFacility(std::unique_ptr<DesktopNotifications> facility);
    DesktopNotifications* facility() const { return _facility.get(); }
    // Where a tap's conversation goes once the window is in front; without one the tap opens it at
    // once (the root view waits for its navigator first).
    void setTapRouter(std::function<void(const QString& conversationId)> router) { _tapRouter = std::move(router); }

    // Only the first call does anything: the facility, the lifecycle and the subscriptions.
    QCoro::Task<> init(NotificationSurface* surface);
    bool isInitialised() const { return _initialised; }

    // The facility reports a tap on one of our notifications.
    void onTap(const QString& payload);
    // Opens the conversation from its stored row; nothing without a row.
    QCoro::Task<> openConversation(QString conversationId);

    void onSocketMessage(const QVariantMap& event);
    QCoro::Task<> showForMessage(QString conversationId, QVariantMap data);

    AppLifecycle::State lifecycleState() const { return _lifecycleState; }
    int notificationCounter() const { return _counter; }
    void setNotificationCounterForTests(int counter) { _counter = counter; }

private:
    void resubscribe();

    NotificationEnvironment _env;
    std::unique_ptr<DesktopNotifications> _facility;
    NotificationSurface* _surface = nullptr;
    std::function<void(const QString&)> _tapRouter;
    QMetaObject::Connection _messageSubscription;
    QMetaObject::Connection _authSubscription;
    bool _initialised = false;
    bool _initialising = false;
    AppLifecycle::State _lifecycleState = AppLifecycle::State::resumed;
    int _counter = 0;
};

}  // namespace vontu
