#include "app/logging_wiring.h"

#include "accounts/auth_service.h"
#include "diagnostics/app_log.h"
#include "diagnostics/pull_log_executor.h"
#include "media/direct_upload_service.h"
#include "messaging/ws_service.h"
#include "net/api_client.h"
#include "platform/async.h"
#include "platform/preferences.h"

namespace vontu {

namespace {

const QString kUserIdKey = QStringLiteral("userId");

QString statusName(WsStatus status) {
    switch (status) {
    case WsStatus::connecting: return QStringLiteral("connecting");
    case WsStatus::connected: return QStringLiteral("connected");
    case WsStatus::disconnected: return QStringLiteral("disconnected");
    }
    return {};
}

OrderedJson errorPart() {
    return OrderedJson{{"error", currentExceptionText().toStdString()}};
}

QCoro::Task<> sendOverLink(WsService* link, OrderedJson reply) {
    link->send(jsonText(reply));
    co_return;
}

QCoro::Task<PullLogUploadResult> uploadArchive(QString archivePath, QString kind, QString requestId) {
    QMap<QString, QString> query;
    if (!requestId.isEmpty()) query.insert(QStringLiteral("requestId"), requestId);
    const DirectUploadResult uploaded = co_await DirectUploadService::instance().uploadFile(kind, archivePath, query);
    PullLogUploadResult result;
    result.success = uploaded.success;
    result.objectKey = uploaded.objectKey;
    result.fileSize = uploaded.fileSize;
    result.error = uploaded.error;
    co_return result;
}

QCoro::Task<OrderedJson> linkPart(WsService* link) {
    try {
        co_return linkSnapshot(*link);
    } catch (...) {
        co_return errorPart();
    }
}

QCoro::Task<OrderedJson> authPart() {
    try {
        static AuthService auth(ApiClient::instance());
        const std::optional<QString> token = co_await auth.getToken();
        const QString userId = Preferences::instance().getString(kUserIdKey).value_or(QString());
        co_return OrderedJson{{"hasToken", token.has_value() && !token->isEmpty()}, {"userId", shortenId(userId).toStdString()}};
    } catch (...) {
        co_return errorPart();
    }
}

}  // namespace

OrderedJson linkSnapshot(WsService& link) {
    OrderedJson out = OrderedJson::object();
    out["isConnected"] = link.hasChannel();
    out["isAuthenticated"] = link.isAuthenticated();
    out["status"] = statusName(link.statusNotifier().value()).toStdString();
    const auto nodeId = link.nodeIdNotifier().value();
    out["nodeId"] = nodeId ? OrderedJson(nodeId->toStdString()) : OrderedJson(nullptr);
    return out;
}

LoggingWiring makeLoggingWiring(WsService& link) {
    WsService* ws = &link;
    LoggingWiring wiring;
    wiring.send = [ws](OrderedJson reply) { return sendOverLink(ws, std::move(reply)); };
    wiring.upload = [](QString path, QString kind, QString requestId) {
        return uploadArchive(std::move(path), std::move(kind), std::move(requestId));
    };
    wiring.providers.webSocket = [ws] { return linkPart(ws); };
    wiring.providers.auth = [] { return authPart(); };
    wiring.currentUserId = [ws]() -> std::optional<QString> {
        const auto& user = ws->currentUserNotifier().value();
        if (!user) return std::nullopt;
        return looseText(user->value(QStringLiteral("id")));
    };
    wiring.executorReady = [ws] {
        ws->hooks().handlePullLogCommand = [](QVariantMap command) -> QCoro::Task<> {
            return PullLogExecutor::current()->handleCommand(std::move(command));
        };
    };
    return wiring;
}

}  // namespace vontu
