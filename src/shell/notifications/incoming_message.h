#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

class WsService;

// A "new_message" event that may raise a notification or a banner: from someone else, in a
// conversation whose chat page is not open.
struct IncomingMessage {
    QString conversationId;
    QVariantMap data;
};

// The message of the event when it qualifies: type "new_message", a "data" map, a conversation
// id, a sender other than the signed-in user (a message without sender while nobody is known
// counts as one's own) and a conversation other than the open one.
std::optional<IncomingMessage> incomingMessageOf(const QVariantMap& event, WsService& link);

}  // namespace vontu

namespace vontu {

class LocalDatabase;

// The stored row of the conversation; none when nothing is stored or the store cannot be read
// (logged), so a closed store never ends a notification's road with an error.
QCoro::Task<std::optional<QVariantMap>> readConversationRow(LocalDatabase& store, QString conversationId);

}  // namespace vontu
