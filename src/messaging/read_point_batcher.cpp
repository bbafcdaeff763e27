/*
 * Holds back the read points of conversations and hands them to a send callback, each conversation
 * on its own single-shot timer. schedule raises a pending value, and fire or flushAll later takes
 * it out and sends it. Pending values and their order change together, while a timer may be gone
 * with its value still waiting.
 */
#include "messaging/read_point_batcher.h"

#include "platform/clock.h"

namespace vontu {

namespace {
// The quiet time after the last raise before a conversation's read point leaves.
constexpr int kReadPointWindowMs = 800;
}  // namespace

ReadPointBatcher::ReadPointBatcher(Clock& clock, SendCallback send) : _clock(clock), _send(std::move(send)) {}

ReadPointBatcher::~ReadPointBatcher() {
    for (Timer* timer : std::as_const(_timers)) delete timer;
}

void ReadPointBatcher::stopTimer(const QString& conversationId) {
    Timer* timer = _timers.take(conversationId);
    if (!timer) return;
    timer->stop();
    // fire runs inside this timer's timeout, so deleting it directly would destroy the running
    // lambda and the id it passed by reference.
    timer->deleteLater();
}

void ReadPointBatcher::schedule(const QString& conversationId, qint64 seqId) {
    // With 40 pending, 38 or a second 40 leaves the timer alone, while 41 restarts it; zero and
    // below are never accepted.
    if (seqId <= _pending.value(conversationId, 0)) return;
    if (!_pending.contains(conversationId)) _order.append(conversationId);
    _pending.insert(conversationId, seqId);
    stopTimer(conversationId);
    auto* timer = new Timer(_clock);
    timer->setSingleShot(true);
    QObject::connect(timer, &Timer::timeout, timer, [this, conversationId] { fire(conversationId); });
    _timers.insert(conversationId, timer);
    timer->start(kReadPointWindowMs);
}

void ReadPointBatcher::fire(const QString& conversationId) {
    const qint64 value = _pending.take(conversationId);
    _order.removeOne(conversationId);
    stopTimer(conversationId);
    if (value > 0 && _send) _send(conversationId, value);
}

void ReadPointBatcher::flushAll() {
    // Emptied first, so whatever the callback schedules during the loop is kept as new.
    const QStringList order = std::exchange(_order, {});
    const QHash<QString, qint64> pending = std::exchange(_pending, {});
    for (const QString& id : _timers.keys()) stopTimer(id);
    for (const QString& id : order) {
        const qint64 value = pending.value(id, 0);
        if (value > 0 && _send) _send(id, value);
    }
}

void ReadPointBatcher::cancelTimers() {
    for (const QString& id : _timers.keys()) stopTimer(id);
}

}  // namespace vontu
