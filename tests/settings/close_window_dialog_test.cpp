/*
 * Tests the close-window dialog in two ways: built directly with a callback, and opened by ask()
 * for a page on a navigator. The direct test reads the texts and focus order, then clicks both
 * buttons and compares what the callback collected. The other clicks a choice in the dialog it
 * finds under the navigator, lets that dialog be deleted, and only then takes the outcome from the
 * task.
 */
#include "settings/close_window_dialog.h"
#include "shell/navigator.h"
#include "support/print_qt.h"
#include "shell/route.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The dialog's texts, its unticked box, the Tab order, and what each choice reports.
TEST(CloseWindowDialog, ChoicesReportActionAndBox) {
    for (const bool tick : {false, true}) {
        SCOPED_TRACE(tick);
        QList<std::pair<QString, bool>> calls;
        CloseWindowDialog dialog([&](const QString& action, bool remember) { calls.append({action, remember}); });
        dialog.show();
        QStringList labels;
        for (QLabel* label : dialog.findChildren<QLabel*>()) labels.append(label->text());
        EXPECT_TRUE(labels.contains(QStringLiteral("关闭窗口")));
        EXPECT_TRUE(labels.contains(QStringLiteral("请选择关闭窗口时的操作：")));
        EXPECT_EQ(dialog.rememberBox()->text(), QStringLiteral("记住我的选择"));
        EXPECT_FALSE(dialog.rememberBox()->isChecked());
        EXPECT_EQ(dialog.minimizeButton()->accessibleName(), QStringLiteral("最小化到托盘"));
        EXPECT_EQ(dialog.exitButton()->accessibleName(), QStringLiteral("退出"));
        EXPECT_EQ(dialog.rememberBox()->nextInFocusChain(), dialog.minimizeButton());
        EXPECT_EQ(dialog.minimizeButton()->nextInFocusChain(), dialog.exitButton());

        // On the box itself: the row is wider than the box and its label.
        if (tick) QTest::mouseClick(dialog.rememberBox(), Qt::LeftButton, {}, QPoint(6, dialog.rememberBox()->height() / 2));
        // Both buttons are clicked on one dialog, so the callback has to run for each click, not
        // just the first. With the box ticked the list ends as minimize/true, exit/true.
        QTest::mouseClick(dialog.minimizeButton(), Qt::LeftButton);
        QTest::mouseClick(dialog.exitButton(), Qt::LeftButton);
        ASSERT_EQ(calls.size(), 2);
        EXPECT_EQ(calls[0], std::make_pair(QStringLiteral("minimize"), tick));
        EXPECT_EQ(calls[1], std::make_pair(QStringLiteral("exit"), tick));
    }
}

// Asked over a navigator, the dialog completes with the choice and goes away.
TEST(CloseWindowDialog, AskCompletesWithTheChoice) {
    // Declared before the window so that it is destroyed after the window and the widgets inside
    // it.
    test::ScopedManualClock clock;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* navigator = new Navigator(&window);
    layout->addWidget(navigator);
    auto* page = new QWidget;
    navigator->push(AppRoutes::page(page));
    window.resize(900, 600);
    window.show();
    clock.clock.advance(400);

    auto answer = CloseWindowDialog::ask(page);
    // Time is stepped by hand here, so the dialog is looked up only once the clock has moved on.
    clock.clock.advance(200);
    auto* dialog = navigator->findChild<CloseWindowDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialog->rememberBox(), Qt::LeftButton, {}, QPoint(6, dialog->rememberBox()->height() / 2));
    QTest::mouseClick(dialog->minimizeButton(), Qt::LeftButton);
    clock.clock.advance(200);
    // Carries out pending deleteLater() calls now; otherwise a dialog released that way could
    // still be found by the last check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const CloseDialogOutcome outcome = test::runTask(std::move(answer));
    EXPECT_EQ(outcome.action, QStringLiteral("minimize"));
    EXPECT_TRUE(outcome.remember);
    EXPECT_EQ(navigator->findChild<CloseWindowDialog*>(), nullptr);
}

}  // namespace
}  // namespace vontu
