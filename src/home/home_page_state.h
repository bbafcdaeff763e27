#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

namespace vontu {

// The state of the home page, without widgets: the number of pending friend requests (the badge
// of the 通讯录 tab), reloaded on every authentication success, friend event and friend-list
// change of the link; and the end of the session when the server forces a logout (a forced
// update only asks for the update; any other reason gives up this instance's claim on the
// account once and hands the reason to the page).
class HomePageState final : public QObject {
    Q_OBJECT
public:
    explicit HomePageState(QString userId, QObject* parent = nullptr);

    // The page opened: listens to the link.
    void start();
    QCoro::Task<> loadFriendRequestCount();
    int friendRequestCount() const { return _friendRequestCount; }

    void onForceLogout(const QString& reason);

signals:
    void friendRequestCountChanged(int count);
    void forceUpdateRequested(const QString& notice, const QString& url);
    void sessionEnded(const QString& reason);

private:
    QString _userId;
    int _friendRequestCount = 0;
    bool _started = false;
    bool _ending = false;
};

}  // namespace vontu
