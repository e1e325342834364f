#include "Zorvane.Utils.Quaternions.h"

#include <cmath>

#include "Zorvane.Utils.Math.h"

namespace zorvane {

TVector3D QuaternionFromMatrix(const TMatrix3D& M)
{
    const float t = M.m11 + M.m22 + M.m33;
    TVector3D q;
    if (t > 1E-40f) {
        const float s = 0.5f / std::sqrt(t + 1);
        q = {(M.m32 - M.m23) * s, (M.m13 - M.m31) * s, (M.m21 - M.m12) * s, 0.25f / s};
    } else if (M.m11 > M.m22 && M.m11 > M.m33) {
        const float s = 2 * std::sqrt(1 + M.m11 - M.m22 - M.m33);
        q = {s / 4, (M.m12 + M.m21) / s, (M.m13 + M.m31) / s, (M.m32 - M.m23) / s};
    } else if (M.m22 > M.m33) {
        const float s = 2 * std::sqrt(1 + M.m22 - M.m11 - M.m33);
        q = {(M.m12 + M.m21) / s, s / 4, (M.m23 + M.m32) / s, (M.m13 - M.m31) / s};
    } else {
        const float s = 2 * std::sqrt(1 + M.m33 - M.m11 - M.m22);
        q = {(M.m13 + M.m31) / s, (M.m23 + M.m32) / s, s / 4, (M.m21 - M.m12) / s};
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
