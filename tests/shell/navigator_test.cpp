#include "shell/app_navigator.h"
#include "shell/desktop_panel_controller.h"
#include "shell/desktop_title_bar.h"
#include "shell/navigator.h"
#include "shell/overlay.h"
#include "shell/page_title_bar.h"
#include "shell/view_scope.h"
#include "platform/clock.h"
#include "support/print_qt.h"
#include "support/run_task.h"
#include "support/view_harness.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace vontu {
namespace {

using test::makePage;
using test::NavigatorHarness;

// A pushed route completes with the value it is popped with; the page under an opaque route is
// hidden once the new one stands and comes back on pop; the first route cannot be popped.
TEST(Navigator, PushAndPopCarryTheResult) {
    NavigatorHarness h;
    QWidget* detail = makePage(QStringLiteral("detail"));
    const Completion<QVariant> done = h.navigator->push(AppRoutes::page(detail));
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 2);
    EXPECT_FALSE(h.root->isVisible());
    EXPECT_TRUE(detail->isVisible());
    EXPECT_FALSE(done.isDone());

    EXPECT_TRUE(h.navigator->pop(QStringLiteral("saved")));
    EXPECT_TRUE(h.root->isVisible());
    ASSERT_TRUE(done.isDone());
    EXPECT_EQ(test::runTask([](Completion<QVariant> c) -> QCoro::Task<QVariant> { co_return co_await c; }(done)),
              QVariant(QStringLiteral("saved")));
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);

    EXPECT_FALSE(h.navigator->canPop());
    EXPECT_FALSE(h.navigator->pop());
    EXPECT_EQ(h.navigator->routeCount(), 1);
    EXPECT_TRUE(h.root->isVisible());
}

// The switch between login and home: the new page fades in over the old one, which goes (with
// its completion) only once the new one stands; clearing the stack leaves the new page alone.
TEST(Navigator, ReplacementsRemoveTheOldRoutesAfterTheTransition) {
    NavigatorHarness h;
    h.navigator->push(AppRoutes::page(makePage(QStringLiteral("second"))));
    h.settle();
    const Completion<QVariant> second = h.navigator->currentRoute()->completion();
    QWidget* home = makePage(QStringLiteral("home"));
    h.navigator->pushReplacement(AppRoutes::fade(home), QStringLiteral("replaced"));
    h.clock.clock.advance(100);
    EXPECT_EQ(h.navigator->routeCount(), 3);  // the old page shows through the fade
    EXPECT_FALSE(second.isDone());
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 2);
    EXPECT_TRUE(second.isDone());

    QWidget* login = makePage(QStringLiteral("login"));
    h.navigator->pushAndRemoveAll(AppRoutes::fade(login));
    h.settle();
    ASSERT_EQ(h.navigator->routeCount(), 1);
    EXPECT_EQ(h.navigator->currentRoute()->page(), login);
    EXPECT_TRUE(login->isVisible());
}

// A dialog closes with the value it is closed with; a tap on the barrier closes it (with none)
// only when it is dismissible.
TEST(Navigator, DialogsAndTheirBarrier) {
    NavigatorHarness h;
    for (const bool dismissible : {false, true}) {
        SCOPED_TRACE(dismissible);
        QPointer<QPushButton> button;
        auto task = showAppDialog(
            h.root,
            [&] {
                button = new QPushButton(QStringLiteral("好"));
                button->setFixedSize(120, 40);
                return button.data();
            },
            dismissible);
        h.settle();
        ASSERT_TRUE(button);
        EXPECT_TRUE(h.root->isVisible());  // a dialog does not hide the page below
        // Mouse events go to the widget they are given: the barrier is the dialog's host.
        QWidget* barrier = h.navigator->childAt(QPoint(5, 5));
        ASSERT_NE(barrier, nullptr);
        QTest::mouseClick(barrier, Qt::LeftButton, {}, barrier->mapFrom(h.navigator, QPoint(5, 5)));
        h.settle();
        if (dismissible) {
            EXPECT_FALSE(button);
            EXPECT_FALSE(test::runTask(std::move(task)).isValid());
            continue;
        }
        ASSERT_TRUE(button);
        EXPECT_TRUE(closeAppDialog(button, 42));
        h.settle();
        EXPECT_FALSE(button);
        EXPECT_EQ(test::runTask(std::move(task)), QVariant(42));
    }
    // Without a navigator above the context there is nothing to show it on.
    QWidget loose;
    EXPECT_FALSE(test::runTask(showAppDialog(&loose, [] { return new QWidget; })).isValid());
}

// While a dialog is up, the keyboard focus stays inside it: the page below cannot take it.
TEST(Navigator, FocusStaysInsideTheTopRoute) {
    NavigatorHarness h;
    auto* field = new QLineEdit(h.root);
    field->show();
    QApplication::setActiveWindow(&h.window);
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    QPointer<QPushButton> ok;
    auto task = showAppDialog(h.root, [&] {
        ok = new QPushButton(QStringLiteral("确定"));
        return ok.data();
    });
    h.settle();
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->hasFocus());
    field->setFocus();
    EXPECT_FALSE(field->hasFocus());
    EXPECT_TRUE(ok->hasFocus());
    closeAppDialog(ok);
    h.settle();
    // Back on the page, the focus returns to where it was.
    EXPECT_TRUE(field->hasFocus());
    test::runTask(std::move(task));
}

// A new page's input starts at its first field, not at the caption buttons above it.
TEST(Navigator, NewPageFocusesItsFirstField) {
    NavigatorHarness h;
    QApplication::setActiveWindow(&h.window);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(new DesktopTitleBar(page));
    auto* field = new QLineEdit(page);
    column->addWidget(field);
    h.navigator->push(AppRoutes::fade(page));
    h.settle();
    EXPECT_TRUE(field->hasFocus());
}

// Without a field, a page's input starts at its first button reachable by Tab; with nothing but
// its title bar, at the page itself: the caption buttons never take it.
TEST(Navigator, NewPageWithoutFieldsLeavesTheCaptionButtons) {
    NavigatorHarness h;
    QApplication::setActiveWindow(&h.window);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->addWidget(new DesktopTitleBar(page));
    auto* tabOnly = new QPushButton(QStringLiteral("收起"), page);
    tabOnly->setFocusPolicy(Qt::TabFocus);
    column->addWidget(tabOnly);
    h.navigator->push(AppRoutes::fade(page));
    h.settle();
    EXPECT_TRUE(tabOnly->hasFocus());

    auto* bare = new QWidget;
    auto* bareColumn = new QVBoxLayout(bare);
    auto* bar = new DesktopTitleBar(bare);
    bareColumn->addWidget(bar);
    h.navigator->pushReplacement(AppRoutes::fade(bare));
    h.settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_FALSE(bar->isAncestorOf(focus)) << focus->metaObject()->className();
    EXPECT_TRUE(focus->isAncestorOf(bare)) << focus->metaObject()->className();
}

namespace {
class FocusTakingEntry final : public OverlayEntry {
public:
    FocusTakingEntry() { button = new QPushButton(QStringLiteral("确定"), this); }
    void layoutInOverlay(const QRect& bounds) override { setGeometry(bounds.adjusted(100, 100, -100, -100)); }
    QPushButton* button;
};
}  // namespace

// An overlay entry that took the focus gives it back when it is removed, to the widget that had
// it; when that one is gone, to nothing: never on along the Tab chain to the caption buttons.
TEST(Navigator, OverlayEntriesGiveTheFocusBack) {
    NavigatorHarness h;
    QApplication::setActiveWindow(&h.window);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* bar = new DesktopTitleBar(page);
    column->addWidget(bar);
    auto* field = new QLineEdit(page);
    column->addWidget(field);
    h.navigator->push(AppRoutes::fade(page));
    h.settle();
    ASSERT_TRUE(field->hasFocus());

    auto* entry = new FocusTakingEntry;
    h.navigator->overlay()->insert(entry);
    entry->button->setFocus(Qt::PopupFocusReason);
    ASSERT_TRUE(entry->button->hasFocus());
    h.navigator->overlay()->remove(entry);
    EXPECT_TRUE(field->hasFocus());

    auto* second = new FocusTakingEntry;
    h.navigator->overlay()->insert(second);
    second->button->setFocus(Qt::PopupFocusReason);
    delete field;
    h.navigator->overlay()->remove(second);
    QWidget* focus = QApplication::focusWidget();
    EXPECT_TRUE(focus == nullptr || !bar->isAncestorOf(focus)) << focus->metaObject()->className();
}

// The wide home layout: a list and a detail pane under one scope.
struct WideLayout {
    explicit WideLayout(NavigatorHarness& h) {
        auto* layout = h.root->layout();
        scope = new DesktopPanelScope(h.root);
        auto* row = new QHBoxLayout(scope);
        list = new QWidget(scope);
        pane = new DetailPane(scope->controller(), scope);
        row->addWidget(list);
        row->addWidget(pane, 1);
        layout->addWidget(scope);
        scope->show();
        controller = scope->controller();
    }
    DesktopPanelScope* scope;
    QWidget* list;
    DetailPane* pane;
    DesktopPanelController* controller;
};

// In the detail pane no route can be popped, so a title bar's plain back button stays hidden unless
// the page asks for it; the back on a card (record pages) is there; both show the page below again.
TEST(AppNavigator, CardBackLeavesADetailPage) {
    NavigatorHarness h({1000, 700});
    WideLayout wide(h);
    QPointer<QWidget> chat = makePage(QStringLiteral("chat"));
    AppNavigator::openDetail(wide.list, chat);
    auto* plainPage = makePage(QStringLiteral("info"));
    auto* plain = new PageTitleBar({QStringLiteral("聊天信息"), nullptr, true, {}, {}}, plainPage);
    AppNavigator::openPage(chat, plainPage);
    h.settle();
    EXPECT_FALSE(plain->backButton()->isVisible());
    AppNavigator::back(plainPage);
    h.settle();
    // A page that asks for it has its plain back in the pane as well.
    QPointer<QWidget> detailPage = makePage(QStringLiteral("file"));
    PageTitleBar::Options inPane;
    inPane.title = QStringLiteral("文件详情");
    inPane.backInDetailPane = true;
    auto* detail = new PageTitleBar(inPane, detailPage);
    AppNavigator::openPage(chat, detailPage);
    h.settle();
    ASSERT_TRUE(detail->backButton()->isVisible());
    QTest::mouseClick(detail->backButton(), Qt::LeftButton);
    h.settle();
    EXPECT_EQ(wide.controller->top(), chat);
    EXPECT_FALSE(detailPage);

    QPointer<QWidget> record = makePage(QStringLiteral("record"));
    PageTitleBar::Options options;
    options.title = QStringLiteral("聊天记录");
    options.cardBack = true;
    auto* bar = new PageTitleBar(options, record);
    AppNavigator::openPage(chat, record);
    h.settle();
    ASSERT_TRUE(bar->backButton()->isVisible());
    EXPECT_EQ(bar->backButton()->accessibleName(), QStringLiteral("返回"));
    QTest::mouseClick(bar->backButton(), Qt::LeftButton);
    h.settle();
    EXPECT_EQ(wide.controller->top(), chat);
    EXPECT_TRUE(chat->isVisible());
    EXPECT_FALSE(record);
}

// Leaving a detail page from the keyboard gives the focus back to where it was in the page below;
// opening one over a page with the focus moves the focus into the new page. The focus never goes
// on along the window's Tab chain (in the real window, to the caption buttons).
TEST(AppNavigator, DetailPagesKeepTheFocusInThePane) {
    NavigatorHarness h({1000, 700});
    QApplication::setActiveWindow(&h.window);
    WideLayout wide(h);
    auto* chat = makePage(QStringLiteral("chat"));
    auto* input = new QLineEdit(chat);
    chat->layout()->addWidget(input);
    AppNavigator::openDetail(wide.list, chat);
    auto* caption = new QPushButton(QStringLiteral("最小化"), &h.window);
    caption->show();
    h.settle();
    input->setFocus();
    ASSERT_TRUE(input->hasFocus());

    QPointer<QWidget> record = makePage(QStringLiteral("record"));
    PageTitleBar::Options options;
    options.title = QStringLiteral("聊天记录");
    options.cardBack = true;
    auto* bar = new PageTitleBar(options, record);
    AppNavigator::openPage(chat, record);
    h.settle();
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(record->isAncestorOf(focus)) << focus->metaObject()->className();
    bar->backButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(bar->backButton(), Qt::Key_Space);
    h.settle();
    EXPECT_FALSE(record);
    EXPECT_TRUE(input->hasFocus());
    EXPECT_FALSE(caption->hasFocus());
}

// On a wide window a conversation opened from the list replaces the whole detail stack, pages
// opened from it stack over it, and back returns to the page below.
TEST(AppNavigator, WideLayoutUsesTheDetailPane) {
    NavigatorHarness h({1000, 700});
    WideLayout wide(h);
    QPointer<QWidget> chatA = makePage(QStringLiteral("chatA"));
    AppNavigator::openDetail(wide.list, chatA);
    QPointer<QWidget> infoA = makePage(QStringLiteral("infoA"));
    AppNavigator::openPage(chatA, infoA);
    EXPECT_EQ(wide.controller->depth(), 2);

    QPointer<QWidget> chatB = makePage(QStringLiteral("chatB"));
    AppNavigator::openDetail(wide.list, chatB);
    h.settle();
    ASSERT_EQ(wide.controller->depth(), 1);
    EXPECT_EQ(wide.controller->top(), chatB);
    EXPECT_FALSE(chatA);
    EXPECT_FALSE(infoA);

    QPointer<QWidget> infoB = makePage(QStringLiteral("infoB"));
    AppNavigator::openPage(chatB, infoB);
    EXPECT_TRUE(infoB->isVisible());
    EXPECT_FALSE(chatB->isVisible());
    AppNavigator::back(infoB);
    h.settle();
    EXPECT_EQ(wide.controller->top(), chatB);
    EXPECT_TRUE(chatB->isVisible());
    EXPECT_FALSE(infoB);
    EXPECT_EQ(h.navigator->routeCount(), 1);  // nothing went through the navigator

    wide.controller->clear();
    QSignalSpy changes(wide.controller, &DesktopPanelController::changed);
    wide.controller->pop();
    EXPECT_EQ(changes.count(), 0);
}

// A view that is not below the detail pane's scope (a dialog on the root navigator) opens
// nothing on a wide window, while openDetail without a scope falls back to a route.
TEST(AppNavigator, WideLayoutWithoutAScope) {
    NavigatorHarness h({1000, 700});
    WideLayout wide(h);
    QPointer<QWidget> dialogContent;
    auto task = showAppDialog(h.root, [&] {
        dialogContent = new QWidget;
        return dialogContent.data();
    });
    h.settle();
    QPointer<QWidget> orphan = makePage(QStringLiteral("orphan"));
    AppNavigator::openPage(dialogContent, orphan);
    h.settle();
    EXPECT_FALSE(orphan);
    EXPECT_EQ(wide.controller->depth(), 0);
    EXPECT_EQ(h.navigator->routeCount(), 2);  // root and the dialog

    AppNavigator::openDetail(dialogContent, makePage(QStringLiteral("pushed")));
    EXPECT_EQ(h.navigator->routeCount(), 3);
    h.navigator->pop();
    closeAppDialog(dialogContent);
    h.settle();
    test::runTask(std::move(task));
}

// On a phone-sized window pages are routes; back on the first route does nothing.
TEST(AppNavigator, NarrowLayoutUsesRoutes) {
    NavigatorHarness h({500, 700});
    QPointer<QWidget> page = makePage(QStringLiteral("settings"));
    AppNavigator::openPage(h.root, page);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 2);
    AppNavigator::back(page);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);
    EXPECT_FALSE(page);
    AppNavigator::back(h.root);
    h.settle();
    EXPECT_EQ(h.navigator->routeCount(), 1);
    EXPECT_TRUE(h.root->isVisible());
}

// The builder follows the window's mode; without a tablet builder the desktop one serves
// tablet widths.
TEST(ResponsiveBuilder, BuildsForTheWindowMode) {
    NavigatorHarness h({700, 700});
    auto named = [](const char* name) {
        return [name](QWidget* parent) { return makePage(QString::fromLatin1(name)); (void)parent; };
    };
    auto* twoWay = new ResponsiveBuilder(named("mobile"), {}, named("desktop"), h.root);
    auto* threeWay = new ResponsiveBuilder(named("mobile"), named("tablet"), named("desktop"), h.root);
    twoWay->show();
    threeWay->show();
    EXPECT_EQ(twoWay->content()->objectName(), QStringLiteral("desktop"));
    EXPECT_EQ(threeWay->content()->objectName(), QStringLiteral("tablet"));
    h.window.resize(500, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(twoWay->content()->objectName(), QStringLiteral("mobile"));
    EXPECT_EQ(threeWay->content()->objectName(), QStringLiteral("mobile"));
    h.window.resize(950, 700);
    QCoreApplication::processEvents();
    EXPECT_EQ(threeWay->content()->objectName(), QStringLiteral("desktop"));
    EXPECT_EQ(layoutModeOf(threeWay), LayoutMode::desktop);
}

// A page that holds a timer and a subscription in its view scope, and counts their handlers.
struct ScopedPage {
    explicit ScopedPage(const QString& name) : page(makePage(name)) {
        auto* scope = new ViewScope(page);
        scope->addSubscription(QObject::connect(&source, &QObject::objectNameChanged, [this] { ++handled; }));
        // Repeating, so that it is still pending whenever the page closes.
        Timer* timer = scope->addTimer();
        timer->setSingleShot(false);
        QObject::connect(timer, &Timer::timeout, [this] { ++ticks; });
        timer->start(100);
        this->scope = scope;
    }
    // Fires the pending stream event and lets the timer's time pass; true when both handlers ran,
    // false when neither did.
    bool handlerRuns(NavigatorHarness& h) {
        const int handledBefore = handled;
        const int ticksBefore = ticks;
        source.setObjectName(source.objectName() + QLatin1Char('x'));
        h.clock.clock.advance(150);
        const bool subscribed = handled != handledBefore;
        const bool timed = ticks != ticksBefore;
        EXPECT_EQ(subscribed, timed);
        return subscribed && timed;
    }
    QObject source;
    QPointer<QWidget> page;
    QPointer<ViewScope> scope;
    int handled = 0;
    int ticks = 0;
};

// A page that leaves the navigator or the detail pane for good has its scope closed as it leaves
// the stack, before its deletion is even scheduled: its timer and its subscription never run
// again, not even while it slides out. A page that is
// only covered keeps its scope.
TEST(ViewScopeRelease, NavigatorAndDetailPaneCloseLeavingPages) {
    NavigatorHarness h({1000, 700});
    {
        ScopedPage popped(QStringLiteral("popped"));
        h.navigator->push(AppRoutes::page(popped.page));
        h.settle();
        ScopedPage covered(QStringLiteral("covered"));
        ScopedPage top(QStringLiteral("top"));
        h.navigator->push(AppRoutes::page(covered.page));
        h.navigator->push(AppRoutes::page(top.page));
        h.settle();
        EXPECT_TRUE(covered.handlerRuns(h));
        EXPECT_TRUE(covered.scope->isShown());

        // Removed below the top: at once.
        h.navigator->popRoute(Route::of(covered.page));
        ASSERT_TRUE(covered.scope);
        EXPECT_FALSE(covered.scope->isShown());
        EXPECT_FALSE(covered.handlerRuns(h));

        // Popped from the top: at once, while it still slides out.
        h.navigator->pop();
        ASSERT_TRUE(top.scope);
        EXPECT_FALSE(top.scope->isShown());
        EXPECT_FALSE(top.handlerRuns(h));
        h.navigator->pop();
        h.settle();
        EXPECT_FALSE(popped.page);
        EXPECT_FALSE(popped.handlerRuns(h));
    }
    {
        WideLayout wide(h);
        ScopedPage first(QStringLiteral("first"));
        ScopedPage stacked(QStringLiteral("stacked"));
        AppNavigator::openDetail(wide.list, first.page);
        AppNavigator::openPage(first.page, stacked.page);
        EXPECT_TRUE(first.handlerRuns(h));

        AppNavigator::back(stacked.page);
        ASSERT_TRUE(stacked.scope);
        EXPECT_FALSE(stacked.scope->isShown());
        EXPECT_FALSE(stacked.handlerRuns(h));
        EXPECT_TRUE(first.scope->isShown());

        // Replaced by another conversation.
        AppNavigator::openDetail(wide.list, makePage(QStringLiteral("next")));
        ASSERT_TRUE(first.scope);
        EXPECT_FALSE(first.scope->isShown());
        EXPECT_FALSE(first.handlerRuns(h));
        h.settle();
        EXPECT_FALSE(first.page);
    }
}

}  // namespace
}  // namespace vontu
