#pragma once

#include "platform/async.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

namespace vontu {

class LocalDatabase;
class MomentService;
class WsService;

// The state of a friend's settings: the remark (kept in the one-to-one conversation's row and
// on the server), the two moments-privacy switches, and blocking, unblocking and deleting.
class FriendSettingsController final : public QObject {
    Q_OBJECT
public:
    struct Friend {
        QString id;
        QString name;
        QString avatar;
        QString username;  // the user id when there is none
    };
    // What an action ended in, as the page shows it.
    struct Outcome {
        bool ok = false;
        QString toast;
    };

    FriendSettingsController(Friend who, WsService& ws, LocalDatabase& store, MomentService& moments, QObject* parent = nullptr);

    const Friend& who() const { return _friend; }

    // Opening: the three loaders side by side.
    void initLoads();
    QCoro::Task<> loadRemark();
    QCoro::Task<> loadFriendState();
    QCoro::Task<> loadMomentsRelation();

    QString remark() const { return _remark; }
    std::optional<QString> conversationId() const { return _conversationId; }
    bool blocked() const { return _blocked; }
    bool hideMyMoments() const { return _hideMyMoments; }
    bool hideHisMoments() const { return _hideHisMoments; }

    // The remark, trimmed of white space (the ideographic space included); empty clears it. It is
    // written into the conversation's row and sent to the server. Without a conversation (none
    // stored and none in the friend check) nothing can keep it: the old remark stays and the
    // outcome is the error "备注保存失败". nullopt when the controller went away meanwhile.
    QCoro::Task<std::optional<Outcome>> saveRemark(QString text);
    static QString trimRemark(const QString& text);

    // A switch moved: its flag changes at once and both flags go to the server; when the server
    // did not take them, the switch goes back.
    QCoro::Task<std::optional<Outcome>> setHideMyMoments(bool on);
    QCoro::Task<std::optional<Outcome>> setHideHisMoments(bool on);

    QCoro::Task<std::optional<Outcome>> block();
    QCoro::Task<std::optional<Outcome>> unblock();
    // On success the friend's local row is gone and the friend list was announced as changed.
    QCoro::Task<std::optional<Outcome>> deleteFriend();

signals:
    void changed();

private:
    QCoro::Task<std::optional<Outcome>> updateMomentsPrivacy(bool* flag, bool previous);
    QCoro::Task<std::optional<Outcome>> setBlocked(bool blocked);

    Friend _friend;
    WsService& _ws;
    LocalDatabase& _store;
    MomentService& _moments;
    QString _remark;
    std::optional<QString> _conversationId;
    // The one-to-one conversation the friend check named, for a remark with no stored row.
    std::optional<QString> _checkedConversationId;
    bool _blocked = false;
    bool _hideMyMoments = false;
    bool _hideHisMoments = false;
    // Moves of each switch so far: the first read of the server's setting does not undo a move the
    // user made while it was under way, and a change waits for that read, so that it sends the
    // server's value of the other switch, not the default.
    int _myMoves = 0;
    int _hisMoves = 0;
    std::optional<Completion<>> _relationRead;
};

}  // namespace vontu
