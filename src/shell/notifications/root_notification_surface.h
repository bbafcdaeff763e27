#pragma once

#include "shell/notifications/notification_surface.h"

#include <QPointer>
#include <QWidget>

#include <functional>

namespace vontu {

class InAppBanner;
class NavigatorKey;

// The notification services' way into the view tree: the root navigator of the key (its overlay
// holds the banner, its routes the pushed chat page), the detail pane of the wide home layout on
// screen, and the window the navigator stands in.
class RootNotificationSurface final : public NotificationSurface {
public:
    // Builds the chat page of a conversation map, opened from a notification; wide when it goes
    // to the detail pane. The start-up installs the chat feature's maker; without one nothing
    // opens.
    using ChatPageFactory = std::function<QWidget*(const QVariantMap& conversation, bool wide)>;
    static void setChatPageFactory(ChatPageFactory factory);

    explicit RootNotificationSurface(NavigatorKey* key);
    ~RootNotificationSurface() override;

    bool hasNavigator() const override;
    bool openChat(const QVariantMap& conversation, bool popToFirst) override;
    bool showBanner(const BannerContent& content, std::function<void()> onTap, std::function<void()> onDismiss) override;
    void removeBanner() override;
    void bringToFront() override;

    InAppBanner* banner() const;

private:
    NavigatorKey* _key;
    QPointer<InAppBanner> _banner;
};

}  // namespace vontu
