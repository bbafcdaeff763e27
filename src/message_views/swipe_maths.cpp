/*
 * Turns drag moves into a damped row offset, decides at release whether to reply, and computes the
 * typing dots' pulse.
 */
#include "message_views/swipe_maths.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vontu {

bool SwipeModel::dragUpdate(double d) {
    if (d > 0 && _offset >= 0) return false;
    const double magnitude = std::clamp(std::abs(_offset + d), 0.0, kFullPull);
    // From rest a move of -10 gives about -18.7. The magnitude's limit of 144 keeps the offset
    // from passing about -124.5.
    _offset = std::max(-kFullPull, -kFullPull * (1.0 - std::exp(-kResistance * magnitude / kFullPull)));
    if (!_hapticFired && std::abs(_offset) >= kHapticPoint) {
        _hapticFired = true;
        return true;
    }
    return false;
}

bool SwipeModel::dragEnd(double speed, double screenWidth) {
    // At a screen width of 400 the threshold is 88, so the row must be more than 44 out, even for
    // a fling.
    const bool reply =
        (_hapticFired || speed < -kFlingSpeed) && std::abs(_offset) > threshold(screenWidth) / 2.0;
    _hapticFired = false;
    _offset = 0.0;
    return reply;
}

double SwipeModel::threshold(double screenWidth) { return std::min(kThresholdShare * screenWidth, kHapticPoint); }

double SwipeModel::progress(double offset) { return std::clamp(std::abs(offset) / kHapticPoint, 0.0, 1.0); }

TypingDotLook typingDotLook(int index, double t) {
    // fmod keeps the sign, so a late dot is wrapped: dot 2 at t = 0 gives -0.3, then 0.7.
    double x = std::fmod(t - 0.15 * index, 1.0);
    if (x < 0) x += 1.0;
    const double s = std::clamp(std::sin(x * std::numbers::pi), 0.0, 1.0);
    return {0.3 + 0.7 * s, 0.6 + 0.4 * s};
}

}  // namespace vontu
