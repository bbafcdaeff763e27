#pragma once

// The engine's outgoing JSON: received values written back as the server sent them (integers stay
// integers, a double without a fraction goes as an integer), objects in the order they are built.
// Internal to the engine.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <initializer_list>

namespace vontu::wsjson {

QString dump(const nlohmann::ordered_json& json);

nlohmann::ordered_json toJson(const QVariant& v);
// The listed keys first, in that order, then the remaining ones.
nlohmann::ordered_json toJson(const QVariantMap& map, std::initializer_list<const char*> order = {});

}  // namespace vontu::wsjson
