#pragma once

#include "shell/app_toast_type.h"
#include "shell/overlay.h"

#include <QPointer>
#include <QString>

namespace vontu {

class ClockAnimation;
class Overlay;

// The box of one toast: the kind's icon and the message, at most two lines, on a dark pill. It
// grows in while fading in; a quick upward swipe sends it away.
class AppToastView final : public OverlayEntry {
    Q_OBJECT
public:
    AppToastView(const QString& message, AppToastType type, QWidget* parent = nullptr);

    QString message() const { return _message; }
    AppToastType type() const { return _type; }
    // The box within the view (the view keeps a small margin for the grow-in overshoot).
    QRect boxRect() const;
    // The message lines as laid out (at most two; the last one elided when cut).
    QStringList visibleLines() const { return _lines; }
    ClockAnimation* animation() const { return _animation; }

    // Dismissal after a vertical drag that ended at this velocity (logical px/s, up negative).
    void endDrag(double velocityY);

    void layoutInOverlay(const QRect& bounds) override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void relayoutText();

    QString _message;
    AppToastType _type;
    ClockAnimation* _animation;
    QStringList _lines;
    QSize _boxSize;
    double _textWidth = 0;
    bool _dragging = false;
    bool _dismissing = false;
    double _lastY = 0;
    qint64 _lastMs = 0;
    double _velocityY = 0;
};

// The one toast of the process: a new toast replaces the one on screen, and each one goes away
// 2 s after it was shown (earlier on a swipe). It never takes focus.
struct AppToast {
    // Shows the message in the topmost overlay of the context's window; without an overlay
    // nothing is shown and no timer runs.
    static void show(const QWidget* context, const QString& message, AppToastType type = AppToastType::info);
    // The same on a given overlay (views that are themselves shown in an overlay).
    static void showOnOverlay(Overlay* overlay, const QString& message, AppToastType type = AppToastType::info);
    // Cancels the timer and takes the toast away; harmless when none is shown.
    static void hide();

    static AppToastView* current();
    static bool hideTimerActive();
};

}  // namespace vontu
