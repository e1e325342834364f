/*
 * Builds, inverts and converts 3x3 matrices held as three rows. Inverse and NormalMatrix both rest
 * on cross products of row pairs, but only Inverse divides by the determinant.
 */
#include "Zorvane.Utils.Matrices.h"

#include <cmath>

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Zorvane.Utils.Math.h"

namespace zorvane {

void TMat3::_Set(const TPoint3D& axis, float angle)
{
    const float x = axis.X, y = axis.Y, z = axis.Z;
    const float s = std::sin(angle);
    const float c = std::cos(angle);
    // Each row is the image of one axis: a quarter turn about Z has s = 1 and c = 0, so ex becomes
    // (0, 1, 0).
    const float k = 1 - c;
    ex = {x * x * k + c, x * y * k + z * s, z * x * k - y * s};
    ey = {x * y * k - z * s, y * y * k + c, y * z * k + x * s};
    ez = {z * x * k + y * s, y * z * k - x * s, z * z * k + c};
}

TPoint3D& TMat3::GetRow(int i)
{
    return const_cast<TPoint3D&>(static_cast<const TMat3*>(this)->GetRow(i));
}

const TPoint3D& TMat3::GetRow(int i) const
{
    switch (i) {
    case 0: return ex;
    case 1: return ey;
    case 2: return ez;
    }
    throw fmx::EAssertionFailed(fmx::Format("TMat3.GetRow: row index %d out of range 0..2", i));
}

TMat3 TMat3::Inverse() const
{
    const TPoint3D r0 = ey.CrossProduct(ez);
    const TPoint3D r1 = ez.CrossProduct(ex);
    const TPoint3D r2 = ex.CrossProduct(ey);
    const float det = ez.DotProduct(r2);
    // The cross products go in as columns. For a diagonal of 2, 4, 5, r0.X is 20 and the
    // determinant 40, giving 0.5.
    return TMat3(r0.X / det, r1.X / det, r2.X / det, r0.Y / det, r1.Y / det, r2.Y / det, r0.Z / det, r1.Z / det,
                 r2.Z / det);
}

TMat3 DirectionMatrix(const TMatrix3D& M)
{
    return TMat3(M.ToMatrix());
}

TMat3 NormalMatrix(const TMatrix3D& M)
{
    // Row i of the inverse transpose of the rows (ex, ey, ez) is the cross product of the
    // other two rows divided by the determinant.
    const TMat3 m = DirectionMatrix(M);
    const TPoint3D r0 = m.ey.CrossProduct(m.ez);
    const TPoint3D r1 = m.ez.CrossProduct(m.ex);
    const TPoint3D r2 = m.ex.CrossProduct(m.ey);
    // Only the determinant's sign is used, so a flat matrix takes 1 and nothing is divided by
    // zero.
    const float sign = m.ez.DotProduct(r2) < 0 ? -1.0f : 1.0f;
    return {r0 * sign, r1 * sign, r2 * sign};
}

TMatrix3D TMat3::ToMatrix3D() const
{
    return Matrix3DFromMat3(ToMatrix());
}

} // namespace zorvane
