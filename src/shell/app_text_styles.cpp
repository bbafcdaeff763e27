/*
 * Builds fonts from design sizes: make() joins the family list, the weight and the size scaled by
 * ScaleService, and the named styles call it with fixed numbers. The with... methods return
 * changed copies, so calls can be chained and a shared style is not altered. Their order matters
 * where two of them set the family list.
 */
#include "shell/app_text_styles.h"

#include "shell/scale_service.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

namespace vontu {

namespace {
// These are on the same 1 to 1000 scale as QFont::Weight, so a plain cast is enough.
constexpr int kRegular = 400;
constexpr int kMedium = 500;
constexpr int kSemibold = 600;

QString platformDefaultFamily() {
    // Headless processes (services and their tests) have no font database.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QStringLiteral("sans-serif");
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// QFont takes whole pixels and rejects sizes below 1. A size of 14.4 becomes 14 and 0.3 becomes 1,
// while AppTextStyle::pixelSize keeps the fraction.
void applyPixelSize(QFont& font, double px) {
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
}
}  // namespace

AppTextStyle AppTextStyle::withWeight(int weight) const {
    AppTextStyle copy = *this;
    copy.font.setWeight(static_cast<QFont::Weight>(weight));
    return copy;
}

// Replaces the size instead of multiplying it, and sets both the font and pixelSize so that the
// two stay in step.
AppTextStyle AppTextStyle::withDesignSize(double designUnits) const {
    AppTextStyle copy = *this;
    copy.pixelSize = ScaleService::instance().fontPixelSize(designUnits);
    applyPixelSize(copy.font, copy.pixelSize);
    return copy;
}

AppTextStyle AppTextStyle::withFamily(const QString& family) const {
    AppTextStyle copy = *this;
    QStringList families = copy.font.families();
    // Removing the name first avoids a duplicate: "C" put in front of A, B, C gives C, A, B.
    families.removeAll(family);
    families.prepend(family);
    copy.font.setFamilies(families);
    return copy;
}

QStringList AppTextStyles::fontFallbacks() {
    // Glyphs are looked up in list order. The emoji families stand last because they also hold
    // digits and would otherwise draw those in ordinary text.
    return {QStringLiteral("PingFang SC"),     QStringLiteral("Microsoft YaHei UI"),
            QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC"),
            QStringLiteral("Segoe UI"),        QStringLiteral("sans-serif"),
            QStringLiteral("Segoe UI Emoji"),  QStringLiteral("Apple Color Emoji"),
            QStringLiteral("Noto Color Emoji")};
}

// Replaces the whole list, so a family put in front by withFamily() before this call is lost. Call
// this one first.
AppTextStyle AppTextStyle::withInstalledFamilies() const {
    AppTextStyle copy = *this;
    copy.font.setFamilies(AppTextStyles::installedFamilies());
    return copy;
}

QStringList AppTextStyles::families() {
    QStringList list = fontFallbacks();
    const QString first = platformDefaultFamily();
    if (!list.contains(first)) list.prepend(first);
    return list;
}

QStringList AppTextStyles::installedFamilies() {
    // Tested before the static below, so a call made without a GUI application does not fix the
    // list for the rest of the run.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return families();
    // Read once: a family installed while the program runs is not looked for in message text.
    static const QStringList installed = [] {
        const QStringList all = families();
        QStringList kept;
        for (const QString& family : all)
            if (QFontDatabase::hasFamily(family)) kept << family;
        return kept.isEmpty() ? all : kept;
    }();
    return installed;
}

QFont AppTextStyles::defaultFont() {
    QFont font;
    QStringList list = families();
    // The root theme names this family first; machines without it fall through the list.
    list.removeAll(QStringLiteral("Microsoft YaHei UI"));
    list.prepend(QStringLiteral("Microsoft YaHei UI"));
    font.setFamilies(list);
    applyPixelSize(font, ScaleService::instance().fontPixelSize(15));
    return font;
}

AppTextStyle AppTextStyles::make(double designUnits, int weight, double lineHeight, double letterSpacing) {
    AppTextStyle style;
    style.font.setFamilies(families());
    style.font.setWeight(static_cast<QFont::Weight>(weight));
    style.font.setStyleStrategy(QFont::PreferAntialias);
    // Absolute spacing is in pixels and is not scaled with the font: the -0.3 of semibold24 stays
    // -0.3 at any window size.
    if (letterSpacing != 0.0) style.font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    style.pixelSize = ScaleService::instance().fontPixelSize(designUnits);
    applyPixelSize(style.font, style.pixelSize);
    style.lineHeight = lineHeight;
    return style;
}

AppTextStyle AppTextStyles::regular11() { return make(11, kRegular, 1.3); }
AppTextStyle AppTextStyles::regular13() { return make(13, kRegular, 1.4); }
AppTextStyle AppTextStyles::regular14() { return make(14, kRegular, 1.4); }
AppTextStyle AppTextStyles::regular15() { return make(15, kRegular, 1.4); }
AppTextStyle AppTextStyles::medium15() { return make(15, kMedium, 1.4); }
AppTextStyle AppTextStyles::regular16() { return make(16, kRegular, 1.3); }
AppTextStyle AppTextStyles::medium16() { return make(16, kMedium, 1.3); }
AppTextStyle AppTextStyles::semibold17() { return make(17, kSemibold, 1.3); }
AppTextStyle AppTextStyles::medium20() { return make(20, kMedium, 1.3); }
AppTextStyle AppTextStyles::semibold24() { return make(24, kSemibold, 1.3, -0.3); }

}  // namespace vontu
