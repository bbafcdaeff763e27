#pragma once

#include <QColor>

class QWidget;

namespace vontu {

// The soft shadow of a box with rounded corners, painted around the box (and under it) by a
// widget of the box's parent stacked right below it, which follows the box's geometry and
// visibility. It is the toolkit's drop shadow of such a box (the same blur of the box's outline,
// coloured alike, without an offset), but it does not go through the toolkit's drop-shadow effect:
// that effect draws the box and everything in it into offscreen images of the box's size (three
// of them, some 0.8 MB each for the login card) and blurs them again at every repaint inside the
// box, a caret's blink among them. Here one blurred box of the given radius is made per radius,
// blur, colour and pixel ratio, and painted as its four corners with its edges stretched between
// them.
//
// The box paints itself opaque inside its rounded outline (the shadow beneath it is hidden there)
// and keeps its parent. `blurRadius` is in logical pixels, as the effect's.
void addBoxShadow(QWidget* box, double radius, const QColor& color, double blurRadius);

}  // namespace vontu
