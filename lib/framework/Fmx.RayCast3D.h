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

// Whether the line through RayPos along RayDir crosses the triangle (A, B, C) from either side,
// its edges and corners included; T gets the crossing's ray parameter (in units of RayDir,
// negative behind the start). Watertight: a ray through an edge that two triangles share
// crosses at least one of them, and a ray through a corner at least one of the triangles
// around it, whatever the rounding. A zero or non-finite direction, or a triangle seen
// edge-on, crosses nothing.
bool RayCastTriangleIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, const TPoint3D& A, const TPoint3D& B,
                              const TPoint3D& C, float& T);

} // namespace fmx
