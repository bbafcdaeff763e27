#pragma once

#include "shell/notifications/notification_environment.h"
#include "shell/notifications/notification_surface.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <optional>

namespace vontu {

class Timer;

// The in-app banners of new messages: whatever the window's state, a message from someone else
// in a conversation that is neither open nor muted slides down as a banner for 3 s. Only the
// newest shows; a tap opens the conversation, clearing its unread count at once.
class InAppNotificationService final : public QObject {
    Q_OBJECT
public:
    static constexpr int kShowMs = 3000;

    static InAppNotificationService& instance();
    explicit InAppNotificationService(NotificationEnvironment environment, QObject* parent = nullptr);
    ~InAppNotificationService() override;

    // Keeps the surface and (re)subscribes to the link's messages; calling it again repeats that.
    void init(NotificationSurface* surface);

    // Replaces the banner on screen by this one, for 3 s; nothing without a navigator.
    void show(const BannerContent& content, std::function<void()> onTap);
    void hide();
    bool isShowing() const { return _showing; }
    // The hide timer, while a banner shows.
    Timer* hideTimer() const { return _hideTimer; }

    void onSocketMessage(const QVariantMap& event);
    QCoro::Task<> showForMessage(QString conversationId, QVariantMap data);
    // A tap on the banner of that message.
    void onBannerTap(const QString& conversationId, const QString& title, const QString& avatarAddress, int type,
                     const std::optional<QVariantMap>& row, const QVariantMap& data);

private:
    void resubscribe();

    NotificationEnvironment _env;
    NotificationSurface* _surface = nullptr;
    QMetaObject::Connection _messageSubscription;
    QMetaObject::Connection _authSubscription;
    Timer* _hideTimer = nullptr;  // child
    bool _showing = false;
};

}  // namespace vontu
