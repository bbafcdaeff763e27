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
    const auto id = extractConversationId(message);
    if (id && !id->isEmpty()) {
        _buffer.push_back(BufferedWsEvent{*id, message, _clock.nowMs()});
        pruneEventBuffer();
    }
    emit _streams.syncEventStream(message);
}

void WsRecentEvents::pruneEventBuffer() {
    const qint64 cutoff = _clock.nowMs() - kEventBufferAgeMs;
    std::erase_if(_buffer, [cutoff](const BufferedWsEvent& e) { return e.receivedAt < cutoff; });
    while (_buffer.size() > kEventBufferSize) _buffer.pop_front();
}

std::optional<QString> WsRecentEvents::extractConversationId(const QVariantMap& message) {
    const QString top = idText(message.value(QStringLiteral("conversationId")));
    if (!top.isEmpty()) return top;
    const QVariant data = message.value(QStringLiteral("data"));
    auto fromKeys = [](const QVariantMap& m, std::initializer_list<const char*> keys) -> QString {
        for (const char* key : keys) {
            const QString v = idText(m.value(QLatin1String(key)));
            if (!v.isEmpty()) return v;
        }
        return {};
    };
    if (isMap(data)) {
        const QString id = fromKeys(data.toMap(), {"conversationId", "conversation_id", "id"});
        if (!id.isEmpty()) return id;
    } else if (isList(data)) {
        for (const QVariant& element : data.toList()) {
            if (!isMap(element)) continue;
            const QString id = fromKeys(element.toMap(), {"conversationId", "conversation_id"});
            if (!id.isEmpty()) return id;
        }
    }
    return std::nullopt;
}

QList<QVariantMap> WsRecentEvents::bufferedEventsFor(const QString& conversationId) {
    if (conversationId.isEmpty()) return {};
    pruneEventBuffer();
    QList<QVariantMap> out;
    for (const BufferedWsEvent& e : _buffer)
        if (e.conversationId == conversationId) out.append(e.payload);
    return out;
}

}  // namespace vontu
