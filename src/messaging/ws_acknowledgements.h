#pragma once

#include "messaging/read_point_batcher.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace vontu {

class Clock;
class LocalDatabase;
class Timer;
class WsLink;

// What the client tells the server it has received and read, in as few frames as it can:
// acknowledgements of received messages batched over 500 ms, the read point of each conversation
// debounced for 800 ms with only its highest value leaving, and after each authentication every
// stored read point in chunks of 50, so that the server catches up with what was read while the
// link was down.
class WsAcknowledgements final : public QObject {
    Q_OBJECT
public:
    WsAcknowledgements(WsLink& link, LocalDatabase& store, Clock& clock, QObject* parent = nullptr);
    ~WsAcknowledgements() override;

    // Appends an acknowledgement (values as received); everything queued within 500 ms of the
    // first goes out together.
    void queueAck(const QVariant& seqId, const QVariant& conversationId);
    void flushAcks();
    qsizetype ackQueueSize() const { return _ackQueue.size(); }

    void scheduleReadPoint(const QString& conversationId, qint64 seqId);
    void flushReadPoints();
    // The batcher's send callback: "update_read_point", and this device's stored read point.
    void sendReadPoint(const QString& conversationId, qint64 seqId);
    // Sends every stored read point in chunks of 50; failures are logged, never thrown.
    QCoro::Task<> syncReadPoints(LocalDatabase& database);
    ReadPointBatcher& readPointBatcher() { return _readPointBatcher; }

    // The socket was lost: no timer runs, what is queued or pending stays for the next
    // authentication.
    void stopTimers();
    // Before a new login: the queued acknowledgements go too (the pending read points stay).
    void reset();

private:
    void cancelAckTimer();

    WsLink& _link;
    LocalDatabase& _store;
    Clock& _clock;
    // Values as received, in arrival order.
    struct QueuedAck {
        QVariant seqId;
        QVariant conversationId;
    };
    QList<QueuedAck> _ackQueue;
    std::unique_ptr<Timer> _ackTimer;
    // Last: its timers call back into the members above.
    ReadPointBatcher _readPointBatcher;
};

}  // namespace vontu
