/*
 * A received message is sent to one stream according to its type, by tests that run in a fixed
 * order and end at the first match. Messages of the message family and profile updates pass
 * through WsRecentEvents, which may keep a copy, while the other routes emit on their stream
 * directly. A group member list also starts a store update before it is emitted.
 */
#include "messaging/ws_router.h"

#include "messaging/ws_readings.h"
#include "messaging/ws_recent_events.h"
#include "messaging/ws_streams.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QSet>

namespace vontu {

using namespace wsread;

namespace {

const QSet<QString>& messageFamily() {
    static const QSet<QString> types{
        QStringLiteral("new_message"),
        QStringLiteral("message_sent_ack"),
        QStringLiteral("message_send_failed"),
        QStringLiteral("message_recalled"),
        QStringLiteral("message_deleted"),
        QStringLiteral("message_deleted_local"),
        QStringLiteral("v3_query_messages_response"),
        QStringLiteral("v3_batch_sync_response"),
        QStringLiteral("sync_response"),
        QStringLiteral("v3_conversation_list_response"),
        QStringLiteral("v3_conversation_sync_response"),
        QStringLiteral("conversation_updated"),
        QStringLiteral("read_point_updated"),
    };
    return types;
}

// "search_groups_response", "message_pinned" and "message_unpinned" fit none of the prefixes
// routeEvent tests, so they reach the group stream through this set.
const QSet<QString>& groupFamilyExact() {
    static const QSet<QString> types{
        QStringLiteral("search_groups_response"), QStringLiteral("group_members_response"),
        QStringLiteral("group_apply_join_success"), QStringLiteral("message_pinned"),
        QStringLiteral("message_unpinned"),
    };
    return types;
}

const QSet<QString>& sessionTypes() {
    static const QSet<QString> types{QStringLiteral("active_sessions_response"), QStringLiteral("session_terminated"),
                                     QStringLiteral("all_other_sessions_terminated")};
    return types;
}

}  // namespace

WsRouter::WsRouter(WsStreams& streams, WsRecentEvents& recentEvents, LocalDatabase& store)
    : _streams(streams), _recentEvents(recentEvents), _store(store) {}

// The id is handed on as received, so the message is not searched for it a second time. It matters
// just to the two routes through the recent events; with nullopt the message is published but not
// kept.
bool WsRouter::routeEvent(const QString& type, const QVariantMap& message, const std::optional<QString>& conversationId) {
    if (messageFamily().contains(type)) {
        _recentEvents.emitSyncEvent(message, conversationId);
        return true;
    }
    if (type.startsWith(QLatin1String("group_")) || type.startsWith(QLatin1String("create_group_")) ||
        type.startsWith(QLatin1String("join_requests_")) || groupFamilyExact().contains(type)) {
        // The write is started but not waited for, so a listener of groupEventStream cannot count
        // on the row being updated yet. An error thrown while the settings are read leaves
        // routeEvent before the emit.
        if (type == QLatin1String("group_members_response")) applyGroupMemberSettings(message);
        emit _streams.groupEventStream(message);
        return true;
    }
    if (type.startsWith(QLatin1String("wallet_"))) {
        emit _streams.walletEventStream(message);
        return true;
    }
    if (sessionTypes().contains(type)) {
        emit _streams.sessionEventStream(message);
        return true;
    }
    if (type == QLatin1String("pin_message_success") || type == QLatin1String("unpin_message_success")) {
        emit _streams.pinEventStream(message);
        return true;
    }
    if (type == QLatin1String("userInfo_response") || type == QLatin1String("userInfo")) {
        emit _streams.userInfoStream(message);
        return true;
    }
    if (type == QLatin1String("profile_updated")) {
        _recentEvents.emitSyncEvent(message, conversationId);
        return true;
    }
    return false;
}

void WsRouter::applyGroupMemberSettings(const QVariantMap& message) {
    // A numeric id such as 42 is read as "42". A map, list or boolean here throws DispatchError,
    // while an absent, null or empty id just means there is no row to update.
    const QString conversationId = optionalText(message, QStringLiteral("conversationId")).value_or(QString());
    if (conversationId.isEmpty()) return;
    // A boolean true is the one value that counts as on: the number 1 and the text "true" are both
    // stored as 0.
    auto exactlyTrue = [](const QVariant& v) { return v.typeId() == QMetaType::Bool && v.toBool(); };
    QVariantMap columns;
    // A missing key leaves its column untouched, whereas a key present with null writes 0. So
    // {"muteAll": true} updates mute_all to 1 and does not mention block_links.
    if (message.contains(QStringLiteral("muteAll")))
        columns.insert(QStringLiteral("mute_all"), exactlyTrue(message.value(QStringLiteral("muteAll"))) ? 1 : 0);
    if (message.contains(QStringLiteral("blockLinks")))
        columns.insert(QStringLiteral("block_links"), exactlyTrue(message.value(QStringLiteral("blockLinks"))) ? 1 : 0);
    if (columns.isEmpty()) return;
    fireAndForget(_store.updateConversation(conversationId, columns), QStringLiteral("LocalDatabase.updateConversation"));
}

}  // namespace vontu
