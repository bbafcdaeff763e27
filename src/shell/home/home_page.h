#pragma once

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QStackedWidget;

namespace vontu {

class HomeLayout;
class HomeNavBar;
class HomePageState;

// The screen after sign-in: the four tabs 聊天, 通讯录, 发现 and 我的. On narrow windows the tab
// pages stand above the bottom bar; on tablet and desktop widths the wide layout shows the sidebar,
// the list pane and the detail pane. Each layout keeps its own tab index; the pages themselves
// live once and keep their state across layouts. Badges: unread messages on 聊天, pending friend
// requests on 通讯录, unread moments on 发现. The account menu logs out or switches the account; a
// forced logout or update from the server ends the session here.
//
// The tab pages come from factories the program installs; a tab without one shows its title.
class HomePage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChatsTab = 0;
    static constexpr int kContactsTab = 1;
    static constexpr int kDiscoverTab = 2;
    static constexpr int kMeTab = 3;

    // user: the sign-in answer's "user" ({id, username, displayName, avatarUrl}).
    explicit HomePage(const QVariantMap& user, QWidget* parent = nullptr);
    ~HomePage() override;

    QString userId() const { return _userId; }
    HomePageState* state() const { return _state; }
    // The tab shown in the current layout.
    int currentTab() const;
    void setCurrentTab(int index);
    bool isWide() const { return _wide; }
    HomeLayout* wideLayout() const { return _layout; }
    HomeNavBar* navBar() const { return _navBar; }
    int contactsBadgeCount() const;
    QWidget* tabPage(int index) const;

    using PageFactory = std::function<QWidget*()>;
    // The login page the end of a session returns to; the root view installs it.
    static void setLoginPageFactory(PageFactory factory);
    static void setChatsTabFactory(PageFactory factory);
    static void setContactsTabFactory(PageFactory factory);
    static void setDiscoverTabFactory(PageFactory factory);
    static void setMeTabFactory(PageFactory factory);
    // Starts a further instance of the program (多开); without one the button is hidden.
    static void setMultiInstanceLauncher(std::function<void()> launcher);

    // The name shown: the display name, else the username, else the id.
    static QString nameOf(const QVariantMap& user);

    void onForceLogout(const QString& reason);
    // 退出登录 (asks first) and 切换账号 (at once).
    void confirmLogout();
    void switchAccount();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyMode();
    void updateBadges();
    void endSession(const QString& reason);
    void returnToLogin();

    QString _userId;
    HomePageState* _state;
    QList<QWidget*> _pages;
    QStackedWidget* _mobileStack;
    QStackedWidget* _wideStack;
    QWidget* _mobile;
    HomeNavBar* _navBar;
    HomeLayout* _layout;
    bool _wide = false;
    bool _modeApplied = false;
    bool _loggingOut = false;
};

}  // namespace vontu
