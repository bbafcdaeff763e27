#pragma once

#include "shell/app_toast_type.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace vontu {

// One friend request as its row shows it.
struct FriendRequestRow {
    // 0 pending (two buttons), 1 accepted, 3 rejected for good; any other status is a rejection.
    enum class Kind { pending, accepted, rejectedForGood, rejected };

    QString id;
    QString fromUserId;
    QString name;       // "fromUserDisplayName", else "fromUserUsername", else "未知用户"
    QString avatarUrl;  // "fromUserAvatarUrl", else the placeholder of the sender's id
    QString message;    // "" when there is none
    int status = 0;
    Kind kind = Kind::pending;

    static FriendRequestRow of(const QVariantMap& request);
    // The label of a settled request ("已添加", "已永久拒绝", "已拒绝"); "" for a pending one.
    QString statusLabel() const;
};

// The state of the 新的朋友 page: the pending requests and the whole history, each loaded on its
// own, reloaded on every friend event of the link; accepting and rejecting a request. It reports
// through changed() and toast(); replies that arrive after it is gone change nothing.
class NewFriendsController final : public QObject {
    Q_OBJECT
public:
    explicit NewFriendsController(QObject* parent = nullptr);

    // The page opened: loads both tabs and listens to the link's friend events.
    void start();
    QCoro::Task<> loadPendingRequests();
    QCoro::Task<> loadAllRequests();
    // "接受": on success refreshes the friend list and both tabs, tells the app the friend list
    // changed and, when the link has a socket, asks for the newest conversations.
    QCoro::Task<> acceptRequest(QString requestId);
    // After the page's dialogs chose how: once, or for good.
    QCoro::Task<> rejectRequest(QString requestId, bool permanent);

    bool isLoadingPending() const { return _isLoadingPending; }
    bool isLoadingAll() const { return _isLoadingAll; }
    const QVariantList& pendingRequests() const { return _pending; }
    const QVariantList& allRequests() const { return _all; }

signals:
    void changed();
    void toast(const QString& message, AppToastType type);

private:
    bool _isLoadingPending = true;
    bool _isLoadingAll = true;
    QVariantList _pending;
    QVariantList _all;
    bool _listening = false;
};

// The message of a failed result, else the fallback.
QString resultMessageOr(const QVariantMap& result, const QString& fallback);

}  // namespace vontu
