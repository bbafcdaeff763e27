#pragma once

namespace vontu {

// The pull of a message row to the left that makes it the reply target. Offsets are logical
// pixels, 0 at rest and negative to the left; speeds are logical pixels per second.
class SwipeModel final {
public:
    static constexpr double kFullPull = 144.0;
    static constexpr double kHapticPoint = 96.0;
    static constexpr double kThresholdShare = 0.22;
    static constexpr double kFlingSpeed = 800.0;
    static constexpr double kResistance = 2.0;

    double offset() const { return _offset; }
    bool hapticFired() const { return _hapticFired; }

    // One horizontal move of d. True when this move reached the haptic point for the first time
    // in the drag (the one pulse to give).
    bool dragUpdate(double d);
    // The release at speed s; true when the message becomes the reply target. The offset goes
    // back to 0 (the view animates from the offset it had).
    bool dragEnd(double speed, double screenWidth);

    // The smaller of 0.22 × the screen width and 96.
    static double threshold(double screenWidth);
    // The indicator's progress |offset| / 96, limited to 0..1.
    static double progress(double offset);

private:
    double _offset = 0.0;
    bool _hapticFired = false;
};

// The three typing dots at the controller value t (0..1): dot i runs 0.15 of a cycle behind the
// one before it.
struct TypingDotLook {
    double opacity = 0.0;
    double scale = 0.0;
};
TypingDotLook typingDotLook(int index, double t);

}  // namespace vontu
