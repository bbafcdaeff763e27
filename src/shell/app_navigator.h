#pragma once

#include "shell/layout_mode.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace vontu {

// The layout mode of the window the context is shown in (mobile without a context).
LayoutMode layoutModeOf(const QWidget* context);
bool isWideLayout(const QWidget* context);

// How pages open and close pages. On a phone-sized window every page is a route of the nearest
// navigator; on wider windows pages opened from a list go to the detail pane, so the same page
// works in both places. The operations take ownership of the page; a page that ends up nowhere
// is released.
struct AppNavigator {
    // Mobile: pushes the page as a standard route. Wide: stacks it over the current detail page;
    // without a detail pane above the context nothing is shown.
    static void openPage(const QWidget* context, QWidget* page);
    // With a detail pane above the context the page replaces what the pane showed; otherwise it
    // is pushed as a standard route. Decided by the pane's presence alone, not by the width.
    static void openDetail(const QWidget* context, QWidget* page);
    // Mobile: pops the top route unless it is the only one. Wide: pops the detail pane when there
    // is one above the context, else the route as on mobile.
    static void back(const QWidget* context);
};

// Builds the dialog when it is shown; the dialog closes itself with closeAppDialog().
using DialogBuilder = std::function<QWidget*()>;

// Shows a modal dialog on the root navigator (above every page) over a dimming barrier. A tap on
// the barrier closes it only when barrierDismissible. Completes with the value the dialog closes
// with, or an invalid QVariant (none); at once with none when the context has no navigator.
QCoro::Task<QVariant> showAppDialog(const QWidget* context, DialogBuilder builder, bool barrierDismissible = false);
// Closes the dialog route the widget is shown in with the result; false when it is in none.
bool closeAppDialog(const QWidget* insideDialog, const QVariant& result = {});

// Chooses its content by the window's layout mode and builds it again when the mode changes.
class ResponsiveBuilder final : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget*(QWidget* context)>;
    // tablet may be empty: the desktop builder serves tablet widths then.
    ResponsiveBuilder(Builder mobile, Builder tablet, Builder desktop, QWidget* parent = nullptr);

    QWidget* content() const { return _content; }
    LayoutMode builtFor() const { return _builtFor; }
    // Builds the content again for the current mode (its sizes changed, not its mode).
    void rebuild();
    // Which builder a mode uses.
    static LayoutMode builderModeFor(LayoutMode mode, bool hasTablet);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildIfNeeded();
    void watchWindow();

    Builder _mobile;
    Builder _tablet;
    Builder _desktop;
    QWidget* _content = nullptr;
    QPointer<QWidget> _watched;
    LayoutMode _builtFor = LayoutMode::mobile;
    bool _built = false;
};

}  // namespace vontu
