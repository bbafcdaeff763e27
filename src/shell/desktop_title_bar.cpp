/*
 * Draws a window's caption strip and carries out its actions. The empty part on the left drags the
 * window, and the three buttons beside it act on whatever window() returns. The window's real
 * state drives the middle button: an event filter, installed when the bar is shown, reports state
 * changes, and refreshMaximized() turns them into the _maximized flag and the matching glyph. That
 * flag in turn decides what the next toggle does.
 */
#include "shell/desktop_title_bar.h"

#include "shell/app_colors.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

namespace vontu {

namespace {
constexpr int kDesktopTitleBarHeight = 32;
constexpr int kButtonWidth = 46;
constexpr double kMinimizeIcon = 16;
constexpr double kMaximizeIcon = 15;
constexpr double kRestoreIcon = 13;
constexpr double kCloseIcon = 16;
QColor black(double opacity) {
    return AppColors::withOpacity(AppColors::black(), opacity);
}
QColor white(double opacity) {
    return AppColors::withOpacity(AppColors::white(), opacity);
}

// The empty part of the strip: moves the window when dragged, maximises on double click.
class DragArea final : public QWidget {
public:
    explicit DragArea(DesktopTitleBar* bar) : QWidget(bar), _bar(bar) {
        setAttribute(Qt::WA_NoSystemBackground);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFixedHeight(kDesktopTitleBarHeight);
    }

protected:
    // A press only records where the pointer and the window were; mouseMoveEvent decides whether
    // it becomes a drag.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        _pressed = true;
        _moving = false;
        _pressGlobal = event->globalPosition().toPoint();
        _windowOrigin = window()->pos();
        event->accept();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!_pressed) return;
        const QPoint global = event->globalPosition().toPoint();
        if (!_moving) {
            // Small jitters during a click must not move the window. With a start distance of 10,
            // an offset of (6, 3) counts 9 and is ignored, while (6, 4) counts 10 and starts the
            // drag.
            if ((global - _pressGlobal).manhattanLength() < QApplication::startDragDistance()) return;
            if (window()->isFullScreen()) return;
            _moving = true;
            // The window manager moves the window when it can; otherwise follow the pointer.
            if (window()->windowHandle() && window()->windowHandle()->startSystemMove()) {
                // The system now owns the drag, so further move events here must not move the
                // window as well.
                _pressed = false;
                return;
            }
        }
        // Measured from the press rather than from the last event, so rounding cannot add up. A
        // window at (100, 50), pressed at (300, 60) with the pointer now at (320, 75), goes to
        // (120, 65).
        window()->move(_windowOrigin + (global - _pressGlobal));
    }
    void mouseReleaseEvent(QMouseEvent*) override {
        _pressed = false;
        _moving = false;
    }
    // Qt delivers the second press as this event instead of a press, so _pressed stays false and
    // no drag starts from it.
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) _bar->toggleMaximize();
    }

private:
    DesktopTitleBar* _bar;
    bool _pressed = false;
    bool _moving = false;
    QPoint _pressGlobal;
    QPoint _windowOrigin;
};
}  // namespace

TitleBarButton::TitleBarButton(AppIcon icon, double iconSize, bool isClose, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _iconSize(iconSize), _isClose(isClose) {
    setFixedSize(kButtonWidth, kDesktopTitleBarHeight);
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setAttribute(Qt::WA_Hover);
    // Reachable with Tab but never taking the focus from a field on a click.
    setFocusPolicy(Qt::TabFocus);
}

// Name and tooltip change together with the icon, so that a screen reader announces what the
// button does now.
void TitleBarButton::setGlyph(AppIcon icon, double iconSize, const QString& accessibleName) {
    _icon = icon;
    _iconSize = iconSize;
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    update();
}

void TitleBarButton::setDark(bool dark) {
    _dark = dark;
    update();
}

// The close colour is tested before the theme, so it is the same in dark and light.
QColor TitleBarButton::fillColor() const {
    if (!_hovered) return Qt::transparent;
    if (_isClose) return AppColors::windowCloseHover();
    return _dark ? white(0.10) : black(0.05);
}

QColor TitleBarButton::iconColor() const {
    if (!_hovered) return _dark ? white(0.70) : black(0.54);
    if (_isClose || _dark) return AppColors::white();
    return black(0.87);
}

QSize TitleBarButton::sizeHint() const {
    return {kButtonWidth, kDesktopTitleBarHeight};
}

void TitleBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), fillColor());
    const QPixmap glyph = AppIcons::pixmap(_icon, _iconSize, iconColor(), devicePixelRatioF());
    // Centres the glyph in the cell: a 16 pixel icon in 46 × 32 lands at (15, 8).
    painter.drawPixmap(QPointF((width() - _iconSize) / 2, (height() - _iconSize) / 2), glyph);
    if (hasFocus()) {
        painter.setPen(QPen(_dark ? white(0.7) : black(0.4), 1, Qt::DotLine));
        // The half pixel inset puts the 1 pixel pen on whole pixels, which keeps the dots sharp.
        painter.drawRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5));
    }
}

void TitleBarButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    _hovered = true;
    update();
}

void TitleBarButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    _hovered = false;
    update();
}

DesktopTitleBar::DesktopTitleBar(QWidget* parent)
    : QWidget(parent),
      _dragArea(new DragArea(this)),
      _minimize(new TitleBarButton(AppIcon::minimize, kMinimizeIcon, false, QStringLiteral("最小化"), this)),
      _maximize(new TitleBarButton(AppIcon::maximize, kMaximizeIcon, false, QStringLiteral("最大化"), this)),
      _close(new TitleBarButton(AppIcon::close, kCloseIcon, true, QStringLiteral("关闭"), this)) {
    setFixedHeight(kDesktopTitleBarHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Only the drag area stretches, which keeps the buttons at the right edge.
    row->addWidget(_dragArea, 1);
    row->addWidget(_minimize);
    row->addWidget(_maximize);
    row->addWidget(_close);
    connect(_minimize, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
    connect(_maximize, &QAbstractButton::clicked, this, &DesktopTitleBar::toggleMaximize);
    // Goes through the window's close handling like the system's own close.
    connect(_close, &QAbstractButton::clicked, this, [this] { window()->close(); });
}

void DesktopTitleBar::setDark(bool dark) {
    _minimize->setDark(dark);
    _maximize->setDark(dark);
    _close->setDark(dark);
}

void DesktopTitleBar::toggleMaximize() {
    QWidget* win = window();
    if (_maximized) win->showNormal();
    else win->showMaximized();
    // The window's state event confirms it; some platforms report it later.
    refreshMaximized();
}

// Before the first show the bar may not be inside its final window yet, so the window is looked up
// here, and again on each later show in case the bar has moved.
void DesktopTitleBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    refreshMaximized();
}

void DesktopTitleBar::watchWindow() {
    QWidget* win = window();
    // A bar without a parent is its own window and is not watched; _window then stays as it was.
    if (win == _window || win == this) return;
    // The former window must stop reporting, or its state changes would still reach this filter.
    if (_window) _window->removeEventFilter(this);
    _window = win;
    _window->installEventFilter(this);
}

// Only observes: the base class result is returned, so the window still receives the event.
bool DesktopTitleBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::WindowStateChange) refreshMaximized();
    return QWidget::eventFilter(watched, event);
}

// Without a watched window the flag keeps its last value.
void DesktopTitleBar::refreshMaximized() {
    if (_window) setMaximizedFlag(_window->isMaximized());
}

void DesktopTitleBar::setMaximizedFlag(bool maximized) {
    _maximized = maximized;
    if (maximized) _maximize->setGlyph(AppIcon::restore, kRestoreIcon, QStringLiteral("还原"));
    else _maximize->setGlyph(AppIcon::maximize, kMaximizeIcon, QStringLiteral("最大化"));
}

}  // namespace vontu
