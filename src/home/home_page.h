#pragma once

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QStackedWidget;

namespace vontu {

class DesktopTitleBar;
class HomePageState;
class UnreadBadge;

// The page after sign-in, until the full home screen exists: two tabs, 聊天 (a greeting of the
// signed-in user) and 通讯录 (index 1) with the number of pending friend requests as its badge.
// The 通讯录 content comes from a factory the contacts page installs; until then it holds the
// entries 新的朋友 (with the pending count) and 添加朋友. A forced logout ends the session from
// here: a forced update shows the update notice, any other reason shows the reason and returns to
// the login page.
class HomePage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kChatsTab = 0;
    static constexpr int kContactsTab = 1;

    // user: the sign-in answer's "user" ({id, username, displayName, avatarUrl}).
    explicit HomePage(const QVariantMap& user, QWidget* parent = nullptr);
    ~HomePage() override;

    QString userId() const { return _userId; }
    QString shownName() const;
    QLabel* nameLabel() const { return _name; }
    HomePageState* state() const { return _state; }
    int currentTab() const;
    void setCurrentTab(int index);
    // The contacts tab's badge; hidden while no request waits.
    UnreadBadge* contactsBadge() const { return _badge; }

    using PageFactory = std::function<QWidget*()>;
    // The login page the forced logout returns to; the root view installs it.
    static void setLoginPageFactory(PageFactory factory);
    // The content of the 通讯录 tab; empty: the entries to the friend pages.
    static void setContactsTabFactory(PageFactory factory);

    // The name shown: the display name, else the username, else the id.
    static QString nameOf(const QVariantMap& user);

    void onForceLogout(const QString& reason);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTitleBar();
    void endSession(const QString& reason);

    QString _userId;
    HomePageState* _state;
    DesktopTitleBar* _titleBar;
    QList<QAbstractButton*> _tabButtons;
    UnreadBadge* _badge;
    QStackedWidget* _tabs;
    QLabel* _name;
};

}  // namespace vontu
