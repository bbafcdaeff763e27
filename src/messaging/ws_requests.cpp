// The requests on messages the user acts on: recall, delete and forward. Keys in the order the
// server documents them.
#include "messaging/ws_json.h"
#include "messaging/ws_link.h"
#include "messaging/ws_outbox.h"

#include <nlohmann/json.hpp>

namespace vontu {

namespace {

std::string messageActionText(const QString& text) {
    return text.toStdString();
}

}  // namespace

void WsOutbox::sendMessageRecall(const QString& messageId) {
    nlohmann::ordered_json m;
    m["type"] = "message_recall";
    m["messageId"] = messageActionText(messageId);
    _link.send(wsjson::dump(m));
}

void WsOutbox::sendMessageDelete(const QString& messageId, bool forAll) {
    nlohmann::ordered_json m;
    m["type"] = "message_delete";
    m["messageId"] = messageActionText(messageId);
    m["forAll"] = forAll;
    _link.send(wsjson::dump(m));
}

void WsOutbox::sendMessageForward(const QString& messageId, const QString& toConversationId) {
    nlohmann::ordered_json m;
    m["type"] = "message_forward";
    m["messageId"] = messageActionText(messageId);
    m["toConversationId"] = messageActionText(toConversationId);
    _link.send(wsjson::dump(m));
}

}  // namespace vontu
