#pragma once

#include <cmath>

namespace vontu {

// A length in design units, already scaled, as the whole pixels a widget is given.
inline int px(double v) {
    return static_cast<int>(std::lround(v));
}

}  // namespace vontu
