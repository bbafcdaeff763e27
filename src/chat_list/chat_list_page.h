#pragma once

#include "chat_list/chat_list_controller.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QStackedWidget;

namespace vontu {

class ChatListView;
class ConversationListModel;
class PullToRefresh;
class Timer;
struct AppUpdateInfo;

// The page of the 聊天 tab: the header (title, version with its update dot, search and add
// buttons), the link's strip ("连接中..." / "连接已断开"), the receiving strip ("收取中...", not on
// the first sync), and the body: placeholder rows while the first read runs, then the list, or
// 暂无消息 while it is empty. It owns the ChatListController while it lives and carries out what
// the user does on a row: open, pin, mute, delete (after asking).
//
// Pages of other features come through factories the program installs; without one the control
// that opens it is hidden (the add button once neither entry has one).
class ChatListPage final : public QWidget {
    Q_OBJECT
public:
    struct ChatPageArgs {
        QVariantMap conversation;  // "id", "name", "avatar" and every key of the list's map
        bool wide = false;
    };
    using ChatPageFactory = std::function<QWidget*(const ChatPageArgs&)>;
    using PageFactory = std::function<QWidget*()>;
    using FriendsPageFactory = std::function<QWidget*(const QVariantList& friends)>;
    static void setChatPageFactory(ChatPageFactory factory);
    static void setSearchPageFactory(PageFactory factory);
    static void setAddFriendPageFactory(PageFactory factory);
    static void setCreateGroupPageFactory(FriendsPageFactory factory);
    static constexpr int kRebuildMs = 100;

    explicit ChatListPage(ChatListServices services = {}, QWidget* parent = nullptr);
    ~ChatListPage() override;

    ChatListController* controller() const { return _controller; }
    ChatListView* listView() const { return _list; }
    ConversationListModel* model() const { return _model; }
    PullToRefresh* refresher() const { return _refresh; }
    enum class Body { placeholder, empty, list };
    Body body() const;
    // The strips' texts, "" when a strip takes no room.
    QString connectionStripText() const;
    QString receivingStripText() const;
    QString versionText() const { return _appVersionText; }
    bool hasUpdateDot() const { return _hasUpdate; }
    QString selectedConversationId() const { return _selectedId; }
    int rebuildCount() const { return _rebuilds; }
    QAbstractButton* addButton() const { return _addButton; }

    void openConversation(const QVariantMap& conversation);
    QCoro::Task<> confirmDeleteConversation(QVariantMap conversation);
    void openSearch();
    void openAddMenu();
    QCoro::Task<> onVersionTap();
    // The version text of "1.0.3+103": "1.0.3(103)".
    static QString versionTextOf(const QString& clientVersion);

private:
    void onControllerChanged();
    void rebuild();
    void updateConnectionStrip();
    void updateReceivingStrip();
    QCoro::Task<> checkForUpdateOnOpen();
    QCoro::Task<> onChatRouteClosed(QString id, bool group);
    QCoro::Task<> openCreateGroup();
    void openAddFriend();

    ChatListController* _controller;
    ConversationListModel* _model;
    ChatListView* _list;
    PullToRefresh* _refresh;
    QStackedWidget* _body;
    QWidget* _connectionStrip;
    QLabel* _connectionText;
    QWidget* _connectionSpinner;
    QWidget* _connectionIcon;
    QWidget* _receivingStrip;
    QAbstractButton* _versionButton;
    QAbstractButton* _searchButton;
    QAbstractButton* _addButton;
    Timer* _rebuildTimer;
    QString _selectedId;
    QString _appVersionText;
    bool _hasUpdate = false;
    int _rebuilds = 0;
};

}  // namespace vontu
