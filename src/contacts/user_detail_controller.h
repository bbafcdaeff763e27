#pragma once

#include "contacts/profile_actions.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace vontu {

class CallService;
class LocalDatabase;
class MomentService;
class WsService;

// The state of the profile of a user met inside the app (a friend of the contacts list, a
// sender, a chat's peer, a group member): the profile from the server (or the opener's map), the
// friendship, the remark, the moments cover and the newest moments.
class UserDetailController final : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::optional<QVariantMap> user;  // the opener's map (a contact map of the list)
        std::optional<QString> userId;    // when no map is given
        bool embedded = false;            // the root of the detail pane: no back button
        std::optional<QString> fromGroupId;
    };
    struct Services {
        WsService& ws;
        LocalDatabase& store;
        CallService& calls;
        MomentService& moments;
    };

    // The first page of a user's moments; the moments client fills it. Without one the page
    // shows no moments row.
    using MomentsLoader = std::function<QCoro::Task<QVariantList>(QString userId)>;
    static void setMomentsLoader(MomentsLoader loader);
    static const MomentsLoader& momentsLoader();

    UserDetailController(Inputs inputs, Services services, QObject* parent = nullptr);

    // Runs once when the page opens.
    QCoro::Task<> loadUser();
    QCoro::Task<> loadMomentsPreview();

    const Inputs& inputs() const { return _inputs; }
    bool isLoading() const { return _isLoading; }
    bool isFriend() const { return _isFriend; }
    bool isSending() const { return _isSending; }
    bool isOfficial() const { return _isOfficial; }
    std::optional<QString> conversationId() const { return _conversationId; }
    const QVariantMap& profile() const { return _profile; }
    std::optional<QString> coverUrl() const { return _coverUrl; }
    const QVariantList& moments() const { return _moments; }
    // The page shows the signed-in user (read anew at every call).
    bool isSelf() const;

    QString userId() const;
    QString displayName() const;
    QString idText() const;
    QString avatarUrl() const;
    QString remark() const;
    QString bio() const;
    int gender() const;
    // The moments row is shown for friends other than the official account.
    bool showsMomentsRow() const { return _isFriend && !_isOfficial; }

    QCoro::Task<std::optional<FriendRequestOutcome>> sendFriendRequest(QString text);
    void startCall(int callType);
    QVariantMap conversationMap() const;

signals:
    void changed();

private:
    QCoro::Task<> loadById();
    QCoro::Task<> loadFromMap();
    void applyOfficialRule();

    Inputs _inputs;
    Services _services;
    bool _isLoading = true;
    bool _isFriend = false;
    bool _isSending = false;
    std::optional<QString> _conversationId;
    QVariantMap _profile;
    bool _isOfficial = false;
    std::optional<QString> _coverUrl;
    QVariantList _moments;
};

}  // namespace vontu
