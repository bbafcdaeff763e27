#include "platform/preferences.h"
#include "settings/close_window_dialog.h"
#include "shell/desktop_title_bar.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "support/print_qt.h"
#include "shell/route.h"
#include "shell/window_config.h"
#include "support/run_task.h"
#include "support/temp_home.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace vontu {
namespace {

// The main window as the start-up builds it: a root navigator with a page carrying the title bar.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { rebuild(); }
    // A fresh window, as after a start; an exit destroys the window.
    void rebuild() {
        WindowConfig::resetForTests();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        WindowConfig::setExitHandler([this] { ++exits; });
        WindowConfig::setTrayAvailableForTests(false);
        window = WindowConfig::mainWindow();
        navigator = new Navigator(nullptr, &key);
        window->setContent(navigator);
        page = new QWidget;
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(0, 0, 0, 0);
        titleBar = new DesktopTitleBar(page);
        column->addWidget(titleBar);
        column->addStretch(1);
        navigator->push(AppRoutes::page(page));
    }
    void TearDown() override {
        WindowConfig::resetForTests();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void initWindow() { test::runTask(WindowConfig::init(&key)); }
    // Raises a close request as the system would, and lets its handling run.
    void requestClose() {
        window->close();
        QCoreApplication::processEvents();
    }
    void waitForPreferenceWrites() { test::runTask(Preferences::instance().flush()); }

    test::TempHome home;
    NavigatorKey key;
    MainWindow* window = nullptr;
    Navigator* navigator = nullptr;
    QWidget* page = nullptr;
    DesktopTitleBar* titleBar = nullptr;
    int exits = 0;
};

// The window opens centred at its working size, never smaller than the smallest usable layout,
// without a system title bar, and a close request no longer closes it.
TEST_F(MainWindowTest, InitAppliesTheWindowOptions) {
    window->showMaximized();
    initWindow();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(window->size(), QSize(1200, 800));
    EXPECT_EQ(window->minimumSize(), QSize(800, 600));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Vontu"));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    const QPoint screenCentre = window->screen()->availableGeometry().center();
    EXPECT_LE((window->geometry().center() - screenCentre).manhattanLength(), 2);
    window->resize(300, 300);
    EXPECT_GE(window->width(), 800);
    EXPECT_GE(window->height(), 600);

    WindowConfig::setCloseDialogRunner([](QWidget*) -> QCoro::Task<CloseDialogOutcome> { co_return CloseDialogOutcome{}; });
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible() || window->isMinimized());
    EXPECT_EQ(exits, 0);
}

// The caption buttons minimise, maximise and restore; the maximise glyph follows the window's
// state also when something else changes it; a double click on the strip toggles maximise.
TEST_F(MainWindowTest, CaptionButtonsAndDoubleClick) {
    initWindow();
    TitleBarButton* maximize = titleBar->maximizeButton();
    EXPECT_EQ(maximize->glyph(), AppIcon::maximize);
    EXPECT_EQ(titleBar->minimizeButton()->accessibleName(), QStringLiteral("最小化"));
    EXPECT_EQ(titleBar->closeButton()->accessibleName(), QStringLiteral("关闭"));

    QTest::mouseClick(maximize, Qt::LeftButton);
    EXPECT_TRUE(window->isMaximized());
    EXPECT_EQ(maximize->glyph(), AppIcon::restore);
    EXPECT_EQ(maximize->accessibleName(), QStringLiteral("还原"));
    QTest::mouseClick(maximize, Qt::LeftButton);
    EXPECT_FALSE(window->isMaximized());
    EXPECT_EQ(maximize->glyph(), AppIcon::maximize);

    window->showMaximized();  // by the system, not the button
    QCoreApplication::processEvents();
    EXPECT_EQ(maximize->glyph(), AppIcon::restore);
    window->showNormal();
    QCoreApplication::processEvents();
    EXPECT_EQ(maximize->glyph(), AppIcon::maximize);

    QTest::mouseDClick(titleBar->dragArea(), Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_TRUE(window->isMaximized());
    QTest::mouseDClick(titleBar->dragArea(), Qt::LeftButton, {}, QPoint(40, 10));
    EXPECT_FALSE(window->isMaximized());

    QTest::mouseClick(titleBar->minimizeButton(), Qt::LeftButton);
    EXPECT_TRUE(window->isMinimized());
}

// What a close request does, by the stored choice and the dialog's answer. Without a tray
// "minimise to the tray" minimises, so the window stays reachable.
TEST_F(MainWindowTest, CloseHandling) {
    struct Case {
        const char* name;
        std::optional<bool> storedRemember;
        std::optional<QString> storedBehavior;
        bool withNavigator;
        CloseDialogOutcome answer;
        bool asks;
        bool exits;
        std::optional<QString> storedAfter;  // window_close_behavior once handled
    };
    const Case cases[] = {
        {"exit without remembering", {}, {}, true, {QStringLiteral("exit"), false}, true, true, {}},
        {"exit remembered", {}, {}, true, {QStringLiteral("exit"), true}, true, true, QStringLiteral("exit")},
        {"minimise remembered", {}, {}, true, {QStringLiteral("minimize"), true}, true, false, QStringLiteral("minimize")},
        {"closed without a choice", {}, {}, true, {QString(), true}, true, false, QStringLiteral("minimize")},
        {"remember without behaviour asks", true, {}, true, {QStringLiteral("minimize"), false}, true, false, {}},
        {"remembered exit", true, QStringLiteral("exit"), true, {}, false, true, QStringLiteral("exit")},
        {"other behaviour minimises", true, QStringLiteral("hide"), true, {}, false, false, QStringLiteral("hide")},
        {"not remembered asks", false, QStringLiteral("exit"), true, {QStringLiteral("minimize"), false}, true, false, QStringLiteral("exit")},
        {"no root view minimises", {}, {}, false, {}, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome caseHome;
        rebuild();
        auto& prefs = Preferences::instance();
        if (c.storedRemember) prefs.setBool(QStringLiteral("window_close_remember"), *c.storedRemember);
        if (c.storedBehavior) prefs.setString(QStringLiteral("window_close_behavior"), *c.storedBehavior);
        NavigatorKey emptyKey;
        test::runTask(WindowConfig::init(c.withNavigator ? &key : &emptyKey));
        exits = 0;
        int asked = 0;
        const CloseDialogOutcome answer = c.answer;
        WindowConfig::setCloseDialogRunner([&asked, answer](QWidget* context) -> QCoro::Task<CloseDialogOutcome> {
            ++asked;
            EXPECT_NE(context, nullptr);
            co_return answer;
        });
        requestClose();
        // The handling awaits its preference writes before it acts: wait for the act itself.
        test::runUntil([&] { return c.exits ? exits > 0 : window->isMinimized(); }, 5000);
        waitForPreferenceWrites();
        EXPECT_EQ(asked, c.asks ? 1 : 0);
        EXPECT_EQ(exits, c.exits ? 1 : 0);
        if (!c.exits) {
            EXPECT_TRUE(window->isMinimized());
            EXPECT_TRUE(window->isVisible());  // minimised, not hidden without a tray
        }
        EXPECT_EQ(prefs.getString(QStringLiteral("window_close_behavior")), c.storedAfter);
        if (c.answer.remember) {
            EXPECT_EQ(prefs.getBool(QStringLiteral("window_close_remember")), true);
        }
    }
}

// A remembered choice holds for every later close, also after a restart.
TEST_F(MainWindowTest, RememberedChoiceSkipsTheDialogAfterRestart) {
    const QString file = home.filePath(QStringLiteral("prefs.db"));
    auto& prefs = Preferences::instance();
    ASSERT_TRUE(prefs.setPrefix(QStringLiteral("vontu_main_")));
    ASSERT_TRUE(prefs.open(file));
    initWindow();
    int asked = 0;
    WindowConfig::setCloseDialogRunner([&asked](QWidget*) -> QCoro::Task<CloseDialogOutcome> {
        ++asked;
        co_return CloseDialogOutcome{QStringLiteral("minimize"), true};
    });
    requestClose();
    waitForPreferenceWrites();
    ASSERT_EQ(asked, 1);

    Preferences::resetForTests();
    ASSERT_TRUE(prefs.setPrefix(QStringLiteral("vontu_main_")));
    ASSERT_TRUE(prefs.open(file));
    window->showNormal();
    requestClose();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(window->isMinimized());
}

// The real dialog: the title bar's close button asks, a second request while it is up opens no
// second dialog, and 退出 with the box ticked exits and remembers.
TEST_F(MainWindowTest, CloseButtonAsksOnce) {
    WindowConfig::setCloseDialogRunner(&CloseWindowDialog::ask);
    initWindow();
    QTest::mouseClick(titleBar->closeButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return navigator->findChildren<CloseWindowDialog*>().size() == 1; }, 3000));
    EXPECT_TRUE(WindowConfig::isAsking());
    requestClose();
    requestClose();
    test::processEventsFor(50);
    ASSERT_EQ(navigator->findChildren<CloseWindowDialog*>().size(), 1);
    EXPECT_TRUE(window->isVisible());

    CloseWindowDialog* dialog = navigator->findChild<CloseWindowDialog*>();
    QTest::mouseClick(dialog->rememberBox(), Qt::LeftButton, {}, QPoint(6, dialog->rememberBox()->height() / 2));
    ASSERT_TRUE(dialog->rememberBox()->isChecked());
    QTest::mouseClick(dialog->exitButton(), Qt::LeftButton);
    ASSERT_TRUE(test::runUntil([&] { return exits == 1; }, 3000));
    waitForPreferenceWrites();
    EXPECT_FALSE(WindowConfig::isAsking());
    EXPECT_EQ(Preferences::instance().getBool(QStringLiteral("window_close_remember")), true);
    EXPECT_EQ(Preferences::instance().getString(QStringLiteral("window_close_behavior")), QStringLiteral("exit"));
}

// With a tray the first hide creates the icon (from a copy of the logo in the temporary folder)
// with its menu; a click or 显示窗口 brings the window back, 退出 ends at once.
TEST_F(MainWindowTest, TrayBringsTheWindowBack) {
    WindowConfig::setTrayAvailableForTests(true);
    initWindow();
    EXPECT_FALSE(WindowConfig::trayReady());
    EXPECT_EQ(WindowConfig::trayIcon(), nullptr);
    WindowConfig::minimizeToTray();
    ASSERT_TRUE(WindowConfig::trayReady());
    EXPECT_FALSE(window->isVisible());
    QSystemTrayIcon* tray = WindowConfig::trayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->toolTip(), QStringLiteral("Vontu"));
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("tmp/tray_icon.png"))));

    const QList<QAction*> items = WindowConfig::trayMenu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->data().toString(), QStringLiteral("show_window"));
    EXPECT_EQ(items[0]->text(), QStringLiteral("显示窗口"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->data().toString(), QStringLiteral("exit_app"));
    EXPECT_EQ(items[2]->text(), QStringLiteral("退出"));

    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());
    WindowConfig::minimizeToTray();
    EXPECT_EQ(WindowConfig::trayIcon(), tray);  // one tray for the life of the process
    EXPECT_FALSE(window->isVisible());
    items[0]->trigger();
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    items[2]->trigger();
    EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace vontu
