/*
 * Turns a link's silence into signals: each tick compares the clock with the last activity, two
 * expiries in a row ask for a ping, and the third reports the silence as exceeded.
 */
#include "messaging/ws_heartbeat.h"

#include "platform/clock.h"

namespace vontu {

namespace {

constexpr int kHeartbeatIntervalMs = 1500;
constexpr qint64 kIdleBeforePingMs = 15000;
constexpr int kMaxMissedPongs = 3;

}  // namespace

WsHeartbeat::WsHeartbeat(Clock& clock, std::function<bool()> hasSocket, QObject* parent)
    : QObject(parent), _clock(clock), _hasSocket(std::move(hasSocket)) {}

WsHeartbeat::~WsHeartbeat() = default;

void WsHeartbeat::start() {
    stop();
    _missedPongs = 0;
    _lastActivityMs = _clock.nowMs();
    _timer = std::make_unique<Timer>(_clock);
    QObject::connect(_timer.get(), &Timer::timeout, this, [this] { onTick(); });
    _timer->start(kHeartbeatIntervalMs);
}

void WsHeartbeat::stop() {
    if (_timer) {
        // It may be the timer whose tick is running now.
        _timer->stop();
        _timer.release()->deleteLater();
    }
    _pingSentAt.reset();
}

void WsHeartbeat::onTick() {
    if (!_hasSocket()) return;
    const qint64 now = _clock.nowMs();
    // Started at 0 with no traffic, the tick at 15000 still passes; 16500 and 33000 ask for a
    // ping, 49500 gives up.
    if (now - _lastActivityMs <= kIdleBeforePingMs) return;
    ++_missedPongs;
    if (_missedPongs < kMaxMissedPongs) {
        _pingSentAt = now;
        // The next expiry needs a full silence again, not just another tick.
        _lastActivityMs = now;
        emit pingDue();
        return;
    }
    emit silenceExceeded(_missedPongs);
}

void WsHeartbeat::noteActivity() {
    _lastActivityMs = _clock.nowMs();
    _missedPongs = 0;
}

void WsHeartbeat::notePong() {
    _missedPongs = 0;
    // A pong with no ping outstanding, such as a second one, gives no round trip.
    if (!_pingSentAt) return;
    _rttNotifier.set(static_cast<int>(_clock.nowMs() - *_pingSentAt));
    _pingSentAt.reset();
}

}  // namespace vontu
