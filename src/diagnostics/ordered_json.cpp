/*
 * Converts loosely typed QVariant values to and from JSON, and reads text and numbers out of them
 * without failing on an unexpected type. The toOrderedJson overloads build JSON, while
 * fromOrderedJson and toVariantMap call each other to take nested objects apart again. looseText
 * goes through toOrderedJson and jsonText when it meets a container. The functions share no state;
 * a value that does not fit ends as null, as its text, as an empty result or as the caller's
 * fallback.
 */
#include "diagnostics/ordered_json.h"

#include <QJsonDocument>

#include <cmath>
#include <limits>

namespace vontu {

OrderedJson toOrderedJson(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
        return value.toLongLong();
    // Unsigned integers keep their own branch because the signed one would turn
    // 18446744073709551615 into -1.
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // JSON has no notation for NaN or infinity, so both are stored as null.
        if (!std::isfinite(d)) return nullptr;
        return d;
    }
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray()).toStdString();
    case QMetaType::QStringList: {
        OrderedJson out = OrderedJson::array();
        for (const QString& s : value.toStringList()) out.push_back(s.toStdString());
        return out;
    }
    case QMetaType::QVariantList: {
        OrderedJson out = OrderedJson::array();
        for (const QVariant& e : value.toList()) out.push_back(toOrderedJson(e));
        return out;
    }
    case QMetaType::QVariantMap: {
        OrderedJson out = OrderedJson::object();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) out[it.key().toStdString()] = toOrderedJson(it.value());
        return out;
    }
    case QMetaType::QVariantHash: {
        // A hash iterates in no fixed order; going through a sorted map gives equal hashes the
        // same text.
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it) map.insert(it.key(), it.value());
        return toOrderedJson(QVariant(map));
    }
    default:
        if (value.canConvert<QString>()) return value.toString().toStdString();
        return nullptr;
    }
}

// With the keys a, b, c and the leading keys c, x the result is ordered c, a, b: x is skipped
// because the map lacks it. Leading keys must be ASCII, since they are looked up as Latin-1 but
// written as UTF-8.
OrderedJson toOrderedJson(const QVariantMap& map, std::initializer_list<const char*> leadingKeys) {
    OrderedJson out = OrderedJson::object();
    for (const char* key : leadingKeys) {
        const QString k = QString::fromLatin1(key);
        if (map.contains(k)) out[key] = toOrderedJson(map.value(k));
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const std::string k = it.key().toStdString();
        if (!out.contains(k)) out[k] = toOrderedJson(it.value());
    }
    return out;
}

QVariant fromOrderedJson(const OrderedJson& json) {
    switch (json.type()) {
    case OrderedJson::value_t::null:
    case OrderedJson::value_t::discarded:
        // Null becomes a valid variant holding nullptr, so a key with a null value still differs
        // from the invalid QVariant an absent key gives.
        return QVariant::fromValue(nullptr);
    case OrderedJson::value_t::boolean:
        return json.get<bool>();
    case OrderedJson::value_t::number_integer:
        return QVariant::fromValue<qint64>(json.get<qint64>());
    // The parser stores non-negative integers as unsigned, so a parsed 1 comes back as quint64 and
    // -1 as qint64. Callers should test with isNumber instead of comparing one type.
    case OrderedJson::value_t::number_unsigned:
        return QVariant::fromValue<quint64>(json.get<quint64>());
    case OrderedJson::value_t::number_float:
        return json.get<double>();
    case OrderedJson::value_t::string:
        return QString::fromStdString(json.get<std::string>());
    case OrderedJson::value_t::array: {
        QVariantList out;
        for (const auto& e : json) out.append(fromOrderedJson(e));
        return out;
    }
    case OrderedJson::value_t::object:
        return toVariantMap(json);
    case OrderedJson::value_t::binary:
        return QVariant();
    }
    return QVariant();
}

QVariantMap toVariantMap(const OrderedJson& object) {
    QVariantMap out;
    if (!object.is_object()) return out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(QString::fromStdString(it.key()), fromOrderedJson(it.value()));
    return out;
}

QString jsonText(const OrderedJson& json) {
    // Invalid UTF-8 in a value is replaced rather than thrown: a diagnostic text must still go out.
    return QString::fromStdString(json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

QString looseText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole doubles lose their fraction, so 3.0 gives "3". The bound lies just below 2^53
        // (about 9.007e15), where whole doubles are still exact and the cast cannot overflow.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return QString::number(static_cast<qint64>(d));
        return QString::number(d, 'g', 17);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QVariantHash:
        return jsonText(toOrderedJson(value));
    default:
        return value.toString();
    }
}

// Booleans and numeric strings do not count: for the string "7", truncatedInt returns its
// fallback.
bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

int truncatedInt(const QVariant& value, int fallback) {
    if (!isNumber(value)) return fallback;
    const double d = std::trunc(value.toDouble());
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    // Infinities are caught by the range: 2.9 gives 2, -2.9 gives -2 and 1e12 gives the largest
    // int.
    if (std::isnan(d)) return fallback;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    if (d <= lo) return std::numeric_limits<int>::min();
    if (d >= hi) return std::numeric_limits<int>::max();
    return static_cast<int>(d);
}

}  // namespace vontu
