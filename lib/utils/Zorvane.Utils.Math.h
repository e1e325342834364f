#pragma once
// Scalar helpers (near-zero tests, clamps, wraps), matrix decomposition and the Euler-angle
// conversions of the engine. Conventions: points are row vectors (p x M), the first three
// rows of a matrix are the images of the axes, the world is Y-down (up is (0, -1, 0)),
// Euler angles are degrees.

#include <cstdint>
#include <string_view>

#include "Fmx.Types.h"
#include "Fmx.Types3D.h"

namespace zorvane {

using fmx::TMatrix;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;
using fmx::TVector3D;

// An integer size in three dimensions; X, Y, Z and Data name the same storage.
struct TSize3D {
    union {
        struct {
            std::int32_t Width, Height, Depth;
        };
        struct {
            std::int32_t X, Y, Z;
        };
        std::int32_t Data[3];
    };

    constexpr TSize3D() : Data{0, 0, 0} {}
    constexpr TSize3D(std::int32_t AX, std::int32_t AY, std::int32_t AZ) : Data{AX, AY, AZ} {}
    constexpr explicit TSize3D(std::int32_t AVal) : Data{AVal, AVal, AVal} {}

    static constexpr TSize3D Create(std::int32_t AX, std::int32_t AY, std::int32_t AZ) { return {AX, AY, AZ}; }
    static constexpr TSize3D Create(std::int32_t AVal) { return TSize3D(AVal); }

    TPoint3D ToPoint3D() const { return {float(Width), float(Height), float(Depth)}; }
    TVector3D ToVector3D() const { return {float(Width), float(Height), float(Depth), 0}; }
    constexpr bool operator==(const TSize3D& o) const
    {
        return Width == o.Width && Height == o.Height && Depth == o.Depth;
    }
};

static_assert(sizeof(TSize3D) == 12);

// Minimum and maximum in the form "a < b ? a : b": with a NaN the second argument wins, which
// the clamps below rely on (a NaN value clamped by ClampSingleToRange becomes the minimum).
constexpr float MinF(float a, float b)
{
    return a < b ? a : b;
}
constexpr float MaxF(float a, float b)
{
    return a > b ? a : b;
}

// The text raised for an axis-order code outside 0..5.
inline constexpr std::string_view SUnknownRotation = "unknown or spheric rotation is not supported";

// AEpsilon 0: AValue is exactly 0; otherwise |AValue| < AEpsilon (strict).
bool IsNearZero(float AValue, float AEpsilon);
bool PointIsNearZero(const TPoint3D& APoint, float AEpsilon);

std::int32_t ClampInteger(std::int32_t AValue, std::int32_t AMin, std::int32_t AMax);
// A NaN value passes through unchanged.
float ClampSingle(float AValue, float AMin, float AMax);
std::int32_t ClampToRange(std::int32_t AValue, std::int32_t AMin, std::int32_t AMax);
// Min(Max(AValue, AMin), AMax): a NaN value gives AMin.
float ClampSingleToRange(float AValue, float AMin, float AMax);
// AValue moved into [AMin, AMax) by whole periods. A zero range gives NaN.
float WrapToRange(float AValue, float AMin, float AMax);
// An angle in degrees moved into [-180, 180].
float WrapAngle(float AAngle);
// The smallest integral power of ABase not below AValue (500, 2 -> 512; 512, 2 -> 512).
// AValue below 1 gives 1. A base below 2, or a power beyond the integer range, raises
// EInvalidOp.
std::int32_t NextPowerOf(std::int32_t AValue, std::int32_t ABase);

// Matrix decomposition.
TPoint3D MatrixGetTranslation(const TMatrix3D& M);
// The lengths of the first three rows taken as four-component vectors.
TPoint3D MatrixGetScale(const TMatrix3D& M);
// The rotation with the row scales divided out; with a zero scale the matrix is taken as it is.
TQuaternion3D MatrixGetRotation(const TMatrix3D& M);
// (-m13, -m23, -m33), not normalised.
TPoint3D MatrixGetViewDirection(const TMatrix3D& M);
// Eye position, unit view direction and the up and right vectors of a view matrix, the latter
// two built around the world up (0, -1, 0).
void MatrixGetViewVectors(const TMatrix3D& V, TPoint3D& APos, TPoint3D& ADir, TPoint3D& AUp, TPoint3D& ARight);
// Every element within 0.0001 of zero.
bool MatrixIsZero(const TMatrix3D& M);
// The identity with its upper 3x3 replaced by A.
TMatrix3D Matrix3DFromMat3(const TMatrix& A);
// Two unit vectors perpendicular to ADir, A from ADir x AUp and B from A x ADir, with fixed
// fallbacks when ADir and AUp are parallel.
void OrthonormalBasis(const TPoint3D& ADir, const TPoint3D& AUp, TPoint3D& A, TPoint3D& B);

// Euler conversions. AOrder is the axis-order code 0..5 (XYZ, YXZ, ZXY, ZYX, YZX, XZY); any
// other code raises fmx::Exception with SUnknownRotation. The two directions are not inverses
// of each other for every order: a conversion there and back need not give the same angles.
TMatrix EulerToRotationMatrix(const TPoint3D& AAngles, int AOrder);
// Angles in degrees, each in [-180, 180].
TPoint3D RotationMatrixToEuler(const TMatrix& AMatrix, int AOrder);
TQuaternion3D EulerToQuaternion(const TPoint3D& AAngles, int AOrder);
TPoint3D QuaternionToEuler(const TQuaternion3D& AQuaternion, int AOrder);
TQuaternion3D QuaternionFromRotationMatrix(const TMatrix& AMatrix);

} // namespace zorvane
