/*
 * Checks the small chat widgets by their visible state: texts, marks, visibility, animation values
 * and callbacks. Each test hosts its widgets in the harness window through the fixture, changes
 * them by setters or input, then reads the result back. Animations move only when a test advances
 * the harness clock, so values in mid-flight can be checked exactly. Accessibility presses land
 * later instead, so the tests wait for their effect.
 */
#include "message_views/chat_notices.h"
#include "message_views/mention_picker.h"
#include "message_views/message_status_line.h"
#include "message_views/small_views.h"
#include "message_views/swipe_to_reply.h"
#include "shell/clock_animation.h"
#include "support/run_task.h"
#include "support/view_harness.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// GoogleTest builds a new fixture for each test, so neither the clock nor hosted widgets carry
// over. The layout pointer is borrowed from the harness window and is valid only after SetUp.
class SmallViewsTest : public ::testing::Test {
protected:
    void SetUp() override { layout = static_cast<QVBoxLayout*>(h.root->layout()); }
    // Runs before the members are destroyed, while the harness and the hosted widgets still exist.
    void TearDown() override { h.settle(); }
    // Puts the view into the harness window, which then owns it; tests must not delete it.
    // setParent hides a widget, so show has to come after it. Handling the events here lets the
    // layout give the view its size before the test looks at it. The view outlives the test body,
    // so callbacks that capture locals must not fire after the body ends.
    template <typename W>
    W* host(W* view) {
        view->setParent(h.root);
        layout->addWidget(view);
        view->show();
        QCoreApplication::processEvents();
        return view;
    }
    // Presses a control the way assistive technology does; the press lands a moment later.
    static bool press(QWidget* widget, const std::function<bool()>& landed) {
        // The widget has to offer an accessible action interface with a press action. The caller's
        // condition, not this call, tells when the press has taken effect.
        QAccessible::queryAccessibleInterface(widget)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        return test::runUntil(landed, 2000);
    }
    test::NavigatorHarness h;
    QVBoxLayout* layout = nullptr;
};

// The mark follows the row live: sending, then sent, then read; the failure mark resends.
TEST_F(SmallViewsTest, StatusLineFollowsTheRow) {
    QStringList resent;
    QVariantMap row{{QStringLiteral("isMe"), true}, {QStringLiteral("seqId"), QVariant::fromValue(9007199254740991LL)},
                    {QStringLiteral("clientMessageId"), QStringLiteral("c1")}, {QStringLiteral("time"), QStringLiteral("刚刚")}};
    // Reads row afresh at each call, so a test edits row and passes fields(n) to setFields to play
    // an update.
    auto fields = [&](qint64 peerRead) {
        StatusLineFields f = statusLineFieldsOf(row, false, peerRead, 0);
        f.onResend = [&](const QString& id) { resent << id; };
        return f;
    };
    auto* line = host(new MessageStatusLine(fields(0)));
    EXPECT_EQ(line->markView()->mark().key(), QStringLiteral("sending"));
    // A pending row read back from JSON carries its number as a real.
    QVariantMap decoded = row;
    // Up to this size every whole number has an exact double, so the way back to an integer must
    // lose nothing; being off by one would no longer mark the row as pending.
    decoded[QStringLiteral("seqId")] = 9007199254740991.0;
    EXPECT_EQ(statusLineFieldsOf(decoded, false, 0, 0).mark.seqId, 9007199254740991LL);
    EXPECT_EQ(line->timeLabel()->text(), QStringLiteral("刚刚"));

    row[QStringLiteral("seqId")] = 7;
    row[QStringLiteral("time")] = QStringLiteral("12:00");
    // Read up to 6 is one short of number 7, so the message is sent but not read. Read up to 7
    // below includes it.
    line->setFields(fields(6));
    EXPECT_EQ(line->markView()->mark().key(), QStringLiteral("sent"));
    EXPECT_TRUE(line->switchAnimation()->isRunning());
    h.clock.clock.advance(300);
    EXPECT_FALSE(line->switchAnimation()->isRunning());
    line->setFields(fields(7));
    EXPECT_EQ(line->markView()->mark().key(), QStringLiteral("read"));
    EXPECT_EQ(line->markView()->accessibleName(), QStringLiteral("已读"));

    row[QStringLiteral("sendFailed")] = true;
    // Number 7 with the peer at 7 would be read, so this shows that the failure flag wins.
    line->setFields(fields(7));
    EXPECT_EQ(line->markView()->mark().key(), QStringLiteral("failed"));
    EXPECT_TRUE(press(line->markView(), [&] { return !resent.isEmpty(); }));
    EXPECT_EQ(resent, QStringList{QStringLiteral("c1")});
    // Without a client message id the tap does nothing.
    row.remove(QStringLiteral("clientMessageId"));
    line->setFields(fields(7));
    // Called directly because a press that does nothing gives no effect to wait for.
    line->resend();
    EXPECT_EQ(resent.size(), 1);

    // Others' messages show only the time.
    auto* other = host(new MessageStatusLine(statusLineFieldsOf({{QStringLiteral("seqId"), 3}}, true, 9, 4)));
    // isVisibleTo asks about the mark's own state within the line, whatever the window does. The
    // peer's 9 is past number 3 and there are 4 readers, yet neither brings up a mark on a row
    // without isMe.
    EXPECT_FALSE(other->markView()->isVisibleTo(other));
    EXPECT_EQ(other->timeLabel()->text(), QString());
}

// The group mark counts readers.
TEST_F(SmallViewsTest, GroupReadCount) {
    const QVariantMap row{{QStringLiteral("isMe"), true}, {QStringLiteral("seqId"), 5}};
    auto* line = host(new MessageStatusLine(statusLineFieldsOf(row, true, 0, 0)));
    EXPECT_EQ(line->markView()->text(), QStringLiteral("未读"));
    // Only the count changes, from 0 to 3, and that alone must start the switch animation.
    line->setFields(statusLineFieldsOf(row, true, 0, 3));
    EXPECT_EQ(line->markView()->text(), QStringLiteral("已读 3 人"));
    EXPECT_TRUE(line->switchAnimation()->isRunning());
}

// The overlay's text for odd progress values.
TEST_F(SmallViewsTest, UploadOverlayText) {
    auto* overlay = host(new UploadProgressOverlay(0.456));
    // 45.6 percent is cut to 45, not rounded to 46.
    EXPECT_EQ(overlay->percentText(), QStringLiteral("45%"));
    // NaN fails every ordered comparison, so a plain clamp to 0..1 may let it through. Both the
    // text and the accessible name have to come out as 0%.
    overlay->setProgress(std::nan(""));
    EXPECT_EQ(overlay->percentText(), QStringLiteral("0%"));
    EXPECT_EQ(overlay->accessibleName(), QStringLiteral("0%"));
}

// The jump button grows in over 200 ms, shrinks away and is then hidden; a press calls back.
TEST_F(SmallViewsTest, JumpToLatestButtonAnimatesInAndOut) {
    int jumps = 0;
    auto* button = host(new JumpToLatestButton([&] { ++jumps; }));
    // host() has shown the button, so it is hidden first to see setShown bring it back at once,
    // before the animation has moved.
    button->hide();
    EXPECT_FALSE(button->isVisible());
    button->setShown(true);
    EXPECT_TRUE(button->isVisible());
    h.clock.clock.advance(100);
    // Halfway through the time only the open range is checked, so the test does not depend on the
    // easing curve.
    EXPECT_GT(button->animation()->value(), 0.0);
    EXPECT_LT(button->animation()->value(), 1.0);
    h.clock.clock.advance(100);
    EXPECT_DOUBLE_EQ(button->animation()->value(), 1.0);
    EXPECT_TRUE(press(button, [&] { return jumps == 1; }));
    button->setShown(false);
    // Hiding waits for the end of the shrink, so the full 200 ms must pass first.
    h.clock.clock.advance(200);
    EXPECT_FALSE(button->isVisible());
}

// Disabled rows follow no drag; enabled ones reply on a far pull and ignore drags while they
// spring back.
TEST_F(SmallViewsTest, SwipeToReply) {
    int replies = 0;
    auto* disabled = host(new SwipeToReply(new QLabel(QStringLiteral("row")), [&] { ++replies; }, false));
    disabled->resize(400, 40);
    // The disabled row is tried both ways: by a real mouse pull of 150 to the left on its child,
    // then by direct drag calls.
    QTest::mousePress(disabled->child(), Qt::LeftButton, {}, QPoint(300, 20));
    QTest::mouseMove(disabled->child(), QPoint(150, 20));
    QTest::mouseRelease(disabled->child(), Qt::LeftButton, {}, QPoint(150, 20));
    disabled->dragUpdate(-120);
    disabled->dragEnd(-2000);
    EXPECT_EQ(disabled->visibleOffset(), 0.0);
    EXPECT_EQ(replies, 0);

    auto* row = host(new SwipeToReply(new QLabel(QStringLiteral("row")), [&] { ++replies; }, true));
    // Fixes the width the row takes for the screen, so the result does not depend on the machine's
    // display.
    row->setScreenWidthForTests(400);
    row->resize(400, 40);
    // Forty steps of 5 make a pull of 200. The check asks only that the child has moved more than
    // 96, not the full distance.
    for (int i = 0; i < 40; ++i) row->dragUpdate(-5);
    EXPECT_LT(row->child()->x(), -96);
    // With a release speed of 0 the distance alone must cause the reply, and it comes at release,
    // before the spring has finished.
    row->dragEnd(0);
    EXPECT_EQ(replies, 1);
    EXPECT_TRUE(row->springRunning());
    // The clock stands still here, so a changed offset could only come from the drag that should
    // be ignored.
    const double during = row->visibleOffset();
    row->dragUpdate(-30);
    EXPECT_EQ(row->visibleOffset(), during);
    h.clock.clock.advance(250);
    EXPECT_FALSE(row->springRunning());
    EXPECT_EQ(row->child()->x(), 0);

    // A slow short pull does not reply.
    row->dragUpdate(-10);
    // A pull of 10 and a speed of 100 to the left are both too small, so the count stays at 1.
    row->dragEnd(-100);
    EXPECT_EQ(replies, 1);
}

// The dots run while shown and stop when hidden.
TEST_F(SmallViewsTest, TypingDotsRunWhileShown) {
    auto* dots = host(new TypingDots);
    EXPECT_TRUE(dots->animation()->isRunning());
    h.clock.clock.advance(700);
    // Close to 0.5 after 700 ms: a steady run from 0 to 1 takes about 1400 ms.
    EXPECT_NEAR(dots->animation()->value(), 0.5, 0.05);
    dots->hide();
    EXPECT_FALSE(dots->animation()->isRunning());
}

// The notices say why nothing can be written.
TEST_F(SmallViewsTest, Notices) {
    EXPECT_EQ(host(new MutedInputNotice(true))->text(), QStringLiteral("您已被禁言"));
    EXPECT_EQ(host(new MutedInputNotice(false))->text(), QStringLiteral("全员禁言中，仅管理员可发言"));
    EXPECT_EQ(host(new OfficialAccountNotice)->text(), QStringLiteral("官方公众号"));
    auto* empty = host(new ChatEmptyState);
    QStringList texts;
    // findChildren searches all levels, so the test does not depend on how the labels are nested
    // or ordered.
    for (auto* label : empty->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(QStringLiteral("暂无消息")));
    EXPECT_TRUE(texts.contains(QStringLiteral("发送一条消息开始聊天吧")));
}

// A row chosen by its accessibility action inserts "@name "; the query narrows the rows.
TEST_F(SmallViewsTest, MentionPickerInsertsTheChosenName) {
    QString input = QStringLiteral("hi @");
    // Stands in for the input field: replaces everything from the last @ on, so "hi @" becomes "hi
    // @Anna 2 ". The inputs used here all contain an @.
    const auto insert = [&](const QString&, const QString& name) { input = input.left(input.lastIndexOf(QLatin1Char('@'))) + QLatin1Char('@') + name + QLatin1Char(' '); };
    QList<QVariantMap> members;
    members << QVariantMap{{QStringLiteral("userId"), QStringLiteral("me")}, {QStringLiteral("displayName"), QStringLiteral("Me")}};
    for (int i = 0; i < 10; ++i)
        members << QVariantMap{{QStringLiteral("userId"), QStringLiteral("u%1").arg(i)},
                               {QStringLiteral("displayName"), QStringLiteral("Anna %1").arg(i)}};
    auto* owner = host(new MentionPicker(members, QStringLiteral("me"), QString(), insert, true));
    // Eleven members, less the current user, plus the row for everyone. An ASSERT, because the
    // rows are indexed below.
    ASSERT_EQ(owner->rows().size(), 11);
    EXPECT_EQ(owner->rows().first()->accessibleName(), QStringLiteral("所有人"));
    // More rows than fit scroll inside the 180 units.
    EXPECT_LT(owner->height(), 11 * owner->rows().first()->height());
    // Row 0 is everyone, so the Annas start at row 1 and row 3 is Anna 2.
    EXPECT_TRUE(press(owner->rows()[3], [&] { return input == QStringLiteral("hi @Anna 2 "); })) << input.toStdString();

    owner->setMentionQuery(QStringLiteral("所"));
    ASSERT_EQ(owner->rows().size(), 1);
    // Sets the input to what the query stands for, so the insert replaces the typed character as
    // well.
    input = QStringLiteral("@所");
    EXPECT_TRUE(press(owner->rows().first(), [&] { return input == QStringLiteral("@所有人 "); })) << input.toStdString();

    // The lower-case query still finds Anna 1, so case is ignored. With the last argument false
    // there is no row for everyone.
    auto* member = host(new MentionPicker(members, QStringLiteral("me"), QStringLiteral("anna 1"), insert, false));
    EXPECT_EQ(member->rows().size(), 1);
    EXPECT_TRUE(member->isVisible());
    // When nothing matches, the picker hides itself instead of staying as an empty box.
    member->setMentionQuery(QStringLiteral("zzz"));
    EXPECT_TRUE(member->rows().isEmpty());
    EXPECT_FALSE(member->isVisible());
}

}  // namespace
}  // namespace vontu
