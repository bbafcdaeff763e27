#pragma once

#include <QString>

#include <functional>

namespace vontu {

// Debounces the read point of each conversation before it goes to the server.
// NEXT ISSUE: schedule and the per-conversation timers come with acknowledgements and read points;
// until then nothing is ever pending, so flushAll sends nothing and cancelTimers has no timer to
// stop.
class ReadPointBatcher final {
public:
    using SendCallback = std::function<void(const QString& conversationId, qint64 seqId)>;
    explicit ReadPointBatcher(SendCallback send) : _send(std::move(send)) {}

    void schedule(const QString& conversationId, qint64 seqId);
    void flushAll();
    void cancelTimers();

private:
    SendCallback _send;
};

}  // namespace vontu
