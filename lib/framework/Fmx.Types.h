/*
 * Supplies the small geometry values that are passed around by copy: integer and float points,
 * sizes and rectangles, and a 3x3 matrix. Integer values convert to float ones implicitly, while
 * the way back is a named call that chooses the rounding and saturates through SaturateToInt32.
 * Rectangles keep four edges, with right and bottom outside, and width, height and emptiness are
 * derived from them on demand. Nothing forces the edges into order, so code that may have built a
 * reversed rectangle calls NormalizeRect before measuring it.
 */
#pragma once
// Two-dimensional value types: TPoint/TPointF, TSize/TSizeF, TRect/TRectF. Plain records with
// the memory layout their names suggest (two ints, two floats, four ints, four floats).

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace fmx {

// Tolerance of the framework's "nearly zero" tests on single-precision values.
inline constexpr float Epsilon = 1E-3f;

struct TPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;

    constexpr TPoint() = default;
    constexpr TPoint(std::int32_t x, std::int32_t y) : X(x), Y(y) {}

    // The integer operators do not saturate: the caller keeps sums and differences inside the
    // int32 range, since signed overflow is undefined.
    constexpr TPoint operator+(const TPoint& o) const { return {X + o.X, Y + o.Y}; }
    constexpr TPoint operator-(const TPoint& o) const { return {X - o.X, Y - o.Y}; }
    constexpr TPoint operator-() const { return {-X, -Y}; }
    constexpr bool operator==(const TPoint&) const = default;
    constexpr bool IsZero() const { return X == 0 && Y == 0; }
    constexpr void Offset(std::int32_t dx, std::int32_t dy)
    {
        X += dx;
        Y += dy;
    }
};

struct TSize {
    std::int32_t Width = 0;
    std::int32_t Height = 0;

    constexpr TSize() = default;
    constexpr TSize(std::int32_t width, std::int32_t height) : Width(width), Height(height) {}
    constexpr bool operator==(const TSize&) const = default;
    constexpr bool IsZero() const { return Width == 0 && Height == 0; }
};

struct TPointF {
    float X = 0;
    float Y = 0;

    constexpr TPointF() = default;
    constexpr TPointF(float x, float y) : X(x), Y(y) {}
    // Left implicit so that a TPoint can be passed where a TPointF is wanted. A float holds
    // integers exactly up to 16,777,216; beyond that the nearest float is taken.
    constexpr TPointF(const TPoint& p) : X(float(p.X)), Y(float(p.Y)) {}

    constexpr TPointF operator+(const TPointF& o) const { return {X + o.X, Y + o.Y}; }
    constexpr TPointF operator-(const TPointF& o) const { return {X - o.X, Y - o.Y}; }
    constexpr TPointF operator-() const { return {-X, -Y}; }
    constexpr TPointF operator*(float f) const { return {X * f, Y * f}; }
    // There is no test for zero, so f must be non-zero for a finite result.
    constexpr TPointF operator/(float f) const { return {X / f, Y / f}; }
    constexpr TPointF& operator+=(const TPointF& o)
    {
        X += o.X;
        Y += o.Y;
        return *this;
    }
    constexpr TPointF& operator-=(const TPointF& o)
    {
        X -= o.X;
        Y -= o.Y;
        return *this;
    }
    // Compares exactly, without Epsilon: results of different calculations may differ in the last
    // bit, and a NaN coordinate makes a point unequal even to itself.
    constexpr bool operator==(const TPointF&) const = default;

    constexpr float DotProduct(const TPointF& o) const { return X * o.X + Y * o.Y; }
    float Length() const { return std::sqrt(X * X + Y * Y); }
    float Distance(const TPointF& o) const { return (*this - o).Length(); }
    // The zero vector stays zero.
    TPointF Normalize() const
    {
        // (3, 4) has length 5 and gives (0.6, 0.8). The test is written as l > 0 so that a NaN
        // length also ends in the zero vector.
        const float l = Length();
        return l > 0 ? TPointF(X / l, Y / l) : TPointF();
    }
    constexpr bool IsZero() const { return X == 0 && Y == 0; }
    // Rounds each coordinate (ties away from zero). NaN and values beyond the int range
    // saturate instead of being undefined.
    TPoint Round() const;
    // Cuts toward zero with the same saturation as Round, so -0.9 and 0.9 both give 0.
    TPoint Truncate() const;
};

struct TSizeF {
    float Width = 0;
    float Height = 0;

    constexpr TSizeF() = default;
    constexpr TSizeF(float width, float height) : Width(width), Height(height) {}
    constexpr bool operator==(const TSizeF&) const = default;
};

// Holds edges rather than a position and a size. {2, 3, 10, 8} is 8 wide and 5 high and covers x
// from 2 to 9 and y from 3 to 7.
struct TRect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    constexpr TRect() = default;
    constexpr TRect(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom)
        : Left(left), Top(top), Right(right), Bottom(bottom)
    {
    }
    constexpr TRect(const TPoint& topLeft, std::int32_t width, std::int32_t height)
        : Left(topLeft.X), Top(topLeft.Y), Right(topLeft.X + width), Bottom(topLeft.Y + height)
    {
    }

    // Negative when the edges are reversed. The difference must fit in int32.
    constexpr std::int32_t Width() const { return Right - Left; }
    constexpr std::int32_t Height() const { return Bottom - Top; }
    constexpr TSize Size() const { return {Width(), Height()}; }
    constexpr TPoint TopLeft() const { return {Left, Top}; }
    constexpr TPoint BottomRight() const { return {Right, Bottom}; }
    // A reversed rectangle counts as empty too, not just one of zero width or height.
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    // Right and bottom edges are outside.
    constexpr bool Contains(const TPoint& p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
    // The comparisons are strict, so rectangles that merely touch do not intersect: {0, 0, 10, 10}
    // and {10, 0, 20, 10} fail on 10 < 10.
    constexpr bool IntersectsWith(const TRect& r) const
    {
        return Left < r.Right && r.Left < Right && Top < r.Bottom && r.Top < Bottom;
    }
    constexpr void Offset(std::int32_t dx, std::int32_t dy)
    {
        Left += dx;
        Right += dx;
        Top += dy;
        Bottom += dy;
    }
    // Moves every edge outward, so the width grows by twice dx and the height by twice dy.
    // Negative values shrink, and shrinking by more than half the size leaves the edges reversed.
    constexpr void Inflate(std::int32_t dx, std::int32_t dy)
    {
        Left -= dx;
        Right += dx;
        Top -= dy;
        Bottom += dy;
    }
    // Swaps each reversed pair of edges: {10, 0, 4, 6} becomes {4, 0, 10, 6}.
    constexpr void NormalizeRect()
    {
        if (Left > Right)
            std::swap(Left, Right);
        if (Top > Bottom)
            std::swap(Top, Bottom);
    }
    // The common part; the empty rectangle (all zero) when they do not overlap.
    static constexpr TRect Intersect(const TRect& a, const TRect& b)
    {
        // The innermost edges bound the overlap: {0, 0, 10, 10} and {5, 5, 20, 20} give {5, 5, 10,
        // 10}. For separate rectangles the left edge ends up at or past the right one, or top past
        // bottom, which IsEmpty detects.
        TRect r(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                std::min(a.Bottom, b.Bottom));
        return r.IsEmpty() ? TRect() : r;
    }
    // The smallest rectangle holding both; an empty rectangle does not count.
    static constexpr TRect Union(const TRect& a, const TRect& b)
    {
        // Without this the all-zero rectangle would pull the result to the origin: with {10, 10,
        // 20, 20} it would give {0, 0, 20, 20}. When both are empty, b comes back with its edges
        // unchanged.
        if (a.IsEmpty())
            return b;
        if (b.IsEmpty())
            return a;
        return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                std::max(a.Bottom, b.Bottom)};
    }
    constexpr bool operator==(const TRect&) const = default;
};

struct TRectF {
    float Left = 0;
    float Top = 0;
    float Right = 0;
    float Bottom = 0;

    constexpr TRectF() = default;
    constexpr TRectF(float left, float top, float right, float bottom)
        : Left(left), Top(top), Right(right), Bottom(bottom)
    {
    }
    constexpr TRectF(const TPointF& topLeft, float width, float height)
        : Left(topLeft.X), Top(topLeft.Y), Right(topLeft.X + width), Bottom(topLeft.Y + height)
    {
    }
    // Implicit, like the conversion from TPoint to TPointF, and with the same loss of precision
    // for large coordinates.
    constexpr TRectF(const TRect& r)
        : Left(float(r.Left)), Top(float(r.Top)), Right(float(r.Right)), Bottom(float(r.Bottom))
    {
    }

    constexpr float Width() const { return Right - Left; }
    constexpr float Height() const { return Bottom - Top; }
    constexpr TSizeF Size() const { return {Width(), Height()}; }
    constexpr TPointF TopLeft() const { return {Left, Top}; }
    constexpr TPointF BottomRight() const { return {Right, Bottom}; }
    constexpr TPointF CenterPoint() const { return {(Left + Right) / 2, (Top + Bottom) / 2}; }
    // Written with negated comparisons so that a NaN edge makes the rectangle empty; Right <= Left
    // would be false for NaN and let it pass.
    constexpr bool IsEmpty() const { return !(Right > Left) || !(Bottom > Top); }
    // A NaN coordinate fails the comparisons, so such a point is never inside.
    constexpr bool Contains(const TPointF& p) const { return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom; }
    constexpr bool IntersectsWith(const TRectF& r) const
    {
        return Left < r.Right && r.Left < Right && Top < r.Bottom && r.Top < Bottom;
    }
    constexpr void Offset(float dx, float dy)
    {
        Left += dx;
        Right += dx;
        Top += dy;
        Bottom += dy;
    }
    constexpr void Inflate(float dx, float dy)
    {
        Left -= dx;
        Right += dx;
        Top -= dy;
        Bottom += dy;
    }
    static constexpr TRectF Intersect(const TRectF& a, const TRectF& b)
    {
        // Same rule as for integers: an overlap without area, such as a shared edge, becomes the
        // all-zero rectangle.
        TRectF r(std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
                 std::min(a.Bottom, b.Bottom));
        return r.IsEmpty() ? TRectF() : r;
    }
    static constexpr TRectF Union(const TRectF& a, const TRectF& b)
    {
        // An empty operand is left out here as well, which lets a loop start from a default
        // rectangle and add the others one by one.
        if (a.IsEmpty())
            return b;
        if (b.IsEmpty())
            return a;
        return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                std::max(a.Bottom, b.Bottom)};
    }
    // Rounds outward to whole pixels (floor of the top-left, ceiling of the bottom-right).
    TRect Ceiling() const;
    // Rounds each edge by itself, so rectangles that share an edge still share it afterwards. The
    // size may change: a span from 0.5 to 1.4 becomes 1 to 1, which is empty, where Ceiling gives
    // 0 to 2.
    TRect Round() const;
    constexpr bool operator==(const TRectF&) const = default;
};

// A 3x3 matrix, row-major (m11..m33): the upper part of a TMatrix3D, or a 2D transform with
// row vectors (translation in m31, m32).
struct TMatrix {
    // A default matrix is all zeros, not the identity; start from Identity() to build a transform.
    float m11 = 0, m12 = 0, m13 = 0;
    float m21 = 0, m22 = 0, m23 = 0;
    float m31 = 0, m32 = 0, m33 = 0;

    constexpr TMatrix() = default;
    constexpr TMatrix(float a11, float a12, float a13, float a21, float a22, float a23, float a31, float a32, float a33)
        : m11(a11), m12(a12), m13(a13), m21(a21), m22(a22), m23(a23), m31(a31), m32(a32), m33(a33)
    {
    }
    static constexpr TMatrix Identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }

    // With row vectors the left factor is applied first, so the order of the operands matters.
    // Scaling by 2 times a translation by 5 takes x = 1 to 7; the reverse order takes it to 12.
    constexpr TMatrix operator*(const TMatrix& b) const
    {
        return {m11 * b.m11 + m12 * b.m21 + m13 * b.m31, m11 * b.m12 + m12 * b.m22 + m13 * b.m32,
                m11 * b.m13 + m12 * b.m23 + m13 * b.m33, m21 * b.m11 + m22 * b.m21 + m23 * b.m31,
                m21 * b.m12 + m22 * b.m22 + m23 * b.m32, m21 * b.m13 + m22 * b.m23 + m23 * b.m33,
                m31 * b.m11 + m32 * b.m21 + m33 * b.m31, m31 * b.m12 + m32 * b.m22 + m33 * b.m32,
                m31 * b.m13 + m32 * b.m23 + m33 * b.m33};
    }
    constexpr bool operator==(const TMatrix&) const = default;
};

// These sizes mean tightly packed fields without padding. Adding a field or a virtual method to
// one of these types stops the build here.
static_assert(sizeof(TMatrix) == 36);
static_assert(sizeof(TPoint) == 8 && sizeof(TPointF) == 8 && sizeof(TRect) == 16 && sizeof(TRectF) == 16);

// Float to int32 that is defined for every input: NaN gives 0, out-of-range values saturate.
std::int32_t SaturateToInt32(double value) noexcept;

} // namespace fmx
