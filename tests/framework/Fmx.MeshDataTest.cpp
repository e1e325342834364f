/*
 * Checks the vertex and index buffers and the mesh that joins them. A set of vertex formats fixes
 * the offset of each component in a record, the typed accessors read and write through those
 * offsets, and a mesh computes normals and bounds from the records and hands both buffers to a
 * context for drawing. Most tests need only memory; the drawing test registers a recording backend
 * first and inspects the last draw it saw. A mesh can also borrow another mesh's vertex buffer,
 * whose owner must outlive the borrowing.
 */
#include "Fmx.MeshData.h"

#include "RecordingBackend.h"

#include <gtest/gtest.h>

using namespace fmx;
using VF = TVertexFormat;

namespace {

// One format with the record size and the component offsets, in memory order, that it must give.
struct LayoutCase {
    const char* Name;
    TVertexFormats Format;
    std::int32_t Size;
    std::vector<TVertexElement> Elements;
};
// GoogleTest finds this by argument type and uses it to print a failing parameter; without it the
// struct would be shown as raw bytes.
void PrintTo(const LayoutCase& value, std::ostream* os)
{
    *os << value.Name;
}

class VertexLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(VertexLayoutTest, PacksComponentsWithFloatColoursLast)
{
    const LayoutCase& c = GetParam();
    TVertexBuffer buffer(c.Format, 3);
    EXPECT_EQ(buffer.VertexSize(), c.Size);
    // The buffer has three records with no padding between them or at the end.
    EXPECT_EQ(buffer.Size(), std::size_t(3 * c.Size));
    EXPECT_EQ(buffer.GetVertexDeclarations(), c.Elements);
    // A component can be looked up singly or through the whole declaration list, and the two must
    // agree.
    for (const TVertexElement& element : c.Elements)
        EXPECT_EQ(buffer.ComponentOffset(element.Format), element.Offset);
}

// A position, normal, tangent or binormal takes 12 bytes, a texture coordinate 8, a packed colour
// 4 and a float colour 16. In the second case the offsets run 0, 12, 16, 20, 28 and the record
// ends at 44. The names returned by the last argument become part of the test names, so they must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, VertexLayoutTest,
    ::testing::Values(
        // The mesh definitions' default format (set value 0xC443).
        LayoutCase{"DefaultMeshFormat",
                   TVertexFormats::FromBits(0xC443),
                   72,
                   {{VF::Vertex, 0},
                    {VF::Normal, 12},
                    {VF::TexCoord0, 24},
                    {VF::BiNormal, 32},
                    {VF::Tangent, 44},
                    {VF::ColorF0, 56}}},
        LayoutCase{"PackedColoursBeforeTexCoords",
                   {VF::Vertex, VF::Color0, VF::Color3, VF::TexCoord1, VF::ColorF2},
                   12 + 4 + 4 + 8 + 16,
                   {{VF::Vertex, 0}, {VF::Color0, 12}, {VF::Color3, 16}, {VF::TexCoord1, 20}, {VF::ColorF2, 28}}},
        LayoutCase{"Empty", {}, 0, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(VertexBufferTest, AccessorsCheckIndexAndComponent)
{
    // Two records, so the valid indices are 0 and 1. Both 2 and -1 are refused below, on reading
    // and on writing alike.
    TVertexBuffer buffer(TVertexFormats::FromBits(0xC443), 2);
    buffer.SetVertices(1, TPoint3D(1, 2, 3));
    buffer.SetTexCoord0(1, TPointF(0.25f, 0.75f));
    buffer.SetTangents(0, TPoint3D(0, 0, 1));
    EXPECT_EQ(buffer.Vertices(1), TPoint3D(1, 2, 3));
    EXPECT_EQ(buffer.TexCoord0(1), TPointF(0.25f, 0.75f));
    EXPECT_EQ(buffer.Tangents(0), TPoint3D(0, 0, 1));
    EXPECT_THROW(buffer.Vertices(2), EArgumentOutOfRangeException);
    EXPECT_THROW(buffer.SetVertices(-1, {}), EArgumentOutOfRangeException);
    // TexCoord takes the slot first and the record second. Slot 1 exists but is not part of this
    // format, while slot 4 in the next check is no slot at all, and the two mistakes raise
    // different exceptions.
    EXPECT_THROW(buffer.TexCoord(1, 0), EArgumentException) << "the format has no TexCoord1";
    EXPECT_THROW(buffer.TexCoord(4, 0), EArgumentOutOfRangeException);
}

TEST(VertexBufferTest, ColourSetterFollowsTheFormat)
{
    // Float colour present: channels / 255, read back packed.
    TVertexBuffer floats({VF::Vertex, VF::ColorF0}, 1);
    // The value is 0xAARRGGBB: alpha 0x80, red 0xFF, green 0x33, blue 0.
    floats.SetColor0(0, 0x80FF3300u);
    const TAlphaColorF f = floats.ColorF(0, 0);
    EXPECT_FLOAT_EQ(f.R, 1.0f);
    EXPECT_FLOAT_EQ(f.G, 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(f.B, 0.0f);
    EXPECT_FLOAT_EQ(f.A, 0x80 / 255.0f);
    EXPECT_EQ(floats.Color0(0), 0x80FF3300u);

    // 32-bit colour 0: red and blue exchanged, bytes R, G, B, A in memory.
    TVertexBuffer packed({VF::Vertex, VF::Color0, VF::Color1}, 1);
    packed.SetColor0(0, 0x80FF3300u);
    // Skips the 12 bytes of the position to reach colour 0.
    const auto* bytes = static_cast<const std::uint8_t*>(packed.Buffer()) + 12;
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0x33);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0x80);
    // The exchange happens on writing only. The bytes FF 33 00 80 read as a little-endian number
    // give 0x800033FF, so passing a value read here back to SetColor0 would exchange red and blue
    // once more.
    EXPECT_EQ(packed.Color0(0), 0x800033FFu) << "read back as stored";
    packed.SetColor(1, 0, 0x80FF3300u);
    EXPECT_EQ(packed.Color(1, 0), 0x80FF3300u) << "other slots are stored unchanged";
    // Slots 0 and 1 are in the format and slot 2 is not, so there is nowhere to store the value.
    EXPECT_THROW(packed.SetColor(2, 0, 0), EArgumentException);
}

TEST(VertexBufferTest, LengthChangesKeepRecordsAndZeroNewOnes)
{
    TVertexBuffer buffer({VF::Vertex}, 2);
    buffer.SetVertices(0, TPoint3D(1, 1, 1));
    buffer.SetVertices(1, TPoint3D(2, 2, 2));
    // Shrinking to one record and growing again must not bring back the old (2, 2, 2): record 1
    // returns as zero, just like record 2, which is new.
    buffer.SetLength(1);
    buffer.SetLength(3);
    EXPECT_EQ(buffer.Vertices(0), TPoint3D(1, 1, 1));
    EXPECT_EQ(buffer.Vertices(1), TPoint3D());
    EXPECT_EQ(buffer.Vertices(2), TPoint3D());
    // A negative length counts as 0 and does not throw.
    buffer.SetLength(-5);
    EXPECT_EQ(buffer.Length(), 0);

    // Starts with another format and no records, so the checks show that Assign takes over the
    // format and length as well as the data.
    TVertexBuffer copy({VF::Normal}, 0);
    buffer.SetLength(1);
    buffer.SetVertices(0, TPoint3D(4, 5, 6));
    copy.Assign(buffer);
    EXPECT_EQ(copy.Format(), buffer.Format());
    EXPECT_EQ(copy.Vertices(0), TPoint3D(4, 5, 6));
}

TEST(IndexBufferTest, SixteenBitKeepsLowBitsAndChecksRange)
{
    TIndexBuffer small(2, TIndexFormat::UInt16);
    // The upper bits are dropped without an error: 0x12345 & 0xFFFF is 0x2345.
    small.SetIndices(0, 0x12345u);
    EXPECT_EQ(small.Indices(0), 0x2345u);
    EXPECT_EQ(small.Size(), 4u);
    EXPECT_THROW(small.Indices(2), EArgumentOutOfRangeException);
    TIndexBuffer large(1, TIndexFormat::UInt32);
    large.SetIndices(0, 0x12345u);
    EXPECT_EQ(large.Indices(0), 0x12345u);
    // The target held one 32-bit index; after Assign it has the source's element size and count.
    large.Assign(small);
    EXPECT_EQ(large.Format(), TIndexFormat::UInt16);
    EXPECT_EQ(large.Length(), 2);
}

TEST(MeshDataTest, FaceNormalsAndBoundingBox)
{
    TMeshData mesh;
    TVertexBuffer& vertices = mesh.VertexBuffer();
    vertices.SetLength(3);
    vertices.SetVertices(0, TPoint3D(0, 0, 0));
    vertices.SetVertices(1, TPoint3D(1, 0, 0));
    vertices.SetVertices(2, TPoint3D(0, 1, 0));
    mesh.IndexBuffer().SetLength(3);
    for (int i = 0; i < 3; ++i)
        mesh.IndexBuffer().SetIndices(i, std::uint32_t(i));

    // (b - a) x (b - c) = (1,0,0) x (1,-1,0) = (0,0,-1).
    const std::vector<TPoint3D> normals = mesh.CalcFaceNormals(true);
    ASSERT_EQ(normals.size(), 1u);
    EXPECT_EQ(normals[0], TPoint3D(0, 0, -1));
    EXPECT_EQ(vertices.Normals(2), TPoint3D(0, 0, -1));

    // The corners span 0 to 1 in x and y and lie at z = 0, so the far side of the box is 0.
    const TBoundingBox box = mesh.BoundingBox();
    EXPECT_EQ(box.Right, 1.0f);
    EXPECT_EQ(box.Bottom, 1.0f);
    EXPECT_EQ(box.Far, 0.0f);
}

} // namespace

namespace {

TEST(MeshDataTest, VertexGroupDrawsWithItsParentsVerticesAndItsOwnIndices)
{
    // Declared first so that it is destroyed last: the context and the texture made under this
    // backend are gone before it is.
    zvtest::TRecordingBackend registered{zvtest::TRecordingLevel::Framework};
    TTexture target;
    target.SetSize(4, 4);
    TContext3DPtr contextPtr = TContextManager::CreateFromTexture(&target, TMultisample::None, false);
    auto& context = static_cast<zvtest::TRecordingFrameworkContext&>(*contextPtr);

    auto parent = std::make_unique<TMeshData>();
    parent->VertexBuffer().SetLength(4);
    // The other parent vertices stay at zero, so this z of 2 is what the group's bounding box must
    // find through the reference.
    parent->VertexBuffer().SetVertices(3, TPoint3D(0, 0, 2));
    TMeshData group;
    // Taken before the reference is set, because VertexBuffer() answers with the parent's buffer
    // afterwards and the own one could not be identified.
    TVertexBuffer& own = group.VertexBuffer();
    group.IndexBuffer().SetLength(3);
    group.SetVertexBufferReference(&parent->VertexBuffer());

    EXPECT_EQ(&group.VertexBuffer(), &parent->VertexBuffer());
    EXPECT_EQ(group.BoundingBox().Far, 2.0f);
    group.Render(context, nullptr, 1.0f);
    // The draw receives the parent's memory and all four of its vertices, though the group itself
    // has only three indices.
    EXPECT_EQ(context.LastDraw.Vertices, parent->VertexBuffer().Buffer());
    EXPECT_EQ(context.LastDraw.VertexCount, 4);
    EXPECT_EQ(context.LastDraw.Indices, group.IndexBuffer().Buffer());

    // Dropping the reference brings the own buffer back; the group never frees the parent's.
    group.SetVertexBufferReference(nullptr);
    EXPECT_EQ(&group.VertexBuffer(), &own);
    group.SetVertexBufferReference(&parent->VertexBuffer());
    {
        // Destroyed at the end of the block while it still refers to the parent's buffer; the
        // parent's vertex must be readable afterwards.
        TMeshData other;
        other.SetVertexBufferReference(&parent->VertexBuffer());
    }
    EXPECT_EQ(parent->VertexBuffer().Vertices(3), TPoint3D(0, 0, 2));
}

} // namespace
