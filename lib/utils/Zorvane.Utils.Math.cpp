/*
 * Clamps, wraps and powers for plain numbers sit beside functions that split a 4x4 matrix into
 * position, scale and rotation and convert between Euler angles, matrices and quaternions. Nothing
 * is stored between calls: results depend on the arguments alone. Euler angles and quaternions
 * meet through a matrix, EulerToRotationMatrix feeding QuaternionFromRotationMatrix one way and
 * RotationMatrixToEuler reading the expanded quaternion the other way.
 */
#include "Zorvane.Utils.Math.h"
#include "Zorvane.Utils.Views.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "Fmx.Exceptions.h"

namespace zorvane {

namespace {

constexpr float DegToRadF = std::numbers::pi_v<float> / 180.0f;
constexpr double RadToDeg = 180.0 / std::numbers::pi;

// The axis-order code must be checked before any work, in both directions.
void CheckRotationOrder(int AOrder)
{
    if (AOrder < 0 || AOrder > 5)
        throw fmx::Exception(SUnknownRotation);
}

} // namespace

bool IsNearZero(float AValue, float AEpsilon)
{
    // The strict comparison below accepts nothing at epsilon 0, since 0 > 0 is false, so exact
    // zero needs its own branch.
    if (AEpsilon == 0)
        return AValue == 0;
    return AEpsilon > std::fabs(AValue);
}

bool PointIsNearZero(const TPoint3D& APoint, float AEpsilon)
{
    return IsNearZero(APoint.X, AEpsilon) && IsNearZero(APoint.Y, AEpsilon) && IsNearZero(APoint.Z, AEpsilon);
}

std::int32_t ClampInteger(std::int32_t AValue, std::int32_t AMin, std::int32_t AMax)
{
    if (AValue < AMin)
        return AMin;
    if (AValue > AMax)
        return AMax;
    return AValue;
}

float ClampSingle(float AValue, float AMin, float AMax)
{
    if (AMin > AValue)
        return AMin;
    if (AValue > AMax)
        return AMax;
    return AValue;
}

std::int32_t ClampToRange(std::int32_t AValue, std::int32_t AMin, std::int32_t AMax)
{
    // The upper bound is applied last and wins when the bounds are reversed: 5 with bounds 10 and
    // 0 gives 0 here, while ClampInteger gives 10.
    const std::int32_t lower = AValue > AMin ? AValue : AMin;
    return lower < AMax ? lower : AMax;
}

float ClampSingleToRange(float AValue, float AMin, float AMax)
{
    return MinF(MaxF(AValue, AMin), AMax);
}

float WrapToRange(float AValue, float AMin, float AMax)
{
    const float d = AValue - AMin;
    const float r = AMax - AMin;
    // Flooring, unlike truncation, also lifts values below AMin: -90 in 0..360 has quotient -0.25,
    // floored to -1, and becomes 270.
    return d - std::floor(d / r) * r + AMin;
}

float WrapAngle(float AAngle)
{
    // 1/360 in single precision, as the wrap has always used it.
    const float a = AAngle - std::trunc(AAngle * 0.0027777778f) * 360.0f;
    // Truncation leaves a remainder with the sign of AAngle and less than a full turn, so one
    // correction is enough: 270 becomes -90, while 540 leaves 180, which stays.
    if (a > 180.0f)
        return a - 360.0f;
    if (a < -180.0f)
        return a + 360.0f;
    return a;
}

std::int32_t NextPowerOf(std::int32_t AValue, std::int32_t ABase)
{
    if (ABase < 2)
        throw fmx::EInvalidOp(fmx::SInvalidFloatOp);
    // Zero and negative values have no finite logarithm, so they must leave before it is taken.
    if (AValue <= 1)
        return 1;
    // The exponent is rounded to single precision before it is rounded up, so a value just
    // above a large power may round down onto that power.
    const float l = static_cast<float>(std::log(double(AValue)) / std::log(double(ABase)));
    const double power = std::ceil(std::pow(double(ABase), std::ceil(double(l))));
    // Compared as a double because casting an out-of-range value is undefined; 2^31 is already one
    // too many. The negated form also rejects NaN.
    if (!(power <= double(std::numeric_limits<std::int32_t>::max())))
        throw fmx::EInvalidOp(fmx::SInvalidFloatOp);
    return static_cast<std::int32_t>(power);
}

TPoint3D MatrixGetTranslation(const TMatrix3D& M)
{
    return {M.m41, M.m42, M.m43};
}

TPoint3D MatrixGetScale(const TMatrix3D& M)
{
    // Lengths carry no sign, so a mirror does not show: a first row of (-2, 0, 0, 0) gives 2.
    return {std::sqrt(M.m11 * M.m11 + M.m12 * M.m12 + M.m13 * M.m13 + M.m14 * M.m14),
            std::sqrt(M.m21 * M.m21 + M.m22 * M.m22 + M.m23 * M.m23 + M.m24 * M.m24),
            std::sqrt(M.m31 * M.m31 + M.m32 * M.m32 + M.m33 * M.m33 + M.m34 * M.m34)};
}

TQuaternion3D MatrixGetRotation(const TMatrix3D& M)
{
    // Inverse(Scaling(s)) x M divides row i by s_i; a singular scaling inverts to the
    // identity, which leaves M as it is. Dividing the rows directly is the same product
    // without the general 4x4 inverse.
    const TPoint3D s = MatrixGetScale(M);
    // A product of lengths, not the signed determinant: it is zero or non-finite for a collapsed
    // row or bad elements, but a mirrored matrix passes and keeps its reflection in r.
    const float det = s.X * s.Y * s.Z;
    if (det == 0 || !std::isfinite(det))
        return TQuaternion3D(M);
    TMatrix3D r = M;
    for (int j = 0; j < 4; ++j) {
        r.M[0][j] /= s.X;
        r.M[1][j] /= s.Y;
        r.M[2][j] /= s.Z;
    }
    return TQuaternion3D(r);
}

TPoint3D MatrixGetViewDirection(const TMatrix3D& M)
{
    return {-M.m13, -M.m23, -M.m33};
}

void MatrixGetViewVectors(const TMatrix3D& V, TPoint3D& APos, TPoint3D& ADir, TPoint3D& AUp, TPoint3D& ARight)
{
    APos = V.EyePosition();
    ADir = -TPoint3D(V.m13, V.m23, V.m33).Normalize();
    // ADir must be set before this call reads it. The basis returns right first and up second, the
    // reverse of this function's parameter order.
    OrthonormalBasis(ADir, TPoint3D(0, -1, 0), ARight, AUp);
}

bool MatrixIsZero(const TMatrix3D& M)
{
    // The negated test makes a NaN element count as non-zero.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!(std::fabs(M.M[i][j]) <= 0.0001f))
                return false;
    return true;
}

TMatrix3D Matrix3DFromMat3(const TMatrix& A)
{
    TMatrix3D r = TMatrix3D::Identity;
    r.m11 = A.m11;
    r.m12 = A.m12;
    r.m13 = A.m13;
    r.m21 = A.m21;
    r.m22 = A.m22;
    r.m23 = A.m23;
    r.m31 = A.m31;
    r.m32 = A.m32;
    r.m33 = A.m33;
    return r;
}

void OrthonormalBasis(const TPoint3D& ADir, const TPoint3D& AUp, TPoint3D& A, TPoint3D& B)
{
    const TPoint3D n = ADir.Normalize();
    A = n.CrossProduct(AUp).Normalize();
    // A is either unit length or zero, so this catches parallel inputs. For direction (0, 1, 0)
    // and up (0, -1, 0) the X axis steps in and A becomes (0, 0, -1).
    if (PointIsNearZero(A, 1E-7f))
        A = n.CrossProduct(TPoint3D(1, 0, 0)).Normalize();
    B = A.CrossProduct(n).Normalize();
    if (PointIsNearZero(B, 1E-7f))
        B = A.CrossProduct(TPoint3D(0, 0, -1)).Normalize();
}

TMatrix3D CreateLookAtDirRHStable(const TPoint3D& AEye, const TPoint3D& ADirection, const TPoint3D& AUp)
{
    TPoint3D direction = ADirection.Normalize();
    if (direction.IsZero())
        direction = TPoint3D(0, 0, 1);
    TPoint3D up = AUp.Normalize();
    // Both vectors have unit length, so the cross product's length is the sine of their angle. A
    // zero or nearly parallel up fails the test and is replaced by Z, or by X when the direction
    // itself lies close to Z.
    if (!(direction.CrossProduct(up).Length() > 1E-4f))
        up = std::fabs(direction.Z) < 0.9f ? TPoint3D(0, 0, 1) : TPoint3D(1, 0, 0);
    return TMatrix3D::CreateLookAtDirRH(AEye, direction, up);
}

TMatrix EulerToRotationMatrix(const TPoint3D& AAngles, int AOrder)
{
    CheckRotationOrder(AOrder);
    const float x = WrapToRange(AAngles.X, 0, 360) * DegToRadF;
    const float y = WrapToRange(AAngles.Y, 0, 360) * DegToRadF;
    const float z = WrapToRange(AAngles.Z, 0, 360) * DegToRadF;
    // Yaw, pitch and roll per order code.
    float yaw = 0, pitch = 0, roll = 0;
    // The letters of an order name say which angles feed yaw, pitch and roll in turn: code 2, ZXY,
    // takes yaw from Z, pitch from X and roll from Y.
    switch (AOrder) {
    case 0:
        yaw = x;
        pitch = y;
        roll = z;
        break;
    case 1:
        yaw = y;
        pitch = x;
        roll = z;
        break;
    case 2:
        yaw = z;
        pitch = x;
        roll = y;
        break;
    case 3:
        yaw = z;
        pitch = y;
        roll = x;
        break;
    case 4:
        yaw = y;
        pitch = z;
        roll = x;
        break;
    case 5:
        yaw = x;
        pitch = z;
        roll = y;
        break;
    }
    return TMatrix3D::CreateRotationYawPitchRoll(yaw, pitch, roll).ToMatrix();
}

TPoint3D RotationMatrixToEuler(const TMatrix& AMatrix, int AOrder)
{
    CheckRotationOrder(AOrder);
    // (alpha, beta, gamma) with A^T = Rz(gamma) * Ry(alpha) * Rx(beta) for column vectors.
    // m13 is -sin(alpha); rounding can push it a hair past +-1, where arcsin has no answer, so
    // it is held to [-1, 1] first (a no-op for every exact rotation). A NaN stays NaN.
    double m13 = AMatrix.m13;
    if (m13 > 1)
        m13 = 1;
    else if (m13 < -1)
        m13 = -1;
    double alpha, beta, gamma;
    // The tolerance is finer than the spacing of doubles near 1, so only exactly -1 matches. There
    // the cosine vanishes and beta and gamma turn about the same axis, so gamma is fixed at 0 and
    // beta carries the whole turn.
    if (std::fabs(-1.0 - m13) < 1E-40) {
        alpha = std::numbers::pi / 2;
        beta = std::atan2(double(AMatrix.m21), double(AMatrix.m31));
        gamma = 0;
    } else if (std::fabs(1.0 - m13) < 1E-40) {
        alpha = -std::numbers::pi / 2;
        beta = std::atan2(-double(AMatrix.m21), -double(AMatrix.m31));
        gamma = 0;
    } else {
        const double a1 = -std::asin(m13);
        // Pi - a1 has the same sine but the opposite cosine, giving a second valid triple.
        // Dividing by each cosine puts atan2 in the right quadrant. For the identity the first
        // triple is all zeros and wins.
        const double a2 = std::numbers::pi - a1;
        const double c1 = std::cos(a1);
        const double c2 = std::cos(a2);
        const double b1 = std::atan2(AMatrix.m23 / c1, AMatrix.m33 / c1);
        const double b2 = std::atan2(AMatrix.m23 / c2, AMatrix.m33 / c2);
        const double g1 = std::atan2(AMatrix.m12 / c1, AMatrix.m11 / c1);
        const double g2 = std::atan2(AMatrix.m12 / c2, AMatrix.m11 / c2);
        // The candidate with the smaller angles wins; a tie takes the second.
        if (a2 * a2 + b2 * b2 + g2 * g2 > a1 * a1 + b1 * b1 + g1 * g1) {
            alpha = a1;
            beta = b1;
            gamma = g1;
        } else {
            alpha = a2;
            beta = b2;
            gamma = g2;
        }
    }
    const float a = float(alpha * RadToDeg);
    const float b = float(beta * RadToDeg);
    const float g = float(gamma * RadToDeg);
    TPoint3D r;
    switch (AOrder) {
    case 0: r = {a, b, g}; break;
    case 1: r = {b, a, g}; break;
    case 2: r = {g, a, b}; break;
    case 3: r = {g, b, a}; break;
    case 4: r = {b, g, a}; break;
    case 5: r = {a, g, b}; break;
    }
    // The second candidate's alpha can reach 270 degrees, hence the wrap: 210 comes out as -150.
    return {WrapAngle(r.X), WrapAngle(r.Y), WrapAngle(r.Z)};
}

TQuaternion3D EulerToQuaternion(const TPoint3D& AAngles, int AOrder)
{
    return QuaternionFromRotationMatrix(EulerToRotationMatrix(AAngles, AOrder));
}

TPoint3D QuaternionToEuler(const TQuaternion3D& AQuaternion, int AOrder)
{
    return RotationMatrixToEuler(AQuaternion.ToMatrix3D().ToMatrix(), AOrder);
}

TQuaternion3D QuaternionFromRotationMatrix(const TMatrix& AMatrix)
{
    // Unlike in MatrixGetRotation, no row scale is divided out first.
    return TQuaternion3D(Matrix3DFromMat3(AMatrix));
}

} // namespace zorvane
