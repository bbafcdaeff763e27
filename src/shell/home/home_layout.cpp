/*
 * Lays out the wide home screen: title bar on top, then sidebar, list, a draggable divider and the
 * detail pane side by side. HomeLayout holds the mode, tab, badges and animated sidebar width, and
 * passes them down to the sidebar and the split; the split turns a sidebar width and a list ratio
 * into child geometry. Sidebar changes come back as a signal from the shared SidebarStateService,
 * which the layout answers with a width animation, or in tablet mode with a plain refresh. The
 * detail pane's page stack lives in the scope's controller, which tab changes and Escape empty or
 * step back through.
 */
#include "shell/home/home_layout.h"

#include "platform/async.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/clock_animation.h"
#include "shell/desktop_panel_controller.h"
#include "shell/desktop_title_bar.h"
#include "shell/home/home_layout_rules.h"
#include "shell/home/home_sidebar.h"
#include "shell/plain_label.h"
#include "shell/scale_service.h"
#include "shell/sidebar_state_service.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

// Widths stay fractional while they are computed and animated, and are rounded only when handed to
// a widget: 199.6 becomes 200.
int px(double v) {
    return static_cast<int>(std::lround(v));
}

// The strip between list and detail: a thin line, wider and blue while hovered or dragged.
class ResizeDivider final : public QWidget {
public:
    ResizeDivider(std::function<void(double)> onDrag, QWidget* parent) : QWidget(parent), _onDrag(std::move(onDrag)) {
        setCursor(Qt::SplitHCursor);
        setAccessibleName(QStringLiteral("分隔条"));
        // Makes Qt send the HoverEnter and HoverLeave events that event() repaints on; the line's
        // look depends on underMouse(), so it would otherwise go stale.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const bool active = underMouse() || _dragging;
        // The widget keeps its width in both states; only the line centred in it grows from 0.5 to
        // 3 pixels, so hovering moves no neighbour.
        const double w = active ? 3 : 0.5;
        painter.fillRect(QRectF((width() - w) / 2, 0, w, height()),
                         active ? AppColors::withOpacity(AppColors::primary(), 0.6) : QColor(0xD9, 0xD9, 0xD9));
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave) update();
        return QWidget::event(e);
    }
    void mousePressEvent(QMouseEvent* event) override {
        _dragging = true;
        // Global coordinates, because the divider itself moves during the drag and a position
        // relative to it would shift along with it.
        _last = event->globalPosition().x();
        update();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!_dragging) return;
        const double x = event->globalPosition().x();
        _onDrag(x - _last);
        // Each move reports only the step since the previous one: from 500 to 510 and then 513 the
        // callback gets 10 and 3.
        _last = x;
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        _dragging = false;
        update();
    }

private:
    std::function<void(double)> _onDrag;
    bool _dragging = false;
    double _last = 0;
};

QWidget* buildEmptyDetailPlaceholder(QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setAutoFillBackground(true);
    QPalette p = view->palette();
    p.setColor(QPalette::Window, AppColors::pageBackground());
    view->setPalette(p);
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    const QColor violet(0x71, 0x70, 0xFD);
    QLabel* square = iconTile(AppIcon::chat, scaledWidth(88), AppRadius::xl(), AppColors::withOpacity(violet, 0.08), scaledFontSize(40),
                              AppColors::withOpacity(violet, 0.4), view);
    column->addWidget(square, 0, Qt::AlignHCenter);
    column->addSpacing(px(AppSpacing::xl()));
    column->addWidget(plainLabel(QStringLiteral("选择一个聊天开始对话"), AppTextStyles::regular15().withWeight(500).font, QColor(0x78, 0x77, 0x8A), view),
                      0, Qt::AlignHCenter);
    column->addStretch(1);
    return view;
}

}  // namespace

// ---- The split ----------------------------------------------------------------------------------

ResizableSplitLayout::ResizableSplitLayout(QWidget* sidebar, QWidget* list, QWidget* detail, DesktopPanelController* panel, QWidget* parent)
    : QWidget(parent), _sidebar(sidebar), _list(list), _detail(detail), _panel(panel) {
    // The split becomes the parent, and so the owner, of all three, including a sidebar that was
    // created without a parent.
    for (QWidget* w : {sidebar, list, detail}) w->setParent(this);
    _divider = new ResizeDivider([this](double dx) { dragBy(dx); }, this);
}

// Puts the ratio back to its initial value, which discards what the user dragged. For a change of
// sidebar width alone use setSidebarWidth(), which keeps the ratio.
void ResizableSplitLayout::setOptions(const Options& options) {
    _options = options;
    _ratio = options.initialListRatio;
    arrange();
}

void ResizableSplitLayout::setSidebarWidth(double width) {
    _options.sidebarWidth = width;
    arrange();
}

int ResizableSplitLayout::listWidth() const {
    return homelayout::splitWidths(width(), _options.sidebarWidth, _ratio, _options.minListWidth, _options.maxListRatio).list;
}

void ResizableSplitLayout::dragBy(double dx) {
    // The ratio refers to the space list and detail share, so sidebar and divider are taken off
    // first: in a 1000 pixel split with a 200 pixel sidebar it is 800 less the divider.
    const double available = width() - _options.sidebarWidth - homelayout::kDividerWidth;
    _ratio = homelayout::draggedRatio(_ratio, dx, available, _options.minListWidth, _options.maxListRatio);
    arrange();
}

void ResizableSplitLayout::arrange() {
    const int sidebar = px(_options.sidebarWidth);
    const homelayout::SplitWidths widths =
        homelayout::splitWidths(width(), _options.sidebarWidth, _ratio, _options.minListWidth, _options.maxListRatio);
    _sidebar->setGeometry(0, 0, std::min(sidebar, width()), height());
    // A list width of 0 means there is no room for panes: list, divider and detail are hidden
    // together and the sidebar stands alone, cut to the split's width.
    const bool panes = widths.list > 0;
    for (QWidget* w : {_list, _divider, _detail}) w->setVisible(panes);
    if (!panes) return;
    _list->setGeometry(sidebar, 0, widths.list, height());
    _divider->setGeometry(sidebar + widths.list, 0, static_cast<int>(homelayout::kDividerWidth), height());
    // Detail starts where the rounded widths before it end and takes the rest, so rounding leaves
    // no gap or overlap.
    const int detailLeft = sidebar + widths.list + static_cast<int>(homelayout::kDividerWidth);
    _detail->setGeometry(detailLeft, 0, std::max(0, width() - detailLeft), height());
}

void ResizableSplitLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
}

void ResizableSplitLayout::keyPressEvent(QKeyEvent* event) {
    // Reached only by keys the focused control did not take.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat() && _panel) {
        // One press goes back one page, and the last page gives way to the placeholder.
        // Auto-repeat is excluded above, so a held key does not run through the stack. With an
        // empty stack the key is still accepted and goes no further up.
        if (_panel->depth() >= 2) _panel->pop();
        else if (_panel->depth() == 1) _panel->clear();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- The wide layout ----------------------------------------------------------------------------

HomeLayout::HomeLayout(QStackedWidget* pages, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), _pages(pages), _scope(new DesktopPanelScope(this)), _titleBar(new DesktopTitleBar(this)),
      _widthAnimation(new ClockAnimation(280, this)) {
    setObjectName(QStringLiteral("HomeLayout"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(_titleBar);
    column->addWidget(_scope, 1);

    SidebarStateService& sidebarState = SidebarStateService::instance();
    HomeSidebar::Callbacks sidebarCallbacks;
    sidebarCallbacks.onTab = [this](int index) { onTabSelected(index); };
    // Only asks the service to toggle; the width follows when expandedChanged reaches
    // onSidebarChanged().
    sidebarCallbacks.onToggle = [] { fireAndForget(SidebarStateService::instance().toggle(), QStringLiteral("SidebarStateService.toggle")); };
    sidebarCallbacks.onMultiInstance = std::move(callbacks.onMultiInstance);
    sidebarCallbacks.onSwitchAccount = std::move(callbacks.onSwitchAccount);
    sidebarCallbacks.onLogout = std::move(callbacks.onLogout);
    _sidebar = new HomeSidebar(std::move(sidebarCallbacks));
    _detail = new DetailPane(_scope->controller());
    _detail->setPlaceholder(buildEmptyDetailPlaceholder(_detail));
    _split = new ResizableSplitLayout(_sidebar, pages, _detail, _scope->controller(), _scope);
    auto* scopeColumn = new QVBoxLayout(_scope);
    scopeColumn->setContentsMargins(0, 0, 0, 0);
    scopeColumn->addWidget(_split);

    DesktopPanelController::setCurrent(_scope->controller());
    _width = sidebarState.expanded() ? homelayout::kSidebarExpanded : homelayout::kSidebarCollapsed;
    _widthAnimation->setCurve(cubicCurve(0.215, 0.61, 0.355, 1.0));
    connect(_widthAnimation, &ClockAnimation::valueChanged, this, [this] {
        // Interpolates between the ends set in onSidebarChanged(): from 100 to 200 with a curved
        // value of 0.5 gives 150.
        _width = _from + (_to - _from) * _widthAnimation->curvedValue();
        _split->setSidebarWidth(_width);
    });
    connect(&sidebarState, &SidebarStateService::expandedChanged, this, &HomeLayout::onSidebarChanged);
    _pages->setCurrentIndex(0);
    setMode(LayoutMode::desktop, 1200);
}

HomeLayout::~HomeLayout() {
    // Clears the registration only while it is still this layout's, so a layout that registered
    // later keeps its own.
    if (DesktopPanelController::current() == _scope->controller()) DesktopPanelController::setCurrent(nullptr);
}

DesktopPanelController* HomeLayout::panel() const {
    return _scope->controller();
}

void HomeLayout::onTabSelected(int index) {
    // Choosing the current tab again leaves the detail pages open; a real change clears them
    // below.
    if (index == _tabIndex) return;
    _tabIndex = index;
    _pages->setCurrentIndex(index >= 0 && index < 4 ? index : 0);
    _scope->controller()->clear();
    updateSidebar();
}

void HomeLayout::setBadges(int chats, int friendRequests, qint64 momentsUnread) {
    _badges[0] = chats;
    _badges[1] = friendRequests;
    _discoverDot = momentsUnread > 0;
    updateSidebar();
}

void HomeLayout::setAvatarUrl(const std::optional<QString>& url) {
    _sidebar->setAvatarUrl(url);
}

void HomeLayout::setMode(LayoutMode mode, double windowWidth) {
    SidebarStateService& sidebarState = SidebarStateService::instance();
    if (mode == LayoutMode::desktop) {
        // Only the shown value changes; the user's choice comes back when the window widens.
        if (const std::optional<bool> shown = homelayout::autoCollapse(windowWidth, sidebarState.userPreference()))
            sidebarState.setExpanded(*shown);
    }
    // The property makes the first call apply its options even if the mode equals the initial one.
    // Later calls in the same mode, as on a window resize, leave the dragged ratio alone.
    const bool modeChanged = mode != _mode || !_split->property("configured").toBool();
    _mode = mode;
    if (modeChanged) {
        _split->setProperty("configured", true);
        ResizableSplitLayout::Options options;
        if (mode == LayoutMode::tablet) {
            options = {homelayout::kSidebarCollapsed, 0.35, 200, 0.5};
            // A further tick would overwrite the collapsed width set next.
            _widthAnimation->stop();
            _width = homelayout::kSidebarCollapsed;
        } else {
            _width = sidebarState.expanded() ? homelayout::kSidebarExpanded : homelayout::kSidebarCollapsed;
            options = {_width, 0.3, 220, 0.5};
        }
        _split->setOptions(options);
    }
    updateSidebar();
}

void HomeLayout::onSidebarChanged() {
    if (_mode != LayoutMode::desktop) {
        updateSidebar();
        return;
    }
    const double target = SidebarStateService::instance().expanded() ? homelayout::kSidebarExpanded : homelayout::kSidebarCollapsed;
    updateSidebar();
    if (std::abs(target - _width) < 1) return;
    // Starts from the width now shown, so a toggle in mid-animation turns round without a jump.
    // Both ends must be set before setValue(0), which emits valueChanged and so already computes a
    // width from them.
    _from = _width;
    _to = target;
    _widthAnimation->setValue(0);
    _widthAnimation->forward();
}

void HomeLayout::updateSidebar() {
    const bool desktop = _mode == LayoutMode::desktop;
    // Outside desktop mode the sidebar is shown collapsed whatever the service says.
    const bool expanded = desktop && SidebarStateService::instance().expanded();
    _sidebar->setToggleAvailable(desktop);
    _sidebar->setState(_tabIndex, expanded, _badges[0], _badges[1], _discoverDot);
}

}  // namespace vontu
