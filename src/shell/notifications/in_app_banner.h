#pragma once

#include "shell/notifications/notification_surface.h"
#include "shell/overlay.h"

#include <QPointer>

class QGraphicsOpacityEffect;

#include <functional>

namespace vontu {

class ClockAnimation;

// The banner of a new message at the top of the root navigator's overlay: the avatar, the
// conversation's name, a one-line preview with the money and notice labels in red, and the
// product chip. It slides down and fades in over 350 ms; a click taps it, a swipe up faster than
// 200 px/s runs it back and dismisses it. It never takes the keyboard focus, so typing in a chat
// goes on underneath. For assistive technology its name is title and body, its default action
// the tap and a second action the dismissal.
class InAppBanner final : public OverlayEntry {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 350;
    // A swipe up faster than this (logical pixels per second) dismisses.
    static constexpr double kDismissVelocity = 200.0;

    InAppBanner(BannerContent content, std::function<void()> onTap, std::function<void()> onDismiss, QWidget* parent = nullptr);
    ~InAppBanner() override;

    const BannerContent& content() const { return _content; }
    // The red part of the body (the bracketed label) and the rest, as drawn.
    QString highlightedPart() const;
    QString plainPart() const;

    ClockAnimation* animation() const { return _animation; }
    // The slide's offset in heights of the banner (−1 above its place, 0 in place) and the opacity.
    double slideOffset() const;
    double opacity() const;

    void tap();
    // Runs the entrance back, then calls the dismiss callback.
    void dismiss();
    bool isDismissing() const { return _dismissing; }

    void layoutInOverlay(const QRect& bounds) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyAnimation();
    static int shadowReach();
    QWidget* buildAvatar();

    BannerContent _content;
    std::function<void()> _onTap;
    std::function<void()> _onDismiss;
    ClockAnimation* _animation;
    QRect _bounds;
    bool _dismissing = false;
    bool _pressed = false;
    bool _dragged = false;
    QPointF _pressPos;
    qint64 _pressMs = 0;
    QGraphicsOpacityEffect* _fade = nullptr;
    QWidget* _card = nullptr;
};

}  // namespace vontu
