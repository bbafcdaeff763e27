#pragma once

#include "contacts/profile_actions.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantMap>

#include <optional>

namespace vontu {

class CallService;
class WsService;

// The state of the profile of a user found by search, QR code or link: whether the user is the
// signed-in user, the official account or a friend, which decides the actions (a friend request,
// a call, a message).
class UserProfileController final : public QObject {
    Q_OBJECT
public:
    // user: the user record of the lookup or the search ("id", "username", "displayName",
    // "avatarUrl", "bio", "gender").
    UserProfileController(QVariantMap user, WsService& ws, CallService& calls, QObject* parent = nullptr);

    QString userId() const { return _userId; }
    QString displayName() const { return _displayName; }
    QString username() const { return _username; }
    QString avatarUrl() const { return _avatarUrl; }
    QString bio() const { return _bio; }
    int gender() const { return _gender; }

    // Runs once when the page opens: the self test, then the friend check (none for oneself).
    QCoro::Task<> load();

    bool isLoading() const { return _isLoading; }
    bool isSelf() const { return _isSelf; }
    bool isOfficial() const { return _isOfficial; }
    bool isFriend() const { return _isFriend; }
    bool isSending() const { return _isSending; }
    std::optional<QString> conversationId() const { return _conversationId; }

    // Sends the request with the dialog's text; nullopt when the controller went away meanwhile.
    QCoro::Task<std::optional<FriendRequestOutcome>> sendFriendRequest(QString text);
    void startCall(int callType);
    // The map the chat page opens with.
    QVariantMap conversationMap() const;

signals:
    void changed();

private:
    WsService& _ws;
    CallService& _calls;
    QString _userId;
    QString _displayName;
    QString _username;
    QString _avatarUrl;
    QString _bio;
    int _gender = 0;
    bool _isLoading = true;
    bool _isSelf = false;
    bool _isOfficial = false;
    bool _isFriend = false;
    bool _isSending = false;
    std::optional<QString> _conversationId;
};

// A number truncated to an integer; 0 for anything else.
int genderOf(const QVariant& value);

}  // namespace vontu
