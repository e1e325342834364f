#pragma once
// How a property animation eases between two keys: the curve families of the framework's
// animations, in the order their ordinals are stored in model files.

#include <cstdint>

#include "Fmx.Rtti.h"

namespace fmx {

FMX_DEFINE_ENUM(TInterpolationType, Linear, Quadratic, Cubic, Quartic, Quintic, Sinusoidal, Exponential, Circular,
                Elastic, Back, Bounce)

inline constexpr int InterpolationTypeCount = 11;

} // namespace fmx
