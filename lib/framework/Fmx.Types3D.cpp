/*
 * Carries out the heavier 3D arithmetic: matrix products and inverses, projections and views,
 * quaternions, bounding boxes and ray hits. The whole code treats points as row vectors, so the
 * left factor of a product acts first and translation sits in the fourth row; the rotation, camera
 * and quaternion formulas depend on that and have to change together. Determinant and Inverse
 * share one expansion in double precision. Singular matrices and quaternions without length fall
 * back to the identity, and the ray tests write their output parameter only when they return true.
 */
#include "Fmx.Types3D.h"
#include "Fmx.RayCast3D.h"

#include <algorithm>
#include <cstring>

namespace fmx {

namespace {

// Four floats in one register; GCC and Clang lower this to SSE on x86-64.
typedef float TFloat4 __attribute__((vector_size(16)));

// Copies through memcpy, so p needs no 16-byte alignment and no aliasing rule is broken. Four
// floats must be readable at p.
inline TFloat4 Load(const float* p)
{
    TFloat4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(float* p, TFloat4 v)
{
    std::memcpy(p, &v, sizeof v);
}

inline TFloat4 Splat(float f)
{
    return TFloat4{f, f, f, f};
}

} // namespace

TPoint3D TPoint3D::Rotate(const TPoint3D& axis, float angle) const
{
    // The angle is in radians. The matrix is built anew on each call; to turn many points, create
    // it once and multiply by it.
    return *this * TMatrix3D::CreateRotation(axis, angle);
}

TVector3D TVector3D::operator*(const TMatrix3D& m) const
{
    float out[4];
    // Adds up the matrix rows weighted by the four components, which is the row vector times the
    // matrix. W takes part as it is, so 0 ignores the translation and 1 applies it in full; no
    // division by the resulting W is made.
    Store(out, Splat(X) * Load(m.M[0]) + Splat(Y) * Load(m.M[1]) + Splat(Z) * Load(m.M[2]) + Splat(W) * Load(m.M[3]));
    return {out[0], out[1], out[2], out[3]};
}

TMatrix3D TMatrix3D::operator*(const TMatrix3D& b) const
{
    // Row i of the product is the combination of b's rows weighted by row i of this matrix.
    const TFloat4 b0 = Load(b.M[0]), b1 = Load(b.M[1]), b2 = Load(b.M[2]), b3 = Load(b.M[3]);
    // The product goes into a separate matrix because the rows of this one are still being read,
    // which also keeps a = a * b correct.
    TMatrix3D r;
    for (int i = 0; i < 4; ++i)
        Store(r.M[i], Splat(M[i][0]) * b0 + Splat(M[i][1]) * b1 + Splat(M[i][2]) * b2 + Splat(M[i][3]) * b3);
    return r;
}

bool TMatrix3D::operator==(const TMatrix3D& o) const
{
    // Compares element by element rather than by bytes: 0 equals -0, and a matrix holding NaN is
    // unequal to itself.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (M[i][j] != o.M[i][j])
                return false;
    return true;
}

TMatrix3D TMatrix3D::Transpose() const
{
    // The constructor takes its values row by row, so listing the columns here swaps rows and
    // columns.
    return {m11, m21, m31, m41, m12, m22, m32, m42, m13, m23, m33, m43, m14, m24, m34, m44};
}

namespace {

// Cofactor expansion on 2x2 minors of the lower and upper row pairs; `inv` receives the
// adjugate (transposed cofactors) when asked for.
double Adjugate(const TMatrix3D& a, double* inv)
{
    // Widened to double before multiplying, so that the differences of products below lose far
    // less to cancellation than in single precision.
    const double a00 = a.m11, a01 = a.m12, a02 = a.m13, a03 = a.m14;
    const double a10 = a.m21, a11 = a.m22, a12 = a.m23, a13 = a.m24;
    const double a20 = a.m31, a21 = a.m32, a22 = a.m33, a23 = a.m34;
    const double a30 = a.m41, a31 = a.m42, a32 = a.m43, a33 = a.m44;

    // The s values are the 2x2 minors of the first two rows and the c values those of the last
    // two. The determinant and all sixteen cofactors are built from these twelve numbers.
    const double s0 = a00 * a11 - a10 * a01, s1 = a00 * a12 - a10 * a02, s2 = a00 * a13 - a10 * a03;
    const double s3 = a01 * a12 - a11 * a02, s4 = a01 * a13 - a11 * a03, s5 = a02 * a13 - a12 * a03;
    const double c5 = a22 * a33 - a32 * a23, c4 = a21 * a33 - a31 * a23, c3 = a21 * a32 - a31 * a22;
    const double c2 = a20 * a33 - a30 * a23, c1 = a20 * a32 - a30 * a22, c0 = a20 * a31 - a30 * a21;

    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // Determinant passes null and skips this part. Otherwise inv must have room for 16 values,
    // which are written row by row and not yet divided by the determinant.
    if (inv) {
        inv[0] = a11 * c5 - a12 * c4 + a13 * c3;
        inv[1] = -a01 * c5 + a02 * c4 - a03 * c3;
        inv[2] = a31 * s5 - a32 * s4 + a33 * s3;
        inv[3] = -a21 * s5 + a22 * s4 - a23 * s3;
        inv[4] = -a10 * c5 + a12 * c2 - a13 * c1;
        inv[5] = a00 * c5 - a02 * c2 + a03 * c1;
        inv[6] = -a30 * s5 + a32 * s2 - a33 * s1;
        inv[7] = a20 * s5 - a22 * s2 + a23 * s1;
        inv[8] = a10 * c4 - a11 * c2 + a13 * c0;
        inv[9] = -a00 * c4 + a01 * c2 - a03 * c0;
        inv[10] = a30 * s4 - a31 * s2 + a33 * s0;
        inv[11] = -a20 * s4 + a21 * s2 - a23 * s0;
        inv[12] = -a10 * c3 + a11 * c1 - a12 * c0;
        inv[13] = a00 * c3 - a01 * c1 + a02 * c0;
        inv[14] = -a30 * s3 + a31 * s1 - a32 * s0;
        inv[15] = a20 * s3 - a21 * s1 + a22 * s0;
    }
    return det;
}

} // namespace

float TMatrix3D::Determinant() const
{
    // Narrowed to float at the end, so a tiny determinant can read as 0 here although Inverse,
    // which tests the double, still inverts the matrix.
    return float(Adjugate(*this, nullptr));
}

TMatrix3D TMatrix3D::Inverse() const
{
    double adj[16];
    const double det = Adjugate(*this, adj);
    // Only an exact zero or a non-finite determinant is refused. The identity that is returned
    // looks like any other result, so a caller that must know about singular input has to check
    // for it separately.
    if (det == 0 || !std::isfinite(det))
        return Identity;
    const double f = 1.0 / det;
    TMatrix3D r;
    float* out = r.Data();
    // Scaling by 2 on three axes has determinant 8 and a first adjugate entry of 4, so the first
    // element of the inverse is 0.5.
    for (int i = 0; i < 16; ++i)
        out[i] = float(adj[i] * f);
    return r;
}

// Recovers the camera position from a view matrix without a full inverse: the translation row is
// multiplied by the transposed rotation and negated. That holds only while the upper 3x3 part is a
// pure rotation, because then its transpose is its inverse; a scaled matrix gives a wrong point.
TPoint3D TMatrix3D::EyePosition() const
{
    return {-(m11 * m41 + m12 * m42 + m13 * m43), -(m21 * m41 + m22 * m42 + m23 * m43),
            -(m31 * m41 + m32 * m42 + m33 * m43)};
}

TMatrix3D TMatrix3D::CreateTranslation(const TPoint3D& t)
{
    TMatrix3D r = Identity;
    r.m41 = t.X;
    r.m42 = t.Y;
    r.m43 = t.Z;
    return r;
}

TMatrix3D TMatrix3D::CreateScaling(const TPoint3D& s)
{
    TMatrix3D r = Identity;
    r.m11 = s.X;
    r.m22 = s.Y;
    r.m33 = s.Z;
    return r;
}

// A positive angle turns +Y toward +Z: the row vector (0, 1, 0) picks out the second row, (0, c,
// s).
TMatrix3D TMatrix3D::CreateRotationX(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    TMatrix3D r = Identity;
    r.m22 = c;
    r.m23 = s;
    r.m32 = -s;
    r.m33 = c;
    return r;
}

// The signs of the sines are the reverse of those in the X and Z rotations because the cycle runs
// from Z to X: (0, 0, 1) becomes (s, 0, c).
TMatrix3D TMatrix3D::CreateRotationY(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    TMatrix3D r = Identity;
    r.m11 = c;
    r.m13 = -s;
    r.m31 = s;
    r.m33 = c;
    return r;
}

// A positive angle turns +X toward +Y: (1, 0, 0) becomes (c, s, 0).
TMatrix3D TMatrix3D::CreateRotationZ(float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    TMatrix3D r = Identity;
    r.m11 = c;
    r.m12 = s;
    r.m21 = -s;
    r.m22 = c;
    return r;
}

TMatrix3D TMatrix3D::CreateRotation(const TPoint3D& axis, float angle)
{
    const TPoint3D n = axis.Normalize();
    // Without a direction there is nothing to turn about, and the formula below would scale by the
    // cosine instead of rotating.
    if (n.IsZero())
        return Identity;
    const float c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const float x = n.X, y = n.Y, z = n.Z;
    // The axis-angle formula laid out for row vectors. With the axis (0, 0, 1) it reduces to
    // CreateRotationZ: t * z * z + c is 1 and the sines land in m12 and m21.
    return {t * x * x + c,
            t * x * y + s * z,
            t * x * z - s * y,
            0,
            t * x * y - s * z,
            t * y * y + c,
            t * y * z + s * x,
            0,
            t * x * z + s * y,
            t * y * z - s * x,
            t * z * z + c,
            0,
            0,
            0,
            0,
            1};
}

TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(float yaw, float pitch, float roll)
{
    // The left factor acts first: roll about Z, then pitch about X, then yaw about Y. Reordering
    // the factors gives a different orientation.
    return CreateRotationZ(roll) * CreateRotationX(pitch) * CreateRotationY(yaw);
}

// Maps the view volume in front of a camera looking along -Z to a depth of 0 at zNear and 1 at
// zFar. The angle is in radians between 0 and pi, aspect is width over height and must not be 0,
// and zNear must differ from zFar.
TMatrix3D TMatrix3D::CreatePerspectiveFovRH(float fov, float aspect, float zNear, float zFar, bool vertical)
{
    const float cot = 1 / std::tan(fov / 2);
    TMatrix3D r = Identity;
    // The flag tells which side of the view fov measures. At 90 degrees cot is 1, so with aspect 2
    // the scales are 0.5 and 1 for a vertical angle, and 1 and 2 for a horizontal one.
    if (vertical) {
        r.m11 = cot / aspect;
        r.m22 = cot;
    } else {
        r.m11 = cot;
        r.m22 = cot * aspect;
    }
    // With zNear 1 and zFar 101, m33 and m43 are both -1.01: z = -1 gives depth 0, and z = -101
    // gives 101, which is 1 after division by w.
    r.m33 = zFar / (zNear - zFar);
    // Puts -z into w, the distance in front of the camera; with m44 at 0 the later division by w
    // makes distant things smaller.
    r.m34 = -1;
    r.m43 = zNear * zFar / (zNear - zFar);
    r.m44 = 0;
    return r;
}

// Maps left and right to -1 and 1, bottom and top to -1 and 1, and z from -zNear to -zFar to the
// depths 0 and 1. The two values of each pair must differ, since their differences are divisors.
// Passing a top smaller than bottom flips the image vertically.
TMatrix3D TMatrix3D::CreateOrthoOffCenterRH(float left, float top, float right, float bottom, float zNear, float zFar)
{
    TMatrix3D r = Identity;
    r.m11 = 2 / (right - left);
    r.m22 = 2 / (top - bottom);
    r.m33 = 1 / (zNear - zFar);
    r.m41 = (left + right) / (left - right);
    r.m42 = (top + bottom) / (bottom - top);
    r.m43 = zNear / (zNear - zFar);
    return r;
}

TMatrix3D TMatrix3D::CreateOrthoRH(float width, float height, float zNear, float zFar)
{
    // Top is the positive half, so +Y points up in the centred volume.
    return CreateOrthoOffCenterRH(-width / 2, height / 2, width / 2, -height / 2, zNear, zFar);
}

TMatrix3D TMatrix3D::CreateLookAtRH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up)
{
    return CreateLookAtDirRH(eye, target - eye, up);
}

TMatrix3D TMatrix3D::CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& direction, const TPoint3D& up)
{
    // The camera looks down its own -Z axis.
    const TPoint3D z = (-direction).Normalize();
    // up need not be perpendicular to the direction, but it must not be parallel to it: the cross
    // product is then zero and yields no sideways axis.
    const TPoint3D x = up.CrossProduct(z).Normalize();
    // Already of unit length, since z and x are perpendicular unit vectors. The axes go into the
    // columns below and the translation is the eye measured along them: for an eye at (0, 0, 5)
    // looking along -Z, the world origin lands at z = -5.
    const TPoint3D y = z.CrossProduct(x);
    return {x.X,
            y.X,
            z.X,
            0,
            x.Y,
            y.Y,
            z.Y,
            0,
            x.Z,
            y.Z,
            z.Z,
            0,
            -x.DotProduct(eye),
            -y.DotProduct(eye),
            -z.DotProduct(eye),
            1};
}

TQuaternion3D TQuaternion3D::FromAxisAngle(const TPoint3D& axis, float angle)
{
    const TPoint3D n = axis.Normalize();
    // A quaternion acts twice on the point it rotates, hence the half angle.
    return {n * std::sin(angle / 2), std::cos(angle / 2)};
}

TQuaternion3D::TQuaternion3D(const TMatrix3D& source)
{
    // Rows without their scale, so that a scaled rotation gives its rotation.
    TPoint3D rows[3] = {{source.m11, source.m12, source.m13},
                        {source.m21, source.m22, source.m23},
                        {source.m31, source.m32, source.m33}};
    // Only the lengths are removed; shear or mirroring stays and has no exact quaternion.
    for (TPoint3D& row : rows)
        row = row.Normalize();
    const float m11 = rows[0].X, m12 = rows[0].Y, m13 = rows[0].Z;
    const float m21 = rows[1].X, m22 = rows[1].Y, m23 = rows[1].Z;
    const float m31 = rows[2].X, m32 = rows[2].Y, m33 = rows[2].Z;
    // The matrix of p -> p x M is the transpose of the column-vector rotation R; the usual
    // extraction from R reads R(i, j) as m_ji.
    const float trace = m11 + m22 + m33;
    float x, y, z, w;
    // Each branch divides by four times the component it takes from the square root, so the cases
    // pick one that is well away from zero. For a quarter turn about Z, m12 = 1, m21 = -1 and m33
    // = 1: trace is 1, s is about 2.83, and w and z both come out as 0.707.
    if (trace > 0) {
        const float s = std::sqrt(trace + 1) * 2;
        w = s / 4;
        x = (m23 - m32) / s;
        y = (m31 - m13) / s;
        z = (m12 - m21) / s;
    } else if (m11 > m22 && m11 > m33) {
        // Rounding or a matrix that is no rotation can push the sum below zero. The clamp keeps
        // the root real; if s becomes 0, the divisions give non-finite values that the check at
        // the end turns into the identity.
        const float s = std::sqrt(std::max(0.0f, 1 + m11 - m22 - m33)) * 2;
        w = (m23 - m32) / s;
        x = s / 4;
        y = (m12 + m21) / s;
        z = (m13 + m31) / s;
    } else if (m22 > m33) {
        const float s = std::sqrt(std::max(0.0f, 1 + m22 - m11 - m33)) * 2;
        w = (m31 - m13) / s;
        x = (m12 + m21) / s;
        y = s / 4;
        z = (m23 + m32) / s;
    } else {
        const float s = std::sqrt(std::max(0.0f, 1 + m33 - m11 - m22)) * 2;
        w = (m12 - m21) / s;
        x = (m13 + m31) / s;
        y = (m23 + m32) / s;
        z = s / 4;
    }
    *this = TQuaternion3D({x, y, z}, w);
    if (!std::isfinite(Length()))
        *this = Identity();
    else
        *this = Normalize();
}

// Expects a unit quaternion; any other length distorts the result, as the formula does not divide
// by it.
TMatrix3D TQuaternion3D::ToMatrix3D() const
{
    const float x = ImagPart.X, y = ImagPart.Y, z = ImagPart.Z, w = RealPart;
    const float xx = x * x, yy = y * y, zz = z * z;
    const float xy = x * y, xz = x * z, yz = y * z, xw = x * w, yw = y * w, zw = z * w;
    return {1 - 2 * (yy + zz),
            2 * (xy + zw),
            2 * (xz - yw),
            0,
            2 * (xy - zw),
            1 - 2 * (xx + zz),
            2 * (yz + xw),
            0,
            2 * (xz + yw),
            2 * (yz - xw),
            1 - 2 * (xx + yy),
            0,
            0,
            0,
            0,
            1};
}

float TQuaternion3D::Length() const
{
    return std::sqrt(ImagPart.DotProduct(ImagPart) + RealPart * RealPart);
}

TQuaternion3D TQuaternion3D::Normalize() const
{
    const float l = Length();
    // The negated test also catches a NaN length, which l <= 0 would let through.
    if (!(l > 0))
        return Identity();
    return {ImagPart / l, RealPart / l};
}

// The product is not commutative. For unit quaternions the result rotates by q first and then by
// this one, the opposite of the matrix product, where the left factor acts first.
TQuaternion3D TQuaternion3D::operator*(const TQuaternion3D& q) const
{
    const TPoint3D& a = ImagPart;
    const TPoint3D& b = q.ImagPart;
    return {b * RealPart + a * q.RealPart + a.CrossProduct(b), RealPart * q.RealPart - a.DotProduct(b)};
}

TBoundingBox TBoundingBox::Create(std::span<const TPoint3D> points)
{
    if (points.empty())
        return {};
    // Starts from the first point rather than from zeros, so that the box does not take in the
    // origin when no point is near it.
    TBoundingBox r(points[0], points[0]);
    for (const TPoint3D& p : points.subspan(1)) {
        r.Left = std::min(r.Left, p.X);
        r.Top = std::min(r.Top, p.Y);
        r.Near = std::min(r.Near, p.Z);
        r.Right = std::max(r.Right, p.X);
        r.Bottom = std::max(r.Bottom, p.Y);
        r.Far = std::max(r.Far, p.Z);
    }
    return r;
}

TBoundingBox TBoundingBox::Normalize() const
{
    TBoundingBox r = *this;
    if (r.Left > r.Right)
        std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom)
        std::swap(r.Top, r.Bottom);
    if (r.Near > r.Far)
        std::swap(r.Near, r.Far);
    return r;
}

TBoundingBox TBoundingBox::Union(const TBoundingBox& b) const
{
    // Both boxes should have their edges in order (see Normalize); the edges are compared as they
    // stand and no box is skipped as empty.
    return {std::min(Left, b.Left),   std::min(Top, b.Top),       std::min(Near, b.Near),
            std::max(Right, b.Right), std::max(Bottom, b.Bottom), std::max(Far, b.Far)};
}

bool RayCastPlaneIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, const TPoint3D& PlanePoint,
                           const TPoint3D& PlaneNormal, TPoint3D& Intersection)
{
    // Parallel within a relative tolerance: a ray that grazes the plane meets it too far away
    // to mean anything.
    const float denominator = PlaneNormal.DotProduct(RayDir);
    // Scaling by both lengths makes the test depend on the angle alone, so neither vector has to
    // be normalized. The negated form also rejects NaN and zero vectors.
    if (!(std::fabs(denominator) > 1e-6f * PlaneNormal.Length() * RayDir.Length()))
        return false;
    // t counts in lengths of RayDir. From (0, 0, 5) along (0, 0, -2) to the plane z = 0 it is -5 /
    // -2 = 2.5, and the hit has z = 5 - 2 * 2.5 = 0.
    const float t = PlaneNormal.DotProduct(PlanePoint - RayPos) / denominator;
    // A negative t lies behind the start of the ray; 0, a start on the plane, counts as a hit.
    if (!(t >= 0) || !std::isfinite(t))
        return false;
    const TPoint3D hit = RayPos + RayDir * t;
    if (!std::isfinite(hit.X) || !std::isfinite(hit.Y) || !std::isfinite(hit.Z))
        return false;
    Intersection = hit;
    return true;
}

bool RayCastTriangleIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, const TPoint3D& A, const TPoint3D& B,
                              const TPoint3D& C, float& T)
{
    // The corners are carried into a frame where the ray runs along the third axis through the
    // origin (a translation and a shear, the same for every triangle), and the crossing is
    // decided by the signs of the three edge functions there. An edge that two triangles share
    // gives the same function with the opposite sign in each, exactly: no rounding can put a
    // point of it outside both.
    const float dir[3] = {RayDir.X, RayDir.Y, RayDir.Z};
    // The axis with the largest component becomes the ray's axis, which keeps the divisor below as
    // large as possible and the shear factors within -1 to 1.
    int kz = 0;
    for (int i = 1; i < 3; ++i)
        if (std::fabs(dir[i]) > std::fabs(dir[kz]))
            kz = i;
    // Turns away a zero direction. The sum is infinite or NaN as soon as one component is, so one
    // test covers all three.
    if (!(std::fabs(dir[kz]) > 0) || !std::isfinite(dir[0] + dir[1] + dir[2]))
        return false;
    const int kx = (kz + 1) % 3, ky = (kx + 1) % 3;
    const float sx = dir[kx] / dir[kz], sy = dir[ky] / dir[kz], sz = 1 / dir[kz];
    struct TSheared {
        float X, Y, Z;
    };
    const auto shear = [&](const TPoint3D& P) {
        const float r[3] = {P.X - RayPos.X, P.Y - RayPos.Y, P.Z - RayPos.Z};
        // Subtracts the sideways drift of the ray at the corner's depth, so the ray itself sits at
        // (0, 0). Z becomes the ray parameter, in lengths of RayDir.
        return TSheared{r[kx] - sx * r[kz], r[ky] - sy * r[kz], sz * r[kz]};
    };
    const TSheared a = shear(A), b = shear(B), c = shear(C);
    // Products of two singles are exact in double: each function is rounded once.
    const double u = double(c.X) * b.Y - double(c.Y) * b.X;
    const double v = double(a.X) * c.Y - double(a.Y) * c.X;
    const double w = double(b.X) * a.Y - double(b.Y) * a.X;
    // Mixed signs put the origin outside. Either uniform sign is accepted, so the winding of the
    // corners does not matter, and a zero means the ray passes through an edge or corner, which
    // counts as a hit.
    if ((u < 0 || v < 0 || w < 0) && (u > 0 || v > 0 || w > 0))
        return false;
    const double det = u + v + w;
    // The signs agree here, so the sum is zero only when all three are: the triangle is seen
    // edge-on or has no area.
    if (!(det != 0) || !std::isfinite(det))
        return false;
    // Averages the corner depths with the edge functions as weights. For a ray from the origin
    // along +Z and corners (-1, -1, 5), (1, -1, 5), (0, 1, 5), the weights are -1, -1 and -2, and
    // t = -20 / -4 = 5.
    const double t = (u * a.Z + v * b.Z + w * c.Z) / det;
    if (!std::isfinite(t))
        return false;
    // May be negative when the triangle's plane is crossed behind RayPos; a caller interested in
    // hits ahead has to test the sign.
    T = static_cast<float>(t);
    return true;
}

} // namespace fmx
