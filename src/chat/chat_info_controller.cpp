/*
 * Keeps the pin, mute and remark state of one conversation and clears its history. The state
 * starts from the map handed in and is replaced by the stored row once loadStoredRow() has read
 * it. A change is shown at once, sent as a JSON command and queued for the store, where a single
 * coroutine writes the queue in order. A new remark or a cleared history also updates the
 * conversation map, which goes out with conversationChanged. Without a conversation id nothing is
 * sent or stored.
 */
#include "chat/chat_info_controller.h"

#include "chat/chat_rules.h"
#include "diagnostics/app_log.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace vontu {

namespace {

// Accepts true and a numeric 1. The text "1" is refused although it would convert, and a missing
// value gives false.
bool isTrueOrOne(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    return ok && v.typeId() != QMetaType::QString && n == 1;
}

// ordered_json keeps the order of insertion, so "type" comes first in each command.
QString commandText(const nlohmann::ordered_json& json) {
    return QString::fromStdString(json.dump());
}

}  // namespace

ChatInfoController::ChatInfoController(QVariantMap conversation, Send send, LocalDatabase& store, QObject* parent)
    : QObject(parent), _conversation(std::move(conversation)), _send(std::move(send)), _store(store) {
    _conversationId = firstPresentText(_conversation, {"conversationId", "id"});
    _pinned = isTrueOrOne(_conversation.value(QStringLiteral("pinned")));
    _muted = isTrueOrOne(_conversation.value(QStringLiteral("muted")));
    _remark = firstPresentText(_conversation, {"peer_remark", "peerRemark"}).value_or(QString());
    // Also the last fallback for the shown name when saveRemark() removes a remark.
    _peerId = firstPresentText(_conversation, {"peerId", "peerUserId", "peer_user_id"}).value_or(QString());
    _peerAvatar = firstPresentText(_conversation, {"avatar", "peerUserAvatar", "peer_user_avatar"}).value_or(QString());
    // The remark when the user set one; an empty one (the server's rows carry "" for none) must
    // not hide the peer's name behind the user id.
    _displayName = !_remark.trimmed().isEmpty()
                       ? _remark
                       : firstPresentText(_conversation, {"name", "peerUserName", "peer_user_name"}).value_or(QString());
}

// A failed read or a missing row leaves the values taken from the map.
QCoro::Task<> ChatInfoController::loadStoredRow() {
    if (!_conversationId) co_return;
    QPointer<ChatInfoController> self(this);
    std::optional<QVariantMap> row;
    try {
        row = co_await _store.getConversation(*_conversationId);
    } catch (...) {
        if (self) appLog(QStringLiteral("[ChatInfo] reading the conversation failed: ") + currentExceptionText());
        co_return;
    }
    if (!self || !row) co_return;
    // Matches the 1 or 0 that setPinned() and setMuted() write.
    _pinned = row->value(QStringLiteral("pinned")).toLongLong() == 1;
    _muted = row->value(QStringLiteral("muted")).toLongLong() == 1;
    const QVariant remark = row->value(QStringLiteral("peer_remark"));
    _remark = remark.isNull() ? QString() : remark.toString();
    emit changed();
}

QString ChatInfoController::muteCommand(const QString& conversationId, bool muted) {
    nlohmann::ordered_json json;
    json["type"] = "set_conversation_mute";
    json["conversationId"] = conversationId.toStdString();
    json["muted"] = muted;
    return commandText(json);
}

QString ChatInfoController::pinCommand(const QString& conversationId, bool pinned) {
    nlohmann::ordered_json json;
    json["type"] = "set_conversation_pin";
    json["conversationId"] = conversationId.toStdString();
    json["pinned"] = pinned;
    return commandText(json);
}

QString ChatInfoController::remarkCommand(const QString& conversationId, const QString& trimmedRemark) {
    nlohmann::ordered_json json;
    json["type"] = "set_conversation_peer_remark";
    json["conversationId"] = conversationId.toStdString();
    // An empty remark goes out as null, not as "".
    json["remark"] = trimmedRemark.isEmpty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(trimmedRemark.toStdString());
    return commandText(json);
}

// Waits for neither the server nor the store: the switch shows the new state at once, and a failed
// store write is only logged.
void ChatInfoController::setMuted(bool muted) {
    if (!_conversationId) {
        emit changed();  // the switch goes back to what it showed
        return;
    }
    _send(muteCommand(*_conversationId, muted));
    _muted = muted;
    emit changed();
    queueWrite({{QStringLiteral("muted"), muted ? 1 : 0}});
}

// Same order as setMuted(). Without an id the signal alone makes the views read the unchanged
// state again.
void ChatInfoController::setPinned(bool pinned) {
    if (!_conversationId) {
        emit changed();
        return;
    }
    _send(pinCommand(*_conversationId, pinned));
    _pinned = pinned;
    emit changed();
    queueWrite({{QStringLiteral("pinned"), pinned ? 1 : 0}});
}

// "  Bob " is saved as "Bob". Blank text removes the remark, and the shown name falls back to the
// conversation's name, then to the peer id. Without a conversation id only the shown state
// changes.
void ChatInfoController::saveRemark(const QString& text) {
    const QString trimmed = text.trimmed();
    _remark = trimmed;
    _displayName = !trimmed.isEmpty()
                       ? trimmed
                       : firstPresentText(_conversation, {"name", "peerUserName", "peer_user_name"}).value_or(_peerId);
    emit changed();
    if (!_conversationId) return;
    // In the map a removed remark stays as a null value under both spellings, replacing the old
    // text.
    const QVariant value = trimmed.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(trimmed);
    queueWrite({{QStringLiteral("peer_remark"), trimmed.isEmpty() ? QVariant() : QVariant(trimmed)}});
    _send(remarkCommand(*_conversationId, trimmed));
    _conversation.insert(QStringLiteral("peer_remark"), value);
    _conversation.insert(QStringLiteral("peerRemark"), value);
    emit conversationChanged(_conversation);
}

QCoro::Task<bool> ChatInfoController::clearHistory() {
    if (!_conversationId) co_return false;
    QPointer<ChatInfoController> self(this);
    // This copy lives in the coroutine frame and stays valid during the await even if the
    // controller is destroyed.
    const QString id = *_conversationId;
    qint64 point = 0;
    try {
        point = co_await _store.clearHistory(id);
    } catch (...) {
        appLog(QStringLiteral("[ChatInfo] clearing the history failed: ") + currentExceptionText());
        co_return false;
    }
    // The store has cleared the history by now, but with the controller gone there is no map to
    // update and no callback to call.
    if (!self) co_return false;
    _conversation.insert(QStringLiteral("lastMessageContent"), QString());
    _conversation.insert(QStringLiteral("lastMessageContentType"), 0);
    _conversation.insert(QStringLiteral("lastMessageTime"), 0);
    _conversation.insert(QStringLiteral("unreadCount"), 0);
    emit conversationChanged(_conversation);
    if (onHistoryCleared) onHistoryCleared(id, point);
    co_return true;
}

void ChatInfoController::queueWrite(QVariantMap values) {
    _writes.push_back(std::move(values));
    // A running drain picks the new entry up itself; starting a second one could write out of
    // order.
    if (!_draining) fireAndForget(drainWrites(), QStringLiteral("[ChatInfo] store write"));
}

// Writes one entry at a time, so muting and then quickly unmuting leaves 0 in the store.
QCoro::Task<> ChatInfoController::drainWrites() {
    QPointer<ChatInfoController> self(this);
    // Set before the first await, because queueWrite() can be called while a write is pending.
    _draining = true;
    while (self && !_writes.empty()) {
        // The id is present here because the callers of queueWrite() return early without one.
        const QString id = *_conversationId;
        QVariantMap values = std::move(_writes.front());
        _writes.pop_front();
        try {
            co_await _store.updateConversation(id, std::move(values));
        } catch (...) {
            // The failed entry is already off the queue, so it is not retried and the next one
            // follows.
            appLog(QStringLiteral("[ChatInfo] store write failed: ") + currentExceptionText());
        }
    }
    // No await lies between the last look at the queue and this line, so no entry can slip in
    // unnoticed.
    if (self) _draining = false;
}

}  // namespace vontu
