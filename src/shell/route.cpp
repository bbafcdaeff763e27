/*
 * Gives each transition kind its durations and curves, and builds routes through small factories
 * that differ in the kind they pass on. A route takes its id from a shared counter when
 * constructed, and completes at the latest when destroyed. Route::of() goes the other way, from a
 * widget back to the route showing it.
 */
#include "shell/route.h"

#include "shell/app_colors.h"
#include "shell/clock_animation.h"
#include "shell/navigator.h"

#include <atomic>

namespace vontu {

namespace {
constexpr int kStandardForwardMs = 250;
constexpr int kStandardReverseMs = 200;
constexpr int kFadeForwardMs = 280;
constexpr int kFadeReverseMs = 200;
constexpr int kLinearFadeMs = 280;
constexpr int kDialogMs = 150;
constexpr double kBarrierOpacity = 0.54;

// Counting starts at 1, and the atomic increment gives two routes different ids even when they are
// built on different threads.
std::atomic<quint64> gNextRouteId{1};
}  // namespace

Route::Route(RouteTransition transition, QWidget* page, QString name)
    : _transition(transition), _page(page), _name(std::move(name)), _id(gNextRouteId++) {
    _barrierColor = AppColors::withOpacity(AppColors::black(), kBarrierOpacity);
}

Route::~Route() {
    // A page never shown is still ours.
    if (_page && !_page->parent()) delete _page.data();
    // A route destroyed without a pop still completes, so whoever waits on completion() receives
    // an invalid QVariant instead of waiting on. After a pop, the value delivered first has to
    // stand.
    _completion.complete(QVariant());
}

// There is no default case, so a compiler that checks enum switches can report a transition added
// without a duration. The final 0 is reached only by a value outside the enum.
int Route::forwardMs() const {
    switch (_transition) {
        case RouteTransition::standard: return kStandardForwardMs;
        case RouteTransition::fade:
        case RouteTransition::slideUpFade: return kFadeForwardMs;
        case RouteTransition::linearFade: return kLinearFadeMs;
        case RouteTransition::dialog: return kDialogMs;
    }
    return 0;
}

// Standard, fade and slideUpFade leave faster than they enter, for example 280 ms in and 200 ms
// out for a fade. The other two take the same time both ways.
int Route::reverseMs() const {
    switch (_transition) {
        case RouteTransition::standard: return kStandardReverseMs;
        case RouteTransition::fade:
        case RouteTransition::slideUpFade: return kFadeReverseMs;
        case RouteTransition::linearFade: return kLinearFadeMs;
        case RouteTransition::dialog: return kDialogMs;
    }
    return 0;
}

QEasingCurve Route::forwardCurve() const {
    switch (_transition) {
        case RouteTransition::standard: return cubicCurve(0.4, 0.0, 0.2, 1.0);
        case RouteTransition::fade:
        case RouteTransition::slideUpFade: return cubicCurve(0.215, 0.61, 0.355, 1.0);
        case RouteTransition::linearFade: return QEasingCurve(QEasingCurve::Linear);
        case RouteTransition::dialog: return QEasingCurve(QEasingCurve::OutCubic);
    }
    return {};
}

QEasingCurve Route::reverseCurve() const {
    switch (_transition) {
        // Only this kind has its own leaving curve, which starts slowly and speeds up; the rest
        // reuse their entering curve.
        case RouteTransition::slideUpFade: return cubicCurve(0.55, 0.055, 0.675, 0.19);
        default: return forwardCurve();
    }
}

// The search begins at the widget itself and climbs through its parents, so with nested hosts the
// innermost one wins. A null widget gives nullptr.
Route* Route::of(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (auto* host = qobject_cast<const RouteHost*>(w)) return host->route();
    }
    return nullptr;
}

std::unique_ptr<Route> AppRoutes::page(QWidget* page, const QString& name) {
    return std::make_unique<Route>(RouteTransition::standard, page, name);
}

std::unique_ptr<Route> AppRoutes::fade(QWidget* page, const QString& name) {
    return std::make_unique<Route>(RouteTransition::fade, page, name);
}

std::unique_ptr<Route> AppRoutes::linearFade(QWidget* page, const QString& name) {
    return std::make_unique<Route>(RouteTransition::linearFade, page, name);
}

std::unique_ptr<Route> slideUpFadeRoute(QWidget* page, const QString& name) {
    return std::make_unique<Route>(RouteTransition::slideUpFade, page, name);
}

std::unique_ptr<Route> dialogRoute(QWidget* dialog, bool barrierDismissible) {
    auto route = std::make_unique<Route>(RouteTransition::dialog, dialog);
    route->setBarrierDismissible(barrierDismissible);
    return route;
}

}  // namespace vontu
