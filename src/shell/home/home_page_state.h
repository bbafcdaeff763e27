#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace vontu {

class Timer;
struct AppUpdateInfo;

// The new-moments badge of the whole process: the dot of the 朋友圈 entry, the newest moment time
// the server reported and the number of unread moments notices (the 发现 badge).
class MomentsBadge final : public QObject {
    Q_OBJECT
public:
    static MomentsBadge& instance();
    bool dot() const { return _dot; }
    void setDot(bool dot);
    qint64 latestTimestamp() const { return _latest; }
    void setLatestTimestamp(qint64 ms) { _latest = ms; }
    qint64 unreadCount() const { return _unread; }
    void setUnreadCount(qint64 count);
    // At logout: no dot, no count.
    void reset();

signals:
    void changed();

private:
    MomentsBadge() = default;
    bool _dot = false;
    qint64 _latest = 0;
    qint64 _unread = 0;
};

// The state of the home page, without widgets: the badge counts of the tabs (unread messages of
// conversations that are not muted, pending friend requests, unread moments notices), reloaded
// when the store's unread counts change, on every authentication of the link, on friend events
// and every 120 s for moments; the signed-in user's avatar; the version check once at opening;
// the seven-tap switch of the debug overlay on 我的; and the end of the session when the server
// forces a logout (a forced update only asks for the update; any other reason gives up this
// instance's claim on the account once and hands the reason to the page).
//
// The user id comes from the session at sign-in and is kept: the engine has already forgotten it
// when a forced logout arrives.
class HomePageState final : public QObject {
    Q_OBJECT
public:
    static constexpr int kMomentsIntervalMs = 120'000;
    static constexpr int kTapSeriesMs = 600;
    enum Tab { chats = 0, contacts = 1, discover = 2, me = 3 };

    explicit HomePageState(QString userId, QObject* parent = nullptr);
    ~HomePageState() override;

    QString userId() const { return _userId; }
    // The page opened: listens to the link and the store, starts the first loads and the timer.
    void start();
    QCoro::Task<> loadFriendRequestCount();
    QCoro::Task<> refreshTotalUnread();
    QCoro::Task<> refreshMomentsBadge();
    QCoro::Task<> checkForUpdateOnStart();
    int friendRequestCount() const { return _friendRequestCount; }
    qint64 chatsUnread() const { return _chatsUnread; }
    qint64 momentsUnread() const { return MomentsBadge::instance().unreadCount(); }
    std::optional<QString> avatarUrl() const { return _avatarUrl; }

    // The tab of the narrow layout; taps on 我的 count towards the debug switch.
    int tabIndex() const { return _tabIndex; }
    void onTabTap(int index);
    int tapCount() const { return _tapCount; }

    void onForceLogout(const QString& reason);

signals:
    void friendRequestCountChanged(int count);
    void chatsUnreadChanged(qint64 count);
    void momentsUnreadChanged(qint64 count);
    void avatarUrlChanged();
    void tabIndexChanged(int index);
    void updateAvailable(const vontu::AppUpdateInfo& info);
    void forceUpdateRequested(const QString& notice, const QString& url);
    void sessionEnded(const QString& reason);

private:
    void readAvatar();

    QString _userId;
    int _friendRequestCount = 0;
    qint64 _chatsUnread = 0;
    std::optional<QString> _avatarUrl;
    int _tabIndex = chats;
    int _tapCount = 0;
    std::optional<qint64> _lastTapMs;
    Timer* _momentsTimer;
    bool _started = false;
    bool _ending = false;
};

}  // namespace vontu
