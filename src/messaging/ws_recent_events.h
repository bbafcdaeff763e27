#pragma once

#include "diagnostics/release_bin.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <optional>

namespace vontu {

class Clock;
class WsStreams;

// One received event kept for a chat page that opens a moment later.
struct BufferedWsEvent {
    QString conversationId;
    QVariantMap payload;
    qint64 receivedAt = 0;  // wall clock, Unix ms
};

// The road onto syncEventStream, which keeps the recent events of each conversation: a chat page
// opened a moment after they arrived replays what it would otherwise have missed. At most 200
// events, none older than 180 s after any pruning.
class WsRecentEvents final {
public:
    WsRecentEvents(WsStreams& streams, Clock& clock);

    // Publishes on syncEventStream, keeping a copy of events that name a conversation.
    void emitSyncEvent(const QVariantMap& message);
    // The same when the caller has the event's conversation already (extractConversationId).
    void emitSyncEvent(const QVariantMap& message, const std::optional<QString>& conversationId);
    void pruneEventBuffer();
    // The conversation an event is about: its own "conversationId", else that of its "data" map
    // (or "conversation_id", or "id"), else that of the first element of its "data" list that has
    // one.
    static std::optional<QString> extractConversationId(const QVariantMap& message);
    // Copies of the recent events of the conversation, oldest first.
    QList<QVariantMap> bufferedEventsFor(const QString& conversationId);
    qsizetype size() const { return static_cast<qsizetype>(_buffer.size()); }

private:
    void pruneEventBuffer(qint64 now);

    WsStreams& _streams;
    Clock& _clock;
    std::deque<BufferedWsEvent> _buffer;
    // No event was received at an earlier time than the one before it (the wall clock did not
    // go back), so the oldest events are those at the front.
    bool _inTimeOrder = true;
    // Events pushed out of the buffer: the last holder of a message's tree is often this buffer,
    // and freeing the tree is let go of off the event loop.
    ReleaseBin<BufferedWsEvent> _dropped;
};

}  // namespace vontu
