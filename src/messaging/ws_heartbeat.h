#pragma once

#include "messaging/value_holder.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace vontu {

class Clock;
class Timer;

// The link's silence rule: every received message counts as life; after 15 s without any a ping
// is due, and the third expiry without an answer means the socket is dead. The answer to a ping
// gives the round-trip time. It ticks only while the link has a socket (hasSocket) and leaves
// writing the ping and tearing the socket down to the link, through its signals.
class WsHeartbeat final : public QObject {
    Q_OBJECT
public:
    WsHeartbeat(Clock& clock, std::function<bool()> hasSocket, QObject* parent = nullptr);
    ~WsHeartbeat() override;

    // Starts over: no missed pongs, the silence counted from now.
    void start();
    // No more ticks; an outstanding ping is forgotten.
    void stop();

    void noteActivity();
    // A "pong": the round trip of the outstanding ping, if there is one.
    void notePong();

    ValueHolder<std::optional<int>>& rttNotifier() { return _rttNotifier; }

signals:
    void pingDue();
    void silenceExceeded(int missedPongs);

private:
    void onTick();

    Clock& _clock;
    std::function<bool()> _hasSocket;
    std::unique_ptr<Timer> _timer;
    int _missedPongs = 0;
    qint64 _lastActivityMs = 0;
    std::optional<qint64> _pingSentAt;
    ValueHolder<std::optional<int>> _rttNotifier;
};

}  // namespace vontu
