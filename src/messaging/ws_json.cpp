/*
 * Turns Qt variants into ordered JSON by walking maps and lists recursively, then into compact
 * text for sending.
 */
#include "messaging/ws_json.h"

#include <cmath>

namespace vontu::wsjson {

QString dump(const nlohmann::ordered_json& json) {
    return QString::fromStdString(json.dump());
}

nlohmann::ordered_json toJson(const QVariantMap& map, std::initializer_list<const char*> order) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const char* key : order) {
        const auto it = map.constFind(QLatin1String(key));
        // A listed key that the map lacks is left out, not written as null.
        if (it != map.constEnd()) out[key] = toJson(*it);
    }
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const std::string key = it.key().toStdString();
        // Keys already placed by order are skipped, so they keep their place: map {a, b, type}
        // with order {type} gives type, a, b.
        if (!out.contains(key)) out[key] = toJson(it.value());
    }
    return out;
}

nlohmann::ordered_json toJson(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return v.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
        return v.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return v.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = v.toDouble();
        // Below 2^53 a double holds whole numbers exactly, so 3.0 becomes 3; 2.5, 1e16, infinities
        // and NaN stay doubles.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.007199254740992e15) return static_cast<qint64>(d);
        return d;
    }
    case QMetaType::QVariantMap:
        return toJson(v.toMap());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        auto list = nlohmann::ordered_json::array();
        for (const QVariant& e : v.toList()) list.push_back(toJson(e));
        return list;
    }
    default:
        return v.toString().toStdString();
    }
}

}  // namespace vontu::wsjson
