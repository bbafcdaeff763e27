/*
 * Reads and writes a user's moments data over the HTTP API: cover image, pairwise hide flags,
 * unread count and latest timestamp. Each request is a coroutine that awaits the shared ApiClient,
 * then checks the result in a fixed order: transport or status error, status 200, body shape,
 * value type. An answer that fails a check becomes a neutral value (nullopt, a default relation,
 * false or 0), so callers can't tell a failure from an empty answer. The calls keep no state
 * between them and may be made in any order.
 */
#include "moments/moment_service.h"

#include "diagnostics/app_log.h"
#include "net/api_client.h"

#include <QJsonDocument>

#include <cmath>

namespace vontu {

namespace {

bool isMap(const QVariant& v) {
    return v.typeId() == QMetaType::QVariantMap;
}

// QVariant's own conversion would turn the number 1 or the text "true" into true; the type check
// makes both count as false.
bool exactlyTrue(const QVariant& v) {
    return v.typeId() == QMetaType::Bool && v.toBool();
}

// Maps and lists go through JSON because QVariant::toString gives an empty string for them, which
// would leave the log line without the server's answer.
QString bodyText(const QVariant& body) {
    if (isMap(body) || body.typeId() == QMetaType::QVariantList)
        return QString::fromUtf8(QJsonDocument::fromVariant(body).toJson(QJsonDocument::Compact));
    return body.toString();
}

QString errorText(const ApiError& error) {
    if (error.response) return QStringLiteral("status=%1 %2").arg(error.response->statusCode).arg(error.message);
    return error.message;
}

// Only real numbers count: the text "12" converts to a double but still gives 0. Fractions are cut
// toward zero, so 3.9 gives 3. Passing through double keeps integers exact up to 2^53.
qint64 integerOf(const QVariant& v) {
    bool ok = false;
    const double d = v.toDouble(&ok);
    if (!ok || (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::LongLong && v.typeId() != QMetaType::Int &&
                v.typeId() != QMetaType::ULongLong && v.typeId() != QMetaType::UInt))
        return 0;
    // The bound lies just under 2^63 (about 9.223e18), beyond which the cast would be undefined.
    // NaN fails the comparison and so gives 0 too.
    return std::fabs(d) < 9.2e18 ? static_cast<qint64>(d) : 0;
}

}  // namespace

MomentService& MomentService::instance() {
    static MomentService service(ApiClient::instance());
    return service;
}

MomentService::MomentService(ApiClient& api) : _api(api) {}

QCoro::Task<std::optional<QString>> MomentService::getMyCoverUrl(QString userId) {
    // Named first: g++ 12 cannot keep string literals alive across an await inside the call.
    const QString path = QStringLiteral("/api/user/") + userId;
    const QVariantMap refresh{{QStringLiteral("cachePolicy"), QStringLiteral("refresh")}};
    const ApiResult result = co_await _api.get(path, {}, refresh);
    if (!result.ok()) {
        // An answer outside 2xx is an answer, not an error: no cover, nothing to report.
        if (!result.error->response) appLog(QStringLiteral("[MomentService] getMyCoverUrl error: ") + errorText(*result.error));
        co_return std::nullopt;
    }
    // The response may be read only here, after ok() has ruled out the error branch.
    if (result.response->statusCode != 200 || !isMap(result.data())) co_return std::nullopt;
    const QVariant data = result.data().toMap().value(QStringLiteral("data"));
    if (!isMap(data)) co_return std::nullopt;
    const QVariant cover = data.toMap().value(QStringLiteral("momentsBgUrl"));
    // A null or missing cover ends here as nullopt, while an empty string is passed on as a value.
    if (cover.typeId() != QMetaType::QString) co_return std::nullopt;
    co_return cover.toString();
}

QCoro::Task<MomentsRelation> MomentService::getRelationSetting(QString userId) {
    const QString path = QStringLiteral("/api/moments/privacy/relation/") + userId;
    const ApiResult result = co_await _api.get(path);
    if (!result.ok()) {
        if (!result.error->response) appLog(QStringLiteral("[MomentService] getRelationSetting error: ") + errorText(*result.error));
        co_return MomentsRelation{};
    }
    const QVariant body = result.data();
    if (result.response->statusCode != 200 || !isMap(body)) co_return MomentsRelation{};
    const QVariant data = body.toMap().value(QStringLiteral("data"));
    if (!isMap(data)) co_return MomentsRelation{};
    const QVariantMap flags = data.toMap();
    co_return MomentsRelation{exactlyTrue(flags.value(QStringLiteral("hideMyMoments"))),
                              exactlyTrue(flags.value(QStringLiteral("hideHisMoments")))};
}

QCoro::Task<bool> MomentService::updateRelationSetting(QString targetUserId, bool hideMyMoments, bool hideHisMoments) {
    const QVariantMap body{{QStringLiteral("targetUserId"), targetUserId},
                           {QStringLiteral("hideMyMoments"), hideMyMoments},
                           {QStringLiteral("hideHisMoments"), hideHisMoments}};
    const QString path = QStringLiteral("/api/moments/privacy/relation");
    const ApiResult result = co_await _api.post(path, body);
    if (!result.ok()) {
        const ApiError& error = *result.error;
        if (error.response) {
            // The status is filled in before the body, so a "%1" inside the body is not taken for
            // a placeholder.
            appLog(QStringLiteral("[MomentService] updateRelationSetting failed: status=%1 %2")
                       .arg(error.response->statusCode)
                       .arg(bodyText(error.response->data)));
        } else {
            appLog(QStringLiteral("[MomentService] updateRelationSetting error: ") + errorText(error));
        }
        co_return false;
    }
    const QVariant answer = result.data();
    // Status 200 alone is not success: the body must also carry a boolean "success" of true,
    // otherwise the answer is logged and false returned.
    if (result.response->statusCode == 200 && isMap(answer) && exactlyTrue(answer.toMap().value(QStringLiteral("success"))))
        co_return true;
    appLog(QStringLiteral("[MomentService] updateRelationSetting failed: status=%1 %2")
               .arg(result.response->statusCode)
               .arg(bodyText(answer)));
    co_return false;
}

QCoro::Task<qint64> MomentService::getUnreadCount() {
    const QString path = QStringLiteral("/api/moments/unread-count");
    const ApiResult result = co_await _api.get(path);
    if (!result.ok()) {
        appLog(QStringLiteral("[MomentService] getUnreadCount error: ") + errorText(*result.error));
        co_return 0;
    }
    if (result.response->statusCode != 200 || !isMap(result.data())) co_return 0;
    const QVariantMap body = result.data().toMap();
    const QVariant data = body.value(QStringLiteral("data"));
    // Both {"data":{"count":3}} and {"count":3} give 3. Once "data" is a map, a top-level count is
    // ignored, even if the map has none.
    co_return integerOf((isMap(data) ? data.toMap() : body).value(QStringLiteral("count")));
}

QCoro::Task<qint64> MomentService::getLatestTimestamp() {
    const QString path = QStringLiteral("/api/moments/latest-timestamp");
    const ApiResult result = co_await _api.get(path);
    // Failures are not logged here, unlike in getUnreadCount; the short-circuit keeps the response
    // from being read after an error.
    if (!result.ok() || result.response->statusCode != 200 || !isMap(result.data())) co_return 0;
    const QVariant data = result.data().toMap().value(QStringLiteral("data"));
    if (!isMap(data)) co_return 0;
    co_return integerOf(data.toMap().value(QStringLiteral("latestTimestamp")));
}

}  // namespace vontu
