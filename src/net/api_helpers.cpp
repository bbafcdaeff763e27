/*
 * Turns failed requests and loosely typed JSON values into plain maps, numbers and strings. The
 * functions keep no state and answer unusable input with a fallback instead of an error. Error
 * results and stringOrEmpty share one text conversion, so a numeric code reads the same through
 * both.
 */
#include "net/api_helpers.h"

#include <QJsonDocument>
#include <QUrl>

#include <cmath>
#include <limits>

namespace vontu {

// The switch has no default, so compilers can warn when an enum value is added without a name; the
// return after it covers a value outside the enum.
QString apiErrorTypeName(ApiErrorType type) {
    switch (type) {
    case ApiErrorType::connectionTimeout: return QStringLiteral("connectionTimeout");
    case ApiErrorType::sendTimeout: return QStringLiteral("sendTimeout");
    case ApiErrorType::receiveTimeout: return QStringLiteral("receiveTimeout");
    case ApiErrorType::badCertificate: return QStringLiteral("badCertificate");
    case ApiErrorType::badResponse: return QStringLiteral("badResponse");
    case ApiErrorType::cancel: return QStringLiteral("cancel");
    case ApiErrorType::connectionError: return QStringLiteral("connectionError");
    case ApiErrorType::unknown: return QStringLiteral("unknown");
    }
    return QStringLiteral("unknown");
}

namespace {

QString textOf(const QVariant& v) {
    if (v.typeId() == QMetaType::QString) return v.toString();
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        // A whole number held as a double is printed without exponent or fraction: 1001.0 gives
        // "1001". The bound is 2^53, below which a double holds every integer exactly; larger
        // values take the general conversion.
        if (std::isfinite(d) && d == std::trunc(d) && std::abs(d) < 9.007199254740992e15)
            return QString::number(static_cast<qint64>(d));
    }
    if (v.canConvert<QString>() && v.typeId() != QMetaType::QVariantMap && v.typeId() != QMetaType::QVariantList)
        return v.toString();
    // Maps and lists become compact JSON such as {"a":1}, because QVariant::toString would give an
    // empty string for them.
    return QString::fromUtf8(QJsonDocument::fromVariant(v).toJson(QJsonDocument::Compact));
}

}  // namespace

// All four keys are present in every result. Code and statusCode hold an invalid QVariant when
// unknown, so a caller can tell "no code" from an empty one.
QVariantMap apiErrorResult(const ApiError& error) {
    QVariantMap out{{QStringLiteral("success"), false}};
    if (!error.response) {
        out.insert(QStringLiteral("message"), error.message.isEmpty() ? QStringLiteral("网络错误") : error.message);
        out.insert(QStringLiteral("code"), QVariant());
        out.insert(QStringLiteral("statusCode"), QVariant());
        return out;
    }
    const ApiResponse& r = *error.response;
    const QString fallback = QStringLiteral("服务器错误 ") + QString::number(r.statusCode);
    // A body that is not a map, such as an HTML page kept as text, gives only the fallback message
    // with the status, for example "服务器错误 502".
    if (r.data.typeId() == QMetaType::QVariantMap) {
        const QVariantMap body = r.data.toMap();
        const QVariant message = body.value(QStringLiteral("message"));
        out.insert(QStringLiteral("message"), message.isValid() && !message.isNull() ? textOf(message) : fallback);
        const QVariant code = body.value(QStringLiteral("code"));
        out.insert(QStringLiteral("code"), code.isValid() && !code.isNull() ? QVariant(textOf(code)) : QVariant());
    } else {
        out.insert(QStringLiteral("message"), fallback);
        out.insert(QStringLiteral("code"), QVariant());
    }
    out.insert(QStringLiteral("statusCode"), r.statusCode);
    return out;
}

// Reads integers, floating-point numbers and strings; other types, booleans among them, give the
// fallback. Fractions are cut towards zero: 2.9 gives 2 and -2.9 gives -2.
qint64 asInt(const QVariant& value, qint64 fallback) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr: return fallback;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::Long: return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        // The largest qint64 becomes 2^63 as a double, one more than the type can hold, so the
        // upper check has to include equality.
        const double d = value.toDouble();
        if (!std::isfinite(d)) return fallback;
        // A cast of a double outside the 64-bit range is undefined; such values stand at the limit.
        if (d >= static_cast<double>(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
        if (d <= static_cast<double>(std::numeric_limits<qint64>::min())) return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(std::trunc(d));
    }
    case QMetaType::QString: {
        // " 42 " gives 42 and "0x1F" gives 31, while "3.5" and an empty string give the fallback.
        QString t = value.toString().trimmed();
        bool ok = false;
        qint64 n = t.toLongLong(&ok, 10);
        if (ok) return n;
        bool negative = false;
        // The sign is taken off first so that the "0x" prefix stands at the start; "-0x10" then
        // parses as 16 and is returned as -16.
        if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
            negative = t.startsWith(QLatin1Char('-'));
            t = t.mid(1);
        }
        if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            n = t.mid(2).toLongLong(&ok, 16);
            if (ok) return negative ? -n : n;
        }
        return fallback;
    }
    default: return fallback;
    }
}

// Only missing and null values become empty: 0 gives "0" and false gives "false".
QString stringOrEmpty(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return QString();
    return textOf(value);
}

bool isHttpUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace vontu
