/*
 * Draws a page header with a back button, a title and an optional trailing view, along with the
 * icon button it uses. Sizes are derived from design units in applyStyle, which runs at
 * construction, on a change of foreground and whenever the scale metrics change. Whether the back
 * button shows is settled later: showEvent finds the navigator above the bar and follows its route
 * changes, and refreshBack decides from the bar's own place in the routes or the detail pane.
 */
#include "shell/page_title_bar.h"

#include "platform/pixels.h"
#include "shell/app_colors.h"
#include "shell/app_spacing.h"
#include "shell/box_shadow.h"
#include "shell/desktop_panel_controller.h"
#include "shell/app_navigator.h"
#include "shell/app_text_styles.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "shell/scale_service.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace vontu {

namespace {
constexpr double kBackIconSize = 24;  // design units
constexpr double kPageTitleBarHPad = 16;          // design units
constexpr double kPageTitleBarVPad = 10;          // design units
constexpr double kPageTitleBarHeight = 44;        // design units
constexpr double kPressedOpacity = 0.4;
constexpr double kCardBackSide = 40;              // design units
constexpr double kCardBackIconSize = 20;          // design units

}  // namespace

IconButton::IconButton(AppIcon icon, double size, const QColor& color, const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _size(size), _color(color) {
    setAccessibleName(accessibleName);
    setToolTip(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

// The larger of icon and card wins, so an icon of 20 on a card of 40 asks for 40.
QSize IconButton::sizeHint() const {
    const double side = std::max(_size, _cardSide);
    return {px(side), px(side)};
}

void IconButton::setCard(double side, double radius) {
    const bool first = _cardSide <= 0;
    _cardSide = side;
    _cardRadius = radius;
    setFixedSize(px(side), px(side));
    // The shadow is added on the first call alone, because the title bar calls this again on
    // metrics changes and would otherwise add another each time.
    if (first) addBoxShadow(this, radius, AppColors::withOpacity(QColor(Qt::black), 0.03), 5);
    update();
}

void IconButton::setIconSize(double size) {
    _size = size;
    updateGeometry();
    update();
}

void IconButton::setColor(const QColor& color) {
    _color = color;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_cardSide > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::white());
        painter.drawRoundedRect(QRectF(rect()), _cardRadius, _cardRadius);
    }
    // The opacity drops after the card is painted, so a press dims the glyph and leaves the white
    // square solid.
    if (isDown()) painter.setOpacity(kPressedOpacity);
    const QPixmap glyph = AppIcons::pixmap(_icon, _size, _color, devicePixelRatioF());
    // Centres the glyph by its logical size: a width of 40 and a size of 20 put it at 10.
    const QPointF at((width() - _size) / 2, (height() - _size) / 2);
    painter.drawPixmap(at, glyph);
    if (hasFocus()) {
        // Full opacity is restored so the focus ring stays clear during a press.
        painter.setOpacity(1.0);
        painter.setPen(QPen(AppColors::withOpacity(AppColors::primary(), 0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        const double r = _cardSide > 0 ? _cardRadius : 4;
        // The ring is inset by 1 because half of its 1.5 stroke falls outside the path; 0.75 still
        // fits within the widget and is not clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), r, r);
    }
}

// A card back button implies the detail pane behaviour, whatever the separate option says. The
// trailing view is taken over as a child of the bar.
PageTitleBar::PageTitleBar(Options options, QWidget* parent)
    : QWidget(parent),
      _showBack(options.showBack),
      _cardBack(options.cardBack),
      _backInDetailPane(options.backInDetailPane || options.cardBack),
      _background(options.background),
      _foreground(AppColors::textPrimary()),
      _onTitleTap(std::move(options.onTitleTap)),
      _back(new IconButton(AppIcon::back, scaledWidth(kBackIconSize), _foreground, QStringLiteral("返回"), this)),
      _titleArea(new QWidget(this)),
      _title(new QLabel(options.title, _titleArea)),
      _trailing(options.trailing) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    row->addWidget(_back, 0, Qt::AlignVCenter);
    row->addWidget(_titleArea, 1);
    if (_trailing) {
        _trailing->setParent(this);
        if (options.trailingFills) {
            // With the title area hidden and its stretch at 0, the trailing view's stretch of 1
            // claims the free width.
            row->setStretchFactor(_titleArea, 0);
            _titleArea->hide();
            row->addSpacing(px(scaledWidth(8)));
        }
        row->addWidget(_trailing, options.trailingFills ? 1 : 0, Qt::AlignVCenter);
    }
    auto* titleLayout = new QHBoxLayout(_titleArea);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->addWidget(_title);
    // Titles are often names from outside: never rich text.
    _title->setTextFormat(Qt::PlainText);
    // A label without text interaction lets mouse events pass up to the title area, where the
    // event filter handles them.
    _title->setTextInteractionFlags(Qt::NoTextInteraction);
    // The ignored width hint keeps a long title from forcing the bar, and with it the page, to
    // grow wider.
    _title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (_onTitleTap) {
        _titleArea->setCursor(Qt::PointingHandCursor);
        _titleArea->setFocusPolicy(Qt::TabFocus);
        _titleArea->setAccessibleName(options.title);
        _titleArea->installEventFilter(this);
    }
    connect(_back, &QAbstractButton::clicked, this, [this] { AppNavigator::back(this); });
    // Hidden until the first show, since the bar may not yet stand under a navigator while it is
    // being built.
    _back->setVisible(false);
    if (_cardBack) {
        _back->setCard(scaledWidth(kCardBackSide), AppRadius::md());
        // Index 1 is right after the back button, so the gap falls between it and the title area.
        row->insertSpacing(1, px(scaledWidth(12)));
    }
    connect(&ScaleService::instance(), &ScaleService::metricsChanged, this, &PageTitleBar::applyStyle);
    applyStyle();
}

void PageTitleBar::setTitle(const QString& title) {
    _title->setText(title);
    if (_onTitleTap) _titleArea->setAccessibleName(title);
}

QString PageTitleBar::title() const {
    return _title->text();
}

void PageTitleBar::setForeground(const QColor& color) {
    // An invalid colour brings back the primary text colour.
    _foreground = color.isValid() ? color : AppColors::textPrimary();
    _back->setColor(_foreground);
    applyStyle();
}

QSize PageTitleBar::sizeHint() const {
    return {QWidget::sizeHint().width(), px(scaledHeight(kPageTitleBarHeight))};
}

void PageTitleBar::applyStyle() {
    layout()->setContentsMargins(px(scaledWidth(kPageTitleBarHPad)), px(scaledHeight(kPageTitleBarVPad)), px(scaledWidth(kPageTitleBarHPad)), px(scaledHeight(kPageTitleBarVPad)));
    _back->setIconSize(scaledWidth(_cardBack ? kCardBackIconSize : kBackIconSize));
    if (_cardBack) _back->setCard(scaledWidth(kCardBackSide), AppRadius::md());
    _title->setFont(AppTextStyles::medium20().font);
    QPalette p = _title->palette();
    p.setColor(QPalette::WindowText, _foreground);
    _title->setPalette(p);
    // Never lower than the title's own line with its padding, whatever the factors are.
    const int titleLine = QFontMetrics(_title->font()).height() + 2 * px(scaledHeight(kPageTitleBarVPad));
    // For example, a scaled height of 44 with a title line of 30 and padding of 10 above and below
    // gives 50, so the text is not cut.
    setFixedHeight(std::max(px(scaledHeight(kPageTitleBarHeight)), titleLine));
    updateGeometry();
}

void PageTitleBar::paintEvent(QPaintEvent*) {
    if (!_background.isValid()) return;
    QPainter painter(this);
    painter.fillRect(rect(), _background);
}

void PageTitleBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Navigator* navigator = Navigator::of(this);
    // The bar can be shown again under another navigator. The old connections are dropped then, so
    // its route changes no longer reach this bar; an unchanged navigator is not connected twice.
    if (navigator != _navigator) {
        if (_navigator) disconnect(_navigator, nullptr, this, nullptr);
        _navigator = navigator;
        if (navigator) connect(navigator, &Navigator::routesChanged, this, &PageTitleBar::refreshBack);
    }
    refreshBack();
}

void PageTitleBar::refreshBack() {
    // Going back means leaving this page's own route, so routes above it (a dialog) do not count.
    bool canGoBack = false;
    if (_navigator) {
        Route* own = Route::of(this);
        const auto index = own ? _navigator->routes().indexOf(own) : -1;
        // With routes home and dialog, a bar on home has index 0 and shows no back button, though
        // two routes exist. At index 1 it would. A bar whose route is not in the list falls back
        // to the count, where more than one route is enough.
        canGoBack = index > 0 || (index < 0 && _navigator->routeCount() > 1);
    }
    // The pane is consulted when the routes offer no way back. The bar must sit inside one of the
    // pane's pages, so a bar elsewhere in the wide layout gains no button.
    if (!canGoBack && _backInDetailPane && isWideLayout(this)) {
        if (DesktopPanelController* controller = DesktopPanelScope::maybeControllerOf(this)) {
            for (QWidget* page : controller->pages())
                if (page == this || page->isAncestorOf(this)) canGoBack = true;
        }
    }
    _back->setVisible(_showBack && canGoBack);
}

// Gives the plain title widget the behaviour of a button. The release must land inside the area,
// so dragging off before letting go cancels the tap, and handled events are consumed.
bool PageTitleBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _titleArea && _onTitleTap) {
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton && _titleArea->rect().contains(mouse->position().toPoint())) {
                _onTitleTap();
                return true;
            }
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
                _onTitleTap();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace vontu
