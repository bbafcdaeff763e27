#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedWidget;

namespace vontu {

class NewFriendsController;
class NewFriendsTabBar;
class RequestList;

// 新的朋友: the friend requests sent to the user in two tabs, 待处理 (pending, with their count)
// and 全部记录 (the history); a pending request is accepted or rejected (once or for good) from
// its row. In the detail pane of a wide layout (isDesktop) it is a plain white page with its
// title above the tabs; pushed as a page it has the back button and the rounded panel.
class NewFriendsPage final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPendingTab = 0;
    static constexpr int kHistoryTab = 1;

    explicit NewFriendsPage(bool isDesktop, QWidget* parent = nullptr);
    ~NewFriendsPage() override;

    bool isDesktop() const { return _isDesktop; }
    NewFriendsController* controller() const { return _controller; }
    int currentTab() const;
    void setCurrentTab(int index);
    // The count shown in the pending tab's pill; nullptr while the pending list is empty.
    QLabel* pendingPill() const;

private:
    void rebuild();
    QCoro::Task<> reject(QString requestId);

    bool _isDesktop;
    NewFriendsController* _controller;
    NewFriendsTabBar* _tabs;
    QStackedWidget* _views;
    RequestList* _pendingList;
    RequestList* _historyList;
};

}  // namespace vontu
