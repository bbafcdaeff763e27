// Acknowledgements of received messages (batched over 500 ms), read points (debounced per
// conversation, and all stored ones after each authentication), and the release of the messages
// held back while authentication was pending.

#include "messaging/ws_service.h"

#include "messaging/ws_json.h"

#include "accounts/device_identity.h"
#include "diagnostics/app_log.h"
#include "diagnostics/print_hook.h"
#include "platform/clock.h"
#include "store/local_database.h"

#include <nlohmann/json.hpp>

namespace vontu {

using namespace wsjson;

namespace {

constexpr int kAckBatchMs = 500;
constexpr int kReadPointChunk = 50;

// Gives no value for an empty cached id as well as for a missing one, so callers need a single
// test before adding the field.
std::optional<QString> knownDeviceId() {
    const auto id = DeviceId::cached();
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

}  // namespace

// Starts the 500 ms window only when none is running. With acknowledgements at 0, 200 and 450 ms,
// all three leave at 500; one at 510 opens the next window.
void WsService::queueAck(const QVariant& seqId, const QVariant& conversationId) {
    _ackQueue.append(QVariantMap{{QStringLiteral("seqId"), seqId}, {QStringLiteral("conversationId"), conversationId}});
    if (_ackTimer) return;
    // Later acknowledgements do not restart the timer: a burst leaves in one frame.
    _ackTimer = std::make_unique<Timer>();
    _ackTimer->setSingleShot(true);
    QObject::connect(_ackTimer.get(), &Timer::timeout, this, [this] { flushAcks(); });
    _ackTimer->start(kAckBatchMs);
}

void WsService::cancelAckTimer() {
    if (!_ackTimer) return;
    _ackTimer->stop();
    // The timer may be the one whose timeout led here, so it must survive until control is back in
    // the event loop.
    _ackTimer.release()->deleteLater();
}

void WsService::flushAcks() {
    // On a direct call the window may still be open. Its timer has to go, or it would fire later
    // and cut the next batch's wait short.
    cancelAckTimer();
    if (_ackQueue.isEmpty()) return;
    const QVariantList acks = std::exchange(_ackQueue, {});
    nlohmann::ordered_json message;
    // The ordered type writes keys in the order they are set, so "type" comes first in the text.
    if (acks.size() == 1) {
        const QVariantMap only = acks.first().toMap();
        message["type"] = "message_ack";
        message["seqId"] = toJson(only.value(QStringLiteral("seqId")));
        message["conversationId"] = toJson(only.value(QStringLiteral("conversationId")));
    } else {
        message["type"] = "batch_ack";
        auto list = nlohmann::ordered_json::array();
        // Entries keep arrival order, and the same acknowledgement queued twice appears twice.
        for (const QVariant& ack : acks) {
            const QVariantMap m = ack.toMap();
            nlohmann::ordered_json entry;
            entry["seqId"] = toJson(m.value(QStringLiteral("seqId")));
            entry["conversationId"] = toJson(m.value(QStringLiteral("conversationId")));
            list.push_back(std::move(entry));
        }
        message["acks"] = std::move(list);
    }
    send(dump(message));
}

void WsService::flushAuthPendingQueue() {
    if (_authPendingQueue.empty()) return;
    appLog(QStringLiteral("[WS] flushing %1 queued messages after auth").arg(_authPendingQueue.size()));
    // Moved out whole, so the loop walks a list of its own even if a write leads to new entries in
    // the queue.
    const auto queued = std::exchange(_authPendingQueue, {});
    // Written directly: framed in the protocol just negotiated and never queued again.
    for (const QString& text : queued) writeFrame(text);
}

void WsService::scheduleReadPoint(const QString& conversationId, qint64 seqId) {
    // A value no higher than the one already pending for the conversation changes nothing, not
    // even the remaining wait.
    _readPointBatcher.schedule(conversationId, seqId);
}

void WsService::flushReadPoints() {
    _readPointBatcher.flushAll();
}

void WsService::sendReadPoint(const QString& conversationId, qint64 seqId) {
    nlohmann::ordered_json message;
    message["type"] = "update_read_point";
    message["conversationId"] = conversationId.toStdString();
    message["seqId"] = seqId;
    // The device id decides two things: whether the frame names the device, and whether the local
    // store records the value for it. The frame is sent either way.
    if (const auto deviceId = knownDeviceId()) {
        message["deviceId"] = deviceId->toStdString();
        fireAndForget(store().updateMyDeviceReadSeq(conversationId, seqId), QStringLiteral("LocalDatabase.updateMyDeviceReadSeq"));
    }
    send(dump(message));
}

QCoro::Task<> WsService::syncReadPoints(LocalDatabase& database) {
    // The wait for the rows can outlast this service; the pointer then turns null and the
    // coroutine ends without touching a member.
    QPointer<WsService> self(this);
    try {
        const QList<QVariantMap> rows = co_await database.getReadPoints();
        if (!self || rows.isEmpty()) co_return;
        // Read once after the wait, so the chunks of one run all carry the same device id or all
        // lack it.
        const auto deviceId = knownDeviceId();
        for (qsizetype start = 0; start < rows.size(); start += kReadPointChunk) {
            nlohmann::ordered_json message;
            message["type"] = "batch_update_read_points";
            auto points = nlohmann::ordered_json::array();
            // The upper bound is cut to the row count for a short last chunk: with 70 rows the
            // second one covers 50 to 69.
            for (qsizetype i = start; i < std::min(rows.size(), start + kReadPointChunk); ++i) {
                nlohmann::ordered_json point;
                point["conversationId"] = rows.at(i).value(QStringLiteral("id")).toString().toStdString();
                // A missing or non-numeric value converts to 0, and the point is still included.
                point["seqId"] = rows.at(i).value(QStringLiteral("read_seq_id")).toLongLong();
                points.push_back(std::move(point));
            }
            message["points"] = std::move(points);
            if (deviceId) message["deviceId"] = deviceId->toStdString();
            send(dump(message));
        }
        printHook(QStringLiteral("[ReadSync] batch synced %1 read points").arg(rows.size()));
    } catch (...) {
        // The exception stops here, so whoever awaits the task carries on as after a success; the
        // remaining chunks are not sent.
        printHook(QStringLiteral("[ReadSync] batch sync error: ") + currentExceptionText());
    }
}

}  // namespace vontu
