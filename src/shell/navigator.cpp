/*
 * Keeps a stack of routes and shows each one in a RouteHost, a child widget that owns the route
 * and animates it in and out. A push adds the host on top and starts its forward animation; routes
 * it replaces stay until that animation completes. A pop takes the route off the stack at once,
 * while its host lives on until the reverse animation ends. The child widgets can thus outnumber
 * the stack, and code that must reach leaving pages walks the children. Visibility and keyboard
 * focus are settled again after stack changes, and waiters get their result through the route's
 * completion.
 */
#include "shell/navigator.h"

#include "diagnostics/app_log.h"
#include "shell/clock_animation.h"
#include "shell/desktop_title_bar.h"
#include "shell/overlay.h"
#include "shell/view_scope.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace vontu {

namespace {
// How far the standard page slides in from the right, and the rise of the slide-up route, as a
// share of the navigator's width or height.
constexpr double kStandardSlide = 0.08;
constexpr double kSlideUp = 0.15;
constexpr int kDialogMargin = 24;

// isVisibleTo(window) asks whether the widget would show once its window does, so focus can be
// chosen before the window is up. A widget with a focus proxy is passed over.
bool takesTabFocus(const QWidget* w) {
    return w->isEnabled() && w->isVisibleTo(w->window()) && (w->focusPolicy() & Qt::TabFocus) &&
           !w->focusProxy();
}
}  // namespace

// ---- RouteHost -------------------------------------------------------------------------------

RouteHost::RouteHost(Route* route, Navigator* navigator)
    : QWidget(navigator), _route(route), _navigator(navigator), _animation(new ClockAnimation(route->forwardMs(), this)) {
    // The host becomes the route's parent: deleting the host deletes the route, and
    // route->parent() is how the navigator finds the host.
    route->setParent(this);
    _animation->setReverseDuration(route->reverseMs());
    _animation->setCurve(route->forwardCurve());
    _animation->setReverseCurve(route->reverseCurve());
    connect(_animation, &ClockAnimation::valueChanged, this, &RouteHost::applyTransition);
    if (QWidget* page = route->page()) {
        page->setParent(this);
        page->show();
    }
    if (route->transition() == RouteTransition::dialog) {
        setAttribute(Qt::WA_NoSystemBackground);
    } else {
        setAutoFillBackground(false);
    }
}

// Runs on every animation step, and also at push and on resize, so it derives everything from the
// current value. For the standard page in a navigator 1000 wide, v = 0 puts it 80 pixels to the
// right, 0.5 puts it 40, and 1 puts it in place.
void RouteHost::applyTransition() {
    const QRect bounds = _navigator->rect();
    const double v = _animation->curvedValue();
    QPoint offset;
    switch (_route->transition()) {
        case RouteTransition::standard: offset.setX(static_cast<int>((1.0 - v) * kStandardSlide * bounds.width())); break;
        case RouteTransition::slideUpFade: offset.setY(static_cast<int>((1.0 - v) * kSlideUp * bounds.height())); break;
        case RouteTransition::fade:
        case RouteTransition::linearFade:
        case RouteTransition::dialog: break;
    }
    setGeometry(bounds.translated(offset));
    // Once fully shown, the page drops its opacity effect and paints directly again instead of
    // through an offscreen image. A later reverse run creates a new effect.
    const bool standing = !_animation->isRunning() && _animation->value() >= 1.0;
    if (standing) {
        if (graphicsEffect()) setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    // A curve may overshoot, and opacity must stay within 0 and 1; the offset above uses the value
    // as it is.
    effect->setOpacity(std::clamp(v, 0.0, 1.0));
}

void RouteHost::layoutPage() {
    QWidget* page = _route->page();
    if (!page) return;
    if (_route->transition() != RouteTransition::dialog) {
        page->setGeometry(rect());
        return;
    }
    // A dialog keeps the margin on all sides: a host of 800 by 600 leaves room for 752 by 552, and
    // a wish for 900 by 300 becomes 752 by 300, centred.
    const QRect room = rect().adjusted(kDialogMargin, kDialogMargin, -kDialogMargin, -kDialogMargin);
    QSize size = page->sizeHint().expandedTo(page->minimumSizeHint()).expandedTo(page->minimumSize());
    if (page->hasHeightForWidth()) size.setHeight(std::max(size.height(), page->heightForWidth(size.width())));
    // In a host smaller than both margins the room turns negative; the lower bound of 1 by 1 keeps
    // the size valid.
    size = size.boundedTo(room.size()).expandedTo(QSize(1, 1));
    QRect geometry(QPoint(0, 0), size);
    geometry.moveCenter(rect().center());
    page->setGeometry(geometry);
}

void RouteHost::paintEvent(QPaintEvent*) {
    if (_route->transition() != RouteTransition::dialog) return;
    QPainter painter(this);
    painter.fillRect(rect(), _route->barrierColor());
}

void RouteHost::mousePressEvent(QMouseEvent* event) {
    // Only a dialog's barrier gets here: pages fill the host.
    if (_route->transition() == RouteTransition::dialog) {
        QWidget* page = _route->page();
        // A press the dialog page did not accept also travels up to the host, so its position
        // decides whether the barrier was meant. Either way the event is accepted and goes no
        // further up.
        const bool onBarrier = !page || !page->geometry().contains(event->position().toPoint());
        if (onBarrier && _route->barrierDismissible() && _route->isActive()) _navigator->popRoute(_route);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void RouteHost::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPage();
}

// ---- NavigatorKey ----------------------------------------------------------------------------

QWidget* NavigatorKey::currentContext() const {
    Navigator* navigator = _navigator;
    return navigator;
}

// ---- Navigator -------------------------------------------------------------------------------

Navigator::Navigator(QWidget* parent, NavigatorKey* key) : QWidget(parent), _overlay(new Overlay(this)) {
    if (key) key->_navigator = this;
    connect(qApp, &QApplication::focusChanged, this, &Navigator::onFocusChanged);
}

Navigator::~Navigator() {
    // Set before any waiter resumes: a waiter that pushes a new page in response is refused by
    // pushInternal.
    _destroying = true;
    // Waiters resume while every page is still intact.
    const QList<Route*> routes = _routes;
    // The list is copied and emptied first, so resumed waiters find no current route and nothing
    // to pop.
    _routes.clear();
    for (Route* route : routes) {
        route->_navigator = nullptr;
        route->_completion.complete(QVariant());
    }
}

Completion<QVariant> Navigator::push(std::unique_ptr<Route> route) {
    return pushInternal(std::move(route), 0, {});
}

Completion<QVariant> Navigator::pushReplacement(std::unique_ptr<Route> route, const QVariant& result) {
    return pushInternal(std::move(route), 1, result);
}

Completion<QVariant> Navigator::pushAndRemoveAll(std::unique_ptr<Route> route) {
    return pushInternal(std::move(route), -1, {});
}

// removeBelow is 0 for none, 1 for the route just below, and negative for the whole stack. With
// three routes, a replacement records index 2 and a removal of all records 0 to 2; on an empty
// stack the count is 0.
Completion<QVariant> Navigator::pushInternal(std::unique_ptr<Route> owned, int removeBelow, const QVariant& result) {
    if (!owned) return {};
    Completion<QVariant> completion = owned->completion();
    if (_destroying) {
        appLog(QStringLiteral("[Navigator] push refused: navigator is closing"));
        return completion;  // the route's destructor completes it with none
    }
    // Ownership leaves the unique_ptr here and passes to the RouteHost created below, whose
    // constructor takes the route as its child.
    Route* route = owned.release();
    route->_navigator = this;
    QWidget* focus = QApplication::focusWidget();
    // Remembered so that popping this route can give the focus back to the widget that had it.
    if (focus && isAncestorOf(focus)) route->_focusBefore = focus;
    const int below = static_cast<int>(_routes.size());
    const int count = removeBelow < 0 ? below : std::min(removeBelow, below);
    // Recorded, not removed: the old pages have to stay visible under the new one while it moves
    // in. onForwardDone takes them out.
    for (int i = below - count; i < below; ++i) route->_replaces.append(_routes[i]);
    route->_replaceResult = result;

    auto* host = new RouteHost(route, this);
    _routes.append(route);
    connect(host->animation(), &ClockAnimation::completed, this, [this, host] { onForwardDone(host); });
    host->setGeometry(rect());
    // Places the host at its starting offset and opacity before show(), so that no frame shows the
    // page at rest.
    host->applyTransition();
    host->show();
    host->raise();
    // raise() has just put the host above the overlay entries; this brings them back on top.
    _overlay->raiseEntries();
    moveFocusInto(host, nullptr);
    host->animation()->forward();
    emit routesChanged();
    return completion;
}

// The last page must stay, but a dialog may go even when it stands alone: [page] cannot pop,
// [page, dialog] and [dialog] can. popRoute does not ask this.
bool Navigator::canPop() const {
    if (_routes.isEmpty()) return false;
    return _routes.size() > 1 || _routes.last()->transition() == RouteTransition::dialog;
}

bool Navigator::pop(const QVariant& result) {
    if (!canPop()) return false;
    return popRoute(_routes.last(), result);
}

bool Navigator::popRoute(Route* route, const QVariant& result) {
    const auto index = _routes.indexOf(route);
    if (index < 0) return false;
    // A route below the top leaves without a transition.
    if (index != _routes.size() - 1) {
        removeRouteNow(route, result);
        return true;
    }
    _routes.removeAt(index);
    route->_navigator = nullptr;
    auto* host = qobject_cast<RouteHost*>(route->parent());
    // The page has left the stack: it only slides out from here, and nothing of it may run on
    // meanwhile (a search that waited, a timer that fires during the transition).
    if (host) closeViewScopes(host);
    // Must come before the focus step: the page below may have been hidden, and moveFocusInto
    // accepts visible widgets only.
    updateVisibility();
    if (!_routes.isEmpty()) {
        if (auto* top = qobject_cast<RouteHost*>(_routes.last()->parent())) moveFocusInto(top, route->_focusBefore);
    }
    if (host) {
        // The host is still on screen while it moves out; clicks go through it to the page
        // beneath.
        host->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(host->animation(), &ClockAnimation::dismissed, this, [this, host] { onReverseDone(host); });
        host->animation()->reverse();
    }
    emit routesChanged();
    // Completed last, so that a waiter resumes with the stack, visibility and focus settled. The
    // route is still alive here, as its host is deleted only after the reverse animation.
    route->_completion.complete(result);
    return true;
}

void Navigator::removeRouteNow(Route* route, const QVariant& result) {
    if (!_routes.removeOne(route)) return;
    route->_navigator = nullptr;
    if (auto* host = qobject_cast<RouteHost*>(route->parent())) {
        host->hide();
        closeViewScopes(host);
        // Deferred, since the call may come from the page's own handler, and because route is
        // still used below.
        host->deleteLater();
    }
    updateVisibility();
    emit routesChanged();
    route->_completion.complete(result);
}

Route* Navigator::currentRoute() const {
    return _routes.isEmpty() ? nullptr : _routes.last();
}

bool Navigator::isAnimating() const {
    // Looks at the children because a popped host is no longer in _routes while it animates out.
    for (QObject* child : children()) {
        if (auto* host = qobject_cast<RouteHost*>(child); host && host->animation()->isRunning()) return true;
    }
    return false;
}

void Navigator::onForwardDone(RouteHost* host) {
    Route* route = host->route();
    const auto replaced = route->_replaces;
    // Cleared before the removals, which complete waiters that may call back into the navigator.
    route->_replaces.clear();
    for (const auto& old : replaced) {
        // A null entry is skipped, and removeRouteNow ignores one that has already left the stack.
        // Each removed route completes with the result given to the push.
        if (old) removeRouteNow(old, route->_replaceResult);
    }
    updateVisibility();
}

void Navigator::onReverseDone(RouteHost* host) {
    host->hide();
    host->deleteLater();
    updateVisibility();
}

// Walks from the top down and hides everything below the first opaque route that has finished
// moving in. With [A, B, C], where B is opaque and at rest and C is not opaque, C and B show and A
// is hidden. While an opaque top is still moving, the page below it stays visible.
void Navigator::updateVisibility() {
    bool covered = false;
    for (auto it = _routes.crbegin(); it != _routes.crend(); ++it) {
        auto* host = qobject_cast<RouteHost*>((*it)->parent());
        if (!host) continue;
        host->setVisible(!covered);
        const bool standing = !host->animation()->isRunning() && host->animation()->value() >= 1.0;
        if ((*it)->isOpaque() && standing) covered = true;
    }
}

void Navigator::moveFocusInto(RouteHost* host, QWidget* preferred) {
    if (!host || _destroying) return;
    if (preferred && host->isAncestorOf(preferred) && takesTabFocus(preferred)) {
        preferred->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget* focus = QApplication::focusWidget();
    // Leaves alone a focus that the page has already chosen for itself.
    if (focus && host->isAncestorOf(focus)) return;
    // In Tab order, a field or button first, then a widget reachable only by Tab. The caption
    // buttons of the page's title bar never: on a page with nothing else to focus (the home page
    // before its lists are in) they would show the focus frame on 最小化. The page takes it then.
    QWidget* tabOnly = nullptr;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // host, and widgets outside it are skipped.
    for (QWidget* w = host->nextInFocusChain(); w && w != host; w = w->nextInFocusChain()) {
        if (!host->isAncestorOf(w) || !takesTabFocus(w) || qobject_cast<TitleBarButton*>(w)) continue;
        // StrongFocus combines the Tab and click bits; the comparison requires all of them, so a
        // widget with TabFocus alone becomes the fallback.
        if ((w->focusPolicy() & Qt::StrongFocus) == Qt::StrongFocus) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
        if (!tabOnly) tabOnly = w;
    }
    if (tabOnly) {
        tabOnly->setFocus(Qt::TabFocusReason);
        return;
    }
    // ClickFocus lets the host hold the focus without adding it to the Tab order.
    host->setFocusPolicy(Qt::ClickFocus);
    host->setFocus(Qt::OtherFocusReason);
}

void Navigator::onFocusChanged(QWidget*, QWidget* now) {
    // Keyboard focus stays inside the top route: Tab never walks into a page under a dialog.
    if (_destroying || !now || _routes.isEmpty() || !isAncestorOf(now)) return;
    auto* top = qobject_cast<RouteHost*>(_routes.last()->parent());
    if (!top || top == now || top->isAncestorOf(now)) return;
    // Focus in an overlay entry, or in a page that is already leaving, is not pulled back. For the
    // rest, moveFocusInto triggers this slot again, which then returns above because the focus
    // lies inside the top host.
    for (QWidget* w = now; w && w != this; w = w->parentWidget()) {
        if (qobject_cast<OverlayEntry*>(w)) return;
        if (auto* host = qobject_cast<RouteHost*>(w); host && !host->route()->isActive()) return;
    }
    moveFocusInto(top, nullptr);
}

void Navigator::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Hosts on their way out are included, so that they keep to the new bounds too. The new
    // geometry reaches each page through the host's own resizeEvent.
    for (QObject* child : children()) {
        if (auto* host = qobject_cast<RouteHost*>(child)) host->applyTransition();
    }
    _overlay->relayout();
}

// Gives the nearest navigator, counting context itself. The search looks at the window and stops
// there, so it does not cross into a window's parent; without a match the result is null.
Navigator* Navigator::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (auto* navigator = qobject_cast<const Navigator*>(w)) return const_cast<Navigator*>(navigator);
    }
    return nullptr;
}

// Same walk, but it keeps the last match, which is the outermost navigator in the window. A page
// inside a nested navigator uses it to replace the whole screen.
Navigator* Navigator::rootOf(const QWidget* context) {
    Navigator* found = nullptr;
    for (const QWidget* w = context; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (auto* navigator = qobject_cast<const Navigator*>(w)) found = const_cast<Navigator*>(navigator);
    }
    return found;
}

}  // namespace vontu
