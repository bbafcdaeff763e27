// The arithmetic of the wide home layout: the list pane's width and its drag, the split too narrow
// for two lists, and the automatic collapse of the sidebar by window width.

#include "shell/home/home_layout_rules.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

namespace hl = homelayout;

// The list starts at its share, stops at its minimum and at half of the space, and below twice
// the minimum (where the bounds cross) takes its minimum and leaves the pane the rest, without
// undefined behaviour.
TEST(HomeLayoutRulesTest, SplitClamp) {
    const struct {
        double width, sidebar, ratio, minList;
        int list, detail;
    } cases[] = {
        {1206, 200, 0.3, 220, 300, 700},   // available 1000: 30 %
        {1206, 200, 0.1, 220, 220, 780},   // below the minimum
        {1206, 200, 0.9, 220, 500, 500},   // above half
        {506, 64, 0.3, 220, 220, 216},     // available 436 < 2 × 220: the minimum
        {250, 64, 0.3, 220, 180, 0},       // available 180 < 220: all of it
        {60, 64, 0.3, 220, 0, 0},          // nothing beside the sidebar
    };
    for (const auto& c : cases) {
        const hl::SplitWidths w = hl::splitWidths(c.width, c.sidebar, c.ratio, c.minList, 0.5);
        EXPECT_EQ(w.list, c.list) << c.width << " " << c.ratio;
        EXPECT_EQ(w.detail, c.detail) << c.width << " " << c.ratio;
    }
    EXPECT_DOUBLE_EQ(hl::draggedRatio(0.3, -1000, 1000, 220, 0.5), 0.22);
    EXPECT_DOUBLE_EQ(hl::draggedRatio(0.3, 1000, 1000, 220, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(hl::draggedRatio(0.3, 50, 1000, 220, 0.5), 0.35);
    EXPECT_DOUBLE_EQ(hl::draggedRatio(0.3, 50, 300, 220, 0.5), 220.0 / 300.0);
}

// 899 leaves the sidebar alone, 900 to 1079 collapses it whatever the user chose, 1080 brings the
// user's choice back (expanded when the user never chose).
TEST(HomeLayoutRulesTest, AutoCollapse) {
    const struct {
        double width;
        std::optional<bool> preference;
        std::optional<bool> shown;
    } cases[] = {
        {899, true, std::nullopt}, {900, true, false},          {1079, std::nullopt, false},
        {1080, false, false},      {1080, std::nullopt, true}, {1200, true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(hl::autoCollapse(c.width, c.preference), c.shown) << c.width;
}

}  // namespace
}  // namespace vontu
