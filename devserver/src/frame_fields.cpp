/*
 * Reads integers and identifiers out of a client's JSON frame. Both readers test numbers with
 * exactInteger and report failure through refuse, which throws a BadField naming the key, so a
 * caller gets either a usable value or an exception.
 */
#include "frame_fields.h"

#include <QJsonValue>

#include <cmath>
#include <optional>

namespace devserver {

namespace {

constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1

std::optional<qint64> exactInteger(double d) {
    // These tests must precede the cast, which is undefined for a double that qint64 cannot hold.
    // 3.5 fails because trunc gives 3.
    if (!std::isfinite(d) || d != std::trunc(d) || std::abs(d) > kMaxSafeInteger) return std::nullopt;
    return static_cast<qint64>(d);
}

[[noreturn]] void refuse(const char* key, const char* what) {
    throw BadField(QStringLiteral("field \"%1\" %2").arg(QLatin1String(key), QLatin1String(what)).toStdString());
}

}  // namespace

qint64 integerField(const QJsonObject& m, const char* key, qint64 fallback) {
    const QJsonValue v = m.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return fallback;
    if (!v.isDouble()) refuse(key, "is not a number");
    const auto n = exactInteger(v.toDouble());
    if (!n) refuse(key, "is not an integer within +/-(2^53-1)");
    return *n;
}

QString idField(const QJsonObject& m, const char* key) {
    const QJsonValue v = m.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull()) return QString();
    if (v.isString()) return v.toString();
    if (!v.isDouble()) refuse(key, "is not an identifier");
    const auto n = exactInteger(v.toDouble());
    if (!n) refuse(key, "is not an integral identifier");
    return QString::number(*n);
}

}  // namespace devserver
