#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <initializer_list>

namespace vontu {

// JSON whose objects keep their keys in insertion order: what the diagnostics files and the
// log-pull replies are written as, since their readers expect a fixed key order.
using OrderedJson = nlohmann::ordered_json;

// A QVariant (maps, lists, strings, numbers, booleans, null) as JSON. Maps come out with their
// keys sorted, as QVariantMap holds them; a value JSON cannot hold becomes its text.
OrderedJson toOrderedJson(const QVariant& value);
// A map with the listed keys first, in that order, then the remaining keys.
OrderedJson toOrderedJson(const QVariantMap& map, std::initializer_list<const char*> leadingKeys);
// JSON back to a QVariant (objects lose their order).
QVariant fromOrderedJson(const OrderedJson& json);
QVariantMap toVariantMap(const OrderedJson& object);

QString jsonText(const OrderedJson& json);
inline OrderedJson jsonString(const QString& text) {
    return OrderedJson(text.toStdString());
}

// The text of a loose value read from a received message: strings as they are, integers without
// a fraction, booleans as true/false, maps and lists as compact JSON; null and absent give "".
QString looseText(const QVariant& value);
// Whether the value is a JSON number (an integer or a double of any width).
bool isNumber(const QVariant& value);
// A number truncated toward zero and held within the range of int; not a number gives fallback.
int truncatedInt(const QVariant& value, int fallback);

}  // namespace vontu
