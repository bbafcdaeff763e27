/*
 * Requests are matched to answers through a hash keyed by request id: track adds an entry, and an
 * answer, a replacement or failAll removes it and completes it.
 */
#include "messaging/ws_request_tracker.h"

namespace vontu {

Completion<WsRequestOutcome> WsRequestTracker::track(const QString& requestId, const QString& expectedType) {
    auto it = _pending.find(requestId);
    if (it != _pending.end()) {
        // A second request under the same id replaces the first, which must not wait for ever.
        it->done.complete(WsRequestOutcome{std::nullopt, QStringLiteral("replaced by a newer request")});
        _pending.erase(it);
    }
    PendingWsRequest request{Completion<WsRequestOutcome>(), expectedType};
    auto done = request.done;
    _pending.insert(requestId, std::move(request));
    return done;
}

void WsRequestTracker::handleIncoming(const QVariantMap& message) {
    if (_pending.isEmpty()) return;
    // The type has to be a text, and so does the id: a "requestId" sent as the number 7 does not
    // match "7".
    if (message.value(QStringLiteral("type")).typeId() != QMetaType::QString) return;
    const QVariant id = message.value(QStringLiteral("requestId"));
    if (id.typeId() != QMetaType::QString) return;
    auto it = _pending.find(id.toString());
    if (it == _pending.end()) return;
    // Copied out and erased first, so code resumed by the completion can track the same id again.
    const auto done = it->done;
    _pending.erase(it);
    done.complete(WsRequestOutcome{message, QString()});
}

void WsRequestTracker::failAll(const QString& error) {
    // The hash is emptied before the first completion, so a request tracked during the loop is not
    // failed with the old ones.
    const auto pending = std::exchange(_pending, {});
    for (const auto& request : pending) request.done.complete(WsRequestOutcome{std::nullopt, error});
}

}  // namespace vontu
