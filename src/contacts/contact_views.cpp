/*
 * Supplies the building blocks of contact pages: a page frame, avatars, pressable rows, tags,
 * count pills, scroll areas, dividers and empty states. The frame paints the page background and
 * the white rounded panel itself, while the widgets on the panel stay transparent so that this
 * painting shows through. Scroll areas therefore have their own fill switched off, and a row
 * paints just its pressed and focused looks. The custom-drawn controls compute their size hints
 * from the font and text they paint, so hint and painting must change together.
 */
#include "contacts/contact_views.h"

#include "media/network_image.h"
#include "media/oss_image_url.h"
#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/app_text_styles.h"
#include "shell/page_title_bar.h"
#include "shell/scale_service.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {

// These units go straight to scaledWidth and scaledHeight, without the halving of dw and dh: 24
// here is as wide as dw(48).
constexpr double kBackIcon = 24;      // design units
constexpr double kHeaderHPad = 16;    // design units
constexpr double kHeaderHeight = 52;  // design units
constexpr double kPressedShade = 0.06;  // the dark veil over a pressed row
constexpr double kEmptyGlyph = 48;  // design units
// Avatars are asked of the storage service as 100-pixel squares, whatever size they show at.
constexpr int kAvatarPictureSize = 100;

// Without a default, compilers can warn about a glyph that has no path; a value outside the enum
// yields a null string.
QString glyphPath(ContactGlyph glyph) {
    switch (glyph) {
    case ContactGlyph::search: return QStringLiteral(":/contacts/icons/search.svg");
    case ContactGlyph::qrCode: return QStringLiteral(":/contacts/icons/qr_code.svg");
    case ContactGlyph::personAdd: return QStringLiteral(":/contacts/icons/person_add.svg");
    }
    return {};
}

QColor lightFill() {
    return AppColors::pageBackground();
}

// The view of a failed or missing picture.
class AvatarFallback final : public QWidget {
public:
    // Takes the unrounded size and rounds it with px for the widget, the same way
    // buildContactAvatar does for the picture, so the fallback covers the same square.
    AvatarFallback(double size, double radius, AvatarFailure failure, QWidget* parent)
        : QWidget(parent), _size(size), _radius(radius), _failure(failure) {
        setFixedSize(px(size), px(size));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(QRectF(rect()), _radius, _radius);
        const bool tinted = _failure == AvatarFailure::tintedCard;
        painter.fillPath(box, tinted ? AppColors::withOpacity(AppColors::primary(), 0.1) : lightFill());
        // The glyph is half the avatar's side and centred: a 40-pixel avatar gets a 20-pixel glyph
        // placed 10 pixels in from the left and top.
        const double glyph = _size / 2;
        const QPixmap person =
            AppIcons::pixmap(AppIcon::person, glyph, tinted ? AppColors::primary() : AppColors::textSecondary(), devicePixelRatioF());
        painter.drawPixmap(QPointF((width() - glyph) / 2, (height() - glyph) / 2), person);
    }

private:
    double _size;
    double _radius;
    AvatarFailure _failure;
};

}  // namespace

QPixmap contactGlyphPixmap(ContactGlyph glyph, double size, const QColor& color, qreal devicePixelRatio) {
    return AppIcons::pixmapOf(glyphPath(glyph), size, color, devicePixelRatio);
}

// The size on screen and the size requested are separate: the address asks for the fixed picture
// size, and the widget shows it at side. The failure builder captures plain values, so it does not
// depend on this call's locals when it runs, and it gives the fallback the host as its parent.
QWidget* buildContactAvatar(const QString& address, double size, double radius, AvatarFailure failure, QWidget* parent) {
    const int side = px(size);
    auto* image = new NetworkImage(ossResizedImageUrl(address, kAvatarPictureSize), QSize(side, side), radius,
                                   [size, radius, failure](QWidget* host) { return new AvatarFallback(size, radius, failure, host); },
                                   parent);
    image->setFixedSize(side, side);
    return image;
}

// The content must not be null; the frame takes it over and deletes it with the panel. The header
// has a fixed height and the panel takes the rest, so the content is what grows with the window.
ContactPageFrame::ContactPageFrame(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent),
      _back(new IconButton(AppIcon::back, scaledWidth(kBackIcon), AppColors::textPrimary(), QStringLiteral("返回"), this)),
      _title(plainLabel(title, AppTextStyles::medium20().font, AppColors::textPrimary(), this)),
      _panel(new QWidget(this)) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(px(scaledWidth(kHeaderHPad)), 0, px(scaledWidth(kHeaderHPad)), 0);
    header->setSpacing(px(AppSpacing::sm()));
    header->addWidget(_back);
    header->addWidget(_title, 1);
    auto* headerBox = new QWidget(this);
    headerBox->setLayout(header);
    headerBox->setFixedHeight(px(scaledHeight(kHeaderHeight)));
    column->addWidget(headerBox);
    column->addWidget(_panel, 1);
    auto* panelLayout = new QVBoxLayout(_panel);
    // Keeps the content half a corner radius below the panel's top edge, where the rounded corners
    // cut in.
    panelLayout->setContentsMargins(0, px(AppRadius::r30() / 2), 0, 0);
    panelLayout->setSpacing(0);
    content->setParent(_panel);
    panelLayout->addWidget(content);
    connect(_back, &QAbstractButton::clicked, this, [this] { AppNavigator::back(this); });
}

void ContactPageFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), AppColors::pageBackground());
    // The panel's top corners are rounded; its bottom runs to the page's edge.
    const QRectF panel = QRectF(_panel->geometry());
    const double r = AppRadius::r30();
    QPainterPath path;
    path.addRoundedRect(panel.adjusted(0, 0, 0, r), r, r);
    // The rounded shape is one radius taller than the panel, which puts its lower corners out of
    // sight; the clip cuts off that extra part. The panel's geometry is already in this widget's
    // coordinates, being that of a direct child.
    painter.setClipRect(panel);
    painter.fillPath(path, Qt::white);
}

// The name is set explicitly because the row has no button text of its own; what it shows comes
// from the widgets in its layout.
PressableRow::PressableRow(const QString& accessibleName, QWidget* parent) : QAbstractButton(parent) {
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    // Focus arrives by keyboard only, so a mouse click does not leave the focus outline on the
    // row.
    setFocusPolicy(Qt::TabFocus);
}

// A button does not take its size from child widgets by itself, so the layout is asked; before one
// is set the hint is empty.
QSize PressableRow::sizeHint() const {
    return layout() ? layout()->sizeHint() : QSize(0, 0);
}

// Child widgets are painted after their parent, so the veil and the outline lie beneath the row's
// contents.
void PressableRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isDown()) painter.fillRect(rect(), AppColors::withOpacity(AppColors::textPrimary(), kPressedShade));
    if (hasFocus()) {
        painter.setPen(QPen(AppColors::withOpacity(AppColors::primary(), 0.6), 1.5));
        // Moved in by a pixel so that the 1.5-pixel pen is not cut off at the widget's edge.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

TagButton::TagButton(const QString& text, const QColor& foreground, const QColor& background, QWidget* parent)
    : QAbstractButton(parent), _foreground(foreground), _background(background) {
    setText(text);
    setAccessibleName(text);
    setFont(AppTextStyles::regular13().font);
    setFocusPolicy(Qt::TabFocus);
}

// Uses the font set in the constructor, the same one paintEvent draws with. Text 40 wide with a
// side spacing of 12 gives 40 + 2 * 12 = 64.
QSize TagButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * px(AppSpacing::md()), metrics.height() + px(AppSpacing::sm())};
}

void TagButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    box.addRoundedRect(QRectF(rect()), AppRadius::sm(), AppRadius::sm());
    painter.fillPath(box, _background);
    if (hasFocus()) {
        painter.setPen(QPen(AppColors::withOpacity(AppColors::primary(), 0.6), 1.5));
        // The painter has no brush here, so this strokes the outline and leaves the background as
        // filled above.
        painter.drawPath(box);
    }
    painter.setPen(_foreground);
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// The content follows the viewport's width and scrolls vertically only, so rows have to elide or
// wrap what does not fit. Both the area and its viewport stop filling their background, since
// either one would cover the panel painted behind them.
QScrollArea* buildListScroll(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

// The scroll area takes ownership of the content and deletes the content set before it. setWidget
// itself switches the content's background fill on, so switching it off has to come afterwards.
void setListContent(QScrollArea* scroll, QWidget* content) {
    scroll->setWidget(content);
    // The scroll area paints its content's background; the rows sit on the panel instead.
    content->setAutoFillBackground(false);
}

CountPill::CountPill(const QFont& font, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(font);
    setAlignment(Qt::AlignCenter);
}

// The size hint is computed from the text, so the layout is told to ask for it again. The number
// is shown as it is: zero is not hidden and large counts are not shortened.
void CountPill::setCount(int count) {
    setText(QString::number(count));
    setAccessibleName(text());
    updateGeometry();
}

QSize CountPill::sizeHint() const {
    const QFontMetrics metrics(font());
    const int height = metrics.height() + 2;
    // The width is at least the height, which makes a short count a circle. At height 16 with 5
    // pixels on each side, a 4-pixel digit needs 14 and gets 16, while 14 pixels of text get 24.
    return {std::max(height, metrics.horizontalAdvance(text()) + 2 * px(scaledWidth(5))), height};
}

// Replaces QLabel's own painting entirely, so the text has to be drawn here as well. A radius of
// half the height turns the ends into semicircles.
void CountPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(pill, AppColors::danger());
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// The stretches at both ends share the spare height equally, which keeps the glyph and text
// centred. The pixmap is rendered once, at the pixel ratio the box has now.
QWidget* buildEmptyState(ContactGlyph glyph, const QString& text, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setSpacing(px(AppSpacing::md()));
    column->addStretch(1);
    auto* icon = new QLabel(box);
    icon->setPixmap(contactGlyphPixmap(glyph, scaledWidth(kEmptyGlyph), AppColors::withOpacity(AppColors::textSecondary(), 0.5),
                                       box->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    QLabel* label = plainLabel(text, AppTextStyles::regular15().font, AppColors::textSecondary(), box);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    column->addStretch(1);
    return box;
}

// Two widgets are needed for the indent: the outer one spans the row and stays unpainted, the
// inner one carries the colour.
QWidget* buildListDivider(double indent, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    auto* inner = new QWidget(line);
    // Without this the palette colour set below would not be painted, as a plain QWidget leaves
    // its background alone.
    inner->setAutoFillBackground(true);
    QPalette palette = inner->palette();
    palette.setColor(QPalette::Window, AppColors::withOpacity(AppColors::textSecondary(), 0.15));
    inner->setPalette(palette);
    auto* row = new QHBoxLayout(line);
    // The other margins have to be zero, or nothing of the single pixel of height would be left
    // for the inner line.
    row->setContentsMargins(px(indent), 0, 0, 0);
    row->addWidget(inner);
    return line;
}

}  // namespace vontu
