/*
 * Shows the discover tab: a title over two scrolling cards whose rows open other pages. The pages
 * come from factories that are registered through static setters, and a row is visible only if its
 * factory was set when the page was constructed, so registration has to come first. A click calls
 * the factory again and passes the new page to open(), which places it in the detail pane on a
 * wide layout or pushes it on the navigator otherwise. The dot on the first row follows
 * MomentsBadge.
 */
#include "shell/home/discover_page.h"

#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/home/home_page_state.h"
#include "shell/navigator.h"
#include "shell/route.h"
#include "shell/section_card.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vontu {

namespace {

// The function-local static is created on first use, so a setter can be called at any time during
// startup. The reference lets the setters and the page share one factory; until one is set it is
// empty and tests false.
DiscoverPage::PaneAwarePageFactory& momentsFeedFactory() {
    static DiscoverPage::PaneAwarePageFactory factory;
    return factory;
}

DiscoverPage::PaneAwarePageFactory& meetingHomeFactory() {
    static DiscoverPage::PaneAwarePageFactory factory;
    return factory;
}

DiscoverPage::PageFactory& myFilesFactory() {
    static DiscoverPage::PageFactory factory;
    return factory;
}

// Above the title when the window reports no top inset (a desktop window never does).
constexpr double kDiscoverTopInset = 28;
constexpr double kPressedOpacity = 0.4;

// A point of the box's own coordinates ((-1, -1) top-left, (1, 1) bottom-right) in pixels.
QPointF discoverBoxPoint(const QRectF& box, QPointF at) {
    return {box.center().x() + at.x() * box.width() / 2, box.center().y() + at.y() * box.height() / 2};
}

}  // namespace

DiscoverEntry::DiscoverEntry(Look look, QWidget* parent) : QAbstractButton(parent), _look(std::move(look)) {
    setText(_look.label);
    setAccessibleName(_look.label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DiscoverEntry::setDot(bool dot) {
    if (_dot == dot) return;
    _dot = dot;
    // The dot is only painted, so this description is what tells a screen reader about it.
    setAccessibleDescription(dot ? QStringLiteral("有新动态") : QString());
    update();
}

void DiscoverEntry::setLastInCard(bool last) {
    if (_lastInCard == last) return;
    _lastInCard = last;
    update();
}

// The width adds the side margins, icon box, gap, chevron and 80 pixels for the label. The height
// uses scaledWidth(32) for the icon because the box is a square sized by the width scale; unscaled
// it is 12 * 2 + 32 = 56.
QSize DiscoverEntry::sizeHint() const {
    return {qRound(AppSpacing::lg() * 2 + scaledWidth(32) + scaledWidth(12) + scaledWidth(16) + 80),
            qRound(scaledHeight(12) * 2 + scaledWidth(32))};
}

void DiscoverEntry::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The keyboard focus fills the row: a frame would be cut by the card's rounded corners.
    if (hasFocus()) p.fillRect(rect(), AppColors::focusFill());
    // Set after the focus fill, so the fill keeps its full strength while the content drawn from
    // here on fades.
    if (isDown()) p.setOpacity(kPressedOpacity);
    const double left = AppSpacing::lg();
    const double right = width() - AppSpacing::lg();
    const double side = scaledWidth(32);
    const QRectF box(left, (height() - side) / 2, side, side);

    QLinearGradient gradient(discoverBoxPoint(box, _look.start), discoverBoxPoint(box, _look.end));
    gradient.setColorAt(0, _look.from);
    gradient.setColorAt(1, _look.to);
    QPainterPath rounded;
    rounded.addRoundedRect(box, scaledRadius(10), scaledRadius(10));
    p.fillPath(rounded, gradient);
    // The faint white highlight along the box's inner edge.
    p.save();
    p.setClipPath(rounded);
    // The pen is 2 wide and the outline lies 1 inside the box, so the stroke covers the outermost
    // 2 pixels. The clip trims it at the rounded corners, and the radius is 1 smaller to run
    // parallel to them.
    p.setPen(QPen(AppColors::withOpacity(AppColors::white(), 0.25), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), scaledRadius(9), scaledRadius(9));
    p.restore();
    const double glyph = scaledWidth(18);
    const QPixmap icon = AppIcons::pixmapOf(_look.iconResource, glyph, AppColors::white(), devicePixelRatioF());
    p.drawPixmap(QPointF(box.center().x() - glyph / 2, box.center().y() - glyph / 2), icon);
    if (_dot) {
        const double dot = 8;
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::danger());
        // Centres the dot on the box's top right corner: it reaches 4 pixels to each side of it.
        p.drawEllipse(QRectF(box.right() + 4 - dot, box.top() - 4, dot, dot));
    }

    const double chevron = scaledWidth(16);
    const double textLeft = box.right() + scaledWidth(12);
    QFont font = this->font();
    // setPixelSize() does not accept 0 or less, hence the lower bound of 1.
    font.setPixelSize(qMax(1, qRound(scaledFontSize(15))));
    font.setWeight(QFont::Medium);
    p.setFont(font);
    p.setPen(AppColors::textPrimary());
    // The label gets the space between icon box and chevron, less a 4 pixel gap, and is elided
    // when longer.
    const QRectF textRect(textLeft, 0, right - chevron - textLeft - 4, height());
    p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, p.fontMetrics().elidedText(_look.label, Qt::ElideRight, int(textRect.width())));
    p.drawPixmap(QPointF(right - chevron, (height() - chevron) / 2),
                 AppIcons::pixmap(AppIcon::chevronRight, chevron, AppColors::textSecondary(), devicePixelRatioF()));

    if (!_lastInCard) {
        // Restores full opacity so that the line does not fade with a pressed row.
        p.setOpacity(1);
        p.setPen(QPen(AppColors::Discover::rowLine(), 0.5));
        // A pen of 0.5 centred 0.25 above the bottom fills exactly the last half pixel. The line
        // starts at the icon and runs to the row's right edge.
        p.drawLine(QPointF(left, height() - 0.25), QPointF(width(), height() - 0.25));
    }
}

void DiscoverPage::setMomentsFeedPageFactory(PaneAwarePageFactory factory) {
    momentsFeedFactory() = std::move(factory);
}

void DiscoverPage::setMeetingHomePageFactory(PaneAwarePageFactory factory) {
    meetingHomeFactory() = std::move(factory);
}

void DiscoverPage::setMyFilesPageFactory(PageFactory factory) {
    myFilesFactory() = std::move(factory);
}

DiscoverPage::DiscoverPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("DiscoverPage"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, AppColors::pageBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Unscaled this is 28 + 12 = 40 pixels above the title.
    column->addSpacing(qRound(kDiscoverTopInset + scaledHeight(12)));
    auto* title = new QLabel(QStringLiteral("发现"), this);
    QFont titleFont = title->font();
    titleFont.setPixelSize(qMax(1, qRound(scaledFontSize(20))));
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, AppColors::textPrimary());
    title->setPalette(titlePalette);
    title->setContentsMargins(qRound(AppSpacing::lg()), 0, qRound(AppSpacing::lg()), 0);
    title->setAccessibleName(title->text());
    column->addWidget(title);
    column->addSpacing(qRound(scaledHeight(16)));

    _moments = new DiscoverEntry({QStringLiteral("朋友圈"), AppIcons::resourcePath(AppIcon::moments), AppColors::Discover::momentsFrom(),
                                  AppColors::Discover::momentsTo(), {-0.8, -0.6}, {0.8, 0.6}});
    _meeting = new DiscoverEntry({QStringLiteral("会议"), AppIcons::resourcePath(AppIcon::meeting), AppColors::Discover::meetingFrom(),
                                  AppColors::Discover::meetingTo(), {-0.5, -0.8}, {0.5, 0.8}});
    _files = new DiscoverEntry({QStringLiteral("我的文件"), AppIcons::resourcePath(AppIcon::folder), AppColors::Discover::filesFrom(),
                                AppColors::Discover::filesTo(), {-0.5, -0.8}, {0.5, 0.8}});

    // Read once: a factory registered later does not make its row appear on this page.
    const bool hasMoments = static_cast<bool>(momentsFeedFactory());
    const bool hasMeeting = static_cast<bool>(meetingHomeFactory());
    const bool hasFiles = static_cast<bool>(myFilesFactory());
    _moments->setLastInCard(true);
    // The row that ends a card draws no line below it. The meeting row ends the second card only
    // while the files row is hidden.
    _meeting->setLastInCard(!hasFiles);
    _files->setLastInCard(true);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* cards = new QVBoxLayout(content);
    const int margin = qRound(AppSpacing::lg());
    cards->setContentsMargins(margin, 0, margin, margin);
    cards->setSpacing(0);
    auto* first = buildSectionCard({_moments});
    auto* second = buildSectionCard({_meeting, _files});
    cards->addWidget(first);
    cards->addSpacing(qRound(AppSpacing::s10()));
    cards->addWidget(second);
    cards->addStretch(1);
    scroll->setWidget(content);
    // The scroll area takes the height left over, so the title stays in place while the cards
    // scroll.
    column->addWidget(scroll, 1);

    // Done after the cards are built, because showing a widget that has no parent would open it as
    // a window of its own.
    _moments->setVisible(hasMoments);
    _meeting->setVisible(hasMeeting);
    _files->setVisible(hasFiles);
    first->setVisible(hasMoments);
    // The second card goes away only when both of its rows are hidden, so no empty card is left.
    second->setVisible(hasMeeting || hasFiles);

    const auto refreshDot = [this] { _moments->setDot(MomentsBadge::instance().dot()); };
    // The signal reports changes only, so the current state has to be read once at the start. With
    // this page as the context, the connection ends when the page is destroyed.
    refreshDot();
    connect(&MomentsBadge::instance(), &MomentsBadge::changed, this, refreshDot);

    connect(_moments, &QAbstractButton::clicked, this, [this] {
        // The factory is tested again because it may have been replaced or cleared since the page
        // was built. It is told whether the layout is wide now, at the time of the click, as the
        // window may have been resized.
        if (momentsFeedFactory()) open(momentsFeedFactory()(isWideLayout(this)));
    });
    connect(_meeting, &QAbstractButton::clicked, this, [this] {
        if (meetingHomeFactory()) open(meetingHomeFactory()(isWideLayout(this)));
    });
    connect(_files, &QAbstractButton::clicked, this, [this] {
        if (myFilesFactory()) open(myFilesFactory()());
    });
}

// Takes over the page it is given; a factory that returned null opens nothing.
void DiscoverPage::open(QWidget* page) {
    if (!page) return;
    if (isWideLayout(this)) {
        AppNavigator::openDetail(this, page);
        return;
    }
    if (Navigator* navigator = Navigator::of(this)) {
        (void)navigator->push(AppRoutes::page(page));
        return;
    }
    // With no navigator above this page nobody took the new page, so it is deleted here or it
    // would leak.
    delete page;
}

}  // namespace vontu
