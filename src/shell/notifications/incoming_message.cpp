/*
 * Decides whether a socket event may raise a notification, and reads the stored row its texts are
 * built from. The filter answers at once from the link's state at that moment, while the row comes
 * from a coroutine that turns a failing read into "no row".
 */
#include "shell/notifications/incoming_message.h"

#include "diagnostics/app_log.h"
#include "messaging/ws_service.h"
#include "store/local_database.h"
#include "store/store_values.h"

namespace vontu {

std::optional<IncomingMessage> incomingMessageOf(const QVariantMap& event, WsService& link) {
    using storevalues::stringOrEmpty;
    if (event.value(QStringLiteral("type")).toString() != QLatin1String("new_message")) return std::nullopt;
    const QVariant rawData = event.value(QStringLiteral("data"));
    if (rawData.typeId() != QMetaType::QVariantMap) return std::nullopt;
    IncomingMessage message{stringOrEmpty(rawData.toMap().value(QStringLiteral("conversationId"))), rawData.toMap()};
    if (message.conversationId.isEmpty()) return std::nullopt;
    const std::optional<QVariantMap> user = link.currentUserNotifier().value();
    const QString userId = user ? stringOrEmpty(user->value(QStringLiteral("id"))) : QString();
    if (stringOrEmpty(message.data.value(QStringLiteral("senderId"))) == userId) return std::nullopt;
    // The id is known to be non-empty by now, so with no chat open nothing matches and the message
    // passes.
    if (link.activeConversationId() == message.conversationId) return std::nullopt;
    return message;
}

}  // namespace vontu

namespace vontu {

QCoro::Task<std::optional<QVariantMap>> readConversationRow(LocalDatabase& store, QString conversationId) {
    // The await stands inside the try so that an exception from the suspended read is caught here
    // too, not just one thrown by the call.
    try {
        co_return co_await store.getConversation(conversationId);
    } catch (const std::exception& e) {
        appLog(QStringLiteral("[Notifications] conversation row unreadable: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

}  // namespace vontu
