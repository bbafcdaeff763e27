/*
 * Posts one request through the shared API client and folds each outcome into a result map: the
 * answer as it came, a mapped API error, or a map built from a caught exception. Both failure
 * paths write a log line before they return.
 */
#include "groups/invite_api.h"

#include "diagnostics/app_log.h"
#include "net/api_client.h"
#include "net/api_helpers.h"
#include "platform/async.h"

#include <stdexcept>

namespace vontu {

namespace {
const QString kGenerateGroupQr = QStringLiteral("/api/invite/generate-group-qr");
}  // namespace

InviteApi& InviteApi::instance() {
    static InviteApi api;
    return api;
}

QCoro::Task<QVariantMap> InviteApi::generateGroupQr(QString conversationId) {
    try {
        const QVariantMap body{{QStringLiteral("conversationId"), conversationId}};
        QCoro::Task<ApiResult> request = ApiClient::instance().post(kGenerateGroupQr, body);
        const ApiResult result = co_await std::move(request);
        if (!result.ok()) {
            QVariantMap failure = apiErrorResult(*result.error);
            appLog(QStringLiteral("[InviteApi] generateGroupQr failed: ") + stringOrEmpty(failure.value(QStringLiteral("message"))));
            co_return failure;
        }
        const QVariant data = result.data();
        // Thrown into the catch below, so a list or bare text as answer leaves by the same path as
        // an exception from the request itself.
        if (data.typeId() != QMetaType::QVariantMap) throw std::runtime_error("the answer is not a JSON object");
        co_return data.toMap();
    } catch (...) {
        const QString error = currentExceptionText();
        appLog(QStringLiteral("[InviteApi] generateGroupQr error: ") + error);
        co_return QVariantMap{{QStringLiteral("success"), false}, {QStringLiteral("message"), QStringLiteral("未知错误: ") + error}};
    }
}

}  // namespace vontu
