#pragma once
// Three-dimensional value types. Conventions, fixed for the whole engine:
// - points are row vectors: p' = p x M; the first three rows of a matrix are the images of
//   the X, Y and Z axes and the translation sits in m41..m43;
// - rotations follow the right-hand rule (90 degrees about +Z takes +X to +Y);
// - the world is Y-down (up is (0, -1, 0)); projections are right-handed with depth 0..1.
// Memory layouts are part of the contract (matrices go to GL untransposed, vectors and
// quaternions are copied into each other bit by bit).

#include <cmath>
#include <cstddef>
#include <span>

#include "Fmx.Types.h"

namespace fmx {

struct TMatrix3D;

struct TPoint3D {
    float X = 0;
    float Y = 0;
    float Z = 0;

    constexpr TPoint3D() = default;
    constexpr TPoint3D(float x, float y, float z) : X(x), Y(y), Z(z) {}

    static constexpr TPoint3D Zero() { return {}; }

    constexpr TPoint3D operator+(const TPoint3D& o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
    constexpr TPoint3D operator-(const TPoint3D& o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
    constexpr TPoint3D operator-() const { return {-X, -Y, -Z}; }
    constexpr TPoint3D operator*(float f) const { return {X * f, Y * f, Z * f}; }
    constexpr TPoint3D operator/(float f) const { return {X / f, Y / f, Z / f}; }
    constexpr TPoint3D& operator+=(const TPoint3D& o)
    {
        X += o.X;
        Y += o.Y;
        Z += o.Z;
        return *this;
    }
    constexpr TPoint3D& operator-=(const TPoint3D& o)
    {
        X -= o.X;
        Y -= o.Y;
        Z -= o.Z;
        return *this;
    }
    constexpr TPoint3D& operator*=(float f)
    {
        X *= f;
        Y *= f;
        Z *= f;
        return *this;
    }
    constexpr bool operator==(const TPoint3D&) const = default;
    // (x, y, z, 1) x M, keeping X, Y, Z: no division by W.
    TPoint3D operator*(const TMatrix3D& m) const;

    constexpr float DotProduct(const TPoint3D& o) const { return X * o.X + Y * o.Y + Z * o.Z; }
    constexpr TPoint3D CrossProduct(const TPoint3D& o) const
    {
        return {Y * o.Z - Z * o.Y, Z * o.X - X * o.Z, X * o.Y - Y * o.X};
    }
    float Length() const { return std::sqrt(X * X + Y * Y + Z * Z); }
    float Distance(const TPoint3D& o) const { return (*this - o).Length(); }
    // The vector of length 1 in the same direction; the zero vector stays zero.
    TPoint3D Normalize() const
    {
        const float l = Length();
        return l > 0 ? TPoint3D(X / l, Y / l, Z / l) : TPoint3D();
    }
    // Rotated about the axis through the origin by `angle` radians (right-hand rule).
    TPoint3D Rotate(const TPoint3D& axis, float angle) const;
    // Mirrored at the plane through the origin with the given unit normal.
    constexpr TPoint3D Reflect(const TPoint3D& normal) const { return *this - normal * (2 * DotProduct(normal)); }
    constexpr bool IsZero() const { return X == 0 && Y == 0 && Z == 0; }
};

struct TVector3D {
    float X = 0;
    float Y = 0;
    float Z = 0;
    float W = 0;

    constexpr TVector3D() = default;
    constexpr TVector3D(float x, float y, float z, float w = 1) : X(x), Y(y), Z(z), W(w) {}
    constexpr TVector3D(const TPoint3D& p, float w = 1) : X(p.X), Y(p.Y), Z(p.Z), W(w) {}

    constexpr TPoint3D ToPoint3D() const { return {X, Y, Z}; }
    constexpr TVector3D operator+(const TVector3D& o) const { return {X + o.X, Y + o.Y, Z + o.Z, W + o.W}; }
    constexpr TVector3D operator-(const TVector3D& o) const { return {X - o.X, Y - o.Y, Z - o.Z, W - o.W}; }
    constexpr TVector3D operator*(float f) const { return {X * f, Y * f, Z * f, W * f}; }
    constexpr bool operator==(const TVector3D&) const = default;
    // The full four-component product v x M.
    TVector3D operator*(const TMatrix3D& m) const;
};

// 16 floats, row-major: m11 m12 m13 m14 | m21 ... | m41 m42 m43 m44.
struct TMatrix3D {
    union {
        struct {
            float m11, m12, m13, m14;
            float m21, m22, m23, m24;
            float m31, m32, m33, m34;
            float m41, m42, m43, m44;
        };
        float M[4][4];
    };

    // All zero.
    constexpr TMatrix3D() : M{} {}
    constexpr TMatrix3D(float a11, float a12, float a13, float a14, float a21, float a22, float a23, float a24,
                        float a31, float a32, float a33, float a34, float a41, float a42, float a43, float a44)
        : M{{a11, a12, a13, a14}, {a21, a22, a23, a24}, {a31, a32, a33, a34}, {a41, a42, a43, a44}}
    {
    }
    // Rows from vectors.
    constexpr TMatrix3D(const TVector3D& r1, const TVector3D& r2, const TVector3D& r3, const TVector3D& r4)
        : M{{r1.X, r1.Y, r1.Z, r1.W}, {r2.X, r2.Y, r2.Z, r2.W}, {r3.X, r3.Y, r3.Z, r3.W}, {r4.X, r4.Y, r4.Z, r4.W}}
    {
    }

    static const TMatrix3D Identity;

    const float* Data() const { return &M[0][0]; }
    float* Data() { return &M[0][0]; }
    constexpr TVector3D Row(int i) const { return {M[i][0], M[i][1], M[i][2], M[i][3]}; }
    constexpr void SetRow(int i, const TVector3D& v)
    {
        M[i][0] = v.X;
        M[i][1] = v.Y;
        M[i][2] = v.Z;
        M[i][3] = v.W;
    }

    // The ordinary product: p x (A * B) = (p x A) x B.
    TMatrix3D operator*(const TMatrix3D& b) const;
    bool operator==(const TMatrix3D& o) const;
    TMatrix3D Transpose() const;
    float Determinant() const;
    // The inverse; the identity when the matrix is singular (determinant 0 or not finite).
    TMatrix3D Inverse() const;
    // The camera position of a view matrix: e_i = -(m_i1*m41 + m_i2*m42 + m_i3*m43).
    TPoint3D EyePosition() const;
    // The upper 3x3 part.
    constexpr TMatrix ToMatrix() const { return {m11, m12, m13, m21, m22, m23, m31, m32, m33}; }

    static TMatrix3D CreateTranslation(const TPoint3D& t);
    static TMatrix3D CreateScaling(const TPoint3D& s);
    static TMatrix3D CreateRotationX(float angle);
    static TMatrix3D CreateRotationY(float angle);
    static TMatrix3D CreateRotationZ(float angle);
    // About an arbitrary axis through the origin (normalised here); the identity for a zero axis.
    static TMatrix3D CreateRotation(const TPoint3D& axis, float angle);
    // Roll about Z first, then pitch about X, then yaw about Y: Rz(roll) * Rx(pitch) * Ry(yaw).
    static TMatrix3D CreateRotationYawPitchRoll(float yaw, float pitch, float roll);
    // Right-handed perspective with depth 0..1. `vertical` says whether `fov` (radians) is the
    // vertical angle; otherwise it is the horizontal one.
    static TMatrix3D CreatePerspectiveFovRH(float fov, float aspect, float zNear, float zFar, bool vertical = true);
    static TMatrix3D CreateOrthoOffCenterRH(float left, float top, float right, float bottom, float zNear, float zFar);
    static TMatrix3D CreateOrthoRH(float width, float height, float zNear, float zFar);
    // View matrix of an eye looking at a target (or along a direction) with the given up.
    static TMatrix3D CreateLookAtRH(const TPoint3D& eye, const TPoint3D& target, const TPoint3D& up);
    static TMatrix3D CreateLookAtDirRH(const TPoint3D& eye, const TPoint3D& direction, const TPoint3D& up);
};

inline constexpr TMatrix3D TMatrix3D::Identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Inline: transforming vertex arrays is a hot loop.
inline TPoint3D TPoint3D::operator*(const TMatrix3D& m) const
{
    return {X * m.m11 + Y * m.m21 + Z * m.m31 + m.m41, X * m.m12 + Y * m.m22 + Z * m.m32 + m.m42,
            X * m.m13 + Y * m.m23 + Z * m.m33 + m.m43};
}

// A rotation as imaginary part (X, Y, Z) and real part: the layout of a TVector3D.
struct TQuaternion3D {
    TPoint3D ImagPart;
    float RealPart = 0;

    constexpr TQuaternion3D() = default;
    constexpr TQuaternion3D(const TPoint3D& imag, float real) : ImagPart(imag), RealPart(real) {}
    // The rotation of p -> p x M (scale removed from the rows first).
    explicit TQuaternion3D(const TMatrix3D& m);

    static constexpr TQuaternion3D Identity() { return {TPoint3D(0, 0, 0), 1}; }
    // The rotation about an axis (normalised here) by `angle` radians, right-hand rule.
    static TQuaternion3D FromAxisAngle(const TPoint3D& axis, float angle);

    // The matrix of the rotation for row vectors, identity translation. No normalisation:
    // the zero quaternion gives the identity.
    TMatrix3D ToMatrix3D() const;
    explicit operator TMatrix3D() const { return ToMatrix3D(); }

    float Length() const;
    TQuaternion3D Normalize() const;
    constexpr TQuaternion3D Conjugate() const { return {-ImagPart, RealPart}; }
    // Hamilton product.
    TQuaternion3D operator*(const TQuaternion3D& q) const;
    constexpr bool operator==(const TQuaternion3D&) const = default;
};

// An axis-aligned box. Top is the smaller Y (the world is Y-down).
struct TBoundingBox {
    float Left = 0;
    float Top = 0;
    float Near = 0;
    float Right = 0;
    float Bottom = 0;
    float Far = 0;

    constexpr TBoundingBox() = default;
    constexpr TBoundingBox(float left, float top, float nearZ, float right, float bottom, float farZ)
        : Left(left), Top(top), Near(nearZ), Right(right), Bottom(bottom), Far(farZ)
    {
    }
    constexpr TBoundingBox(const TPoint3D& a, const TPoint3D& b) : TBoundingBox(a.X, a.Y, a.Z, b.X, b.Y, b.Z) {}

    // Component-wise minimum and maximum of the points; the zero box for none.
    static TBoundingBox Create(std::span<const TPoint3D> points);
    // Swaps bounds so that Left <= Right, Top <= Bottom, Near <= Far.
    TBoundingBox Normalize() const;

    constexpr float Width() const { return Right - Left; }
    constexpr float Height() const { return Bottom - Top; }
    constexpr float Depth() const { return Far - Near; }
    constexpr TPoint3D TopLeftNear() const { return {Left, Top, Near}; }
    constexpr TPoint3D BottomRightFar() const { return {Right, Bottom, Far}; }
    constexpr TPoint3D CenterPoint() const { return {(Left + Right) / 2, (Top + Bottom) / 2, (Near + Far) / 2}; }
    // True when every extent is within `epsilon` of zero.
    bool IsEmpty(float epsilon = 0) const
    {
        return std::fabs(Width()) <= epsilon && std::fabs(Height()) <= epsilon && std::fabs(Depth()) <= epsilon;
    }
    constexpr bool Contains(const TPoint3D& p) const
    {
        return p.X >= Left && p.X <= Right && p.Y >= Top && p.Y <= Bottom && p.Z >= Near && p.Z <= Far;
    }
    // True when the boxes share a point (touching faces count).
    constexpr bool IntersectsWith(const TBoundingBox& b) const
    {
        return Left <= b.Right && b.Left <= Right && Top <= b.Bottom && b.Top <= Bottom && Near <= b.Far &&
               b.Near <= Far;
    }
    // The smallest box holding both.
    TBoundingBox Union(const TBoundingBox& b) const;
    constexpr TBoundingBox Offset(const TPoint3D& d) const
    {
        return {Left + d.X, Top + d.Y, Near + d.Z, Right + d.X, Bottom + d.Y, Far + d.Z};
    }
    constexpr bool operator==(const TBoundingBox&) const = default;
};

static_assert(sizeof(TPoint3D) == 12 && sizeof(TVector3D) == 16 && sizeof(TQuaternion3D) == 16);
static_assert(sizeof(TMatrix3D) == 64 && offsetof(TMatrix3D, m21) == 16 && offsetof(TMatrix3D, m44) == 60);
static_assert(offsetof(TQuaternion3D, RealPart) == 12 && sizeof(TBoundingBox) == 24);

} // namespace fmx
