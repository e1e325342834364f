#pragma once
// View matrices that stay invertible whatever the vectors they are built from.

#include "Fmx.Types3D.h"

namespace zorvane {

// The view of an eye looking along ADirection with AUp as up, as TMatrix3D::CreateLookAtDirRH,
// but invertible whatever the vectors: a direction along the up vector (which leaves no side
// axis) takes the world's Z axis as up instead, or its X axis for a direction along Z; a zero
// direction looks along +Z.
fmx::TMatrix3D CreateLookAtDirRHStable(const fmx::TPoint3D& AEye, const fmx::TPoint3D& ADirection,
                                       const fmx::TPoint3D& AUp);

} // namespace zorvane
