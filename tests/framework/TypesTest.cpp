/*
 * Checks the integer and float rectangles and points, then the colour type in its packed, per-byte
 * and float forms. The focus is on edges: empty rectangles, NaN and out-of-range floats, and
 * rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Fmx.Colors.h"
#include "Fmx.Types.h"

using namespace fmx;

namespace {

TEST(Types, RectIntersectionAndUnion)
{
    const TRect a(0, 0, 10, 10), b(5, 5, 20, 8), apart(30, 30, 40, 40);
    EXPECT_EQ(TRect::Intersect(a, b), TRect(5, 5, 10, 8));
    EXPECT_TRUE(TRect::Intersect(a, apart).IsEmpty());
    EXPECT_FALSE(a.IntersectsWith(apart));
    EXPECT_EQ(TRect::Union(a, b), TRect(0, 0, 20, 10));
    // An empty rectangle adds nothing; taking plain minima would pull the corner to (0, 0).
    EXPECT_EQ(TRect::Union(TRect(), b), b);
    EXPECT_TRUE(a.Contains({0, 0}));
    // The right edge is exclusive: x = 10 is already outside.
    EXPECT_FALSE(a.Contains({10, 5}));
    // Ceiling grows outwards, with left and top rounded down and right and bottom rounded up.
    EXPECT_EQ(TRectF(0.2f, 0.7f, 9.1f, 9.9f).Ceiling(), TRect(0, 0, 10, 10));
}

TEST(Types, FloatToIntConversionsSaturate)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Casting NaN or 1e20 to an integer is undefined in C++, so the conversion has to handle both
    // explicitly.
    EXPECT_EQ(TPointF(nan, 1e20f).Round(), TPoint(0, std::numeric_limits<std::int32_t>::max()));
    // Halves round away from zero, not to the even neighbour.
    EXPECT_EQ(TPointF(-2.5f, 2.5f).Round(), TPoint(-3, 3));
    EXPECT_EQ(TPointF(-2.7f, 2.7f).Truncate(), TPoint(-2, 2));
}

TEST(Colors, NamedColoursHaveTheirStandardValues)
{
    EXPECT_EQ(claWhite, 0xFFFFFFFFu);
    EXPECT_EQ(claBlack, 0xFF000000u);
    EXPECT_EQ(claNull, 0u);
    EXPECT_EQ(claTomato, 0xFFFF6347u);
    EXPECT_EQ(claSlateblue, 0xFF6A5ACDu);
    EXPECT_EQ(claSeagreen, 0xFF2E8B57u);
    EXPECT_EQ(claDeeppink, 0xFFFF1493u);
    EXPECT_EQ(claCornflowerblue, 0xFF6495EDu);
    EXPECT_EQ(claGray, 0xFF808080u);
    EXPECT_EQ(TAlphaColors::Tomato, claTomato);
    TAlphaColor c = 0;
    // Lookup accepts the "cla" prefix and ignores case, while the reverse lookup returns the name
    // without the prefix.
    EXPECT_TRUE(TryNameToAlphaColor("claCornflowerBlue", c));
    EXPECT_EQ(c, claCornflowerblue);
    EXPECT_FALSE(TryNameToAlphaColor("Nocolour", c));
    EXPECT_EQ(AlphaColorToName(claTomato), "Tomato");
}

TEST(Colors, ByteLayoutIsBgraInMemory)
{
    const TAlphaColor c = 0x80FF4020;
    const TAlphaColorRec rec(c);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&c);
    // Blue is the lowest byte of the value, so it comes first in memory on a little-endian
    // machine.
    EXPECT_EQ(bytes[0], rec.B);
    EXPECT_EQ(rec.A, 0x80);
    EXPECT_EQ(rec.R, 0xFF);
    EXPECT_EQ(rec.Color(), c);
}

TEST(Colors, FloatConversionRoundTripsEveryByteAndClamps)
{
    for (unsigned v = 0; v < 256; ++v) {
        const TAlphaColor c = MakeColor(std::uint8_t(v), std::uint8_t(255 - v), std::uint8_t(v / 2), std::uint8_t(v));
        EXPECT_EQ(TAlphaColorF::Create(c).ToAlphaColor(), c) << v;
    }
    const TAlphaColorF f = TAlphaColorF::Create(claTomato);
    EXPECT_FLOAT_EQ(f.R, 1.0f);
    EXPECT_FLOAT_EQ(f.G, 99 / 255.0f);
    EXPECT_FLOAT_EQ(f.A, 1.0f);
    // Out-of-range channels clamp, NaN becomes 0, and 0.5 * 255 = 127.5 rounds up to 128.
    EXPECT_EQ(TAlphaColorF(2, -1, std::nanf(""), 0.5f).ToAlphaColor(), MakeColor(255, 0, 0, 128));
}

} // namespace
