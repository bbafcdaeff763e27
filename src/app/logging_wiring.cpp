/*
 * Supplies the functions through which the logging wire-up reads the program's state, sends
 * replies and uploads archives. Each snapshot part is a coroutine that queries its source when
 * called and turns a failure into a value: an error text, an empty list, or zero for a single
 * count. A part that fails therefore does not take the others with it.
 */
#include "app/logging_wiring.h"

#include "accounts/auth_service.h"
#include "diagnostics/app_log.h"
#include "diagnostics/pull_log_executor.h"
#include "media/direct_upload_service.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "platform/preferences.h"
#include "store/local_database.h"

namespace vontu {

namespace {

const QString kUserIdKey = QStringLiteral("userId");
const QString kLastAuthKey = QStringLiteral("last_auth_success_at");

QString statusName(WsStatus status) {
    switch (status) {
    case WsStatus::connecting: return QStringLiteral("connecting");
    case WsStatus::connected: return QStringLiteral("connected");
    case WsStatus::disconnected: return QStringLiteral("disconnected");
    }
    // Reached only by a value outside the enum, which gives an empty text.
    return {};
}

// For use inside a catch block, since it describes the exception being handled.
OrderedJson errorPart() {
    return OrderedJson{{"error", currentExceptionText().toStdString()}};
}

// Takes its arguments by value, so the coroutine's frame owns the reply; the captures of a
// coroutine lambda would end with the lambda object.
QCoro::Task<> sendOverLink(WsService* link, OrderedJson reply) {
    link->send(jsonText(reply));
    co_return;
}

QCoro::Task<PullLogUploadResult> uploadArchive(QString archivePath, QString kind, QString requestId) {
    QMap<QString, QString> query;
    // Without a request id the query stays empty instead of carrying a blank value.
    if (!requestId.isEmpty()) query.insert(QStringLiteral("requestId"), requestId);
    const DirectUploadResult uploaded = co_await DirectUploadService::instance().uploadFile(kind, archivePath, query);
    PullLogUploadResult result;
    result.success = uploaded.success;
    result.objectKey = uploaded.objectKey;
    result.fileSize = uploaded.fileSize;
    result.error = uploaded.error;
    co_return result;
}

// Each count falls back to 0 on its own, so one failed query does not hide the others.
QCoro::Task<qint64> countOrZero(QCoro::Task<qint64> query) {
    // The query arrives as a task already made, so an error met while awaiting it becomes 0, but
    // one thrown by the call that makes it reaches the caller's own catch.
    try {
        co_return co_await std::move(query);
    } catch (...) {
        co_return 0;
    }
}

// nullopt marks a failed read, as opposed to a store without conversations.
QCoro::Task<std::optional<QList<QVariantMap>>> conversationRows(LocalDatabase* store) {
    try {
        co_return co_await store->getConversations();
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<OrderedJson> dbPart(LocalDatabase* store) {
    try {
        const qint64 messages = co_await countOrZero(store->countMessages());
        const auto rows = co_await conversationRows(store);
        // The conversation count comes from loading the rows; a failed load shows as 0, just like
        // an empty store.
        co_return OrderedJson{{"messageCount", messages}, {"conversationCount", rows ? rows->size() : 0}};
    } catch (...) {
        co_return errorPart();
    }
}

QCoro::Task<OrderedJson> conversationsPart(LocalDatabase* store) {
    OrderedJson out = OrderedJson::array();
    try {
        const auto rows = co_await conversationRows(store);
        if (!rows) co_return out;
        // Takes rows in the order the store returns them and stops at the limit, which bounds the
        // snapshot's size.
        for (qsizetype i = 0; i < rows->size() && i < LocalStateSnapshotter::kMaxConversations; ++i)
            out.push_back(summarizeConversation(rows->at(i)));
    } catch (...) {
        // Drops the rows summarized before the failure, so the list is never a partial one.
        out = OrderedJson::array();
    }
    co_return out;
}

QCoro::Task<OrderedJson> syncCursorsPart(LocalDatabase* store) {
    try {
        const qint64 latest = co_await countOrZero(store->getLatestMessageTime());
        // A missing entry is reported as null, which keeps it apart from a stored 0.
        const auto lastAuth = Preferences::instance().getInt(kLastAuthKey);
        co_return OrderedJson{{"maxLastMessageTime", latest},
                              {"lastAuthSuccessAt", lastAuth ? OrderedJson(*lastAuth) : OrderedJson(nullptr)}};
    } catch (...) {
        co_return errorPart();
    }
}

QCoro::Task<OrderedJson> chatListPart(LocalDatabase* store) {
    try {
        const qint64 unread = co_await countOrZero(store->getTotalUnread());
        co_return OrderedJson{{"totalUnread", unread}};
    } catch (...) {
        co_return errorPart();
    }
}

QCoro::Task<OrderedJson> linkPart(WsService* link) {
    try {
        // The snapshot is read without waiting; the coroutine around it gives it the task form of
        // the other parts and catches its errors.
        co_return linkSnapshot(*link);
    } catch (...) {
        co_return errorPart();
    }
}

QCoro::Task<OrderedJson> authPart() {
    try {
        // Created at the first call and then kept for later snapshots.
        static AuthService auth(ApiClient::instance());
        const std::optional<QString> token = co_await auth.getToken();
        const QString userId = Preferences::instance().getString(kUserIdKey).value_or(QString());
        // The token's text stays out of the snapshot: only whether a non-empty one exists is told,
        // and the user id is shortened.
        co_return OrderedJson{{"hasToken", token.has_value() && !token->isEmpty()}, {"userId", shortenId(userId).toStdString()}};
    } catch (...) {
        co_return errorPart();
    }
}

}  // namespace

OrderedJson linkSnapshot(WsService& link) {
    OrderedJson out = OrderedJson::object();
    // Taken from the presence of a channel, not derived from the status read below.
    out["isConnected"] = link.link().hasChannel();
    out["isAuthenticated"] = link.isAuthenticated();
    out["status"] = statusName(link.statusNotifier().value()).toStdString();
    const auto nodeId = link.nodeIdNotifier().value();
    out["nodeId"] = nodeId ? OrderedJson(nodeId->toStdString()) : OrderedJson(nullptr);
    return out;
}

// The closures copy raw pointers to the link and the store, so both must outlive the wiring and
// the tasks it started. They are plain lambdas that forward to coroutines taking values, so no
// running task depends on a closure's captures.
LoggingWiring makeLoggingWiring(WsService& link, LocalDatabase& store) {
    WsService* ws = &link;
    LocalDatabase* db = &store;
    LoggingWiring wiring;
    wiring.send = [ws](OrderedJson reply) { return sendOverLink(ws, std::move(reply)); };
    wiring.upload = [](QString path, QString kind, QString requestId) {
        return uploadArchive(std::move(path), std::move(kind), std::move(requestId));
    };
    wiring.providers.db = [db] { return dbPart(db); };
    wiring.providers.conversations = [db] { return conversationsPart(db); };
    wiring.providers.syncCursors = [db] { return syncCursorsPart(db); };
    wiring.providers.webSocket = [ws] { return linkPart(ws); };
    wiring.providers.chatList = [db] { return chatListPart(db); };
    wiring.providers.auth = [] { return authPart(); };
    wiring.currentUserId = [ws]() -> std::optional<QString> {
        // Read at each call, so a change of user is followed; nullopt when no user is set.
        const auto& user = ws->currentUserNotifier().value();
        if (!user) return std::nullopt;
        return looseText(user->value(QStringLiteral("id")));
    };
    wiring.executorReady = [ws] {
        // Installed only once the executor is ready, because the handler uses the current executor
        // without a null check. Looking it up for each command means that a replaced executor is
        // picked up.
        ws->hooks().handlePullLogCommand = [](QVariantMap command) -> QCoro::Task<> {
            return PullLogExecutor::current()->handleCommand(std::move(command));
        };
    };
    return wiring;
}

}  // namespace vontu
