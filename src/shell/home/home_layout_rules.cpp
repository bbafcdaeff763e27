#include "shell/home/home_layout_rules.h"

#include <algorithm>
#include <cmath>

namespace vontu::homelayout {

double clampRatio(double ratio, double available, double minListWidth, double maxRatio) {
    if (available <= 0) return 0;
    const double low = minListWidth / available;
    if (low >= maxRatio) return std::min(low, 1.0);
    return std::clamp(ratio, low, maxRatio);
}

SplitWidths splitWidths(double width, double sidebarWidth, double ratio, double minListWidth, double maxRatio) {
    const double available = width - sidebarWidth - kDividerWidth;
    if (available <= 0) return {};
    const int list = static_cast<int>(std::lround(available * clampRatio(ratio, available, minListWidth, maxRatio)));
    return {list, std::max(0, static_cast<int>(std::lround(available)) - list)};
}

double draggedRatio(double ratio, double dx, double available, double minListWidth, double maxRatio) {
    if (available <= 0) return ratio;
    return clampRatio((ratio * available + dx) / available, available, minListWidth, maxRatio);
}

std::optional<bool> autoCollapse(double windowWidth, std::optional<bool> userPreference) {
    if (windowWidth < 900) return std::nullopt;
    if (windowWidth >= 1080) return userPreference.value_or(true);
    return false;
}

}  // namespace vontu::homelayout
