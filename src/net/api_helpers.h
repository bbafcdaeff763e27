#pragma once

#include "net/api_types.h"
#include "platform/net_address.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace vontu {

// {success: false, message, code, statusCode} of a failed request: without a response the
// failure's own message (else "网络错误"); with one, the body's "message" (else "服务器错误 " and
// the status), the body's "code" as text and the status.
QVariantMap apiErrorResult(const ApiError& error);

// Loose readers of JSON values.
qint64 asInt(const QVariant& value, qint64 fallback = 0);
QString stringOrEmpty(const QVariant& value);
bool isHttpUrl(const QString& text);

}  // namespace vontu
