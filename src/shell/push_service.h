#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

// The process-wide push service. On the desktop nothing is registered with the operating system:
// notification taps come from this program's own desktop notifications and in-app banners, and
// every tap is handed to the one callback that the root view installs. It keeps the server's
// push-token records tidy: nothing of it ever reaches the user.
class PushService final : public QObject {
    Q_OBJECT
public:
    using TapCallback = std::function<void(const QVariantMap& payload)>;

    static PushService& instance();
    static bool exists();

    // The routine that opens what a tap points at; an empty callback clears the slot.
    void setNotificationTapCallback(TapCallback callback) { _onTap = std::move(callback); }
    bool hasNotificationTapCallback() const { return static_cast<bool>(_onTap); }
    // Called by the notification services for every tap. Without a callback the tap is logged and
    // dropped.
    void handleNotificationTap(const QVariantMap& payload);

    // The application came back to the foreground; nothing to refresh on the desktop.
    QCoro::Task<> onResume();
    // The desktop registers no push token of its own: completes at once with false.
    QCoro::Task<bool> registerPush();
    // Asks the server to drop the call-notification token of the account (after every
    // authentication of the link). A failure of the request is logged and ends normally.
    QCoro::Task<> clearVoipToken();
    // Asks the server to drop the account's push token (at logout, while the API client still
    // holds the session), then forgets it here and removes "apns_device_token". A failure of the
    // request is logged and the rest still runs.
    QCoro::Task<> clearPushToken();
    std::optional<QString> pushToken() const { return _pushToken; }

private:
    PushService() = default;
    TapCallback _onTap;
    std::optional<QString> _pushToken;
};

}  // namespace vontu
