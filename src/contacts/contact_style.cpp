/*
 * Draws and builds the pieces the contact pages share: icons, labels, row text, count pills,
 * shadows, panels, empty states and page headers. The paint functions work on a caller's painter,
 * and those that change its state restore it before returning. The widget builders return a child
 * of the given parent and can pass back the inner label, so a page may change its text later.
 * Lengths go through dw and dh, which halve design units before scaling them.
 */
#include "contacts/contact_style.h"

#include "shell/app_icons.h"
#include "shell/app_navigator.h"
#include "shell/app_spacing.h"
#include "shell/page_title_bar.h"
#include "shell/plain_label.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace vontu {

namespace {
// The switch has no default, so compilers can warn when an icon is added without a file name. The
// return after it serves values outside the enum.
const char* fileOf(ContactIcon icon) {
    switch (icon) {
    case ContactIcon::personAdd: return "person_add";
    case ContactIcon::group: return "group";
    case ContactIcon::channel: return "channel";
    case ContactIcon::search: return "search";
    case ContactIcon::chat: return "chat";
    case ContactIcon::phone: return "phone";
    case ContactIcon::desktop: return "desktop";
    case ContactIcon::more: return "more";
    case ContactIcon::copy: return "copy";
    case ContactIcon::edit: return "edit";
    case ContactIcon::share: return "share";
    case ContactIcon::trash: return "trash";
    case ContactIcon::block: return "block";
    case ContactIcon::unblock: return "unblock";
    case ContactIcon::report: return "report";
    case ContactIcon::female: return "female";
    case ContactIcon::male: return "male";
    }
    return "search";
}
}  // namespace

QPixmap contactIcon(ContactIcon icon, double size, const QColor& color, qreal devicePixelRatio) {
    return AppIcons::pixmapOf(QStringLiteral(":/contacts/icons/%1.svg").arg(QLatin1String(fileOf(icon))), size, color,
                              devicePixelRatio);
}

// Passing the style's font selects the overload that takes a QFont; passing the style itself would
// call this function again.
QLabel* plainLabel(const QString& text, const AppTextStyle& style, const QColor& color, QWidget* parent) {
    return plainLabel(text, style.font, color, parent);
}

void paintTitleOverSubtitle(QPainter& painter, double left, double width, double height, const QString& title,
                            const QFont& titleFont, const QString& subtitle, const QFont& subtitleFont) {
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subMetrics(subtitleFont);
    const double gap = dh(4);
    // Both lines and the gap are centred as one block: in a height of 100, lines of 30 and 24 with
    // a gap of 4 start at (100 - 58) / 2 = 21.
    const double top = (height - (titleMetrics.height() + gap + subMetrics.height())) / 2;
    painter.save();
    painter.setFont(titleFont);
    painter.setPen(AppColors::textPrimary());
    painter.drawText(QRectF(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(title, Qt::ElideRight, static_cast<int>(width)));
    painter.setFont(subtitleFont);
    painter.setPen(AppColors::textSecondary());
    painter.drawText(QRectF(left, top + titleMetrics.height() + gap, width, subMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     subMetrics.elidedText(subtitle, Qt::ElideRight, static_cast<int>(width)));
    painter.restore();
}

void paintRowChevron(QPainter& painter, const QSizeF& row, qreal devicePixelRatio) {
    const double chevron = dw(32);
    const QPixmap arrow = AppIcons::pixmap(AppIcon::chevronRight, chevron, ContactColors::chevron(), devicePixelRatio);
    // The source rectangle is in the pixmap's own pixels and the target in logical ones, so a
    // pixmap rendered for a dense screen still fills just the chevron's square.
    painter.drawPixmap(QRectF(row.width() - AppSpacing::lg() - chevron, (row.height() - chevron) / 2, chevron, chevron), arrow,
                       arrow.rect());
}

QSizeF countPillSize(const QString& text, const QFont& font) {
    const QFontMetrics fm(font);
    const double h = fm.height() + 2;
    // The side room grows with the height, and the width never falls below it, so a short count
    // gives a circle. At height 18, a 5-pixel digit needs 17.6 and gets 18, while 15 pixels of
    // text get 27.6.
    return {std::max(h, fm.horizontalAdvance(text) + h * 0.7), h};
}

void paintCountPill(QPainter& painter, const QRectF& pill, const QString& text, const QFont& font) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::danger());
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(pill, Qt::AlignCenter, text);
    painter.restore();
}

// Equal stretches above and below keep the glyph and text in the middle of whatever height the box
// is given. The label passed back belongs to the box, so it must not be used after the box is
// gone.
QWidget* emptyState(ContactIcon icon, const QString& text, QWidget* parent, QLabel** label) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    auto* glyph = new QLabel(box);
    glyph->setPixmap(contactIcon(icon, dw(96), AppColors::textSecondary(), box->devicePixelRatioF()));
    glyph->setAlignment(Qt::AlignCenter);
    column->addWidget(glyph);
    column->addSpacing(static_cast<int>(AppSpacing::md()));
    QLabel* words = plainLabel(text, ContactText::regular30(), AppColors::textSecondary(), box);
    words->setAlignment(Qt::AlignCenter);
    column->addWidget(words);
    column->addStretch(1);
    if (label) *label = words;
    return box;
}

void paintShadowedShape(QPainter& painter, const QRectF& box, double radius, const QColor& fill, int layers, int alpha,
                        double drop) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    auto shape = [radius](const QRectF& r) {
        QPainterPath path;
        if (radius < 0) {
            path.addEllipse(r);
        } else {
            path.addRoundedRect(r, radius, radius);
        }
        return path;
    };
    // Each layer is one pixel larger on all sides than the next and moved down by drop. Without a
    // drop, a point just outside the box lies under all the layers and one at the rim under a
    // single layer, so the shadow fades outwards.
    for (int i = layers; i > 0; --i) painter.fillPath(shape(box.adjusted(-i, -i + drop, i, i + drop)), QColor(0, 0, 0, alpha));
    // Comes after the shadow, whose layers also cover the inside of the box.
    painter.fillPath(shape(box), fill);
    painter.restore();
}

void ShadowedBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The margins are exactly what the largest shadow layer needs. With an inset of 8 the box is 8
    // in from the sides, 4 from the top and 12 from the bottom; layer 8, dropped by 4, grows by
    // those same amounts and ends at the widget's edges. Other margins would clip the shadow or
    // leave a gap.
    paintShadowedShape(painter, QRectF(rect()).adjusted(_inset, _inset / 2.0, -_inset, -_inset * 1.5), _radius, Qt::white, _inset, 3,
                       _inset / 2.0);
}

void RoundedTopPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = AppRadius::r30();
    QPainterPath path;
    // The shape runs one radius past the bottom edge, where the widget clips it, so only the top
    // corners look round.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, r), r, r);
    painter.fillPath(path, Qt::white);
    if (!_handle) return;
    const QRectF handle(width() / 2.0 - dw(36), dh(16), dw(72), dh(8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xD9, 0xDC, 0xE3));
    painter.drawRoundedRect(handle, handle.height() / 2, handle.height() / 2);
}

void fillBackground(QWidget* widget, const QColor& color) {
    // A plain QWidget does not paint its palette's background unless this is on. Base is set as
    // well because item views and text fields take their background from it.
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color);
    p.setColor(QPalette::Base, color);
    widget->setPalette(p);
}

QWidget* pageHeader(QWidget* page, const QString& title, const AppTextStyle& style, bool centred, QLabel** titleLabel) {
    auto* bar = new QWidget(page);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(static_cast<int>(AppSpacing::lg()), static_cast<int>(AppSpacing::md()),
                            static_cast<int>(AppSpacing::lg()), static_cast<int>(AppSpacing::md()));
    auto* back = new IconButton(AppIcon::back, dw(48), AppColors::textPrimary(), QStringLiteral("返回"), bar);
    // The page is the connection's context, so the handler goes away with it.
    QObject::connect(back, &QAbstractButton::clicked, page, [page] { AppNavigator::back(page); });
    row->addWidget(back);
    QLabel* label = plainLabel(title, style, AppColors::textPrimary(), bar);
    if (centred) label->setAlignment(Qt::AlignCenter);
    row->addWidget(label, 1);
    // The title takes the width left over, so without a counterweight as wide as the button it
    // would be centred too far to the right.
    if (centred) {
        auto* space = new QWidget(bar);
        space->setFixedSize(back->sizeHint());
        row->addWidget(space);
    }
    if (titleLabel) *titleLabel = label;
    return bar;
}

}  // namespace vontu
