// The reversed virtualised list on its own, offscreen, over a source of rows whose real heights
// differ from their estimates: what stays still when rows come, the correction of estimates and
// the recycling of row widgets.
#include "chat/views/message_list_view.h"

#include "support/manual_clock.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu::test {
namespace {

// A row whose height for any width is the height its key was given.
class FixedRow final : public QWidget {
public:
    using QWidget::QWidget;
    int trueHeight = 0;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return trueHeight; }
};

struct Row {
    QString key;
    int height = 0;
};

class FakeSource final : public MessageListSource {
public:
    std::vector<Row> rows;  // 0 the newest
    int estimate = 50;
    int created = 0;
    bool focusable = false;
    bool withButton = false;  // each row holds a control of its own

    int count() const override { return int(rows.size()); }
    QString key(int i) const override { return rows[size_t(i)].key; }
    QString layoutKey(int i) const override { return QString::number(rows[size_t(i)].height); }
    QWidget* createRow(int, QWidget* parent) override {
        ++created;
        auto* row = new FixedRow(parent);
        if (focusable) row->setFocusPolicy(Qt::TabFocus);
        if (withButton) {
            auto* button = new QToolButton(row);
            button->setAccessibleName(QStringLiteral("button"));
            button->setGeometry(10, 10, 30, 20);
        }
        return row;
    }
    void bindRow(QWidget* w, int i) override {
        static_cast<FixedRow*>(w)->trueHeight = rows[size_t(i)].height;
        w->setAccessibleName(rows[size_t(i)].key);
    }
    int estimateHeight(int, int) const override { return estimate; }

    // Rows "r<from>" .. "r<to>" newest first, each `height` high.
    static std::vector<Row> make(int from, int to, int height) {
        std::vector<Row> out;
        for (int i = from; i <= to; ++i) out.push_back({QStringLiteral("r%1").arg(i), height});
        return out;
    }
};

class MessageListViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        view = std::make_unique<MessageListView>(&source);
        view->resize(400, 600);
        view->show();
        QApplication::processEvents();
    }
    void load(std::vector<Row> rows) {
        source.rows = std::move(rows);
        view->reload();
    }
    // Where a built row stands in the viewport (its top), or INT_MIN when it is not built.
    int topOf(const QString& key) const {
        QWidget* w = view->rowWidget(key);
        return w ? w->geometry().top() : INT_MIN;
    }
    int viewportHeight() const { return view->viewport()->height(); }

    ScopedManualClock clock;
    FakeSource source;
    std::unique_ptr<MessageListView> view;
};

// Older rows paged in beyond the oldest end move nothing on screen: 30 rows prepended while the
// user reads in the middle leave every visible row where it was (0 px) and the offset unchanged.
TEST_F(MessageListViewTest, OlderRowsMoveNothing) {
    load(FakeSource::make(0, 99, 70));
    view->jumpTo(1234);
    const qint64 offset = view->offset();
    QHash<QString, int> before;
    for (const QString& key : view->builtKeys()) before.insert(key, topOf(key));
    ASSERT_FALSE(before.isEmpty());

    std::vector<Row> rows = source.rows;
    const std::vector<Row> older = FakeSource::make(100, 129, 90);
    rows.insert(rows.end(), older.begin(), older.end());
    load(rows);

    EXPECT_EQ(view->offset(), offset);
    for (auto it = before.cbegin(); it != before.cend(); ++it) EXPECT_EQ(topOf(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(view->rowCount(), 130);
}

// At offset 0 a new newest row shows at the bottom edge; away from 0 the view stays still and the
// offset grows by the new row's height.
TEST_F(MessageListViewTest, NewRowsAtTheNewestEnd) {
    load(FakeSource::make(1, 40, 60));
    ASSERT_EQ(view->offset(), 0);
    std::vector<Row> rows = {{QStringLiteral("new1"), 80}};
    rows.insert(rows.end(), source.rows.begin(), source.rows.end());
    load(rows);
    EXPECT_EQ(view->offset(), 0);
    ASSERT_NE(view->rowWidget("new1"), nullptr);
    EXPECT_EQ(view->rowWidget("new1")->geometry().bottom() + 1, viewportHeight());
    EXPECT_TRUE(view->rowWidget("new1")->isVisible());

    view->jumpTo(500);
    const int readingTop = topOf("r10");
    ASSERT_NE(readingTop, INT_MIN);
    rows.insert(rows.begin(), Row{QStringLiteral("new2"), 120});
    load(rows);
    EXPECT_EQ(view->offset(), 620);
    EXPECT_EQ(topOf("r10"), readingTop);
}

// A row measured taller than its estimate below the bottom row shifts the offset by the
// difference, so the row at the bottom edge stays where the jump put it.
TEST_F(MessageListViewTest, EstimateCorrectionKeepsTheBottomRow) {
    source.estimate = 50;
    load(FakeSource::make(0, 999, 100));  // every row is twice its estimate
    const qint64 target = 30000;
    int bottomRow = 0;
    while (view->rowOffset(bottomRow + 1) <= target) ++bottomRow;
    ASSERT_FALSE(view->isMeasured(bottomRow));
    const qint64 into = target - view->rowOffset(bottomRow);
    const QString key = QStringLiteral("r%1").arg(bottomRow);

    view->jumpTo(target);
    ASSERT_NE(view->rowWidget(key), nullptr);
    // The row's newer edge lies as far below the viewport's bottom edge as before the measuring.
    EXPECT_EQ(view->rowWidget(key)->geometry().bottom() + 1, viewportHeight() + into);
    EXPECT_GT(view->offset(), target);
    EXPECT_TRUE(view->isMeasured(bottomRow));
    EXPECT_FALSE(view->isMeasured(300));  // far rows keep their estimates
}

// Only the rows in view and a viewport each way exist; scrolling through 2,000 rows reuses them.
TEST_F(MessageListViewTest, RowsAreRecycled) {
    load(FakeSource::make(0, 1999, 60));
    const int window = int(view->builtKeys().size());
    EXPECT_LE(window, 3 * viewportHeight() / 60 + 3);
    for (qint64 offset = 0; offset < view->maxExtent(); offset += viewportHeight()) view->jumpTo(offset);
    EXPECT_LE(source.created, window + 3 * viewportHeight() / 60 + 3);
    // The scroll bar runs the other way: its end is offset 0.
    view->jumpTo(0);
    EXPECT_EQ(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
    view->verticalScrollBar()->setValue(0);
    EXPECT_EQ(view->offset(), view->maxExtent());
}

// A few rows that do not fill the viewport stand at its bottom; the scroll position reads none
// before the first layout, then the offset, and follows jumps.
TEST_F(MessageListViewTest, ShortListAndScrollPosition) {
    MessageListView fresh(&source);
    EXPECT_FALSE(fresh.scrollPosition()->offset().has_value());
    load(FakeSource::make(0, 2, 40));
    EXPECT_EQ(view->rowWidget("r0")->geometry().bottom() + 1, viewportHeight());
    EXPECT_EQ(view->rowWidget("r2")->geometry().top(), viewportHeight() - 120);
    EXPECT_EQ(view->maxExtent(), 0);
    int changes = 0;
    QObject::connect(view->scrollPosition(), &ChatScrollPosition::changed, [&] { ++changes; });
    load(FakeSource::make(0, 99, 40));
    view->scrollPosition()->jumpTo(400);
    EXPECT_EQ(view->scrollPosition()->offset(), 400.0);
    EXPECT_GE(changes, 2);
}

// An animated move runs on the injectable clock and ends at its target.
TEST_F(MessageListViewTest, AnimatesOnTheClock) {
    load(FakeSource::make(0, 99, 40));
    view->jumpTo(1000);
    view->animateTo(0, 280);
    clock.clock.advance(100);
    EXPECT_GT(view->offset(), 0);
    EXPECT_LT(view->offset(), 1000);
    clock.clock.advance(300);
    EXPECT_EQ(view->offset(), 0);
}

// Screen readers reach the built rows as children of the list, named by their texts.
TEST_F(MessageListViewTest, RowsAreAccessible) {
    load(FakeSource::make(0, 5, 40));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->viewport());
    ASSERT_NE(list, nullptr);
    QStringList names;
    for (int i = 0; i < list->childCount(); ++i) names << list->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains("r0"));
    EXPECT_TRUE(names.contains("r5"));
}

// Tab walks the rows in their order on screen, up to older ones, and each row it reaches is
// brought fully into view; Shift+Tab from the newest row leaves the list for the control before
// it. A row scrolled away with the focus lets the focus go. Rows are built a screen beyond each
// edge, and the focus went to them unseen.
TEST(MessageListViewFocusTest, TabWalksTheRowsInView) {
    ScopedManualClock clock;
    FakeSource source;
    source.focusable = true;
    source.rows = FakeSource::make(0, 99, 70);
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* view = new MessageListView(&source, &window);
    column->addWidget(view);
    auto* input = new QPushButton(QStringLiteral("input"), &window);
    column->addWidget(input);
    window.resize(400, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    view->reload();
    QApplication::processEvents();

    const auto focusedKey = [view]() -> QString {
        QWidget* f = QApplication::focusWidget();
        return f && view->viewport()->isAncestorOf(f) ? f->accessibleName() : QString();
    };
    const auto fullyInView = [view](const QString& key) {
        QWidget* w = view->rowWidget(key);
        return w != nullptr && view->viewport()->rect().contains(w->geometry());
    };
    input->setFocus(Qt::OtherFocusReason);
    view->rowWidget("r0")->setFocus(Qt::TabFocusReason);
    for (int i = 1; i <= 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        const QString expected = QStringLiteral("r%1").arg(i);
        ASSERT_EQ(focusedKey(), expected);
        EXPECT_TRUE(fullyInView(expected)) << i;
    }
    for (int i = 19; i >= 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        const QString expected = QStringLiteral("r%1").arg(i);
        ASSERT_EQ(focusedKey(), expected);
        EXPECT_TRUE(fullyInView(expected)) << i;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), input);

    view->rowWidget("r0")->setFocus(Qt::TabFocusReason);
    view->jumpTo(70 * 60);
    EXPECT_EQ(view->rowWidget("r0"), nullptr);
    EXPECT_TRUE(focusedKey().isEmpty());
}

// A control inside a row comes after the row and before the next one, and Shift+Tab lands on a
// row's last control; a frame marks the control with the focus (the row draws its own look) and
// goes with the focus.
TEST(MessageListViewFocusTest, ControlsInsideARowAndTheirFrame) {
    ScopedManualClock clock;
    FakeSource source;
    source.focusable = true;
    source.withButton = true;
    source.rows = FakeSource::make(0, 9, 70);
    MessageListView view(&source);
    view.resize(400, 600);
    view.show();
    QApplication::setActiveWindow(&view);
    view.reload();
    QApplication::processEvents();

    const auto where = [&view]() -> QString {
        QWidget* f = QApplication::focusWidget();
        if (f == nullptr) return {};
        return f->accessibleName() == "button" ? f->parentWidget()->accessibleName() + "/button" : f->accessibleName();
    };
    const auto ring = [&view]() -> QWidget* {
        for (QWidget* w : view.viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible() && w->testAttribute(Qt::WA_TransparentForMouseEvents)) return w;
        return nullptr;
    };
    view.rowWidget("r0")->setFocus(Qt::TabFocusReason);
    EXPECT_NE(ring(), nullptr);  // a row that draws no focus of its own gets the frame too
    QStringList visited{where()};
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << where();
    }
    EXPECT_EQ(visited, (QStringList{"r0", "r0/button", "r1", "r1/button"}));
    QWidget* frame = ring();
    ASSERT_NE(frame, nullptr);
    QWidget* button = QApplication::focusWidget();
    const QRect marked(button->mapTo(view.viewport(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(frame->geometry().contains(marked)) << frame->geometry().x() << "," << frame->geometry().y();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(where(), "r0/button");

    view.rowWidget("r2")->setProperty("drawsOwnFocus", true);
    view.rowWidget("r2")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(ring(), nullptr);
}

}  // namespace
}  // namespace vontu::test
