/*
 * Keeps the spacing steps and corner radii in two shared tables and hands each out as a double
 * through a named accessor. Accessor and entry are tied by position alone, so inserting a value in
 * the middle of a table shifts the later accessors unless their indexes move too.
 */
#include "shell/app_spacing.h"

namespace vontu {

namespace {
using Axis = LazyScaled::Axis;

LazyScaled gSpacing[] = {{4, Axis::width},  {8, Axis::width},  {10, Axis::width}, {12, Axis::width},
                         {16, Axis::width}, {20, Axis::width}, {24, Axis::width}, {32, Axis::width}};
LazyScaled gRadius[] = {{6, Axis::radius},  {8, Axis::radius},  {12, Axis::radius},
                        {14, Axis::radius}, {16, Axis::radius}, {20, Axis::radius},
                        {24, Axis::radius}, {30, Axis::radius}, {999, Axis::radius}};
}  // namespace

double AppSpacing::xs() { return gSpacing[0]; }
double AppSpacing::sm() { return gSpacing[1]; }
double AppSpacing::s10() { return gSpacing[2]; }
double AppSpacing::md() { return gSpacing[3]; }
double AppSpacing::lg() { return gSpacing[4]; }
double AppSpacing::xl() { return gSpacing[5]; }
double AppSpacing::xxl() { return gSpacing[6]; }
double AppSpacing::xxxl() { return gSpacing[7]; }

// The indexes follow the order of size, with the numbered steps in between: r14 takes index 3, so
// lg is index 4, the entry of 16.
double AppRadius::xs() { return gRadius[0]; }
double AppRadius::sm() { return gRadius[1]; }
double AppRadius::md() { return gRadius[2]; }
double AppRadius::r14() { return gRadius[3]; }
double AppRadius::lg() { return gRadius[4]; }
double AppRadius::r20() { return gRadius[5]; }
double AppRadius::xl() { return gRadius[6]; }
double AppRadius::r30() { return gRadius[7]; }
double AppRadius::full() { return gRadius[8]; }

}  // namespace vontu
