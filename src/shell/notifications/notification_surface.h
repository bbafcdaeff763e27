#pragma once

#include <QString>
#include <QVariantMap>

#include <functional>

namespace vontu {

// What an in-app banner shows.
struct BannerContent {
    QString title;
    QString avatarAddress;
    QString body;
    bool highlight = false;
    bool isChannel = false;
    bool isGroup = false;
};

// What the notification services need of the view tree, which they do not link: the root
// navigator with its overlay, the detail pane of the wide home layout and the window. The views
// target implements it over the root navigator's key; tests implement it with fakes.
class NotificationSurface {
public:
    virtual ~NotificationSurface() = default;

    virtual bool hasNavigator() const = 0;
    // Opens the conversation's chat page, marked as opened from a notification: in the detail pane
    // when a wide home layout is on screen (replacing what it showed), else pushed on the root
    // navigator, after returning it to its first route when popToFirst. False when neither exists.
    virtual bool openChat(const QVariantMap& conversation, bool popToFirst) = 0;
    // Puts the banner in the root navigator's overlay, replacing any banner there; false without a
    // navigator. onDismiss runs once the user swiped it away.
    virtual bool showBanner(const BannerContent& content, std::function<void()> onTap, std::function<void()> onDismiss) = 0;
    // Takes the banner away at once.
    virtual void removeBanner() = 0;
    // Out of the tray, un-minimised and raised.
    virtual void bringToFront() = 0;
};

}  // namespace vontu
