#include "net/node_selection_controller.h"

#include "fake_node_control.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::FakeNodeControl;
using test::makeNode;

class NodeSelectionControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        nodes.preferred = {makeNode("intl-1", "Tokyo"), makeNode("intl-2", "Frankfurt")};
        nodes.other = {makeNode("cn-1", "Shanghai")};
        nodes.staging = {makeNode("stage-1", "Staging A", true)};
        nodes.current = nodes.preferred[0];
    }
    QStringList rowTexts() const {
        QStringList out;
        for (const auto& section : controller.sections()) {
            for (const auto& row : section.rows)
                out << row.node.name + QLatin1Char('|') + row.latencyText + (row.selected ? QStringLiteral("|✓") : QString());
        }
        return out;
    }
    FakeNodeControl nodes;
    NodeSelectionController controller{nodes};
};

TEST(NodeLatency, TextAndTone) {
    struct Case {
        std::optional<int> latency;
        bool testing;
        const char* text;
        LatencyTone tone;
    };
    const Case cases[] = {
        {std::nullopt, true, "测速中...", LatencyTone::grey}, {std::nullopt, false, "", LatencyTone::grey},
        {-1, false, "超时", LatencyTone::grey},               {0, false, "0ms", LatencyTone::green},
        {199, true, "199ms", LatencyTone::green},             {200, false, "200ms", LatencyTone::orange},
        {499, false, "499ms", LatencyTone::orange},           {500, false, "500ms", LatencyTone::red},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NodeSelectionController::latencyTextOf(c.latency, c.testing), QString::fromUtf8(c.text));
        EXPECT_EQ(NodeSelectionController::latencyToneOf(c.latency), c.tone);
    }
}

// Opening loads the configuration, then measures: every node reads "测速中..." until the
// measurement ends, then its latency; the current node carries the check mark.
TEST_F(NodeSelectionControllerTest, OpeningLoadsThenMeasures) {
    nodes.holdLoad = true;
    nodes.holdMeasurements = true;
    fireAndForget(controller.load(), "test");
    EXPECT_TRUE(controller.isLoading());
    nodes.loadDone.complete();
    EXPECT_FALSE(controller.isLoading());
    EXPECT_TRUE(controller.isTesting());
    EXPECT_EQ(rowTexts(), (QStringList{"Tokyo|测速中...|✓", "Frankfurt|测速中...", "Shanghai|测速中..."}));
    nodes.finishMeasurement({{"intl-1", 42}, {"intl-2", -1}});
    EXPECT_FALSE(controller.isTesting());
    EXPECT_EQ(rowTexts(), (QStringList{"Tokyo|42ms|✓", "Frankfurt|超时", "Shanghai|"}));
    EXPECT_EQ(nodes.measuredWithStaging, std::vector<bool>{false});
}

// Automatic re-selection keeps the old latencies on screen until the new ones arrive, and leaves
// manual mode.
TEST_F(NodeSelectionControllerTest, ReselectKeepsOldValuesUntilNew) {
    nodes.latencies = {{"intl-1", 80}};
    test::runTask(controller.load());
    controller.switchTo(nodes.preferred[1]);
    EXPECT_EQ(controller.modeText(), "手动选择（仅当次生效）");
    EXPECT_FALSE(controller.automaticSelected());
    nodes.holdMeasurements = true;
    nodes.automaticPick = nodes.preferred[0];
    fireAndForget(controller.reselectAutomatically(), "test");
    EXPECT_TRUE(controller.isTesting());
    EXPECT_EQ(controller.latencyText("intl-1"), "80ms");
    EXPECT_EQ(controller.modeText(), "自动选择");
    nodes.finishMeasurement({{"intl-1", 300}});
    EXPECT_EQ(controller.latencyText("intl-1"), "300ms");
    EXPECT_TRUE(controller.automaticSelected());
    EXPECT_EQ(nodes.resets, 1);
}

// Two measurements at once: the first to end turns testing off, the last to end wins.
TEST_F(NodeSelectionControllerTest, OverlappingMeasurementsLastWins) {
    test::runTask(controller.load());
    nodes.holdMeasurements = true;
    fireAndForget(controller.measure(), "first");
    fireAndForget(controller.measure(), "second");
    nodes.finishMeasurement({{"intl-1", 10}});
    EXPECT_FALSE(controller.isTesting());
    nodes.finishMeasurement({{"intl-1", 20}});
    EXPECT_EQ(controller.latencyText("intl-1"), "20ms");
}

// Five taps on the title with 1 s between them reveal and measure the staging nodes; with 2 s
// between them the series restarts every time and nothing happens.
TEST_F(NodeSelectionControllerTest, FiveQuickTitleTapsRevealStaging) {
    test::ScopedManualClock clock;
    test::runTask(controller.load());
    for (int i = 0; i < 5; ++i) {
        clock.clock.advance(2000);
        controller.onTitleTap();
    }
    EXPECT_FALSE(controller.showStaging());
    EXPECT_EQ(controller.titleTapCount(), 1);
    for (int i = 0; i < 4; ++i) {
        clock.clock.advance(1000);
        controller.onTitleTap();
    }
    ASSERT_TRUE(controller.showStaging());
    test::processEventsFor(10);
    EXPECT_EQ(nodes.measuredWithStaging.back(), true);
    QStringList captions;
    for (const auto& s : controller.sections()) captions << s.caption;
    EXPECT_EQ(captions, (QStringList{"国际节点（优先）", "中国节点", "预发布节点"}));
}

// Captions follow the region flag; with only staging nodes the page has no production node.
TEST_F(NodeSelectionControllerTest, SectionsByRegion) {
    nodes.china = true;
    nodes.preferred = {makeNode("cn-1", "Shanghai")};
    nodes.other = {makeNode("intl-1", "Tokyo")};
    QStringList captions;
    for (const auto& s : controller.sections()) captions << s.caption;
    EXPECT_EQ(captions, (QStringList{"中国节点（优先）", "国际节点"}));

    nodes.preferred.clear();
    nodes.other.clear();
    nodes.current.reset();
    EXPECT_TRUE(controller.noProductionNodes());
    EXPECT_TRUE(controller.sections().isEmpty());
    EXPECT_EQ(controller.currentNodeName(), "未选择");
}

}  // namespace
}  // namespace vontu
