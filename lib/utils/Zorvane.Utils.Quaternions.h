#pragma once
// The engine's own quaternion operations. A quaternion here is a four-float TVector3D: X, Y, Z
// the imaginary part, W the real part, the same sixteen bytes as a TQuaternion3D.

#include <bit>

#include "Fmx.Types3D.h"

namespace zorvane {

using fmx::TMatrix3D;
using fmx::TQuaternion3D;
using fmx::TVector3D;

// The unit quaternion of the rotation in M's upper 3x3, by the trace formulas for a matrix
// that rotates column vectors. For a row-vector rotation matrix M the result is therefore the
// conjugate of TQuaternion3D(M). The translation row is ignored and each row is taken at unit
// length, so a row-scaled rotation (scaling then rotating) gives its rotation.
TVector3D QuaternionFromMatrix(const TMatrix3D& M);
float QuaternionLength(const TVector3D& q);
// q / |q|; the identity (0, 0, 0, 1) when |q| is not above 1E-30.
TVector3D QuaternionNormalize(const TVector3D& q);
// Spherical interpolation from q1 (t = 0) to q2 (t = 1) over all four components, along the
// shorter arc: with a negative dot product the result at t = 0 is -q1, the same rotation.
// Nearly parallel keys blend linearly, keeping that sign. Not normalised.
TVector3D QuaternionSlerp(float t, const TVector3D& q1, const TVector3D& q2);
// The same spherical weights for four-component values that need not be rotations: where the
// values are nearly parallel or opposite the blend is the plain (1 - t) * a + t * b.
TVector3D Vector3DSlerp(float t, const TVector3D& a, const TVector3D& b);

// The same sixteen bytes in the other type.
inline TQuaternion3D Vector3DToQuaternion(const TVector3D& v)
{
    return std::bit_cast<TQuaternion3D>(v);
}
inline TQuaternion3D ToQuaternion(const TVector3D& v)
{
    return Vector3DToQuaternion(v);
}
inline TVector3D FromQuaternion(const TQuaternion3D& q)
{
    return std::bit_cast<TVector3D>(q);
}

} // namespace zorvane
