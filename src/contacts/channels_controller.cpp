/*
 * Keeps a list of channels in step with the local store. Opening the page starts a first read, and
 * later sync events and authentications start further ones; each successful read replaces the
 * whole list and emits changed(). Opening a channel clears its unread count in the store and
 * translates the row into the map that a chat page takes.
 */
#include "contacts/channels_controller.h"

#include "contacts/contact_records.h"
#include "diagnostics/print_hook.h"
#include "messaging/ws_service.h"
#include "platform/async.h"
#include "store/local_database.h"

#include <QPointer>

namespace vontu {

// Both services are held by reference, so they must outlive the controller.
ChannelsController::ChannelsController(WsService& ws, LocalDatabase& store, QObject* parent)
    : QObject(parent), _ws(ws), _store(store) {}

void ChannelsController::subscribe() {
    fireAndForget(loadOfficialAccounts(), QStringLiteral("ChannelsPage.loadOfficialAccounts"));
    _ws.listen(&WsService::syncEventStream, this, [this](const QVariantMap& event) {
        const QString type = event.value(QStringLiteral("type")).toString();
        // Just these three event types lead to a new read; others are ignored. The event's own
        // data is not used, since the rows come from the store.
        if (type == QLatin1String("v3_conversation_list_response") || type == QLatin1String("v3_conversation_sync_response") ||
            type == QLatin1String("conversation_updated"))
            fireAndForget(loadOfficialAccounts(), QStringLiteral("ChannelsPage.loadOfficialAccounts"));
    });
    _ws.listen(&WsService::authSuccessStream, this,
               [this] { fireAndForget(loadOfficialAccounts(), QStringLiteral("ChannelsPage.loadOfficialAccounts")); });
}

QCoro::Task<> ChannelsController::loadOfficialAccounts() {
    QPointer<ChannelsController> self(this);
    try {
        const QList<QVariantMap> rows = co_await _store.getChannelConversations();
        if (!self) co_return;
        // Built aside and moved in at the end, so the visible list is never half filled.
        QList<QVariantMap> channels;
        channels.reserve(rows.size());
        for (const QVariantMap& row : rows) channels.append(channelFromRow(row));
        _channels = std::move(channels);
        _isLoading = false;
        emit changed();
    } catch (...) {
        // Logged before the guard because this needs no member. A failure still ends the loading
        // state but keeps the previous channels: after a failed refresh five rows stay five, while
        // a failed first read leaves an empty list.
        printHook(QStringLiteral("[DB] Error loading official accounts: ") + currentExceptionText());
        if (!self) co_return;
        _isLoading = false;
        emit changed();
    }
}

// Renames the store's underscore keys to the ones that the rows and openChannel() read.
QVariantMap ChannelsController::channelFromRow(const QVariantMap& row) {
    const QVariant unread = row.value(QStringLiteral("unread_count"));
    return {{QStringLiteral("id"), row.value(QStringLiteral("id"))},
            {QStringLiteral("type"), row.value(QStringLiteral("type"))},
            {QStringLiteral("peerUserName"), row.value(QStringLiteral("peer_user_name"))},
            {QStringLiteral("peerUserAvatar"), row.value(QStringLiteral("peer_user_avatar"))},
            {QStringLiteral("lastMessageTime"), row.value(QStringLiteral("last_message_time"))},
            {QStringLiteral("unreadCount"), unread.isNull() ? QVariant(0) : unread}};
}

QVariantMap ChannelsController::openChannel(const QVariantMap& channel) {
    const QString id = textOf(channel.value(QStringLiteral("id")));
    // The clearing is not awaited and the list in memory keeps its old count until the next read.
    if (channel.value(QStringLiteral("unreadCount")).toLongLong() > 0)
        fireAndForget(_store.clearUnread(id), QStringLiteral("LocalDatabase.clearUnread"));
    const QVariant name = channel.value(QStringLiteral("peerUserName"));
    // The id is given under two keys. Only a null name gets the fallback; an empty one stays
    // empty.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("conversationId"), id},
            {QStringLiteral("name"), name.isNull() ? QStringLiteral("未知频道") : name.toString()},
            {QStringLiteral("avatar"), textOf(channel.value(QStringLiteral("peerUserAvatar")))},
            {QStringLiteral("type"), kChannelConversation}};
}

}  // namespace vontu
