#pragma once

#include "platform/async.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

namespace vontu {

// The answer to a tracked request: the message that named its request id, or why none will come.
struct WsRequestOutcome {
    std::optional<QVariantMap> message;
    QString error;
    bool ok() const { return message.has_value(); }
};

// A request waiting for the message that carries its "requestId".
struct PendingWsRequest {
    Completion<WsRequestOutcome> done;
    QString expectedType;
};

// Requests sent over the link that wait for an answer with the same "requestId". Every received
// message is offered to it and every loss of the socket fails what is still waiting.
class WsRequestTracker final {
public:
    // Registers a request; the completion yields its answer or the failure.
    Completion<WsRequestOutcome> track(const QString& requestId, const QString& expectedType);

    // Completes the request whose id equals the message's "requestId", when the message has a type.
    void handleIncoming(const QVariantMap& message);
    // Fails and forgets every pending request.
    void failAll(const QString& error);

    int pendingCount() const { return static_cast<int>(_pending.size()); }

private:
    QHash<QString, PendingWsRequest> _pending;
};

}  // namespace vontu
