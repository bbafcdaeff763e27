/*
 * Received events are published on syncEventStream, and those with a conversation id are first
 * stamped with the clock and appended to a queue for later replay. Pruning, by age and then by
 * count, runs after each append and before a replay. The flag _inTimeOrder ties these steps
 * together: an append can clear it, and pruning chooses its method by it and may set it again.
 */
#include "messaging/ws_recent_events.h"

#include "messaging/ws_readings.h"
#include "messaging/ws_streams.h"
#include "platform/clock.h"

#include <algorithm>

namespace vontu {

using namespace wsread;

namespace {

constexpr qint64 kEventBufferAgeMs = 180000;
constexpr std::size_t kEventBufferSize = 200;

}  // namespace

WsRecentEvents::WsRecentEvents(WsStreams& streams, Clock& clock) : _streams(streams), _clock(clock) {}

void WsRecentEvents::emitSyncEvent(const QVariantMap& message) {
    emitSyncEvent(message, extractConversationId(message));
}

void WsRecentEvents::emitSyncEvent(const QVariantMap& message, const std::optional<QString>& id) {
    if (id && !id->isEmpty()) {
        const qint64 now = _clock.nowMs();
        // Checked before the push, while back() is still the previous event. Equal times leave the
        // flag as it is.
        if (!_buffer.empty() && now < _buffer.back().receivedAt) _inTimeOrder = false;
        _buffer.push_back(BufferedWsEvent{*id, message, now});
        pruneEventBuffer(now);
    }
    // Comes after the append, so a directly connected slot that calls bufferedEventsFor already
    // finds this event.
    emit _streams.syncEventStream(message);
}

void WsRecentEvents::pruneEventBuffer() {
    pruneEventBuffer(_clock.nowMs());
}

void WsRecentEvents::pruneEventBuffer(qint64 now) {
    // With now at 1000000 the cutoff is 820000: an event received at 820000 stays, one at 819999
    // goes.
    const qint64 cutoff = now - kEventBufferAgeMs;
    auto dropFront = [this] {
        _dropped.add(std::move(_buffer.front()));
        _buffer.pop_front();
    };
    if (_inTimeOrder) {
        // Oldest first: the events too old are a run at the front.
        while (!_buffer.empty() && _buffer.front().receivedAt < cutoff) dropFront();
    } else {
        // Once the clock has gone back, old events can sit behind newer ones, so the whole queue
        // is searched.
        std::erase_if(_buffer, [cutoff](const BufferedWsEvent& e) { return e.receivedAt < cutoff; });
    }
    while (_buffer.size() > kEventBufferSize) dropFront();
    // Times 500, 300, 400 are out of order; once 500 has left, 300 and 400 are sorted and the
    // cheaper front-only path serves again.
    if (!_inTimeOrder) {
        _inTimeOrder = std::is_sorted(_buffer.cbegin(), _buffer.cend(), [](const BufferedWsEvent& a, const BufferedWsEvent& b) {
            return a.receivedAt < b.receivedAt;
        });
    }
}

std::optional<QString> WsRecentEvents::extractConversationId(const QVariantMap& message) {
    // Asked of every received event: keys made once, not per lookup.
    static const QString kConversationId = QStringLiteral("conversationId");
    static const QString kConversationIdSnake = QStringLiteral("conversation_id");
    static const QString kId = QStringLiteral("id");
    static const QString kData = QStringLiteral("data");
    // Looked up in place: no copy of the values on the way.
    auto textAt = [](const QVariantMap& m, const QString& key) -> QString {
        const auto found = m.constFind(key);
        return found == m.constEnd() ? QString() : idText(*found);
    };
    const QString top = textAt(message, kConversationId);
    if (!top.isEmpty()) return top;
    const auto dataAt = message.constFind(kData);
    if (dataAt == message.constEnd()) return std::nullopt;
    const QVariant& data = *dataAt;
    auto fromKeys = [&textAt](const QVariantMap& m, std::initializer_list<const QString*> keys) -> QString {
        for (const QString* key : keys) {
            const QString v = textAt(m, *key);
            if (!v.isEmpty()) return v;
        }
        return {};
    };
    if (isMap(data)) {
        // "id" counts in a map but not in list elements: data {"id": 7} gives "7", while data
        // [{"id": 7}] gives nullopt. The cast is valid because isMap has checked the type.
        const QString id = fromKeys(*static_cast<const QVariantMap*>(data.constData()), {&kConversationId, &kConversationIdSnake, &kId});
        if (!id.isEmpty()) return id;
    } else if (isList(data)) {
        for (const QVariant& element : data.toList()) {
            if (!isMap(element)) continue;
            const QString id = fromKeys(*static_cast<const QVariantMap*>(element.constData()), {&kConversationId, &kConversationIdSnake});
            if (!id.isEmpty()) return id;
        }
    }
    return std::nullopt;
}

QList<QVariantMap> WsRecentEvents::bufferedEventsFor(const QString& conversationId) {
    if (conversationId.isEmpty()) return {};
    // Events also age while nothing arrives, so the age limit is applied again before the copy.
    pruneEventBuffer();
    QList<QVariantMap> out;
    for (const BufferedWsEvent& e : _buffer)
        if (e.conversationId == conversationId) out.append(e.payload);
    return out;
}

}  // namespace vontu
