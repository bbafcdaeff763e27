/*
 * Maps a logical window width to a layout mode, and a mode to its wide flag or its text.
 */
#include "shell/layout_mode.h"

#include <cmath>

namespace vontu {

namespace {
constexpr double kTabletFrom = 600;
constexpr double kDesktopFrom = 900;
}  // namespace

// The larger bound is tested first and both bounds are inclusive: 599.5 is mobile, 600 and 899 are
// tablet, 900 is desktop.
LayoutMode layoutModeForWidth(double logicalWidth) {
    if (std::isnan(logicalWidth)) return LayoutMode::mobile;
    if (logicalWidth >= kDesktopFrom) return LayoutMode::desktop;
    if (logicalWidth >= kTabletFrom) return LayoutMode::tablet;
    return LayoutMode::mobile;
}

bool isWideLayoutMode(LayoutMode mode) {
    return mode != LayoutMode::mobile;
}

QString toString(LayoutMode mode) {
    switch (mode) {
        case LayoutMode::mobile: return QStringLiteral("LayoutMode.mobile");
        case LayoutMode::tablet: return QStringLiteral("LayoutMode.tablet");
        case LayoutMode::desktop: return QStringLiteral("LayoutMode.desktop");
    }
    return {};
}

}  // namespace vontu
