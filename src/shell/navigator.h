#pragma once

#include "platform/async.h"
#include "shell/route.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <memory>

namespace vontu {

class ClockAnimation;
class Navigator;
class Overlay;

// The widget that presents one route inside a navigator: the page filling it, or a dialog
// centred over its barrier.
class RouteHost final : public QWidget {
    Q_OBJECT
public:
    RouteHost(Route* route, Navigator* navigator);
    Route* route() const { return _route; }
    ClockAnimation* animation() const { return _animation; }
    // Applies the transition at the animation's current value.
    void applyTransition();
    void layoutPage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    Route* _route;  // child of this host
    Navigator* _navigator;
    ClockAnimation* _animation;
};

// A handle on a navigator that outlives it: services outside the view tree reach the current
// page through it (the root navigator has one for the whole process).
class NavigatorKey {
public:
    Navigator* currentState() const { return _navigator; }
    // The navigator's own widget while it exists, else nullptr.
    QWidget* currentContext() const;

private:
    friend class Navigator;
    QPointer<Navigator> _navigator;
};

// A stack of routes shown one above the other; the top route has the input. Pages call the
// operations of AppNavigator rather than this class, so they work the same in the detail pane.
class Navigator final : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr, NavigatorKey* key = nullptr);
    ~Navigator() override;

    // Shows the route on top. The completion carries the value it is popped with.
    Completion<QVariant> push(std::unique_ptr<Route> route);
    // Shows the route on top, then removes the route below it (completed with result) once the
    // new one stands.
    Completion<QVariant> pushReplacement(std::unique_ptr<Route> route, const QVariant& result = {});
    // Shows the route on top, then removes every route below it.
    Completion<QVariant> pushAndRemoveAll(std::unique_ptr<Route> route);

    // Whether pop() would do something: more than one route, or a dialog on top.
    bool canPop() const;
    // Pops the top route with the result; false (nothing happens) when it cannot be popped.
    bool pop(const QVariant& result = {});
    // Removes that route: animated when it is on top, at once otherwise.
    bool popRoute(Route* route, const QVariant& result = {});

    Route* currentRoute() const;
    QList<Route*> routes() const { return _routes; }
    int routeCount() const { return static_cast<int>(_routes.size()); }
    bool isAnimating() const;

    Overlay* overlay() const { return _overlay; }

    // The nearest navigator above the context (the context itself included), or nullptr.
    static Navigator* of(const QWidget* context);
    // The outermost navigator above the context: the one above all pages and dialogs.
    static Navigator* rootOf(const QWidget* context);

signals:
    void routesChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class RouteHost;
    Completion<QVariant> pushInternal(std::unique_ptr<Route> route, int removeBelow, const QVariant& result);
    void onForwardDone(RouteHost* host);
    void onReverseDone(RouteHost* host);
    void removeRouteNow(Route* route, const QVariant& result);
    void updateVisibility();
    void moveFocusInto(RouteHost* host, QWidget* preferred);
    void onFocusChanged(QWidget* old, QWidget* now);

    QList<Route*> _routes;  // bottom first; each is a child of its host
    Overlay* _overlay;
    bool _destroying = false;
};

}  // namespace vontu
