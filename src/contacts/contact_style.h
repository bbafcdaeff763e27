#pragma once

// The look shared by the contact pages. Their sizes are in the phone design's units, twice the
// kit's: a 72-unit avatar is as wide as 36 kit units, and the text styles named by twice their
// size (regular28 ...) are the kit's styles of half that size.

#include "shell/app_colors.h"
#include "shell/app_text_styles.h"
#include "shell/scale_service.h"

#include <QColor>
#include <QPixmap>
#include <QString>

#include <cmath>

class QLabel;
class QWidget;

namespace vontu {

inline double dw(double units) {
    return scaledWidth(units / 2.0);
}
inline double dh(double units) {
    return scaledHeight(units / 2.0);
}
inline int pw(double units) {
    return std::max(0, static_cast<int>(std::lround(dw(units))));
}
inline int ph(double units) {
    return std::max(0, static_cast<int>(std::lround(dh(units))));
}

struct ContactText {
    static AppTextStyle regular22() { return AppTextStyles::regular11(); }
    static AppTextStyle regular26() { return AppTextStyles::regular13(); }
    static AppTextStyle regular28() { return AppTextStyles::regular14(); }
    static AppTextStyle regular30() { return AppTextStyles::regular15(); }
    static AppTextStyle regular32() { return AppTextStyles::regular16(); }
    static AppTextStyle medium30() { return AppTextStyles::medium15(); }
    static AppTextStyle medium40() { return AppTextStyles::medium20(); }
    static AppTextStyle semibold34() { return AppTextStyles::semibold17(); }
    // A style of the given size in design units and weight (line height 1.3).
    static AppTextStyle sized(double units, int weight) { return AppTextStyles::make(units / 2.0, weight, 1.3); }
};

// The icons of the contact pages (monochrome, drawn in the colour asked for).
enum class ContactIcon {
    personAdd, group, channel, search, chat, phone, desktop, more, copy, edit, share, trash, block, unblock, report,
    female, male,
};
QPixmap contactIcon(ContactIcon icon, double size, const QColor& color, qreal devicePixelRatio = 1.0);

// Colours of these pages that the kit does not name.
struct ContactColors {
    static QColor divider() { return QColor(0xEE, 0xEF, 0xF3); }
    static QColor placeholder() { return QColor(0xE5, 0xE7, 0xEB); }
    static QColor chevron() { return QColor(0xC4, 0xC7, 0xCF); }
    static QColor darkButton() { return QColor(60, 60, 60); }
    static QColor female() { return QColor(255, 107, 157); }
    static QColor male() { return QColor(2, 114, 252); }
    static QColor coverFill() { return QColor(179, 217, 255); }
    static QColor remark() { return QColor(0x7C, 0x3A, 0xED); }
    static QColor channelTeal() { return QColor(0x14, 0xB8, 0xA6); }
    static QColor channelMark() { return QColor(0x8B, 0x5C, 0xF6); }
};

// A plain-text label in the style and colour.
QLabel* plainLabel(const QString& text, const AppTextStyle& style, const QColor& color, QWidget* parent = nullptr);

}  // namespace vontu
