#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace vontu {

class MainWindow;
class NavigatorKey;

// What the close dialog answered: the action text ("exit", "minimize"; empty when it closed
// without a choice) and whether 记住我的选择 was ticked.
struct CloseDialogOutcome {
    QString action;
    bool remember = false;
};

// The set-up of the main window and what closing it does: exit, or hide to the tray, asking the
// user once unless a choice was remembered. The tray icon (显示窗口 / 退出) appears the first time
// the window hides to it. Where the desktop has no tray, "to the tray" minimises instead, so the
// window can always be found again.
class WindowConfig final {
public:
    static constexpr int kInitialWidth = 1200;
    static constexpr int kInitialHeight = 800;

    // Shows the close dialog over the context and completes with its answer. The settings
    // subsystem owns the dialog; the start-up installs it here.
    using CloseDialogRunner = std::function<QCoro::Task<CloseDialogOutcome>(QWidget* context)>;
    static void setCloseDialogRunner(CloseDialogRunner runner);

    // Ends the program once the window is gone; the default quits the event loop.
    static void setExitHandler(std::function<void()> handler);

    // The main window, created on first use; the root view goes in with MainWindow::setContent.
    static MainWindow* mainWindow();

    // Keeps the key, applies the window options (1200 × 800 centred, minimum 800 × 600, title
    // "Vontu"), shows and focuses the window and intercepts its close.
    static QCoro::Task<> init(NavigatorKey* navigatorKey);
    // The answer to every close request.
    static QCoro::Task<> onWindowClose();
    // Sets up the tray when needed, then hides the window (minimises it without a tray).
    static void minimizeToTray();
    // Destroys the window, which ends the program.
    static void exitApp();
    // One-time tray set-up; false when it failed (the next hide tries again).
    static bool initTray();

    static NavigatorKey* navigatorKey();
    static bool trayReady();
    static QSystemTrayIcon* trayIcon();
    static QMenu* trayMenu();
    // Whether a close dialog is on screen now.
    static bool isAsking();

    // Tests: whether the desktop has a tray (nullopt: ask the platform).
    static void setTrayAvailableForTests(std::optional<bool> available);
    static bool trayAvailable();
    // Tests: destroys window and tray and forgets every setting.
    static void resetForTests();

private:
    static void applyWindowOptions(MainWindow* window);
    static void showWindowFromTray();
};

}  // namespace vontu
