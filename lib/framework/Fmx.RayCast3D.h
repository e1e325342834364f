#pragma once
// Ray casts against the plain shapes of 3D space (the controls pick with their own
// RayCastIntersect).

#include "Fmx.Types3D.h"

namespace fmx {

// Where the ray from RayPos along RayDir meets the plane through PlanePoint with normal
// PlaneNormal (neither needs to be of length 1). False, with Intersection untouched, when the
// ray runs parallel to the plane (or a vector is zero or not finite) or meets it only behind its
// start; a start on the plane is a hit at the start.
bool RayCastPlaneIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, const TPoint3D& PlanePoint,
                           const TPoint3D& PlaneNormal, TPoint3D& Intersection);

} // namespace fmx
