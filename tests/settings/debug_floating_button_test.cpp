// The floating debug button over a live window: shown and hidden by its switch, dragged and docked
// to the nearer side, kept inside the window, and opening the run-log page by click or by its
// accessible press.

#include "settings/app_update.h"
#include "settings/debug_floating_button.h"
#include "shell/navigator.h"
#include "support/manual_clock.h"
#include "support/run_task.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

class DebugFloatingButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        DebugOverlaySwitch::instance().setVisible(false);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        navigator = new Navigator(&window, &key);
        layout->addWidget(navigator);
        window.resize(400, 700);
        DebugFloatingButton::setRunLogPageFactory([this] {
            ++made;
            auto* page = new QWidget;
            page->setObjectName(QStringLiteral("run_log"));
            return page;
        });
        button = new DebugFloatingButton(&window, &key);
        window.show();
    }
    void TearDown() override {
        DebugFloatingButton::setRunLogPageFactory({});
        DebugOverlaySwitch::instance().setVisible(false);
    }
    // A press, a move by delta in four steps, a release, as a mouse does it.
    void drag(QPoint delta) {
        const QPoint from(20, 20);
        const QPointF pressedAt = button->mapToGlobal(QPointF(from));
        QTest::mousePress(button, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 4; ++step) {
            const QPointF global = pressedAt + QPointF(delta * step / 4);
            QMouseEvent move(QEvent::MouseMove, button->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(button, &move);
        }
        QTest::mouseRelease(button, Qt::LeftButton, {}, button->mapFromGlobal(pressedAt + QPointF(delta)).toPoint());
    }

    test::ScopedManualClock clock;
    QWidget window;
    NavigatorKey key;
    Navigator* navigator = nullptr;
    DebugFloatingButton* button = nullptr;
    int made = 0;
};

// Hidden until the switch turns on, then 12 from the right edge and 120 from the top; hidden again
// when it turns off; a click opens the run-log page on the navigator, and so does the accessible
// press.
TEST_F(DebugFloatingButtonTest, SwitchShowsItAndATapOpensTheRunLog) {
    EXPECT_FALSE(button->isVisible());
    DebugOverlaySwitch::instance().setVisible(true);
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->geometry(), QRect(400 - 40 - 12, 120, 40, 40));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("调试"));

    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(navigator->routeCount(), 1);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    ASSERT_TRUE(face && face->actionInterface());
    face->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The toolkit's accessible press clicks the button a moment later (animateClick).
    EXPECT_TRUE(test::runUntil([&] { return made == 2; }, 2000));

    DebugOverlaySwitch::instance().setVisible(false);
    EXPECT_FALSE(button->isVisible());
}

// A drop docks to the nearer side, 4 from the edge, with the left edge exactly at half the width
// counting as the right; a drag is not a tap; a drag far beyond the window keeps the whole button
// inside it; a smaller window pulls the button back in.
TEST_F(DebugFloatingButtonTest, DragDocksToTheNearerSide) {
    DebugOverlaySwitch::instance().setVisible(true);
    EXPECT_EQ(DebugFloatingButton::dockedX(199, 400), 4);
    EXPECT_EQ(DebugFloatingButton::dockedX(200, 400), 400 - 40 - 4);

    drag({-250, 60});
    EXPECT_EQ(button->pos(), QPoint(4, 180));
    EXPECT_EQ(made, 0);

    drag({196, 0});  // the left edge lands on 200, half of 400
    EXPECT_EQ(button->x(), 400 - 40 - 4);

    drag({-2000, 5000});
    EXPECT_EQ(button->pos(), QPoint(4, 700 - 40 - 4));
    EXPECT_EQ(made, 0);

    window.resize(300, 400);
    QCoreApplication::processEvents();
    EXPECT_TRUE(window.rect().contains(button->geometry()));
}

}  // namespace
}  // namespace vontu
