#pragma once

#include "shell/scale_service.h"

namespace vontu {

// Spacing steps, width-scaled once on first use.
struct AppSpacing {
    static double xs();
    static double sm();
    static double s10();
    static double md();
    static double lg();
    static double xl();
    static double xxl();
    static double xxxl();
};

// Corner radii, radius-scaled once on first use. full gives pill-shaped ends and circles.
struct AppRadius {
    static double xs();
    static double sm();
    static double md();
    static double r14();
    static double lg();
    static double r20();
    static double xl();
    static double r30();
    static double full();
};

}  // namespace vontu
