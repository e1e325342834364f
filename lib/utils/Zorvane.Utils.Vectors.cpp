/*
 * PointAbs builds a point from the three components without their signs.
 */
#include "Zorvane.Utils.Vectors.h"

#include <cmath>

namespace zorvane {

TPoint3D PointAbs(const TPoint3D& A)
{
    return {std::fabs(A.X), std::fabs(A.Y), std::fabs(A.Z)};
}

} // namespace zorvane
