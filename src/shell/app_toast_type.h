#pragma once

#include <QString>

namespace vontu {

// Kinds of toast; the kind picks the icon and its colour, the box looks the same for all.
enum class AppToastType { info, success, warning, error };

// "AppToastType." followed by the value's name.
QString toString(AppToastType type);

}  // namespace vontu
