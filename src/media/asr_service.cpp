/*
 * Sends the address of a voice message to the server and checks the answer step by step:
 * transport, success flag, data object, text. The first check that fails ends the call with no
 * text, and a caught exception falls through to the same empty result at the end.
 */
#include "media/asr_service.h"

#include "diagnostics/print_hook.h"
#include "net/api_client.h"

#include <QJsonDocument>

namespace vontu {

namespace {

// For the log lines. QVariant::toString() gives an empty text for maps and lists, so those two are
// written as compact JSON instead.
QString bodyText(const QVariant& body) {
    if (body.typeId() == QMetaType::QVariantMap || body.typeId() == QMetaType::QVariantList)
        return QString::fromUtf8(QJsonDocument::fromVariant(body).toJson(QJsonDocument::Compact));
    return body.toString();
}

}  // namespace

AsrService& AsrService::instance() {
    static AsrService service;
    return service;
}

QCoro::Task<std::optional<QString>> AsrService::transcribe(QString url) {
    try {
        printHook(QStringLiteral("[ASR] requesting transcribe, url=") + url);
        const QString path = QStringLiteral("/api/asr/transcribe");
        const QVariantMap body{{QStringLiteral("url"), url}};
        const ApiResult result = co_await ApiClient::instance().post(path, body);
        if (!result.ok()) {
            const ApiError& error = *result.error;
            // Without a response the log shows status 0 and an empty body.
            const int status = error.response ? error.response->statusCode : 0;
            const QString replyBody = error.response ? bodyText(error.response->data) : QString();
            printHook(QStringLiteral("[ASR] request error: %1 %2 %3 %4")
                          .arg(error.message, apiErrorTypeName(error.type))
                          .arg(status)
                          .arg(replyBody));
            co_return std::nullopt;
        }
        const QVariant reply = result.data();
        printHook(QStringLiteral("[ASR] response: ") + bodyText(reply));
        const QVariantMap map = reply.toMap();
        // toMap() makes an empty map of a list or a text, and a missing flag is an invalid
        // variant, which does not equal true.
        if (reply.typeId() != QMetaType::QVariantMap || map.value(QStringLiteral("success")) != QVariant(true)) {
            printHook(QStringLiteral("[ASR] request failed: ") + bodyText(reply));
            co_return std::nullopt;
        }
        const QVariant data = map.value(QStringLiteral("data"));
        if (data.typeId() != QMetaType::QVariantMap) {
            printHook(QStringLiteral("[ASR] unexpected data shape: ") + bodyText(reply));
            co_return std::nullopt;
        }
        const QVariant text = data.toMap().value(QStringLiteral("text"));
        // A missing or null text ends without a log line; an empty string passes and is returned
        // as a result.
        if (!text.isValid() || text.isNull()) co_return std::nullopt;
        if (text.typeId() != QMetaType::QString) {
            printHook(QStringLiteral("[ASR] error: the text is not a text"));
            co_return std::nullopt;
        }
        co_return text.toString();
    } catch (const std::exception& e) {
        printHook(QStringLiteral("[ASR] error: ") + QString::fromUtf8(e.what()));
    }
    co_return std::nullopt;
}

}  // namespace vontu
