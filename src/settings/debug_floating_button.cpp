/*
 * Floats a round button over the host widget that opens the run-log page and can be dragged to
 * either side. DebugOverlaySwitch decides whether it shows, and an event filter on the host keeps
 * it inside and on top. The mouse handlers separate a click from a drag by distance: a click goes
 * through QAbstractButton to openRunLog, while a drag moves the button, docks it on release and
 * never clicks. The page comes from a factory shared by all buttons, which must be installed
 * before a click can open anything.
 */
#include "settings/debug_floating_button.h"

#include "diagnostics/app_log.h"
#include "settings/app_update.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/clock_animation.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vontu {

namespace {

constexpr int kOpacityMs = 150;
constexpr double kRestingOpacity = 0.55;
constexpr double kDraggingOpacity = 0.9;

// A function-local static is built on first use, so the factory can be installed however early
// that happens.
std::function<QWidget*()>& runLogFactory() {
    static std::function<QWidget*()> factory;
    return factory;
}

}  // namespace

void DebugFloatingButton::setRunLogPageFactory(std::function<QWidget*()> factory) {
    runLogFactory() = std::move(factory);
}

DebugFloatingButton::DebugFloatingButton(QWidget* host, NavigatorKey* key)
    : QAbstractButton(host), _host(host), _key(key), _opacity(new ClockAnimation(kOpacityMs, this)) {
    setObjectName(QStringLiteral("DebugFloatingButton"));
    setAccessibleName(QStringLiteral("调试"));
    setToolTip(QStringLiteral("运行日志"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setFixedSize(kSize, kSize);
    connect(_opacity, &ClockAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, &DebugFloatingButton::openRunLog);
    host->installEventFilter(this);
    auto& debugSwitch = DebugOverlaySwitch::instance();
    connect(&debugSwitch, &DebugOverlaySwitch::visibleChanged, this, &DebugFloatingButton::followSwitch);
    // The signal reports only changes, so the present state has to be applied once by hand.
    followSwitch(debugSwitch.visible());
}

DebugFloatingButton::~DebugFloatingButton() = default;

int DebugFloatingButton::dockedX(int x, int hostWidth) {
    // The left edge decides, not the centre. Dividing by 2.0 keeps the half pixel: in a host 401
    // wide, x = 200 is below 200.5 and docks left, while 201 docks right.
    return x < hostWidth / 2.0 ? kEdge : hostWidth - kSize - kEdge;
}

void DebugFloatingButton::followSwitch(bool visible) {
    if (!visible) {
        hide();
        return;
    }
    // The start position is given once; hiding and showing again keeps the place the user dragged
    // it to.
    if (!_placed && _host) {
        _placed = true;
        move(_host->width() - kSize - kStartRight, kStartTop);
    }
    keepInside();
    show();
    raise();
}

void DebugFloatingButton::keepInside() {
    if (!_host) return;
    // std::clamp needs its upper bound to be no less than its lower one. In a host narrower than
    // the button the difference is negative, and std::max turns it into 0.
    const int x = std::clamp(this->x(), 0, std::max(0, _host->width() - kSize));
    const int y = std::clamp(this->y(), kEdge, std::max(kEdge, _host->height() - kSize - kEdge));
    move(x, y);
}

bool DebugFloatingButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _host) {
        if (event->type() == QEvent::Resize) {
            keepInside();
        } else if (event->type() == QEvent::ChildAdded && isVisible()) {
            // Pages and layouts added to the host later must not cover the button.
            raise();
        }
    }
    return QAbstractButton::eventFilter(watched, event);
}

void DebugFloatingButton::openRunLog() {
    const auto& factory = runLogFactory();
    if (!factory) {
        appLog(QStringLiteral("[DebugFloatingButton] no run-log page installed"));
        return;
    }
    Navigator* navigator = _key ? _key->currentState() : nullptr;
    // Without a navigator behind the key, the host's root navigator is used.
    if (!navigator) navigator = Navigator::rootOf(_host);
    if (!navigator) {
        appLog(QStringLiteral("[DebugFloatingButton] no navigator to open the run-log page on"));
        return;
    }
    // The factory runs only once a navigator is found, so no page is built that nobody would take
    // over.
    navigator->push(AppRoutes::page(factory(), QStringLiteral("run_log")));
}

void DebugFloatingButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = _opacity->curvedValue();
    // Blends the two opacities: t = 0 gives 0.55, t = 0.5 gives 0.725 and t = 1 gives 0.9.
    painter.setOpacity(kRestingOpacity + (kDraggingOpacity - kRestingOpacity) * t);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::darkGrey());
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    const double icon = 20;
    painter.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2),
                       AppIcons::pixmap(AppIcon::info, icon, AppColors::white(), devicePixelRatioF()));
    if (hasFocus()) {
        painter.setOpacity(1);
        painter.setPen(QPen(AppColors::primary(), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Half of the 1.5 pen is 0.75, so an inset of 1 keeps the focus ring within the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

void DebugFloatingButton::mousePressEvent(QMouseEvent* event) {
    // Global coordinates, because the button moves under the pointer and local ones would shift
    // with it.
    _pressGlobal = event->globalPosition().toPoint();
    _startPos = pos();
    _dragging = false;
    QAbstractButton::mousePressEvent(event);
}

void DebugFloatingButton::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return QAbstractButton::mouseMoveEvent(event);
    const QPoint delta = event->globalPosition().toPoint() - _pressGlobal;
    // Small jitters stay a click: with a drag distance of 10, a move of 6 across and 3 down adds
    // up to 9 and is ignored.
    if (!_dragging && delta.manhattanLength() < QApplication::startDragDistance()) return;
    if (!_dragging) {
        _dragging = true;
        setDown(false);
        _opacity->forward();
    }
    // Counted from the press position and not from the last move, so clamping at an edge does not
    // build up an offset from the pointer.
    move(_startPos + delta);
    keepInside();
}

void DebugFloatingButton::mouseReleaseEvent(QMouseEvent* event) {
    // The base class emits clicked from its release handler, so a finished drag must not reach it
    // or the run log would open.
    if (!_dragging) return QAbstractButton::mouseReleaseEvent(event);
    _dragging = false;
    if (_host) move(dockedX(x(), _host->width()), y());
    _opacity->reverse();
    event->accept();
}

}  // namespace vontu
