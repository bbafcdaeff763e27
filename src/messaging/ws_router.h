#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace vontu {

class LocalDatabase;
class WsRecentEvents;
class WsStreams;

// The last step of the dispatcher's general path: picks the stream of a message by its type. The
// message family goes through the recent events onto syncEventStream, the group family onto
// groupEventStream (a member list also stores the group's mute and link settings), then wallet,
// session, pin and profile answers onto theirs.
class WsRouter final {
public:
    WsRouter(WsStreams& streams, WsRecentEvents& recentEvents, LocalDatabase& store);

    // False when no route took the message (the dispatcher then emits it on eventStream).
    // conversationId: what WsRecentEvents::extractConversationId gives for the message.
    bool routeEvent(const QString& type, const QVariantMap& message, const std::optional<QString>& conversationId);
    // The "muteAll" and "blockLinks" of a "group_members_response" into the conversation's row.
    void applyGroupMemberSettings(const QVariantMap& message);

private:
    WsStreams& _streams;
    WsRecentEvents& _recentEvents;
    LocalDatabase& _store;
};

}  // namespace vontu
