#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSizeF>
#include <QVariantMap>
#include <QWidget>

#include <optional>

namespace vontu {

class Navigator;
class NavigatorKey;

// The process-wide key of the root navigator: the window set-up, toasts, dialogs and whatever
// acts outside the view tree reach the current page through it.
NavigatorKey& appNavigatorKey();

// The root view: the navigator above every page (opened at the login page), the theme, the
// design-unit scaling taken from the window and the user's text scale, and the hand-overs from
// outside the view tree (notification taps, opened links, red-packet claim notices).
//
// Links from the desktop (the start link and those handed over later, DeepLinkChannel) arrive in
// order at handleDeepLink. A link that comes while nobody is signed in is kept, the newest one
// only, and handled after the next sign-in: the lookup it starts needs a session. A tap on a
// friend-request notification opens 新的朋友; a tap on an incoming call asks the server for the
// pending call; a tap on a message notification opens its conversation.
//
// Not built yet, and therefore a no-op here: the debug overlay (it comes with the settings pages).
class MyApp final : public QWidget {
    Q_OBJECT
public:
    // hasToken chooses the first page; the start-up always passes false (the login page). The
    // parent is the window the root goes into: its size is the design size.
    explicit MyApp(bool hasToken = false, QWidget* parent = nullptr);
    ~MyApp() override;

    Navigator* navigator() const { return _navigator; }
    bool firstFrameMarked() const { return _firstFrameMarked; }

    // The design size of the scaling: the window's logical size when it is known, else the
    // phone-sized 390 × 844.
    static QSizeF designSizeFor(const QSizeF& physicalSize, double devicePixelRatio);

    // The first frame of the root view is kept back between these two (the start-up holds it
    // while it reads the stored credentials).
    static void holdFirstFrame();
    static void releaseFirstFrame();
    static bool isFirstFrameHeld();

    // A link the operating system handed over: its push binding is activated, a user invitation
    // opens the inviter's profile, a group invitation the group's invitation page (both on the
    // root navigator); anything else is ignored. Returns at once.
    void handleDeepLink(const QString& link);
    // The profile of the user with that id, once the lookup answers; nothing on a failure.
    QCoro::Task<> openInviteLink(QString userId);
    bool isSignedIn() const { return _signedIn; }
    std::optional<QString> keptLink() const { return _keptLink; }
    // A tap on one of this program's notifications.
    QCoro::Task<> handleNotificationTap(QVariantMap payload);
    // The root navigator once it exists: checked every 50 ms on the injectable clock, 40 times at
    // most; nullptr when it never came. Callers that can be destroyed check themselves after it.
    static QCoro::Task<Navigator*> waitForNavigator();
    // The toast text of a wallet event, or nullopt when it is no red-packet claim notice.
    static std::optional<QString> claimNoticeText(const QVariantMap& event);

signals:
    // Once, just after the first frame of the root view was drawn.
    void firstFrameShown();
    // Each time a session begins, just before its home page takes the navigator.
    void signedIn();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyScaling();
    void initDeepLinks();
    void onSignedIn();
    void onSignedOut();
    void dispatchDeepLink(const QString& link);
    void onWalletEvent(const QVariantMap& event);
    void watchForFirstFrame();

    Navigator* _navigator;
    bool _firstFrameMarked = false;
    bool _firstFrameWatched = false;
    bool _signedIn = false;
    std::optional<QString> _keptLink;
};

}  // namespace vontu
