/*
 * Tests the run log's controller without its page: filtering, copying, line colours, change
 * notification and the node environment sheet. Lines enter through the process-wide AppEventLog,
 * and the controller is asked what it would show. Node switching goes through a fake control whose
 * lists and failure flag the tests set directly. The log is emptied around each fixture test,
 * because its entries would otherwise carry over to the next one.
 */
#include "diagnostics/run_log_controller.h"

#include "diagnostics/app_log.h"
#include "net/fake_node_control.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::FakeNodeControl;
using test::makeNode;

// Member order matters: freshLog is constructed first and so clears the log before the controller
// exists, and nodes precedes the controller that is built on it.
class RunLogControllerTest : public ::testing::Test {
protected:
    // Before the controller registers its listener.
    struct FreshLog {
        FreshLog() { AppEventLog::instance().resetForTests(); }
    } freshLog;
    void TearDown() override { AppEventLog::instance().resetForTests(); }
    static QStringList texts(const std::vector<AppEventEntry>& entries) {
        QStringList out;
        for (const auto& e : entries) out << e.text;
        return out;
    }
    test::TempHome home;
    FakeNodeControl nodes;
    RunLogController controller{nodes};
};

// The filter ignores case and marks the count line; emptying it shows everything again; "清空"
// removes the hidden lines too.
TEST_F(RunLogControllerTest, FilterCountAndClear) {
    AppEventLog::instance().add("[WS] forceReconnectNow called");
    AppEventLog::instance().add("[NodeService] 开始初始化...");
    AppEventLog::instance().add("auth_success for 10001");
    controller.setFilterText("ws");
    EXPECT_EQ(texts(controller.filteredEntries()), QStringList{"[WS] forceReconnectNow called"});
    // The number is passed in by the caller; the controller adds the suffix because a filter is
    // set.
    EXPECT_EQ(controller.countText(1), "1 条日志 (已过滤)");
    controller.setFilterText("");
    EXPECT_EQ(controller.filteredEntries().size(), 3u);
    EXPECT_EQ(controller.countText(3), "3 条日志");
    // Hides two of the three lines, so the empty list after the filter is lifted shows that
    // clear() reached them too.
    controller.setFilterText("AUTH");
    controller.clear();
    controller.setFilterText("");
    EXPECT_TRUE(controller.filteredEntries().empty());
}

// "复制" takes the shown lines, each "[time] text" and a line feed; nothing shown, nothing to copy.
TEST_F(RunLogControllerTest, CopyAllText) {
    AppEventLog::instance().add("[WS] one");
    AppEventLog::instance().add("two");
    const auto& entries = AppEventLog::instance().entries();
    // The expected text uses the controller's own formatter on the stored times, so it holds
    // whatever the clock read when the lines were added.
    const QString expected = "[" + RunLogController::formatLogTime(entries[0].timeMs) + "] [WS] one\n[" +
                             RunLogController::formatLogTime(entries[1].timeMs) + "] two\n";
    EXPECT_EQ(controller.copyAllText().value_or(""), expected);
    controller.setFilterText("nothing matches");
    // With no matching line the result is nullopt rather than an empty string, which lets a caller
    // tell that there is nothing to copy.
    EXPECT_FALSE(controller.copyAllText().has_value());
}

TEST(RunLogFormat, TimeOfDayWithMilliseconds) {
    // Built as local time, so the expected text is the same in any time zone. The single-digit
    // parts check the padding: 7 ms becomes 007.
    const qint64 ms = QDateTime(QDate(2026, 3, 7), QTime(9, 5, 3, 7)).toMSecsSinceEpoch();
    EXPECT_EQ(RunLogController::formatLogTime(ms), "09:05:03.007");
}

// The first matching rule colours a line: errors before everything, so a link line with an
// error is red.
TEST(RunLogTone, FirstRuleWins) {
    // Several lines fit more than one rule and so pin the order: "[WS] handshake error" is also a
    // link line but must be error, and "[WS 收到] auth_success" must be authSuccess rather than
    // link. The cdn.json line has no English "error" in it, yet its 失败 still makes it one.
    const std::pair<const char*, LogLineTone> cases[] = {
        {"[WS] forceReconnectNow called", LogLineTone::link},
        {"WS Error: socket closed", LogLineTone::error},
        {"[NodeService] 获取 cdn.json 失败，使用缓存: timed out", LogLineTone::error},
        {"[NodeService] warning: 缓存中无生产节点可立即应用", LogLineTone::warning},
        {"[WS] handshake error", LogLineTone::error},
        {"[WS 收到] auth_success", LogLineTone::authSuccess},
        {"╔════ APN ════╗", LogLineTone::box},
        {"[ChatList] 3 conversations", LogLineTone::plain},
    };
    for (const auto& [text, tone] : cases) EXPECT_EQ(RunLogController::toneOf(QString::fromUtf8(text)), tone) << text;
}

// A burst of lines is one change for the view.
TEST_F(RunLogControllerTest, BurstIsOneChange) {
    int changes = 0;
    QObject::connect(&controller, &RunLogController::logChanged, [&changes] { ++changes; });
    for (int i = 0; i < 100; ++i) appLog(QStringLiteral("[Test] line %1").arg(i));
    // The notification arrives through the event loop, so the loop has to run before counting; the
    // 100 lines must then have produced one signal.
    test::processEventsFor(20);
    EXPECT_EQ(changes, 1);
}

// The badge and the environment sheet for each situation of the current node.
TEST_F(RunLogControllerTest, BadgeAndEnvironmentSheet) {
    // No current node is set yet, which reads as production chosen automatically, with nothing to
    // switch to and no way back offered.
    EXPECT_EQ(controller.nodeBadge().text, "生产");
    auto sheet = controller.environmentSheet();
    EXPECT_EQ(sheet.title, "当前:生产 · 自动");
    EXPECT_EQ(sheet.message, "暂无预发布节点");
    EXPECT_TRUE(sheet.actionLabels.isEmpty());
    EXPECT_FALSE(sheet.offerProduction);

    const ServerNode stageA = makeNode("stage-1", "Staging A", true);
    ServerNode unparsable = makeNode("stage-2", "Staging B", true);
    // An address that yields no host is shown as it stands in the action label, where a valid one
    // is cut down to its host.
    unparsable.appServerUrl = "not a url test";
    // stageA is listed twice on purpose: three nodes must give two labels.
    nodes.staging = {stageA, stageA, unparsable};
    nodes.current = makeNode("intl-1", "Tokyo");
    sheet = controller.environmentSheet();
    EXPECT_EQ(sheet.title, "当前:生产 · Tokyo");
    EXPECT_EQ(sheet.message, "切换后持久生效,重启仍使用该节点,直到点击\"切回生产\"");
    EXPECT_EQ(sheet.actionLabels, (QStringList{"Staging A  ·  stage-1.test.vontu.app", "Staging B  ·  not a url test"}));

    // An assertion, since the badge, title and offer checked below depend on the switch having
    // worked.
    ASSERT_TRUE(test::runTask(controller.switchToStaging(stageA)));
    EXPECT_EQ(nodes.persisted, std::vector<QString>{"stage-1"});
    EXPECT_EQ(controller.nodeBadge().text, "预发布");
    sheet = controller.environmentSheet();
    EXPECT_EQ(sheet.title, "当前:预发布 · Staging A");
    EXPECT_TRUE(sheet.offerProduction);

    // A failed reset must be reported as false, and the same call must succeed once the failure is
    // lifted.
    nodes.failReset = true;
    EXPECT_FALSE(test::runTask(controller.switchBackToProduction()));
    nodes.failReset = false;
    EXPECT_TRUE(test::runTask(controller.switchBackToProduction()));
}

}  // namespace
}  // namespace vontu
