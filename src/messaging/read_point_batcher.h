#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

namespace vontu {

class Clock;
class Timer;

// Debounces the read point of each conversation before it goes to the server: only the highest
// value of a burst leaves, 800 ms after the last raise. It keeps no record of what it sent, so a
// later, lower value for the same conversation is accepted and sent in its turn.
class ReadPointBatcher final {
public:
    using SendCallback = std::function<void(const QString& conversationId, qint64 seqId)>;
    // Timers run on the clock given.
    ReadPointBatcher(Clock& clock, SendCallback send);
    ~ReadPointBatcher();
    ReadPointBatcher(const ReadPointBatcher&) = delete;
    ReadPointBatcher& operator=(const ReadPointBatcher&) = delete;

    void schedule(const QString& conversationId, qint64 seqId);
    // Sends every pending value now, in the order the conversations first became pending.
    void flushAll();
    // Stops the timers; the pending values stay for the next flushAll or a higher value.
    void cancelTimers();

    qint64 pending(const QString& conversationId) const { return _pending.value(conversationId, 0); }
    int runningTimers() const { return static_cast<int>(_timers.size()); }

private:
    void fire(const QString& conversationId);
    void stopTimer(const QString& conversationId);

    Clock& _clock;
    SendCallback _send;
    QHash<QString, qint64> _pending;
    QStringList _order;  // keys of _pending in insertion order
    QHash<QString, Timer*> _timers;  // owned; released with deleteLater (they may be firing)
};

}  // namespace vontu
