#include "diagnostics/run_log_page.h"

#include "diagnostics/app_log.h"
#include "net/fake_node_control.h"
#include "shell/action_sheet.h"
#include "shell/app_toast.h"
#include "shell/page_title_bar.h"
#include "support/print_qt.h"
#include "support/view_harness.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::FakeNodeControl;
using test::makeNode;

class RunLogPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppEventLog::instance().add("[WS] forceReconnectNow called");
        AppEventLog::instance().add("[NodeService] 开始初始化...");
        AppEventLog::instance().add("WS Error: socket closed");
    }
    void TearDown() override {
        AppToast::hide();
        h.settle();
        AppEventLog::instance().resetForTests();
    }
    void open() {
        page = new RunLogPage(nodes);
        h.navigator->push(AppRoutes::page(page, "runlog"));
        h.settle();
        pump();
    }
    void pump() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QString toast() const { return AppToast::current() ? AppToast::current()->message() : QString(); }
    QScrollBar* bar() const { return page->lineList()->verticalScrollBar(); }
    void addLines(int n) {
        for (int i = 0; i < n; ++i) appLog(QStringLiteral("[Test] line %1").arg(i));
        pump();
    }

    // Before the page registers its listener.
    struct FreshLog {
        FreshLog() { AppEventLog::instance().resetForTests(); }
    } freshLog;
    test::NavigatorHarness h{QSize(900, 600)};
    FakeNodeControl nodes;
    RunLogPage* page = nullptr;
};

// Typing a filter narrows the lines and marks the count; emptying it shows all again. "复制"
// with nothing shown toasts and leaves the clipboard alone; with lines shown it copies them.
TEST_F(RunLogPageTest, FilterAndCopy) {
    open();
    EXPECT_EQ(page->countLabel()->text(), "3 条日志");
    page->filterField()->setFocus();
    QTest::keyClicks(page->filterField(), "ws");
    pump();
    EXPECT_EQ(page->countLabel()->text(), "2 条日志 (已过滤)");
    EXPECT_EQ(page->model()->rowCount(), 2);

    QTest::keyClicks(page->filterField(), "zz");
    pump();
    EXPECT_TRUE(page->showsEmpty());
    QGuiApplication::clipboard()->setText("before");
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    EXPECT_EQ(toast(), "暂无日志");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

    page->filterField()->clear();
    pump();
    EXPECT_EQ(page->countLabel()->text(), "3 条日志");
    QTest::mouseClick(page->copyButton(), Qt::LeftButton);
    EXPECT_EQ(toast(), "已复制 3 条日志");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), page->controller()->copyAllText().value_or("?"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().count('\n'), 3);
}

// Following keeps the newest line in view; turned off, new lines leave the list where it is
// while the count goes on; turned on again it jumps to the end at once.
TEST_F(RunLogPageTest, FollowMode) {
    open();
    addLines(200);
    ASSERT_GT(bar()->maximum(), 0);
    EXPECT_EQ(bar()->value(), bar()->maximum());

    QTest::mouseClick(page->followToggle(), Qt::LeftButton);
    EXPECT_FALSE(page->controller()->followNewLines());
    bar()->setValue(0);
    addLines(50);
    EXPECT_EQ(bar()->value(), 0);
    EXPECT_EQ(page->countLabel()->text(), "253 条日志");

    page->followToggle()->setFocus();
    QTest::keyClick(page->followToggle(), Qt::Key_Space);
    EXPECT_TRUE(page->controller()->followNewLines());
    EXPECT_EQ(bar()->value(), bar()->maximum());
}

// Holding the mouse on a line for half a second copies it; Ctrl+C on the current line does the
// same from the keyboard.
TEST_F(RunLogPageTest, CopyOneLine) {
    open();
    QListView* list = page->lineList();
    const QRect first = list->visualRect(page->model()->index(0, 0));
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, first.center());
    h.clock.clock.advance(RunLogPage::kLongPressMs - 1);
    EXPECT_NE(QGuiApplication::clipboard()->text(), RunLogController::lineText(page->model()->entry(0)));
    h.clock.clock.advance(1);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, first.center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), RunLogController::lineText(page->model()->entry(0)));
    EXPECT_EQ(toast(), "已复制该条日志");

    // A short click copies nothing.
    QGuiApplication::clipboard()->setText("before");
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, first.center());
    h.clock.clock.advance(RunLogPage::kLongPressMs);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");

    list->setFocus();
    list->setCurrentIndex(page->model()->index(2, 0));
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), RunLogController::lineText(page->model()->entry(2)));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith("] WS Error: socket closed"));
}

// "清空" while a filter hides lines removes those too.
TEST_F(RunLogPageTest, ClearRemovesHiddenLines) {
    open();
    page->filterField()->setText("node");
    pump();
    QTest::mouseClick(page->clearButton(), Qt::LeftButton);
    pump();
    EXPECT_TRUE(page->showsEmpty());
    EXPECT_TRUE(AppEventLog::instance().entries().empty());
    page->filterField()->clear();
    pump();
    EXPECT_EQ(page->countLabel()->text(), "0 条日志");
}

// The badge opens the environment sheet: choosing a staging node switches persistently and the
// badge turns "预发布"; the next sheet offers the way back, and Escape leaves it unchosen.
TEST_F(RunLogPageTest, EnvironmentSwitch) {
    nodes.staging = {makeNode("stage-1", "Staging A", true)};
    open();
    EXPECT_EQ(page->badge()->text(), "生产");
    QTest::mouseClick(page->badge(), Qt::LeftButton);
    h.settle();
    ActionSheet* sheet = ActionSheet::current();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), "当前:生产 · 自动");
    ASSERT_EQ(sheet->actionButtons().size(), 1);
    EXPECT_EQ(sheet->actionButtons()[0]->text(), "Staging A  ·  stage-1.test.vontu.app");
    QTest::mouseClick(sheet->actionButtons()[0], Qt::LeftButton);
    h.settle();
    pump();
    EXPECT_EQ(nodes.persisted, std::vector<QString>{"stage-1"});
    EXPECT_EQ(page->badge()->text(), "预发布");
    EXPECT_EQ(toast(), "已切换到预发布:Staging A(下次启动仍用此节点)");

    QTest::mouseClick(page->badge(), Qt::LeftButton);
    h.settle();
    sheet = ActionSheet::current();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLabel()->text(), "当前:预发布 · Staging A");
    ASSERT_EQ(sheet->actionButtons().size(), 2);
    EXPECT_EQ(sheet->actionButtons()[1]->text(), "切回生产环境");
    QTest::keyClick(sheet->actionButtons()[0], Qt::Key_Escape);
    h.settle();
    pump();
    EXPECT_EQ(nodes.resets, 0);
    EXPECT_EQ(page->badge()->text(), "预发布");
}

}  // namespace
}  // namespace vontu
