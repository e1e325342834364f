#include "Zorvane.Utils.Quaternions.h"

#include <cmath>

#include "Zorvane.Utils.Math.h"

namespace zorvane {

TVector3D QuaternionFromMatrix(const TMatrix3D& AMatrix)
{
    // The trace formulas hold for a pure rotation only: the "+ 1" under the roots does not
    // scale with the matrix, so a scaled key would give a different rotation. The rows are
    // taken at unit length first (a zero row stays zero), which leaves a rotation as it is.
    const TPoint3D r1 = TPoint3D(AMatrix.m11, AMatrix.m12, AMatrix.m13).Normalize();
    const TPoint3D r2 = TPoint3D(AMatrix.m21, AMatrix.m22, AMatrix.m23).Normalize();
    const TPoint3D r3 = TPoint3D(AMatrix.m31, AMatrix.m32, AMatrix.m33).Normalize();
    const float m11 = r1.X, m12 = r1.Y, m13 = r1.Z;
    const float m21 = r2.X, m22 = r2.Y, m23 = r2.Z;
    const float m31 = r3.X, m32 = r3.Y, m33 = r3.Z;
    const float t = m11 + m22 + m33;
    TVector3D q;
    if (t > 1E-40f) {
        const float s = 0.5f / std::sqrt(t + 1);
        q = {(m32 - m23) * s, (m13 - m31) * s, (m21 - m12) * s, 0.25f / s};
    } else if (m11 > m22 && m11 > m33) {
        const float s = 2 * std::sqrt(1 + m11 - m22 - m33);
        q = {s / 4, (m12 + m21) / s, (m13 + m31) / s, (m32 - m23) / s};
    } else if (m22 > m33) {
        const float s = 2 * std::sqrt(1 + m22 - m11 - m33);
        q = {(m12 + m21) / s, s / 4, (m23 + m32) / s, (m13 - m31) / s};
    } else {
        const float s = 2 * std::sqrt(1 + m33 - m11 - m22);
        q = {(m13 + m31) / s, (m23 + m32) / s, s / 4, (m21 - m12) / s};
    }
    return QuaternionNormalize(q);
}

float QuaternionLength(const TVector3D& q)
{
    return std::sqrt(q.X * q.X + q.Y * q.Y + q.Z * q.Z + q.W * q.W);
}

TVector3D QuaternionNormalize(const TVector3D& q)
{
    const float l = QuaternionLength(q);
    if (l > 1E-30f)
        return {q.X / l, q.Y / l, q.Z / l, q.W / l};
    return {0, 0, 0, 1};
}

namespace {

// w1 * a + w2 * b with the slerp weights; `signedFallback` says whether the linear blend of
// nearly parallel values keeps the sign of a negative dot product.
TVector3D Slerp(float t, const TVector3D& a, const TVector3D& b, bool signedFallback)
{
    float d = a.X * b.X + a.Y * b.Y + a.Z * b.Z + a.W * b.W;
    float sign = 1;
    if (d < 0) {
        sign = -1;
        d = -d;
    }
    const float theta = std::acos(MinF(d, 1));
    const float s = std::sin(theta);
    float w1, w2;
    if (s > 0.001f) {
        w1 = sign * std::sin((1 - t) * theta) / s;
        w2 = std::sin(t * theta) / s;
    } else {
        // For q2 close to -q1 an unsigned blend would pass through the zero quaternion half
        // way; blending toward -q1 instead stays on the rotation.
        w1 = signedFallback ? sign * (1 - t) : 1 - t;
        w2 = t;
    }
    return {w1 * a.X + w2 * b.X, w1 * a.Y + w2 * b.Y, w1 * a.Z + w2 * b.Z, w1 * a.W + w2 * b.W};
}

} // namespace

TVector3D QuaternionSlerp(float t, const TVector3D& q1, const TVector3D& q2)
{
    return Slerp(t, q1, q2, true);
}

TVector3D Vector3DSlerp(float t, const TVector3D& a, const TVector3D& b)
{
    return Slerp(t, a, b, false);
}

} // namespace zorvane
