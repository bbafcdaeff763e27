/*
 * Builds the JSON frames that acknowledge messages and report read points, and passes them to the
 * link. Acknowledgements gather in a queue that is emptied by the timer of the first one or by a
 * direct flushAcks. Read points go through the batcher, which calls sendReadPoint back for each
 * value it lets go. syncReadPoints bypasses both and reports what the store holds.
 */
#include "messaging/ws_acknowledgements.h"

#include "accounts/device_identity.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_json.h"
#include "messaging/ws_link.h"
#include "platform/async.h"
#include "platform/clock.h"
#include "store/local_database.h"

#include <QPointer>

#include <nlohmann/json.hpp>

namespace vontu {

using namespace wsjson;

namespace {

constexpr int kAckBatchMs = 500;
constexpr int kReadPointChunk = 50;

// The device id once this process has resolved it (at the latest for its first "auth").
std::optional<QString> knownDeviceId() {
    // An empty cached id counts as unknown, so frames leave the field out rather than carry an
    // empty one.
    const auto id = DeviceId::cached();
    if (!id || id->isEmpty()) return std::nullopt;
    return id;
}

}  // namespace

WsAcknowledgements::WsAcknowledgements(WsLink& link, LocalDatabase& store, Clock& clock, QObject* parent)
    : QObject(parent),
      _link(link),
      _store(store),
      _clock(clock),
      _readPointBatcher(clock, [this](const QString& id, qint64 seq) { sendReadPoint(id, seq); }) {}

// Defined here because destroying the unique_ptr needs the complete Timer type, which the header
// only declares. Acknowledgements still queued are dropped unsent.
WsAcknowledgements::~WsAcknowledgements() = default;

void WsAcknowledgements::queueAck(const QVariant& seqId, const QVariant& conversationId) {
    _ackQueue.append(QueuedAck{seqId, conversationId});
    if (_ackTimer) return;
    // Later acknowledgements do not restart the timer: a burst leaves in one frame.
    _ackTimer = std::make_unique<Timer>(_clock);
    _ackTimer->setSingleShot(true);
    QObject::connect(_ackTimer.get(), &Timer::timeout, this, [this] { flushAcks(); });
    _ackTimer->start(kAckBatchMs);
}

void WsAcknowledgements::cancelAckTimer() {
    if (!_ackTimer) return;
    _ackTimer->stop();
    // flushAcks may be running inside this timer's timeout, so the event loop frees it later. The
    // pointer is null at once, which lets the next queueAck start a new window.
    _ackTimer.release()->deleteLater();
}

void WsAcknowledgements::flushAcks() {
    cancelAckTimer();
    if (_ackQueue.isEmpty()) return;
    // Taken out before sending, so an acknowledgement queued meanwhile opens a batch of its own.
    const QList<QueuedAck> acks = std::exchange(_ackQueue, {});
    nlohmann::ordered_json message;
    if (acks.size() == 1) {
        const QueuedAck& only = acks.first();
        message["type"] = "message_ack";
        message["seqId"] = toJson(only.seqId);
        message["conversationId"] = toJson(only.conversationId);
    } else {
        message["type"] = "batch_ack";
        auto list = nlohmann::ordered_json::array();
        for (const QueuedAck& ack : acks) {
            nlohmann::ordered_json entry;
            entry["seqId"] = toJson(ack.seqId);
            entry["conversationId"] = toJson(ack.conversationId);
            list.push_back(std::move(entry));
        }
        message["acks"] = std::move(list);
    }
    _link.send(dump(message));
}

void WsAcknowledgements::stopTimers() {
    // The queue keeps its entries; a later queueAck finds no timer, starts one, and old and new
    // leave together.
    cancelAckTimer();
    _readPointBatcher.cancelTimers();
}

void WsAcknowledgements::reset() {
    _ackQueue.clear();
    stopTimers();
}

void WsAcknowledgements::scheduleReadPoint(const QString& conversationId, qint64 seqId) {
    _readPointBatcher.schedule(conversationId, seqId);
}

void WsAcknowledgements::flushReadPoints() {
    _readPointBatcher.flushAll();
}

void WsAcknowledgements::sendReadPoint(const QString& conversationId, qint64 seqId) {
    nlohmann::ordered_json message;
    message["type"] = "update_read_point";
    message["conversationId"] = conversationId.toStdString();
    message["seqId"] = seqId;
    if (const auto deviceId = knownDeviceId()) {
        message["deviceId"] = deviceId->toStdString();
        // Not awaited, so the frame below does not wait for the store to finish. Without a device
        // id this write is skipped, yet the frame still leaves.
        fireAndForget(_store.updateMyDeviceReadSeq(conversationId, seqId), QStringLiteral("LocalDatabase.updateMyDeviceReadSeq"));
    }
    _link.send(dump(message));
}

QCoro::Task<> WsAcknowledgements::syncReadPoints(LocalDatabase& database) {
    QPointer<WsAcknowledgements> self(this);
    try {
        const QList<QVariantMap> rows = co_await database.getReadPoints();
        // This object may have been destroyed while the rows were read. Nothing below suspends, so
        // one check covers the whole loop.
        if (!self || rows.isEmpty()) co_return;
        const auto deviceId = knownDeviceId();
        for (qsizetype start = 0; start < rows.size(); start += kReadPointChunk) {
            nlohmann::ordered_json message;
            message["type"] = "batch_update_read_points";
            auto points = nlohmann::ordered_json::array();
            // With 120 rows the chunks start at 0, 50 and 100 and hold 50, 50 and 20 points.
            for (qsizetype i = start; i < std::min(rows.size(), start + kReadPointChunk); ++i) {
                nlohmann::ordered_json point;
                point["conversationId"] = rows.at(i).value(QStringLiteral("id")).toString().toStdString();
                point["seqId"] = rows.at(i).value(QStringLiteral("read_seq_id")).toLongLong();
                points.push_back(std::move(point));
            }
            message["points"] = std::move(points);
            if (deviceId) message["deviceId"] = deviceId->toStdString();
            _link.send(dump(message));
        }
        printHook(QStringLiteral("[ReadSync] batch synced %1 read points").arg(rows.size()));
    } catch (...) {
        // Chunks handed to the link before the failure are not taken back.
        printHook(QStringLiteral("[ReadSync] batch sync error: ") + currentExceptionText());
    }
}

}  // namespace vontu
