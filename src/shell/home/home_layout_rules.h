#pragma once

// The arithmetic of the wide home layout, without widgets: the width of the list pane, the list
// ratio while the divider is dragged, and the automatic collapse of the sidebar by window width.

#include <optional>

namespace vontu::homelayout {

inline constexpr double kDividerWidth = 6;
inline constexpr double kSidebarExpanded = 200;
inline constexpr double kSidebarCollapsed = 64;

// The ratio kept within [minimum list width ÷ available, maxRatio]. Where the window is too narrow
// for two minimum lists (the lower bound passes the upper one) the list takes its minimum, and at
// most the whole space, rather than clamping with crossed bounds.
double clampRatio(double ratio, double available, double minListWidth, double maxRatio);

struct SplitWidths {
    int list = 0;    // 0: nothing but the sidebar
    int detail = 0;
};
// available = width − sidebar − divider; the list gets available × clamped ratio, rounded.
SplitWidths splitWidths(double width, double sidebarWidth, double ratio, double minListWidth, double maxRatio);
// The ratio after the divider moved by dx.
double draggedRatio(double ratio, double dx, double available, double minListWidth, double maxRatio);

// What the sidebar shows at a window width: nullopt below 900 (untouched), collapsed from 900 to
// below 1080, from 1080 the user's choice (expanded when there is none).
std::optional<bool> autoCollapse(double windowWidth, std::optional<bool> userPreference);

}  // namespace vontu::homelayout
