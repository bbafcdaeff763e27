#pragma once

#include "shell/layout_mode.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedWidget;

namespace vontu {

class ClockAnimation;
class DesktopPanelController;
class DesktopPanelScope;
class DesktopTitleBar;
class DetailPane;
class HomeSidebar;

// Sidebar, list and detail side by side, the divider between list and detail dragged to change
// the list's share (never below the minimum list width, never above half). Escape pops the detail
// pane, but only when the focused control left the key unhandled, so a control with a use for
// Escape (a menu, a text field) keeps it.
class ResizableSplitLayout final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        double sidebarWidth = 64;
        double initialListRatio = 0.3;
        double minListWidth = 220;
        double maxListRatio = 0.5;
    };
    ResizableSplitLayout(QWidget* sidebar, QWidget* list, QWidget* detail, DesktopPanelController* panel, QWidget* parent = nullptr);

    void setOptions(const Options& options);
    void setSidebarWidth(double width);
    double listRatio() const { return _ratio; }
    int listWidth() const;
    QWidget* divider() const { return _divider; }
    // What a drag of the divider by dx does.
    void dragBy(double dx);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void arrange();

    QWidget* _sidebar;
    QWidget* _list;
    QWidget* _detail;
    QWidget* _divider;
    QPointer<DesktopPanelController> _panel;
    Options _options;
    double _ratio = 0.3;
};

// The wide home layout: our title bar over the sidebar, the list pane with the current tab's
// page and the detail pane (选择一个聊天开始对话 while it is empty). The sidebar collapses on the
// user's toggle (desktop), always on tablets, and by itself between 900 and 1080 wide; its width
// animates over 280 ms. Choosing another tab empties the detail pane.
class HomeLayout final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> onMultiInstance;
        std::function<void()> onSwitchAccount;
        std::function<void()> onLogout;
    };
    HomeLayout(QStackedWidget* pages, Callbacks callbacks, QWidget* parent = nullptr);
    ~HomeLayout() override;

    int tabIndex() const { return _tabIndex; }
    void onTabSelected(int index);
    void setBadges(int chats, int friendRequests, qint64 momentsUnread);
    void setAvatarUrl(const std::optional<QString>& url);
    // Lays out for the mode (tablet or desktop) and the window width.
    void setMode(LayoutMode mode, double windowWidth);
    DesktopPanelController* panel() const;
    HomeSidebar* sidebar() const { return _sidebar; }
    ResizableSplitLayout* split() const { return _split; }
    double sidebarWidth() const { return _width; }

private:
    void onSidebarChanged();
    void updateSidebar();

    QStackedWidget* _pages;
    DesktopPanelScope* _scope;
    DesktopTitleBar* _titleBar;
    HomeSidebar* _sidebar;
    DetailPane* _detail;
    ResizableSplitLayout* _split;
    ClockAnimation* _widthAnimation;
    double _width = 200;
    double _from = 200;
    double _to = 200;
    int _tabIndex = 0;
    int _badges[2] = {0, 0};
    bool _discoverDot = false;
    LayoutMode _mode = LayoutMode::desktop;
};

}  // namespace vontu
