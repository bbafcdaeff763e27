/*
 * Turns loosely typed QVariants into the integers, flags, texts and JSON the store works with.
 * Most readings first send absent and null values through isNullish, then branch on the exact type
 * id, so a kind they don't list falls to a default instead of a silent conversion. textOrNull is
 * the strict one and throws. StoreError's lock test is defined here as well.
 */
#include "store/store_values.h"

#include "store/store_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace vontu {

bool StoreError::isLocked() const {
    // Goes by the message text, not the result code, so whoever builds a StoreError for a lock
    // must keep this wording in it.
    return message().contains(QLatin1String("database is locked"));
}

namespace storevalues {

bool isNullish(const QVariant& v) {
    // JSON null arrives as a valid QVariant holding nullptr, which isValid() alone would let
    // through.
    return !v.isValid() || v.isNull();
}

namespace {

// Bool is left out on purpose of the callers' rules: asInt gives its fallback for one, boolOrInt
// reads it as 0 or 1.
bool isIntegerType(int typeId) {
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

std::optional<qint64> parseInteger(const QString& text) {
    QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool negative = false;
    if (t.startsWith(QLatin1Char('-')) || t.startsWith(QLatin1Char('+'))) {
        negative = t.startsWith(QLatin1Char('-'));
        // The sign comes off before the base is chosen, so "-0x10" reads as -16. A lone sign
        // leaves empty text, which fails to parse.
        t = t.mid(1);
    }
    bool ok = false;
    qint64 value = 0;
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        value = t.mid(2).toLongLong(&ok, 16);
    } else {
        // Digits only: toLongLong would also take a second sign or inner blanks.
        for (const QChar c : t) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        }
        value = t.toLongLong(&ok, 10);
    }
    // Also reached when the digits exceed what qint64 holds, so such text gives nullopt, not a
    // clamped number.
    if (!ok) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

qint64 asInt(const QVariant& v, qint64 fallback) {
    if (isNullish(v)) return fallback;
    const int type = v.typeId();
    if (type == QMetaType::Bool) return fallback;
    if (isIntegerType(type)) return v.toLongLong();
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double d = v.toDouble();
        if (!std::isfinite(d)) return fallback;
        // Clamping comes before the cast, since casting a double outside the range is undefined.
        // The maximum itself rounds up to 2^63 as a double, hence >= and not >.
        if (d >= static_cast<double>(std::numeric_limits<qint64>::max())) return std::numeric_limits<qint64>::max();
        if (d <= static_cast<double>(std::numeric_limits<qint64>::min())) return std::numeric_limits<qint64>::min();
        return static_cast<qint64>(std::trunc(d));
    }
    if (type == QMetaType::QString) return parseInteger(v.toString()).value_or(fallback);
    return fallback;
}

QString stringOrEmpty(const QVariant& v) {
    if (isNullish(v)) return QString();
    switch (v.typeId()) {
    case QMetaType::QString:
        return v.toString();
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return jsonText(v);
    case QMetaType::Double: {
        const double d = v.toDouble();
        // Keeps a whole number that arrived as a double free of fraction and exponent: 42.0 gives
        // "42". Other values get 17 significant digits, enough to read the same double back, so
        // 0.1 becomes "0.10000000000000001".
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15)
            return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    default:
        return v.toString();
    }
}

int boolOrInt(const QVariant& v) {
    if (isNullish(v)) return 0;
    const int type = v.typeId();
    if (type == QMetaType::Bool) return v.toBool() ? 1 : 0;
    if (isIntegerType(type)) return v.toLongLong() != 0 ? 1 : 0;
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double d = v.toDouble();
        // 2.0 gives 1 and 0.5 gives 0; NaN fails the comparison with its truncation and gives 0.
        return (d != 0 && d == std::trunc(d)) ? 1 : 0;
    }
    return 0;
}

std::optional<QString> textOrNull(const QVariant& v, const char* field) {
    if (isNullish(v)) return std::nullopt;
    if (v.typeId() == QMetaType::QString) return v.toString();
    throw StoreError(QStringLiteral("expected text or null for \"%1\", got %2")
                         .arg(QLatin1String(field), QLatin1String(v.typeName())));
}

QVariant valueOr(const QVariantMap& map, const QString& a, const QString& b) {
    const auto it = map.constFind(a);
    // Only absent or null falls through to b; an empty text or a 0 under a is kept.
    if (it != map.constEnd() && !isNullish(*it)) return *it;
    return map.value(b);
}

QString jsonText(const QVariant& mapOrList) {
    const QJsonValue json = QJsonValue::fromVariant(mapOrList);
    if (json.isObject()) return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    if (json.isArray()) return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    // A scalar has no document form here and gives a null QString.
    return QString();
}

}  // namespace storevalues
}  // namespace vontu
