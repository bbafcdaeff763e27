#include "shell/app_navigator.h"
#include "shell/app_toast.h"
#include "shell/clock_animation.h"
#include "shell/overlay.h"
#include "shell/scale_service.h"
#include "support/run_task.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::NavigatorHarness;

class ToastTest : public ::testing::Test {
protected:
    void TearDown() override {
        AppToast::hide();
        h.settle();
    }
    NavigatorHarness h;
};

// A new toast replaces the one on screen at once and gets its own full 2 s.
TEST_F(ToastTest, NewToastReplacesTheOldOne) {
    AppToast::show(h.root, QStringLiteral("已复制"));
    QPointer<AppToastView> first = AppToast::current();
    ASSERT_TRUE(first);
    h.clock.clock.advance(1500);
    AppToast::show(h.root, QStringLiteral("发送失败"), AppToastType::error);
    QPointer<AppToastView> second = AppToast::current();
    ASSERT_TRUE(second);
    EXPECT_FALSE(first && first->isVisible());
    EXPECT_EQ(h.navigator->overlay()->entryCount(), 1);
    EXPECT_EQ(second->message(), QStringLiteral("发送失败"));
    EXPECT_EQ(second->type(), AppToastType::error);
    // A screen reader reads what the toast says.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(second)->text(QAccessible::Name), QStringLiteral("发送失败"));

    h.clock.clock.advance(1999);
    EXPECT_EQ(AppToast::current(), second);
    EXPECT_TRUE(second->isVisible());
    h.clock.clock.advance(1);
    EXPECT_EQ(AppToast::current(), nullptr);
    h.settle();
    EXPECT_FALSE(second);
    EXPECT_FALSE(first);
    EXPECT_EQ(h.navigator->overlay()->entryCount(), 0);
}

// A context without a navigator above it shows nothing and starts no timer; hiding with nothing
// on screen is harmless.
TEST_F(ToastTest, NoOverlayShowsNothing) {
    QWidget loose;
    AppToast::show(&loose, QStringLiteral("无处显示"));
    EXPECT_EQ(AppToast::current(), nullptr);
    EXPECT_FALSE(AppToast::hideTimerActive());
    AppToast::hide();
    AppToast::hide();
    AppToast::show(nullptr, QStringLiteral("无处显示"));
    EXPECT_EQ(AppToast::current(), nullptr);
}

// A toast shown while a modal dialog is open is drawn above the dialog, and never takes the
// focus from it.
TEST_F(ToastTest, ToastFloatsAboveDialogs) {
    QPointer<QWidget> dialog;
    auto task = showAppDialog(h.root, [&] {
        dialog = new QWidget;
        dialog->setFixedSize(400, 300);
        dialog->setFocusPolicy(Qt::StrongFocus);
        return dialog.data();
    });
    h.settle();
    AppToast::show(dialog, QStringLiteral("保存成功"), AppToastType::success);
    AppToastView* toast = AppToast::current();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->parentWidget(), h.navigator);
    const QPoint centre = toast->geometry().center();
    EXPECT_EQ(h.navigator->childAt(centre), toast);
    EXPECT_FALSE(toast->hasFocus());
    EXPECT_EQ(toast->focusPolicy(), Qt::NoFocus);
    closeAppDialog(dialog);
    h.settle();
    test::runTask(std::move(task));
}

// A quick upward swipe sends the toast away (after its reverse animation); a slow one or a
// downward one leaves it.
TEST_F(ToastTest, QuickUpwardSwipeDismisses) {
    struct Case {
        int dy;
        int ms;
        bool dismissed;
    };
    const Case cases[] = {{-15, 100, false},  // -150 px/s
                          {-20, 50, true},    // -400 px/s
                          {30, 50, false}};   // downwards
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dy << " px in " << c.ms << " ms");
        AppToast::show(h.root, QStringLiteral("向上轻扫"));
        QPointer<AppToastView> toast = AppToast::current();
        ASSERT_TRUE(toast);
        h.clock.clock.advance(300);
        const QPoint start = toast->boxRect().center();
        QTest::mousePress(toast, Qt::LeftButton, {}, start);
        h.clock.clock.advance(c.ms);
        QTest::mouseMove(toast, start + QPoint(0, c.dy));
        QTest::mouseRelease(toast, Qt::LeftButton, {}, start + QPoint(0, c.dy));
        h.clock.clock.advance(310);
        EXPECT_EQ(AppToast::current() == nullptr, c.dismissed);
        AppToast::hide();
        h.settle();
    }
}

// A long message wraps to two lines and ends with an ellipsis; the box never grows past its
// maximum width, and a short one stays as narrow as its content.
TEST_F(ToastTest, LongMessagesAreCutAtTwoLines) {
    const QString longText = QStringLiteral(
        "服务器暂时无法处理这个请求。请检查网络连接后再试一次。如果问题一直存在，请联系管理员并提供错误代码。"
        "这一段文字足够长，一定会超过两行。");
    AppToast::show(h.root, longText);
    AppToastView* toast = AppToast::current();
    ASSERT_NE(toast, nullptr);
    const QStringList lines = toast->visibleLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    EXPECT_LE(toast->boxRect().width(), std::ceil(scaledWidth(320)));

    AppToast::show(h.root, QStringLiteral("好"));
    AppToastView* small = AppToast::current();
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->visibleLines(), QStringList{QStringLiteral("好")});
    EXPECT_LT(small->boxRect().width(), toast->boxRect().width());
}

}  // namespace
}  // namespace vontu
