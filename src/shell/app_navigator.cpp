/*
 * Routes pages and dialogs to where they can be shown, and swaps content when the window changes
 * its layout mode. The page operations look upwards from a context widget for a detail pane or a
 * navigator and hand the page over, or release it when neither fits. Dialogs go on the root
 * navigator as routes, and closeAppDialog finds that route again from a widget inside it.
 * ResponsiveBuilder applies the same width test to itself on show and on resizes.
 */
#include "shell/app_navigator.h"

#include "diagnostics/app_log.h"
#include "shell/desktop_panel_controller.h"
#include "shell/navigator.h"
#include "shell/route.h"

#include <QEvent>
#include <QVBoxLayout>

namespace vontu {

namespace {
// deleteLater leaves the deletion to the event loop, so code of the page still on the call stack
// can finish.
void release(QWidget* page, const char* why) {
    if (!page) return;
    appLog(QStringLiteral("[AppNavigator] page not shown: %1").arg(QLatin1String(why)));
    page->deleteLater();
}
}  // namespace

LayoutMode layoutModeOf(const QWidget* context) {
    if (!context) return LayoutMode::mobile;
    return layoutModeForWidth(context->window()->width());
}

bool isWideLayout(const QWidget* context) {
    return isWideLayoutMode(layoutModeOf(context));
}

void AppNavigator::openPage(const QWidget* context, QWidget* page) {
    if (!page) return;
    if (!isWideLayout(context)) {
        if (Navigator* navigator = Navigator::of(context)) {
            navigator->push(AppRoutes::page(page));
            return;
        }
        release(page, "no navigator above the context");
        return;
    }
    // A wide window does not fall back to the navigator: without a pane the page is released, even
    // if a navigator exists.
    if (DesktopPanelController* controller = DesktopPanelScope::maybeControllerOf(context)) {
        controller->open(page);
        return;
    }
    release(page, "wide layout without a detail pane above the context");
}

void AppNavigator::openDetail(const QWidget* context, QWidget* page) {
    if (!page) return;
    if (DesktopPanelController* controller = DesktopPanelScope::maybeControllerOf(context)) {
        controller->push(page);
        return;
    }
    if (Navigator* navigator = Navigator::of(context)) {
        navigator->push(AppRoutes::page(page));
        return;
    }
    release(page, "no navigator above the context");
}

void AppNavigator::back(const QWidget* context) {
    if (isWideLayout(context)) {
        if (DesktopPanelController* controller = DesktopPanelScope::maybeControllerOf(context)) {
            controller->pop();
            return;
        }
    }
    Navigator* navigator = Navigator::of(context);
    if (navigator && navigator->routeCount() > 1) navigator->pop();
}

QCoro::Task<QVariant> showAppDialog(const QWidget* context, DialogBuilder builder, bool barrierDismissible) {
    Navigator* root = Navigator::rootOf(context);
    if (!root || !builder) {
        appLog(QStringLiteral("[AppNavigator] dialog not shown: no navigator above the context"));
        co_return QVariant();
    }
    // Built only once a navigator is known, so a failed lookup leaves no dialog without an owner.
    QWidget* dialog = builder();
    if (!dialog) co_return QVariant();
    const Completion<QVariant> done = root->push(dialogRoute(dialog, barrierDismissible));
    // The context is not read after this point, so its widget may be destroyed while the dialog is
    // open.
    co_return co_await done;
}

bool closeAppDialog(const QWidget* insideDialog, const QVariant& result) {
    Route* route = Route::of(insideDialog);
    // Only a dialog route qualifies: the same call from a widget on an ordinary page returns false
    // and closes nothing.
    if (!route || route->transition() != RouteTransition::dialog || !route->navigator()) return false;
    return route->navigator()->popRoute(route, result);
}

ResponsiveBuilder::ResponsiveBuilder(Builder mobile, Builder tablet, Builder desktop, QWidget* parent)
    : QWidget(parent), _mobile(std::move(mobile)), _tablet(std::move(tablet)), _desktop(std::move(desktop)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

LayoutMode ResponsiveBuilder::builderModeFor(LayoutMode mode, bool hasTablet) {
    // Tablet and desktop widths then share one mode, so a resize between the two keeps the built
    // content.
    if (mode == LayoutMode::tablet && !hasTablet) return LayoutMode::desktop;
    return mode;
}

void ResponsiveBuilder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    rebuildIfNeeded();
}

void ResponsiveBuilder::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuildIfNeeded();
}

bool ResponsiveBuilder::eventFilter(QObject* watched, QEvent* event) {
    // The window can change mode while this widget keeps its own size, and then no resizeEvent
    // arrives here.
    if (watched == _watched && event->type() == QEvent::Resize) rebuildIfNeeded();
    return QWidget::eventFilter(watched, event);
}

void ResponsiveBuilder::watchWindow() {
    QWidget* win = window();
    if (win == _watched || win == this) return;
    if (_watched) _watched->removeEventFilter(this);
    _watched = win;
    _watched->installEventFilter(this);
}

void ResponsiveBuilder::rebuild() {
    _built = false;
    rebuildIfNeeded();
}

void ResponsiveBuilder::rebuildIfNeeded() {
    const LayoutMode wanted = builderModeFor(layoutModeOf(this), static_cast<bool>(_tablet));
    if (_built && wanted == _builtFor) return;
    const Builder& builder = wanted == LayoutMode::desktop ? _desktop : wanted == LayoutMode::tablet ? _tablet : _mobile;
    // Returns before the old content is touched, so a mode without a builder keeps what is
    // showing.
    if (!builder) return;
    if (_content) {
        layout()->removeWidget(_content);
        _content->hide();
        _content->deleteLater();
        _content = nullptr;
    }
    // Recorded before the builder runs, so a resize it causes here finds the mode already built
    // and does not start a second build.
    _builtFor = wanted;
    _built = true;
    _content = builder(this);
    if (_content) layout()->addWidget(_content);
}

}  // namespace vontu
