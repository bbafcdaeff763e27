/*
 * Builds a report request, posts it and judges the answer. submitReport folds exceptions and
 * answers that are not objects into a result map with "success" and "message", so a caller can
 * hand what it gets to reportAccepted and, when refused, to reportFailureText.
 */
#include "message_views/report_api.h"

#include "net/api_client.h"
#include "net/api_helpers.h"

namespace vontu {

const QStringList& reportReasons() {
    static const QStringList reasons{QStringLiteral("色情/性暗示"), QStringLiteral("暴力/血腥"), QStringLiteral("诈骗/欺诈"),
                                     QStringLiteral("垃圾信息"), QStringLiteral("违法违规"), QStringLiteral("其他")};
    return reasons;
}

QJsonObject reportRequestBody(const QString& category, const QString& description, const QString& targetId,
                              const QString& targetType) {
    return QJsonObject{{"targetId", targetId},
                       {"targetType", targetType},
                       {"category", category},
                       {"description", description.trimmed()}};
}

bool reportAccepted(const QVariantMap& result) {
    const QVariant v = result.value(QStringLiteral("success"));
    // The type is checked first because toBool would also turn the number 1 or the string "true"
    // into true.
    return v.typeId() == QMetaType::Bool && v.toBool();
}

QString reportFailureText(const QVariantMap& result) {
    const QString message = result.value(QStringLiteral("message")).toString();
    return message.isEmpty() ? QStringLiteral("提交失败，请稍后重试") : message;
}

// The parameters are taken by value so that the coroutine owns them while it is suspended on the
// request.
QCoro::Task<QVariantMap> ReportApi::submitReport(QString category, QString description, QString targetId, QString targetType) {
    const QJsonObject body = reportRequestBody(category, description, targetId, targetType);
    try {
        const ApiResult result = co_await ApiClient::instance().post(QStringLiteral("/api/report"), body.toVariantMap());
        if (result.error) co_return apiErrorResult(*result.error);
        const QVariant data = result.data();
        // Without this check toMap would give an empty map, and the user would see the generic
        // failure text instead of this reason.
        if (data.typeId() != QMetaType::QVariantMap) co_return QVariantMap{{"success", false}, {"message", QStringLiteral("未知错误: 回复不是对象")}};
        co_return data.toMap();
    } catch (const std::exception& e) {
        co_return QVariantMap{{"success", false}, {"message", QStringLiteral("未知错误: ") + QString::fromUtf8(e.what())}};
    }
}

}  // namespace vontu
