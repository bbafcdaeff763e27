/*
 * Runs the main window's life: it is created on demand, sized, centred, hidden to the tray,
 * brought back and finally deleted. The functions share one process-wide WindowState. init
 * connects the window's close request to onWindowClose, which follows a remembered choice or asks
 * through the dialog runner, then ends in minimizeToTray or exitApp. The window can vanish while a
 * coroutine is suspended, so the pointer is read from the state again after each await there.
 */
#include "shell/window_config.h"

#include "diagnostics/print_hook.h"
#include "platform/async.h"
#include "settings/window_close_choice.h"
#include "shell/app_icons.h"
#include "shell/main_window.h"
#include "shell/navigator.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QSystemTrayIcon>

#include <stdexcept>

namespace vontu {

namespace {
constexpr int kWindowConfigWidth = WindowConfig::kInitialWidth;
constexpr int kWindowConfigHeight = WindowConfig::kInitialHeight;
constexpr int kWindowMinWidth = 800;
constexpr int kWindowMinHeight = 600;
const QString kTitle = QStringLiteral("Vontu");
const QString kShowKey = QStringLiteral("show_window");
const QString kExitKey = QStringLiteral("exit_app");

// The tray icon is a child of the application object. The menu has no parent, because
// setContextMenu does not take ownership of it.
struct WindowState {
    MainWindow* window = nullptr;  // cleared by the window's destroyed signal
    NavigatorKey* navigatorKey = nullptr;
    bool closeConnected = false;
    bool trayReady = false;
    bool asking = false;
    std::optional<bool> trayAvailableOverride;
    WindowConfig::CloseDialogRunner dialogRunner;
    std::function<void()> exitHandler;
    QSystemTrayIcon* tray = nullptr;
    QMenu* menu = nullptr;
};

WindowState& windowState() {
    // Built on first use, so the runner and the exit handler can be set before init.
    static WindowState s;
    return s;
}

void defaultExit() {
    QCoreApplication::quit();
}
}  // namespace

void WindowConfig::setCloseDialogRunner(CloseDialogRunner runner) {
    windowState().dialogRunner = std::move(runner);
}

void WindowConfig::setExitHandler(std::function<void()> handler) {
    windowState().exitHandler = std::move(handler);
}

// Creates the window on the first call, and a new one on the first call after the old one was
// destroyed.
MainWindow* WindowConfig::mainWindow() {
    auto& s = windowState();
    if (!s.window) {
        s.window = new MainWindow;
        // The pointer is forgotten as soon as destruction starts, before the window's pages
        // go: anything resuming during their teardown sees no window.
        QObject::connect(s.window, &MainWindow::destroying, [] {
            windowState().window = nullptr;
            // The connection goes with its window, so init has to connect a later window afresh.
            windowState().closeConnected = false;
        });
    }
    return s.window;
}

QCoro::Task<> WindowConfig::init(NavigatorKey* navigatorKey) {
    auto& s = windowState();
    s.navigatorKey = navigatorKey;
    // Only the close handling ends the program: a hidden window, or the tray menu closing over
    // it, must not.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    MainWindow* window = mainWindow();
    // Applied before show(), so the window first appears with its final size and place.
    applyWindowOptions(window);
    if (window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    window->setFocus(Qt::ActiveWindowFocusReason);
    window->setCloseIntercepted(true);
    // init may run again on the same window; a second connection would run onWindowClose twice for
    // one request.
    if (!s.closeConnected) {
        s.closeConnected = true;
        QObject::connect(window, &MainWindow::closeRequested, window,
                         [] { fireAndForget(onWindowClose(), QStringLiteral("WindowConfig.onWindowClose")); });
    }
    co_return;
}

void WindowConfig::applyWindowOptions(MainWindow* window) {
    // Out of full screen, maximised and minimised states alike.
    window->setWindowState(Qt::WindowNoState);
    // Must come before the centring below, which reads the window's size.
    window->resize(kWindowConfigWidth, kWindowConfigHeight);
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame(QPoint(0, 0), window->size());
        // The available geometry leaves out taskbars and docks. For example, a 1200 x 800 window
        // in an available area of 1920 x 1040 at the origin lands at (360, 120).
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->setMinimumSize(kWindowMinWidth, kWindowMinHeight);
    window->setWindowTitle(kTitle);
}

QCoro::Task<> WindowConfig::onWindowClose() {
    auto& s = windowState();
    if (s.asking) {
        // One dialog is enough: a second request only brings the window and its dialog forward.
        if (s.window) s.window->bringToFront();
        co_return;
    }
    // A remembered choice is carried out without a dialog.
    if (const auto remembered = WindowCloseChoice::remembered()) {
        if (*remembered == WindowCloseChoice::Action::exit) exitApp();
        else minimizeToTray();
        co_return;
    }
    QWidget* context = s.navigatorKey ? s.navigatorKey->currentContext() : nullptr;
    // With no page to show the dialog over, or no runner to show it, the question cannot be asked;
    // the window goes to the tray and the program keeps running.
    if (!context || !s.dialogRunner) {
        minimizeToTray();
        co_return;
    }
    // Set before the await, because further close requests can arrive while the dialog is up. It
    // is cleared after the catch, so a dialog that failed does not block the next one.
    s.asking = true;
    // If the runner throws, this keeps its default values and the steps below go on with them.
    CloseDialogOutcome outcome;
    try {
        outcome = co_await s.dialogRunner(context);
    } catch (...) {
        printHook(QStringLiteral("[WindowConfig] 关闭对话框失败: ") + currentExceptionText());
    }
    s.asking = false;
    // The window may have gone while the dialog was up (the process is ending).
    if (!s.window) co_return;
    const auto action = WindowCloseChoice::actionFrom(outcome.action);
    // Awaited before acting, so the exit does not start while the choice is still being stored.
    if (outcome.remember) co_await WindowCloseChoice::remember(action);
    // The second await is another point at which the window can go.
    if (!s.window) co_return;
    if (action == WindowCloseChoice::Action::exit) exitApp();
    else minimizeToTray();
}

// Hides the window only once a tray icon is ready to bring it back; otherwise minimises it, which
// leaves it within the user's reach.
void WindowConfig::minimizeToTray() {
    auto& s = windowState();
    if (!s.window) return;
    if (!trayAvailable()) {
        printHook(QStringLiteral("[WindowConfig] 系统托盘不可用，窗口改为最小化"));
        s.window->showMinimized();
        return;
    }
    if (!initTray()) {
        // Hidden without a tray icon the window could never be brought back.
        s.window->showMinimized();
        return;
    }
    s.window->hide();
}

void WindowConfig::exitApp() {
    auto& s = windowState();
    if (MainWindow* window = s.window) {
        // Turned off first, so that a close during shutdown is not taken as a new request to ask
        // about.
        window->setCloseIntercepted(false);
        window->hide();
        // Deletion is deferred because this can run inside a handler of the window's own
        // closeRequested signal; deleting the sender there would pull it away in the middle of the
        // emission.
        window->deleteLater();
    }
    // The copy keeps the callable alive even if it replaces the stored handler while running.
    const auto handler = s.exitHandler ? s.exitHandler : std::function<void()>(defaultExit);
    handler();
}

// Sets the tray up once and reports whether it is ready. The throws below come before the icon
// object is created, so a failed attempt leaves no half-built tray, and trayReady stays false so
// that the next call tries again.
bool WindowConfig::initTray() {
    auto& s = windowState();
    if (s.trayReady) return true;
    try {
        const QString iconPath = QDir::tempPath() + QStringLiteral("/tray_icon.png");
        // QFile::copy refuses to overwrite, so the copy left by an earlier run has to go first.
        if (QFile::exists(iconPath) && !QFile::remove(iconPath)) {
            throw std::runtime_error("cannot replace " + iconPath.toStdString());
        }
        if (!QFile::copy(AppIcons::logoResourcePath(), iconPath)) {
            throw std::runtime_error("cannot copy the tray icon to " + iconPath.toStdString());
        }
        // Copies of resources are read-only; a later run must be able to overwrite it.
        QFile::setPermissions(iconPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther);
        const QIcon icon(iconPath);
        if (icon.isNull()) throw std::runtime_error("the tray icon does not load");

        if (!s.tray) s.tray = new QSystemTrayIcon(qApp);
        s.tray->setIcon(icon);
        s.tray->setToolTip(kTitle);
        if (!s.menu) {
            s.menu = new QMenu;
            QAction* show = s.menu->addAction(QStringLiteral("显示窗口"));
            show->setObjectName(kShowKey);
            show->setData(kShowKey);
            s.menu->addSeparator();
            QAction* exit = s.menu->addAction(QStringLiteral("退出"));
            exit->setObjectName(kExitKey);
            exit->setData(kExitKey);
            // The handlers look the window up when they are triggered, so the same menu also
            // serves a window created later.
            QObject::connect(show, &QAction::triggered, qApp, [] { showWindowFromTray(); });
            QObject::connect(exit, &QAction::triggered, qApp, [] { exitApp(); });
            s.tray->setContextMenu(s.menu);
            QObject::connect(s.tray, &QSystemTrayIcon::activated, qApp, [](QSystemTrayIcon::ActivationReason reason) {
                // A left click brings the window back; the right button opens the menu by itself.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showWindowFromTray();
            });
        }
        s.tray->show();
        s.trayReady = true;
    } catch (const std::exception& e) {
        printHook(QStringLiteral("[WindowConfig] 托盘初始化失败: ") + QString::fromStdString(e.what()));
        return false;
    }
    return true;
}

void WindowConfig::showWindowFromTray() {
    // Does nothing when the window is already gone.
    if (MainWindow* window = windowState().window) window->bringToFront();
}

NavigatorKey* WindowConfig::navigatorKey() {
    return windowState().navigatorKey;
}

bool WindowConfig::trayReady() {
    return windowState().trayReady;
}

QSystemTrayIcon* WindowConfig::trayIcon() {
    return windowState().tray;
}

QMenu* WindowConfig::trayMenu() {
    return windowState().menu;
}

bool WindowConfig::isAsking() {
    return windowState().asking;
}

void WindowConfig::setTrayAvailableForTests(std::optional<bool> available) {
    windowState().trayAvailableOverride = available;
}

bool WindowConfig::trayAvailable() {
    const auto& s = windowState();
    // An override wins when set, though the system is queried either way, since value_or evaluates
    // its argument first.
    return s.trayAvailableOverride.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void WindowConfig::resetForTests() {
    auto& s = windowState();
    delete s.window;  // clears s.window through its destroying signal
    delete s.tray;
    delete s.menu;
    // Comes last: the deletions need the old pointers, and the fresh state then drops them
    // together with the handlers and flags.
    s = WindowState{};
}

}  // namespace vontu
