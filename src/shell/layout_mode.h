#pragma once

#include <QString>

namespace vontu {

// How the window is laid out, by its logical width: phone-like below 600, split panes from 600,
// the full desktop layout from 900.
enum class LayoutMode { mobile, tablet, desktop };

// A width that is not a number counts as mobile.
LayoutMode layoutModeForWidth(double logicalWidth);
bool isWideLayoutMode(LayoutMode mode);
// "LayoutMode." followed by the value's name.
QString toString(LayoutMode mode);

}  // namespace vontu
