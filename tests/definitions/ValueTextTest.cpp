/*
 * Checks the text forms of points, vectors, colours, matrices, arrays, enum sets and identifiers,
 * reading as well as writing. Point reading runs through a table of cases; the other tests call
 * the functions directly, often writing a value and reading it back. Numbers are written with
 * seven decimals, colour channels with four, so exact comparison after a round trip suits only
 * values that fit these. The last test is about handing vertex and index buffers to mesh data.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "Zorvane.DefTypes.Utils.h"

using namespace zorvane;

// One row of the point table. Name becomes the suffix of the test's name, so it must be unique and
// made of letters and digits.
struct TPointCase {
    const char* Name;
    const char* Text;
    TPoint3D Expected;
};

class ValueTextPointTest : public testing::TestWithParam<TPointCase> {};

TEST_P(ValueTextPointTest, ReadsPoint)
{
    EXPECT_EQ(StringToPoint3D(GetParam().Text), GetParam().Expected);
}

// A run of blanks, or a comma with blanks around it, counts as one separator. An unreadable number
// reads as 0 but keeps its place, so "x 2 3" gives (0, 2, 3). Missing coordinates are 0 and a
// fourth number is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueTextPointTest,
    testing::Values(TPointCase{"Blanks", "1 2 3", {1, 2, 3}}, TPointCase{"Commas", "1,2,3", {1, 2, 3}},
                    TPointCase{"CommasAndBlanks", "1, 2, 3", {1, 2, 3}}, TPointCase{"TwoBlanks", "1  2 3", {1, 2, 3}},
                    TPointCase{"Short", "1 2", {1, 2, 0}}, TPointCase{"Unreadable", "x 2 3", {0, 2, 3}},
                    TPointCase{"Empty", "", {0, 0, 0}}, TPointCase{"Surplus", "1 2 3 4", {1, 2, 3}},
                    TPointCase{"Negative", "-0.2500000 1.5000000 -7", {-0.25f, 1.5f, -7}},
                    TPointCase{"TabsTrimmed", "\t1,\t2 ,3\n", {1, 2, 3}}),
    [](const testing::TestParamInfo<TPointCase>& info) { return std::string(info.param.Name); });

TEST(ValueTextTest, WritesFixedDecimalsWhateverTheLocale)
{
    // A locale with a decimal comma must not change the text (the process locale is the
    // C locale unless someone sets it; set one that would break printf-based code).
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because the next setlocale call may overwrite the text the pointer refers
    // to.
    const std::string saved = previous ? previous : "C";
    // Where this locale is not installed the call returns null and changes nothing, so the checks
    // then run under the locale that was set before.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");

    EXPECT_EQ(Point3DToString({1, -0.25f, 0}), "1.0000000 -0.2500000 0.0000000");
    EXPECT_EQ(Point3DToString({1, 2, 3}, ','), "1.0000000,2.0000000,3.0000000");
    EXPECT_EQ(Vector3DToString({1, 2, 3, 4}), "1.0000000 2.0000000 3.0000000 4.0000000");
    EXPECT_EQ(Quaternion3DToString(TQuaternion3D(TPoint3D(0.5f, 0, 0), 1)), "0.5000000 0.0000000 0.0000000 1.0000000");
    EXPECT_EQ(PointFToString({0.125f, 2}), "0.1250000 2.0000000");
    TAlphaColorF color;
    color.R = 0.75f;
    color.G = 0.5f;
    color.B = 0.25f;
    color.A = 1;
    EXPECT_EQ(AlphaColorFToString(color), "0.7500 0.5000 0.2500 1.0000");
    EXPECT_EQ(AlphaColorFToString(color, false), "0.7500 0.5000 0.2500");

    // 1e-8 is below the seventh decimal, so it is written as 0.0000000 and reads back as exactly
    // 0. Floats near 98.8 lie about 7.6e-6 apart, hence the wider tolerance for Y.
    const TPoint3D p{0.1234567f, -98.7654321f, 1e-8f};
    const TPoint3D back = StringToPoint3D(Point3DToString(p));
    EXPECT_NEAR(back.X, p.X, 1e-7);
    EXPECT_NEAR(back.Y, p.Y, 1e-5);
    EXPECT_EQ(back.Z, 0.0f);

    // The locale belongs to the whole process and would reach later tests. The checks above are
    // EXPECT, not ASSERT, so a failing one still gets here.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ValueTextTest, ColourAlphaStaysZeroWhenMissing)
{
    const TAlphaColorF c = StringToAlphaColorF("1 0 0");
    EXPECT_EQ(c.R, 1.0f);
    EXPECT_EQ(c.A, 0.0f);
    const TAlphaColorF d = StringToAlphaColorF("0.5,0.25,0,1");
    EXPECT_EQ(d.G, 0.25f);
    EXPECT_EQ(d.A, 1.0f);
    // Other missing trailing components are 0 too: the fourth of a vector, the second of a point.
    EXPECT_EQ(StringToVector3D("1 2 3"), TVector3D(1, 2, 3, 0));
    EXPECT_EQ(StringToPointF("4"), TPointF(4, 0));
    const TQuaternion3D q = StringToQuaternion3D("0.1 0.2 0.3 0.9");
    EXPECT_EQ(q.RealPart, 0.9f);
    EXPECT_EQ(q.ImagPart.Z, 0.3f);
}

TEST(ValueTextTest, Matrices)
{
    const std::string identity = Matrix3DToString(TMatrix3D::Identity);
    // rfind from position 0 can match only at the start, so this tests a prefix. The sixth number
    // is 1, the second element of the second row: elements are written row by row.
    EXPECT_EQ(identity.rfind("1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000", 0), 0u);
    // Text without any number gives the identity, whereas "x" counts as a number and puts 0 into
    // m11.
    EXPECT_EQ(StringToMatrix3D(""), TMatrix3D::Identity);
    EXPECT_EQ(StringToMatrix3D("   "), TMatrix3D::Identity);
    EXPECT_EQ(StringToMatrix3D("x").m11, 0.0f); // an unreadable number still takes its place

    TMatrix3D m = TMatrix3D::CreateTranslation({1.5f, -2, 3});
    m.m12 = 0.25f;
    EXPECT_EQ(StringToMatrix3D(Matrix3DToString(m)), m);
    // Commas never separate matrix numbers.
    EXPECT_EQ(StringToMatrix3D("2,0 5").m11, 0.0f);
    // "2,0" is one unreadable number read as 0, so 5 is the second number and lands in m12.
    EXPECT_EQ(StringToMatrix3D("2,0 5").m12, 5.0f);
    // Missing elements keep the identity's.
    const TMatrix3D partial = StringToMatrix3D("2 3");
    EXPECT_EQ(partial.m11, 2.0f);
    EXPECT_EQ(partial.m12, 3.0f);
    EXPECT_EQ(partial.m22, 1.0f);

    // The matrix is appended to what the builder already holds, and the result is the builder's
    // whole text.
    std::string builder = "M=";
    EXPECT_EQ(Matrix3DToString(TMatrix3D::Identity, &builder), "M=" + identity);
    EXPECT_EQ(builder, "M=" + identity);
}

TEST(ValueTextTest, Arrays)
{
    EXPECT_EQ(SingleArrayToString(std::vector<float>{1, 0.5f}), "1.0000000 0.5000000");
    EXPECT_EQ(SingleArrayToString(std::vector<float>{}), "");
    EXPECT_EQ(IntegerArrayToString(std::vector<std::int32_t>{3, -7}), "3 -7");
    // The separator given goes between points only; coordinates stay separated by blanks.
    EXPECT_EQ(Point3DArrayToString(std::vector<TPoint3D>{{1, 2, 3}, {4, 5, 6}}, ','),
              "1.0000000 2.0000000 3.0000000,4.0000000 5.0000000 6.0000000");

    EXPECT_EQ(StringToSingleArray("1  x 2.5"), (std::vector<float>{1, 0, 2.5f}));
    EXPECT_EQ(StringToSingleArray("1,5 2"), (std::vector<float>{0, 2}));
    EXPECT_TRUE(StringToSingleArray("").empty());
    // 99999999999 does not fit 32 bits and reads as 0, keeping its place, rather than being cut to
    // the largest value.
    EXPECT_EQ(StringToIntegerArray("3 7 99999999999 -1"), (std::vector<std::int32_t>{3, 7, 0, -1}));
    // Points need three numbers each here: the left over 4 and 5 are dropped, not filled up with 0
    // as for a single point.
    EXPECT_EQ(StringToPoint3DArray("1 2 3 4 5"), (std::vector<TPoint3D>{{1, 2, 3}}));

    std::vector<std::uint8_t> bytes;
    // Only the low eight bits are kept: 256 becomes 0 and -1 becomes 255.
    StringToBytes("0 255 256 -1", bytes);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 255, 0, 255}));
    const std::uint8_t data[] = {1, 2};
    // A blank follows the last byte as well, unlike in the number arrays above.
    EXPECT_EQ(BytesToString(data, 2), "1 2 ");
    EXPECT_EQ(BytesToString(data, 0), "");
    EXPECT_EQ(BytesToString(nullptr, 2), "");

    // Many numbers read back exactly (7 decimals of values that have them).
    std::vector<float> many;
    // Multiples of 0.25 from -100 to 1149.75 are exact both as floats and in two decimals, so
    // equality may be exact.
    for (int i = 0; i < 5000; ++i)
        many.push_back(static_cast<float>(i) * 0.25f - 100);
    EXPECT_EQ(StringToSingleArray(SingleArrayToString(many)), many);
}

TEST(ValueTextTest, EnumSets)
{
    constexpr std::string_view names[] = {"Vertical", "Horizontal"};
    EXPECT_EQ(EnumSetToString(0b11, names), "Vertical,Horizontal");
    EXPECT_EQ(EnumSetToString(0, names), "");
    // Entries are not trimmed: " Vertical" with its blank matches no name, so only bit 1,
    // Horizontal, is set. Case is ignored, and empty or unknown entries are skipped.
    EXPECT_EQ(StringToEnumSet("Horizontal, Vertical", names), 0b10u);
    EXPECT_EQ(StringToEnumSet("vertical,HORIZONTAL,,x", names), 0b11u);

    EXPECT_EQ(TextureFlippingsToString({TTextureFlipping::Horizontal, TTextureFlipping::Vertical}),
              "Vertical,Horizontal");
    EXPECT_EQ(StringToTextureFlippings("Horizontal, Vertical"), TTextureFlippings{TTextureFlipping::Horizontal});
    using fmx::TVertexFormat;
    // Bits 0, 1, 6, 10, 14 and 15 are set, one for each of the six names expected.
    const fmx::TVertexFormats meshDefault = fmx::TVertexFormats::FromBits(0xC443);
    EXPECT_EQ(VertexFormatToString(meshDefault), "Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent");
    EXPECT_EQ(StringToVertexFormat("vertex,NORMAL"),
              (fmx::TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}));
    EXPECT_EQ(StringToVertexFormat(VertexFormatToString(meshDefault)), meshDefault);
}

TEST(ValueTextTest, IdentifiersAndSizes)
{
    // A leading digit gets an underscore in front; each UTF-16 unit that is not allowed is
    // replaced by one.
    EXPECT_EQ(MakeValidIdentifier("3D Cube-1"), "_3D_Cube_1");
    EXPECT_EQ(MakeValidIdentifier(""), "");
    EXPECT_EQ(MakeValidIdentifier("Rad\xC3\xA9"), "Rad_");      // one UTF-16 unit
    EXPECT_EQ(MakeValidIdentifier("a\xF0\x9F\x98\x80"), "a__"); // a surrogate pair
    // Two bytes are counted for each UTF-16 unit: three units in "abc", and one plus a surrogate
    // pair in the second text.
    EXPECT_EQ(StringByteSize("abc"), 6);
    EXPECT_EQ(StringByteSize("\xC3\xA9\xF0\x9F\x98\x80"), 6);
}

TEST(ValueTextTest, MeshDataTakesTheBuffersGiven)
{
    fmx::TMeshData data;
    data.IndexBuffer() = fmx::TIndexBuffer(3, fmx::TIndexFormat::UInt32);
    // The 7 marks this buffer, so that the checks below can tell it was kept.
    data.IndexBuffer().SetIndices(2, 7);
    const fmx::TVertexFormats format{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Color0};
    fmx::TVertexBuffer vertices(format, 2);
    vertices.SetVertices(1, {1, 2, 3});
    vertices.SetColor0(1, 0xFF0000FF);

    // The vertex buffer whole; an index buffer without indices leaves the mesh data's own.
    const fmx::TIndexBuffer noIndices(0, fmx::TIndexFormat::UInt16);
    DirtyHackApplyMeshDataBuffers(&data, &vertices, &noIndices);
    EXPECT_EQ(data.VertexBuffer().Format(), format);
    ASSERT_EQ(data.VertexBuffer().Length(), 2);
    EXPECT_EQ(std::memcmp(data.VertexBuffer().Buffer(), vertices.Buffer(), vertices.Size()), 0);
    EXPECT_EQ(data.IndexBuffer().Length(), 3);
    EXPECT_EQ(data.IndexBuffer().Indices(2), 7u);

    // The mesh data's own buffers given back to it stay as they are; no mesh data, nothing.
    DirtyHackApplyMeshDataBuffers(&data, &data.VertexBuffer(), &data.IndexBuffer());
    EXPECT_EQ(data.VertexBuffer().Vertices(1), TPoint3D(1, 2, 3));
    EXPECT_EQ(data.IndexBuffer().Indices(2), 7u);
    DirtyHackApplyMeshDataBuffers(nullptr, &vertices, &noIndices);
}
