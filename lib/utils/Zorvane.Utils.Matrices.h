#pragma once
// TMat3: a 3x3 matrix kept as three rows, the rotation part of oriented boxes and triangles.
// The rows play the part of the first three rows of a TMatrix3D: a point v is transformed to
// v.X * ex + v.Y * ey + v.Z * ez, whichever side it is written on.

#include "Fmx.Types.h"
#include "Fmx.Types3D.h"

namespace zorvane {

using fmx::TMatrix;
using fmx::TMatrix3D;
using fmx::TPoint3D;

struct TMat3 {
    TPoint3D ex;
    TPoint3D ey;
    TPoint3D ez;

    // All nine elements 0.
    constexpr TMat3() = default;
    constexpr TMat3(float a, float b, float c, float d, float e, float f, float g, float h, float i)
        : ex(a, b, c), ey(d, e, f), ez(g, h, i)
    {
    }
    constexpr TMat3(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z) : ex(_x), ey(_y), ez(_z) {}
    constexpr TMat3(const TMatrix& AMatrix)
        : ex(AMatrix.m11, AMatrix.m12, AMatrix.m13), ey(AMatrix.m21, AMatrix.m22, AMatrix.m23),
          ez(AMatrix.m31, AMatrix.m32, AMatrix.m33)
    {
    }

    constexpr void _Set(float a, float b, float c, float d, float e, float f, float g, float h, float i)
    {
        *this = TMat3(a, b, c, d, e, f, g, h, i);
    }
    // Rotation by `angle` radians about `axis` (right-hand rule for row vectors). The axis is
    // used as given: it must already have length 1.
    void _Set(const TPoint3D& axis, float angle);
    constexpr void SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z)
    {
        ex = x;
        ey = y;
        ez = z;
    }

    // ex, ey or ez for 0, 1, 2; any other index raises EAssertionFailed.
    TPoint3D& GetRow(int i);
    const TPoint3D& GetRow(int i) const;

    constexpr TPoint3D Column0() const { return {ex.X, ey.X, ez.X}; }
    constexpr TPoint3D Column1() const { return {ex.Y, ey.Y, ez.Y}; }
    constexpr TPoint3D Column2() const { return {ex.Z, ey.Z, ez.Z}; }

    // No check of the determinant: a singular matrix gives infinities or NaNs.
    TMat3 Inverse() const;

    constexpr TMatrix ToMatrix() const { return {ex.X, ex.Y, ex.Z, ey.X, ey.Y, ey.Z, ez.X, ez.Y, ez.Z}; }
    // The identity with ex, ey, ez as its first three rows.
    TMatrix3D ToMatrix3D() const;
    constexpr operator TMatrix() const { return ToMatrix(); }

    // v.X * ex + v.Y * ey + v.Z * ez.
    constexpr TPoint3D Transform(const TPoint3D& v) const { return ex * v.X + ey * v.Y + ez * v.Z; }

    // A x B transforms each row of B by A: applying B first, then A.
    constexpr TMat3 operator*(const TMat3& B) const { return {Transform(B.ex), Transform(B.ey), Transform(B.ez)}; }
    constexpr TPoint3D operator*(const TPoint3D& v) const { return Transform(v); }
    constexpr TMat3 operator*(float f) const { return {ex * f, ey * f, ez * f}; }
    constexpr TMat3 operator+(const TMat3& B) const { return {ex + B.ex, ey + B.ey, ez + B.ez}; }
    constexpr TMat3 operator-(const TMat3& B) const { return {ex - B.ex, ey - B.ey, ez - B.ez}; }
    constexpr bool operator==(const TMat3&) const = default;
};

constexpr TPoint3D operator*(const TPoint3D& v, const TMat3& M)
{
    return M.Transform(v);
}

// The 3x3 part of M (p x M), which carries directions such as tangents: the translation does
// not move them.
TMat3 DirectionMatrix(const TMatrix3D& M);
// The matrix that keeps normals perpendicular to surfaces carried by M: the inverse transpose
// of its 3x3 part, up to a positive factor (the cofactors with the sign of the determinant),
// so that a mirror turns normals over and a flattening M still gives directions. Normalise
// what it gives.
TMat3 NormalMatrix(const TMatrix3D& M);

static_assert(sizeof(TMat3) == 36);

} // namespace zorvane
