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
#include <QWidget>

#include <cmath>

class QLabel;
class QPainter;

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

// A row's text block, vertically centred in height from left over width: the title in the
// primary text colour over the grey subtitle, each on one line cut with an ellipsis.
void paintTitleOverSubtitle(QPainter& painter, double left, double width, double height, const QString& title,
                            const QFont& titleFont, const QString& subtitle, const QFont& subtitleFont);
// The grey chevron at the right end of a row of that size.
void paintRowChevron(QPainter& painter, const QSizeF& row, qreal devicePixelRatio);

// The red pill with a count: its size for the text (at least round), and its painting.
QSizeF countPillSize(const QString& text, const QFont& font);
void paintCountPill(QPainter& painter, const QRectF& pill, const QString& text, const QFont& font);

// The centred glyph and grey text that stand where a list has nothing to show; label receives the
// text's label.
QWidget* emptyState(ContactIcon icon, const QString& text, QWidget* parent, QLabel** label = nullptr);

// A shape filled with the colour over a soft shadow: layers of faint black, each one pixel wider
// than the last, dropped by drop pixels. A negative radius gives an ellipse.
void paintShadowedShape(QPainter& painter, const QRectF& box, double radius, const QColor& fill, int layers, int alpha,
                        double drop);

// A white box with rounded corners over a faint shadow (the bio and ID cards); the shadow takes the
// inset at the edges.
class ShadowedBox final : public QWidget {
public:
    ShadowedBox(double radius, int inset, QWidget* parent = nullptr) : QWidget(parent), _radius(radius), _inset(inset) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double _radius;
    int _inset;
};

// White with rounded top corners (AppRadius::r30), with a drag handle when asked.
class RoundedTopPanel final : public QWidget {
public:
    explicit RoundedTopPanel(bool handle, QWidget* parent = nullptr) : QWidget(parent), _handle(handle) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool _handle;
};

// Fills the widget's background with the colour (the palette's Window and Base roles, which its
// children inherit).
void fillBackground(QWidget* widget, const QColor& color);

// The header row of a contact page: the back button (AppNavigator::back of the page) and the title,
// centred between the button and a space as wide as it, or next to the button.
QWidget* pageHeader(QWidget* page, const QString& title, const AppTextStyle& style, bool centred, QLabel** titleLabel = nullptr);

}  // namespace vontu
