/*
 * Keeps a stack of detail pages and shows the top one in a pane. DesktopPanelController holds the
 * list and emits changed() after an edit; DetailPane::sync() answers by adding new pages to its
 * stacked layout and raising the last one, or the placeholder when the list is empty. Releasing a
 * page that held the keyboard focus sets a flag, which sync() consumes to move the focus into the
 * page now on top. Widgets reach the nearest controller through their DesktopPanelScope ancestor.
 */
#include "shell/desktop_panel_controller.h"

#include "shell/app_colors.h"
#include "shell/view_scope.h"

#include <QApplication>
#include <QStackedLayout>

#include <utility>

namespace vontu {

namespace {
QPointer<DesktopPanelController> gCurrent;
}  // namespace

DesktopPanelController::DesktopPanelController(QObject* parent) : QObject(parent) {}

DesktopPanelController::~DesktopPanelController() {
    if (gCurrent == this) gCurrent = nullptr;
    for (const auto& page : _pages) delete page.data();
}

void DesktopPanelController::push(QWidget* page) {
    // The list is emptied before pages are released, so code that runs while they hide or close
    // their scopes finds no outgoing page in it. A page already listed is kept: push(B) on A, B
    // releases only A.
    const auto old = _pages;
    _pages.clear();
    for (const auto& p : old) {
        if (p != page) release(p);
    }
    if (page) _pages.append(page);
    emit changed();
}

void DesktopPanelController::open(QWidget* page) {
    if (!page) return;
    _pages.append(page);
    emit changed();
}

void DesktopPanelController::pop() {
    // Pages destroyed elsewhere leave null entries; without this, pop() could take one and the
    // visible page would stay.
    _pages.removeIf([](const QPointer<QWidget>& p) { return p.isNull(); });
    if (_pages.isEmpty()) return;
    release(_pages.takeLast());
    emit changed();
}

void DesktopPanelController::clear() {
    const auto old = _pages;
    _pages.clear();
    for (const auto& p : old) release(p);
    emit changed();
}

QWidget* DesktopPanelController::top() const {
    for (auto it = _pages.crbegin(); it != _pages.crend(); ++it) {
        if (*it) return *it;
    }
    return nullptr;
}

QList<QWidget*> DesktopPanelController::pages() const {
    QList<QWidget*> list;
    for (const auto& p : _pages) {
        if (p) list.append(p);
    }
    return list;
}

DesktopPanelController* DesktopPanelController::current() {
    return gCurrent;
}

void DesktopPanelController::setCurrent(DesktopPanelController* controller) {
    gCurrent = controller;
}

bool DesktopPanelController::takeFocusLeft() {
    return std::exchange(_focusLeft, false);
}

void DesktopPanelController::release(QWidget* page) {
    if (!page) return;
    // Checked before hide(), which makes Qt move the focus off the page.
    if (QWidget* focus = QApplication::focusWidget(); focus && (focus == page || page->isAncestorOf(focus))) _focusLeft = true;
    page->hide();
    closeViewScopes(page);
    // The page may be the one whose back button asked for this.
    page->deleteLater();
}

DesktopPanelScope::DesktopPanelScope(QWidget* parent) : QWidget(parent), _controller(new DesktopPanelController(this)) {}

DesktopPanelController* DesktopPanelScope::maybeControllerOf(const QWidget* context) {
    // The window itself is still tested, then the walk ends, so a separate dialog window does not
    // find the scope of its parent window.
    for (const QWidget* w = context; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        if (auto* scope = qobject_cast<const DesktopPanelScope*>(w)) return scope->controller();
    }
    return nullptr;
}

DetailPane::DetailPane(DesktopPanelController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller), _stack(new QStackedLayout(this)) {
    _stack->setContentsMargins(0, 0, 0, 0);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(p);
    if (controller) connect(controller, &DesktopPanelController::changed, this, &DetailPane::sync);
    sync();
}

void DetailPane::setPlaceholder(QWidget* placeholder) {
    if (_placeholder) _placeholder->deleteLater();
    _placeholder = placeholder;
    if (placeholder) _stack->addWidget(placeholder);
    sync();
}

void DetailPane::sync() {
    const QList<QWidget*> pages = _controller ? _controller->pages() : QList<QWidget*>{};
    // The focus was in the pane when a page it was in left, or is in the page about to be covered.
    QWidget* focus = QApplication::focusWidget();
    const bool focusLeft = _controller && _controller->takeFocusLeft();
    // Worked out before the layout changes, since switching pages hides the old one and takes its
    // focus away.
    const bool hadFocus = focusLeft || (focus && isAncestorOf(focus));
    for (QWidget* page : pages) {
        if (_stack->indexOf(page) < 0) _stack->addWidget(page);
    }
    QWidget* top = pages.isEmpty() ? _placeholder.data() : pages.last();
    if (!top) return;
    const bool changed = _stack->currentWidget() != top;
    _stack->setCurrentWidget(top);
    if (hadFocus && (changed || focusLeft)) moveFocusInto(top);
}

void DetailPane::moveFocusInto(QWidget* top) {
    if (!isVisible()) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && top->isAncestorOf(focus)) return;
    const auto takes = [top](QWidget* w) {
        return w && top->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus);
    };
    // The widget that last had the focus in this page comes first, so going back returns the user
    // to where they were.
    if (QWidget* last = top->focusWidget(); takes(last)) {
        last->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The focus chain is a ring through the whole window: takes() rejects widgets outside the
    // page, and meeting top again ends the search.
    for (QWidget* w = top->nextInFocusChain(); w && w != top; w = w->nextInFocusChain()) {
        if (takes(w)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
    setFocusPolicy(Qt::ClickFocus);
    setFocus(Qt::OtherFocusReason);
}

}  // namespace vontu
