#pragma once

#include <QFont>
#include <QStringList>

namespace vontu {

// One shared text style: a font (family list, pixel size already scaled, weight, spacing) and the
// line height as a multiple of the font size for views that lay out text themselves.
struct AppTextStyle {
    QFont font;
    double pixelSize = 0;
    double lineHeight = 1.0;

    AppTextStyle withWeight(int weight) const;
    // Size in design units, scaled like the shared styles.
    AppTextStyle withDesignSize(double designUnits) const;
    // Puts one family in front of the fallback list.
    AppTextStyle withFamily(const QString& family) const;
    // The family list cut to the families this machine has (installedFamilies).
    AppTextStyle withInstalledFamilies() const;
};

// The ten shared styles. Each call builds the style anew with the scaling factors of that moment,
// so a view that restyles itself after a resize follows the window.
struct AppTextStyles {
    // Preference order after the platform's default family; whichever of them the machine has
    // renders Chinese text and emoji.
    static QStringList fontFallbacks();
    // The platform's default family followed by the fallbacks.
    static QStringList families();
    // families() without the ones the font database lacks, in the same order, read once. Text
    // laid out in great numbers (message rows) takes this list: the toolkit resolves a font's
    // whole family list, substitutes included, for every layout that sets a font of its own,
    // and the families that are not there draw nothing. The whole list when none is installed
    // (or no font database exists).
    static QStringList installedFamilies();
    // The window-wide default font (the root view installs it).
    static QFont defaultFont();

    static AppTextStyle regular11();
    static AppTextStyle regular13();
    static AppTextStyle regular14();
    static AppTextStyle regular15();
    static AppTextStyle medium15();
    static AppTextStyle regular16();
    static AppTextStyle medium16();
    static AppTextStyle semibold17();
    static AppTextStyle medium20();
    static AppTextStyle semibold24();

    // A style of the given size in design units, weight and line height.
    static AppTextStyle make(double designUnits, int weight, double lineHeight, double letterSpacing = 0.0);
};

}  // namespace vontu
