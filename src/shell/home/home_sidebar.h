#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace vontu {

class UnreadBadge;

// The four tabs of the home screen, in order, with their labels.
QStringList homeTabLabels();

// One tab of the sidebar: its icon and, expanded, its label; the selection bar, the count badge or
// the red dot. Its accessible name is the label, the badge its description.
class SidebarTabItem final : public QAbstractButton {
    Q_OBJECT
public:
    SidebarTabItem(int index, QWidget* parent = nullptr);
    void setState(bool selected, bool expanded, int badge, bool dot);
    int badgeCount() const { return _badge; }
    bool showsDot() const { return _dot && _badge == 0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int _index;
    bool _selected = false;
    bool _expanded = true;
    bool _hovered = false;
    int _badge = 0;
    bool _dot = false;
};

// The sidebar of the wide layout: logo and name, the collapse toggle (desktop only), the four
// tabs, 多开 and the account button with its menu (切换账号 / 退出登录).
class HomeSidebar final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(int)> onTab;
        std::function<void()> onToggle;  // empty: no toggle (tablet)
        std::function<void()> onMultiInstance;  // empty: no 多开
        std::function<void()> onSwitchAccount;
        std::function<void()> onLogout;
    };
    explicit HomeSidebar(Callbacks callbacks, QWidget* parent = nullptr);

    void setState(int tabIndex, bool expanded, int chatsBadge, int contactsBadge, bool discoverDot);
    void setAvatarUrl(const std::optional<QString>& url);
    // The toggle is offered only on the desktop layout.
    void setToggleAvailable(bool available);
    bool expanded() const { return _expanded; }
    QList<SidebarTabItem*> tabs() const { return _tabs; }
    QAbstractButton* accountButton() const { return _account; }
    // Opens the account menu beside the avatar.
    void openAccountMenu();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();

    Callbacks _callbacks;
    bool _expanded = true;
    bool _toggleAvailable = true;
    QWidget* _header;
    QLabel* _name;
    QAbstractButton* _toggle;
    QList<SidebarTabItem*> _tabs;
    QAbstractButton* _multi;
    QAbstractButton* _account;
};

// The bottom bar of the narrow layout: the four tabs with their badges (通讯录 only a marker).
class HomeNavBar final : public QWidget {
    Q_OBJECT
public:
    explicit HomeNavBar(std::function<void(int)> onTap, QWidget* parent = nullptr);
    void setState(int current, int chatsBadge, int contactsBadge, int discoverBadge);
    QList<QAbstractButton*> items() const { return _items; }
    static int barHeight();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QAbstractButton*> _items;
};

}  // namespace vontu
