#pragma once
// Small point operations shared by the geometry records and the mesh code.

#include "Fmx.Types3D.h"
#include "Zorvane.Utils.Math.h"

namespace zorvane {

using fmx::TPoint3D;

inline float PointDot(const TPoint3D& A, const TPoint3D& B)
{
    return A.DotProduct(B);
}
inline TPoint3D PointCross(const TPoint3D& A, const TPoint3D& B)
{
    return A.CrossProduct(B);
}
inline float PointLength(const TPoint3D& A)
{
    return A.Length();
}
inline float PointLengthSq(const TPoint3D& A)
{
    return A.X * A.X + A.Y * A.Y + A.Z * A.Z;
}
// The zero vector stays zero.
inline TPoint3D PointNormalize(const TPoint3D& A)
{
    return A.Normalize();
}
inline TPoint3D PointDirection(const TPoint3D& AFrom, const TPoint3D& ATo)
{
    return (ATo - AFrom).Normalize();
}
TPoint3D PointAbs(const TPoint3D& A);
// Component-wise minimum and maximum (inline: bounding boxes grow by them point by point).
inline TPoint3D MinPoint(const TPoint3D& A, const TPoint3D& B)
{
    return {MinF(A.X, B.X), MinF(A.Y, B.Y), MinF(A.Z, B.Z)};
}
inline TPoint3D MaxPoint(const TPoint3D& A, const TPoint3D& B)
{
    return {MaxF(A.X, B.X), MaxF(A.Y, B.Y), MaxF(A.Z, B.Z)};
}

} // namespace zorvane
