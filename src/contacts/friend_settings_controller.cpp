/*
 * Keeps one friend's remark, block state and two moments switches in step between the server, the
 * local store and the page. Three loads fill the fields independently of each other and emit
 * changed(); the actions end in an Outcome to show, or in nullopt when the controller was
 * destroyed meanwhile. Since a coroutine can resume after that, those that wait hold a QPointer to
 * the controller and test it before they touch a member again. Loads and actions may overlap:
 * saving a remark can use the conversation id the friend check found, and a privacy change waits
 * for a relation read in progress.
 */
#include "contacts/friend_settings_controller.h"

#include "contacts/contact_records.h"
#include "contacts/friend_api.h"
#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "moments/moment_service.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace vontu {

namespace {

// Turns an empty id into "none", so that saveRemark() goes on to its next source instead of using
// "" as a conversation.
std::optional<QString> nonEmpty(const QString& text) {
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// The server's own message wins; the fallback is shown only when that message is missing or empty.
FriendSettingsController::Outcome failure(const QVariantMap& result, const QString& fallback) {
    const QString message = textOf(result.value(QStringLiteral("message")));
    return {false, message.isEmpty() ? fallback : message};
}

}  // namespace

FriendSettingsController::FriendSettingsController(Friend who, WsService& ws, LocalDatabase& store, MomentService& moments,
                                                   QObject* parent)
    : QObject(parent), _friend(std::move(who)), _ws(ws), _store(store), _moments(moments) {}

// QCoro tasks run at once up to their first wait, so _relationRead is already set when this
// returns, and a switch moved right afterwards finds it.
void FriendSettingsController::initLoads() {
    fireAndForget(loadMomentsRelation(), QStringLiteral("FriendSettings.loadMomentsRelation"));
    fireAndForget(loadFriendState(), QStringLiteral("FriendSettings.loadFriendState"));
    fireAndForget(loadRemark(), QStringLiteral("FriendSettings.loadRemark"));
}

QCoro::Task<> FriendSettingsController::loadRemark() {
    QPointer<FriendSettingsController> self(this);
    const QString id = _friend.id;
    std::optional<QVariantMap> row;
    try {
        row = co_await _store.getConversationByPeer(id);
    } catch (...) {
        // A failed read is logged and then treated like a missing row: the fields keep their
        // values and changed() is not emitted.
        appLog(QStringLiteral("[FriendSettings] conversation of the friend not read: ") + currentExceptionText());
    }
    if (!self || !row) co_return;
    _conversationId = nonEmpty(textOf(row->value(QStringLiteral("id"))));
    _remark = textOf(row->value(QStringLiteral("peer_remark")));
    emit changed();
}

QCoro::Task<> FriendSettingsController::loadFriendState() {
    QPointer<FriendSettingsController> self(this);
    // The api object lives in the coroutine's frame and so lasts through the wait.
    FriendApi api;
    const QVariantMap check = co_await api.checkFriend(_friend.id);
    if (!self) co_return;
    const QVariant data = check.value(QStringLiteral("data"));
    // Without an object in "data", as in the map of a failed request, the block state stays as it
    // was instead of falling back to "not blocked".
    if (data.typeId() != QMetaType::QVariantMap) co_return;
    const QVariantMap d = data.toMap();
    const auto blockedAt = d.constFind(QStringLiteral("blockedAt"));
    // The friend counts as blocked when "blockedAt" is present and not null; its value is not
    // looked at.
    _blocked = blockedAt != d.constEnd() && !blockedAt->isNull();
    _checkedConversationId = nonEmpty(textOf(d.value(QStringLiteral("conversationId"))));
    emit changed();
}

QCoro::Task<> FriendSettingsController::loadMomentsRelation() {
    QPointer<FriendSettingsController> self(this);
    // The counters as they stood when the read began. If the user moves the first switch
    // meanwhile, _myMoves goes from 0 to 1, the comparison below fails and that flag keeps the
    // user's choice, while the other still takes the server's value.
    const int myMoves = _myMoves;
    const int hisMoves = _hisMoves;
    const Completion<> read;
    _relationRead = read;
    const MomentsRelation relation = co_await _moments.getRelationSetting(_friend.id);
    if (!self) co_return;
    if (_myMoves == myMoves) _hideMyMoments = relation.hideMyMoments;
    if (_hisMoves == hisMoves) _hideHisMoments = relation.hideHisMoments;
    // Cleared before the completion, so that moves made from now on do not wait; those already
    // waiting hold their own copy.
    _relationRead.reset();
    emit changed();
    // Comes last because updateMomentsPrivacy() goes on from here and sends both flags, which must
    // hold their final values by then.
    read.complete();
}

QString FriendSettingsController::trimRemark(const QString& text) {
    return text.trimmed();
}

QCoro::Task<std::optional<FriendSettingsController::Outcome>> FriendSettingsController::saveRemark(QString text) {
    QPointer<FriendSettingsController> self(this);
    const QString remark = trimRemark(text);
    // The stored row's conversation comes first, then the one from the friend check; only when
    // both are missing is the server asked again.
    std::optional<QString> conversation = _conversationId ? _conversationId : _checkedConversationId;
    if (!conversation) {
        // The friend check may not have answered yet: ask it for the conversation.
        FriendApi api;
        const QVariantMap check = co_await api.checkFriend(_friend.id);
        if (!self) co_return std::nullopt;
        if (check.value(QStringLiteral("data")).typeId() == QMetaType::QVariantMap)
            _checkedConversationId = nonEmpty(textOf(check.value(QStringLiteral("data")).toMap().value(QStringLiteral("conversationId"))));
        conversation = _checkedConversationId;
    }
    if (!conversation) co_return Outcome{false, QStringLiteral("备注保存失败")};
    _conversationId = conversation;
    // Set before the write, so the page shows the new remark at once. A store error below is only
    // logged: the remark still goes to the server and the outcome stays a success.
    _remark = remark;
    emit changed();
    // A cleared remark is stored as null, not as "", and the frame below likewise carries a JSON
    // null.
    const QVariantMap values{{QStringLiteral("peer_remark"), remark.isEmpty() ? QVariant() : QVariant(remark)}};
    // The remark goes to the server also when the page closes during the write.
    WsService& ws = _ws;
    try {
        co_await _store.updateConversation(*conversation, values);
    } catch (...) {
        appLog(QStringLiteral("[FriendSettings] remark not stored: ") + currentExceptionText());
    }
    const QJsonObject frame{{QStringLiteral("type"), QStringLiteral("set_conversation_peer_remark")},
                            {QStringLiteral("conversationId"), *conversation},
                            {QStringLiteral("remark"), remark.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(remark)}};
    // Uses only locals, because the controller may have been destroyed during the write.
    ws.send(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    if (!self) co_return std::nullopt;
    co_return Outcome{true, remark.isEmpty() ? QStringLiteral("已清除备注") : QStringLiteral("备注已更新")};
}

// The old value is taken before the flag changes, for the way back. The counter goes up before any
// wait, so a read in progress already sees the move.
QCoro::Task<std::optional<FriendSettingsController::Outcome>> FriendSettingsController::setHideMyMoments(bool on) {
    const bool previous = _hideMyMoments;
    _hideMyMoments = on;
    ++_myMoves;
    return updateMomentsPrivacy(&_hideMyMoments, previous);
}

QCoro::Task<std::optional<FriendSettingsController::Outcome>> FriendSettingsController::setHideHisMoments(bool on) {
    const bool previous = _hideHisMoments;
    _hideHisMoments = on;
    ++_hisMoves;
    return updateMomentsPrivacy(&_hideHisMoments, previous);
}

// flag points at a member of this controller, so after each wait it may be dereferenced only once
// self has been tested.
QCoro::Task<std::optional<FriendSettingsController::Outcome>> FriendSettingsController::updateMomentsPrivacy(bool* flag, bool previous) {
    QPointer<FriendSettingsController> self(this);
    emit changed();
    const bool wanted = *flag;
    // Suppose the server has the second switch on and the user turns on the first before the read
    // ends. Sent at once, the pair would be (true, false) and turn the second off; after the wait
    // it is (true, true).
    if (_relationRead) {
        // A copy, because loadMomentsRelation() resets the member before it completes the read.
        const Completion<> read = *_relationRead;
        co_await read;
        if (!self) co_return std::nullopt;
    }
    // The flags are read after the wait, so a move made in the meantime is sent too.
    const bool ok = co_await _moments.updateRelationSetting(_friend.id, _hideMyMoments, _hideHisMoments);
    if (!self) co_return std::nullopt;
    if (ok) co_return Outcome{true, QStringLiteral("隐私设置已更新")};
    // The server kept the old setting: so does the switch (unless it was moved again meanwhile).
    if (*flag == wanted) {
        *flag = previous;
        emit changed();
    }
    co_return Outcome{false, QStringLiteral("设置更新失败")};
}

// Unlike the moments switches, the block state changes only after the server has agreed, so a
// failure leaves nothing to undo.
QCoro::Task<std::optional<FriendSettingsController::Outcome>> FriendSettingsController::setBlocked(bool blocked) {
    QPointer<FriendSettingsController> self(this);
    FriendApi api;
    QVariantMap result;
    if (blocked) {
        result = co_await api.blockFriend(_friend.id);
    } else {
        result = co_await api.unblockFriend(_friend.id);
    }
    if (!self) co_return std::nullopt;
    if (!FriendApi::succeeded(result)) co_return failure(result, QStringLiteral("操作失败"));
    _blocked = blocked;
    emit changed();
    _ws.notifyFriendListChanged();
    co_return Outcome{true, blocked ? QStringLiteral("已拉黑好友") : QStringLiteral("已解除拉黑")};
}

QCoro::Task<std::optional<FriendSettingsController::Outcome>> FriendSettingsController::block() {
    return setBlocked(true);
}

QCoro::Task<std::optional<FriendSettingsController::Outcome>> FriendSettingsController::unblock() {
    return setBlocked(false);
}

QCoro::Task<std::optional<FriendSettingsController::Outcome>> FriendSettingsController::deleteFriend() {
    QPointer<FriendSettingsController> self(this);
    // The id and the two references are taken now because the store step and the announcement must
    // not go through a controller that may be gone.
    const QString id = _friend.id;
    WsService& ws = _ws;
    LocalDatabase& store = _store;
    FriendApi api;
    const QVariantMap result = co_await api.deleteFriend(id);
    if (!self) co_return std::nullopt;
    if (!FriendApi::succeeded(result)) co_return failure(result, QStringLiteral("删除失败"));
    const QStringList gone{id};
    try {
        co_await store.deleteFriends(gone);
    } catch (...) {
        // The server has already removed the friend, so a local error is logged and the outcome
        // stays a success.
        appLog(QStringLiteral("[FriendSettings] local friend row not deleted: ") + currentExceptionText());
    }
    // The friend is gone on the server whether or not the page still stands.
    ws.notifyFriendListChanged();
    if (!self) co_return std::nullopt;
    co_return Outcome{true, QStringLiteral("已删除好友")};
}

}  // namespace vontu
