/*
 * Stacks the given views in an inner body widget and paints a white rounded face behind them. The
 * card paints the face itself, while a mask of the same radius on the body trims the children's
 * corners. A separate placeholder widget draws a centred photo icon on a pale rounded square.
 */
#include "shell/section_card.h"

#include "shell/app_colors.h"
#include "shell/app_icons.h"
#include "shell/app_shadows.h"
#include "shell/app_spacing.h"
#include "shell/scale_service.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace vontu {

namespace {
constexpr double kPlaceholderSize = 44;  // design units
constexpr double kPlaceholderIcon = 24;  // design units
const QColor kPlaceholderFill(0xF6, 0xF8, 0xFA);

class ImagePlaceholder final : public QWidget {
public:
    ImagePlaceholder() {
        const int side = static_cast<int>(std::lround(scaledWidth(kPlaceholderSize)));
        setFixedSize(side, side);
        // The picture is only painted, so this name is what assistive tools have to announce.
        setAccessibleName(QStringLiteral("图片"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), AppRadius::md(), AppRadius::md());
        painter.fillPath(path, kPlaceholderFill);
        const double icon = scaledWidth(kPlaceholderIcon);
        // Positions are in logical pixels, so a 44 pixel square with a 24 pixel icon starts it at
        // 10, 10. The device pixel ratio is passed separately to the pixmap lookup.
        painter.drawPixmap(QPointF((width() - icon) / 2, (height() - icon) / 2),
                           AppIcons::pixmap(AppIcon::photo, icon, AppColors::textSecondary(), devicePixelRatioF()));
    }
};
}  // namespace

SectionCard::SectionCard(const QList<QWidget*>& children, QWidget* parent) : QWidget(parent), _body(new QWidget(this)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(_body);
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QWidget* child : children) {
        // Null entries are skipped, which lets callers leave out optional rows. Adding a view to
        // the layout makes it a child of _body, so it is deleted along with the card.
        if (child) column->addWidget(child);
    }
    // Maximum makes the height hint an upper limit, so a taller parent layout does not stretch the
    // card.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // The shadow is drawn around the card, outside its own rectangle, as a box shadow would be.
    const QList<BoxShadow> shadows = AppShadows::card();
    // A widget can carry one graphics effect, so only the first shadow of the list is used; an
    // empty list leaves the card without one.
    if (!shadows.isEmpty()) {
        auto* effect = new QGraphicsDropShadowEffect(this);
        effect->setColor(shadows.first().color);
        effect->setOffset(shadows.first().offset);
        effect->setBlurRadius(shadows.first().blurRadius);
        setGraphicsEffect(effect);
    }
}

void SectionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), AppRadius::lg(), AppRadius::lg());
    painter.fillPath(path, AppColors::white());
}

void SectionCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Rows that paint their own background stay inside the rounded corners; the face itself is
    // painted smooth by the card.
    QPainterPath path;
    // The path is in the body's own coordinates and must be rebuilt at each resize, because a mask
    // does not scale with its widget. A region works in whole pixels, so its edge is not
    // antialiased.
    path.addRoundedRect(QRectF(_body->rect()), AppRadius::lg(), AppRadius::lg());
    _body->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

QWidget* buildSectionCard(const QList<QWidget*>& children) {
    return new SectionCard(children);
}

// The placeholder has no parent yet, so the caller owns it until it is put into a layout or given
// one.
QWidget* buildImagePlaceholder() {
    return new ImagePlaceholder;
}

}  // namespace vontu
