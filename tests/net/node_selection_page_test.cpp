#include "net/node_selection_page.h"

#include "fake_node_control.h"
#include "net/node_selection_controller.h"
#include "shell/action_sheet.h"
#include "shell/app_colors.h"
#include "shell/page_title_bar.h"
#include "support/print_qt.h"
#include "support/view_harness.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::FakeNodeControl;
using test::makeNode;

class NodeSelectionPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        nodes.preferred = {makeNode("intl-1", "Tokyo"), makeNode("intl-2", "Frankfurt")};
        nodes.other = {makeNode("cn-1", "Shanghai"), makeNode("cn-2", "Beijing")};
        nodes.staging = {makeNode("stage-1", "Staging A", true)};
        nodes.current = nodes.preferred[0];
        nodes.automaticPick = nodes.preferred[0];
    }
    void open() {
        page = new NodeSelectionPage(nodes);
        h.navigator->push(AppRoutes::page(page, "nodes"));
        h.settle();
    }
    void pump() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QStringList rows() const {
        QStringList out;
        for (OptionRow* r : page->nodeRows()) {
            const auto& o = r->options();
            out << o.title + '|' + o.trailing + (o.selected ? "|✓" : "");
        }
        return out;
    }
    OptionRow* row(const QString& title) const {
        for (OptionRow* r : page->nodeRows())
            if (r->options().title == title) return r;
        return nullptr;
    }

    test::NavigatorHarness h{QSize(800, 760)};
    FakeNodeControl nodes;
    NodeSelectionPage* page = nullptr;
};

// Opening shows only the indicator until the configuration is loaded, then every node with
// "测速中..." until the measurement ends, then the latencies in their colours.
TEST_F(NodeSelectionPageTest, LoadingMeasuringThenLatencies) {
    nodes.holdLoad = true;
    nodes.holdMeasurements = true;
    open();
    EXPECT_TRUE(page->showsLoading());
    nodes.loadDone.complete();
    pump();
    EXPECT_FALSE(page->showsLoading());
    EXPECT_EQ(page->retestButton(), nullptr);  // an indicator stands in its place
    EXPECT_EQ(rows(), (QStringList{"Tokyo|测速中...|✓", "Frankfurt|测速中...", "Shanghai|测速中...", "Beijing|测速中..."}));
    EXPECT_EQ(page->captions(), (QStringList{"当前节点", "国际节点（优先）", "中国节点"}));

    nodes.finishMeasurement({{"intl-1", 199}, {"intl-2", 200}, {"cn-1", 500}, {"cn-2", -1}});
    pump();
    EXPECT_EQ(rows(), (QStringList{"Tokyo|199ms|✓", "Frankfurt|200ms", "Shanghai|500ms", "Beijing|超时"}));
    const QColor colours[] = {AppColors::success(), QColor(0xF9, 0x73, 0x16), AppColors::danger(), AppColors::textSecondary()};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(page->nodeRows().at(i)->options().trailingColor, colours[i]) << i;
    ASSERT_NE(page->retestButton(), nullptr);
    EXPECT_EQ(page->currentNodeText(), "Tokyo");
    EXPECT_EQ(page->modeText(), "自动选择");
    // In automatic mode the automatic row is selected and cannot be chosen.
    EXPECT_TRUE(page->automaticRow()->options().selected);
    EXPECT_FALSE(page->automaticRow()->isEnabled());
}

// A node row asks first; "取消" changes nothing, "确认切换" picks the node for this run; the
// automatic row then becomes available and, chosen with the keyboard, races again.
TEST_F(NodeSelectionPageTest, ManualChoiceAndBackToAutomatic) {
    nodes.latencies = {{"intl-1", 40}, {"intl-2", 90}};
    open();
    pump();
    QTest::mouseClick(row("Frankfurt"), Qt::LeftButton);
    h.settle();
    ActionSheet* sheet = ActionSheet::current();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), "切换到 Frankfurt");
    EXPECT_EQ(sheet->messageLabel()->text(), "手动选择仅当次生效，重启后将恢复自动模式");
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    h.settle();
    pump();
    EXPECT_TRUE(nodes.manualChoices.empty());

    QTest::mouseClick(row("Frankfurt"), Qt::LeftButton);
    h.settle();
    sheet = ActionSheet::current();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->actionButtons().size(), 1);
    EXPECT_EQ(sheet->actionButtons()[0]->text(), "确认切换");
    QTest::keyClick(sheet->actionButtons()[0], Qt::Key_Return);  // the focused action, by keyboard
    h.settle();
    pump();
    EXPECT_EQ(nodes.manualChoices, std::vector<QString>{"intl-2"});
    EXPECT_EQ(page->modeText(), "手动选择（仅当次生效）");
    EXPECT_EQ(page->currentNodeText(), "Frankfurt");
    EXPECT_EQ(rows().at(1), "Frankfurt|90ms|✓");
    OptionRow* automatic = page->automaticRow();
    EXPECT_FALSE(automatic->options().selected);
    ASSERT_TRUE(automatic->isEnabled());

    automatic->setFocus();
    QTest::keyClick(automatic, Qt::Key_Return);
    pump();
    pump();
    EXPECT_EQ(nodes.resets, 1);
    EXPECT_EQ(page->modeText(), "自动选择");
    EXPECT_TRUE(page->automaticRow()->options().selected);
    EXPECT_EQ(rows().at(0), "Tokyo|40ms|✓");
}

// Five taps on the title within 1.5 s of each other show the staging section and measure it.
TEST_F(NodeSelectionPageTest, TitleTapsRevealStaging) {
    nodes.latencies = {{"stage-1", 120}};
    open();
    pump();
    for (int i = 0; i < 5; ++i) {
        h.clock.clock.advance(1000);
        QTest::mouseClick(page->titleBar()->titleArea(), Qt::LeftButton);
    }
    pump();
    pump();
    EXPECT_EQ(page->captions().last(), "预发布节点");
    EXPECT_EQ(rows().last(), "Staging A|120ms");
    EXPECT_EQ(nodes.measuredWithStaging.back(), true);
}

// Only staging nodes: "暂无可用节点", and no current node means "未选择" and no check mark.
TEST_F(NodeSelectionPageTest, NoProductionNodes) {
    nodes.preferred.clear();
    nodes.other.clear();
    nodes.current.reset();
    open();
    pump();
    ASSERT_NE(page->emptyLabel(), nullptr);
    EXPECT_EQ(page->emptyLabel()->text(), "暂无可用节点");
    EXPECT_EQ(page->currentNodeText(), "未选择");
    EXPECT_TRUE(page->nodeRows().isEmpty());
}

}  // namespace
}  // namespace vontu
