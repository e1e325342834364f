/*
 * Checks how a mesh definition turns vertices, indices, maps, instances and material references
 * into JSON and back, and how its in-memory operations behave. The helpers fill a mesh with
 * repeatable data and wrap key lists as objects; the round trips then compare raw buffer bytes, so
 * a rounding in the text cannot pass unseen. A table of malformed inputs pins the errors raised
 * while reading. The remaining tests cover index and vertex editing, bounds, copies, tangents, and
 * the late pass that links a material by its id.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FakeModel.h"
#include "SourceBytes.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Utils.h"

using namespace zorvane;
using fmx::TIndexFormat;
using fmx::TPoint3D;
using fmx::TVertexFormat;
using fmx::TVertexFormats;
using zvtest::Bytes;

namespace {

// A mesh whose record bytes are all set: finite pseudo-random floats and colours of any bits.
void FillMesh(TCustomMeshDef& mesh, TVertexFormats format, std::int32_t vertices, TIndexFormat indexFormat,
              std::uint32_t seed)
{
    // A fixed seed gives the same data on each run. Random bits could form NaN as floats, so the
    // float components use a bounded distribution and only packed colours take raw bits.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1000, 1000);
    mesh.SetVertexFormat(format);
    fmx::TVertexBuffer buffer(format, vertices);
    for (const fmx::TVertexElement& element : buffer.GetVertexDeclarations()) {
        // Each format is walked in steps of four bytes, since its parts are singles or one packed
        // 32-bit colour.
        const std::int32_t size = fmx::VertexFormatSize(element.Format);
        const bool packed = element.Format >= TVertexFormat::Color0 && element.Format <= TVertexFormat::Color3;
        for (std::int32_t i = 0; i < vertices; ++i) {
            auto* at = static_cast<std::uint8_t*>(buffer.Buffer()) + i * buffer.VertexSize() + element.Offset;
            for (std::int32_t b = 0; b < size; b += 4) {
                if (packed) {
                    const std::uint32_t bits = random();
                    std::memcpy(at + b, &bits, 4);
                } else {
                    const float f = value(random);
                    std::memcpy(at + b, &f, 4);
                }
            }
        }
    }
    mesh.SetVertices(&buffer);
    // Three indices per vertex, each taken modulo the vertex count: 17 vertices give 51 indices
    // from 0 to 16. A count of 0 would divide by zero.
    std::vector<std::uint32_t> indices(static_cast<std::size_t>(vertices) * 3);
    for (std::uint32_t& index : indices)
        index = static_cast<std::uint32_t>(random()) % static_cast<std::uint32_t>(vertices);
    // The source has to exist in its final format first, because appending writes in the format
    // already there.
    mesh.CreateIndexSource(indexFormat);
    mesh.AppendIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
}

std::string Text(const TCustomDef& def)
{
    return WriteJSON(def.ToJSON().AsValue());
}

TJSONObject MeshObject(std::string_view keys)
{
    return TJSONObject::Parse("{" + std::string(keys) + "}");
}

} // namespace

TEST(MeshDefinitionTest, NewMeshWritesEveryKeyWithItsDefault)
{
    TMeshDef mesh(nullptr);
    const std::string text = Text(mesh);
    // The matrix text comes from the library's own converter, so the expected string below does
    // not itself fix the matrix's number format.
    const std::string transform = Matrix3DToString(fmx::TMatrix3D::Identity);
    EXPECT_EQ(text, R"({"Type":"Zorvane.DefTypes.TMeshDef","Id":"","Owner":null,"Properties":[],"Transform":")" +
                        transform +
                        R"(","IsStatic":false,"VertexFormat":"Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent",)"
                        R"("VertexCount":0,"VerticesDataType":"Values","Vertices":{},"IndexFormat":1,"IndexCount":0,)"
                        R"("IndicesDataType":"Values","Indices":[],"VertexIndexMap":{},"FaceOrientation":0,)"
                        R"("Material":null,"Instances":[]})");
    // Position, normal, binormal and tangent take 12 bytes each, the float colour 16 and the
    // texture coordinate 8: 48 + 16 + 8 = 72.
    EXPECT_EQ(fmx::VertexSize(DefaultMeshVertexFormat), 72);
}

// Format is a bit set with one bit per vertex component, so 0x0001 holds one component and 0xFFFF
// sixteen.
struct TRoundTripCase {
    const char* Name;
    std::uint64_t Format;
    TIndexFormat Indices;
};

class MeshRoundTripTest : public testing::TestWithParam<TRoundTripCase> {};

// Every component a vertex can hold comes back with identical bytes: float colours of the
// default format, 32-bit colours with the alpha's top bit set, colour 0 with its channel order.
TEST_P(MeshRoundTripTest, VertexAndIndexBytesSurviveTheText)
{
    const TRoundTripCase& c = GetParam();
    TMeshDef mesh(nullptr);
    mesh.SetId("m");
    FillMesh(mesh, TVertexFormats::FromBits(c.Format), 17, c.Indices, 42);
    // The keys go in as 7 then 2, and the check on Keys below expects that order, not a sorted
    // one.
    mesh.VertexIndexMap().Add(7, {0, 3});
    mesh.VertexIndexMap().Add(2, {5});
    const std::string text = Text(mesh);

    TMeshDef back(nullptr);
    back.FromJSON(nullptr, TJSONObject::Parse(text).AsValue());
    ASSERT_NE(back.VertexSource(), nullptr);
    EXPECT_EQ(back.VertexFormat(), mesh.VertexFormat());
    EXPECT_EQ(back.IndexFormat(), c.Indices);
    // Equal bytes need the text to carry enough digits for each single to come back exactly;
    // comparing floats would miss differences such as a negative zero.
    EXPECT_EQ(Bytes(*back.VertexSource()), Bytes(*mesh.VertexSource()));
    EXPECT_EQ(Bytes(*back.IndexSource()), Bytes(*mesh.IndexSource()));
    EXPECT_EQ(back.VertexIndexMap().Keys(), (std::vector<std::uint32_t>{7, 2}));
    EXPECT_EQ(Text(back), text);
}

INSTANTIATE_TEST_SUITE_P(Cases, MeshRoundTripTest,
                         testing::Values(TRoundTripCase{"Default", 0xC443, TIndexFormat::UInt32},
                                         TRoundTripCase{"Everything", 0xFFFF, TIndexFormat::UInt32},
                                         TRoundTripCase{"PositionsOnly16", 0x0001, TIndexFormat::UInt16},
                                         TRoundTripCase{"PackedColours", 0x003D, TIndexFormat::UInt16},
                                         TRoundTripCase{"MixedColours", 0x0289, TIndexFormat::UInt32}),
                         [](const testing::TestParamInfo<TRoundTripCase>& info) {
                             // The case name becomes part of the test's name, so googletest needs
                             // it unique and made of letters, digits or underscores.
                             return std::string(info.param.Name);
                         });

TEST(MeshDefinitionTest, WritesComponentArraysByTheSourcesFormat)
{
    TMeshDef mesh(nullptr);
    mesh.SetVertexFormat(TVertexFormats{TVertexFormat::Vertex});
    fmx::TVertexBuffer buffer(TVertexFormats{TVertexFormat::Vertex}, 2);
    buffer.SetVertices(0, {1, 2, 3});
    buffer.SetVertices(1, {0.5f, 0, -1});
    mesh.SetVertices(&buffer);
    const TJSONObject json = mesh.ToJSON();
    const TJSONValue vertices = json.AsValue().Get("Vertices");
    EXPECT_EQ(WriteJSON(vertices.Get("Positions")), "[1,2,3,0.5,0,-1]");
    // The twelve arrays of every mesh; float colours only when the source holds them.
    ASSERT_EQ(vertices.Count(), 12u);
    // Only "Positions" has content, so eleven of the twelve arrays are written empty instead of
    // being left out.
    std::uint32_t empty = 0;
    for (std::uint32_t i = 0; i < vertices.Count(); ++i)
        empty += vertices.PairValue(i).Count() == 0;
    EXPECT_EQ(empty, 11u);
    EXPECT_EQ(vertices.PairName(11), "Color3");

    mesh.SetVertexFormat(DefaultMeshVertexFormat);
    // Setting null leaves a source in the definition's format that SetLength can grow. One vertex
    // of the default format brings "ColorF0" as a thirteenth array with its four channels.
    mesh.SetVertices(nullptr);
    mesh.VertexSource()->SetLength(1);
    const TJSONObject withColours = mesh.ToJSON();
    const TJSONValue defaultVertices = withColours.AsValue().Get("Vertices");
    ASSERT_EQ(defaultVertices.Count(), 13u);
    EXPECT_EQ(defaultVertices.PairName(12), "ColorF0");
    EXPECT_EQ(defaultVertices.PairValue(12).Count(), 4u);
}

// Sources set in other formats than the definition names keep every component and index.
TEST(MeshDefinitionTest, SourcesInAnotherFormatSurviveTheText)
{
    TMeshDef mesh(nullptr);
    mesh.SetVertexFormat(TVertexFormats{TVertexFormat::Vertex});
    mesh.CreateIndexSource(TIndexFormat::UInt16);
    // Enough vertices for an index beyond 16 bits.
    fmx::TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal}, 70001);
    // The last of 70001 vertices has index 70000, beyond the 65535 that 16 bits hold. The
    // definition was set to 16-bit indices and positions alone, so the read-back passes only if
    // the text follows the sources.
    vertices.SetVertices(70000, {1, 2, 3});
    vertices.SetNormals(70000, {0, -1, 0});
    mesh.SetVertices(&vertices);
    fmx::TIndexBuffer indices(3, TIndexFormat::UInt32);
    indices.SetIndices(0, 0);
    indices.SetIndices(1, 70000);
    indices.SetIndices(2, 0);
    mesh.SetIndices(&indices);

    TMeshDef back(nullptr);
    back.FromJSON(nullptr, TJSONObject::Parse(Text(mesh)).AsValue());
    ASSERT_NE(back.VertexSource(), nullptr);
    EXPECT_EQ(back.VertexSource()->Format(), vertices.Format());
    EXPECT_EQ(Bytes(*back.VertexSource()), Bytes(vertices));
    ASSERT_NE(back.IndexSource(), nullptr);
    EXPECT_EQ(back.IndexSource()->Format(), TIndexFormat::UInt32);
    EXPECT_EQ(Bytes(*back.IndexSource()), Bytes(indices));
}

TEST(MeshDefinitionTest, ReadsTheByteFormAndTheDocumentedDefaults)
{
    TMeshDef mesh(nullptr);
    // Without "VerticesDataType" the string is read as decimal bytes in little-endian order: 0 0
    // 128 63 is 0x3F800000, the single 1.0. The six index bytes make three 16-bit zeros.
    mesh.FromJSON(nullptr,
                  MeshObject(R"("VertexFormat":"Vertex","VertexCount":1,"Vertices":"0 0 128 63 0 0 0 0 0 0 0 0",)"
                             R"("IndexFormat":0,"IndexCount":3,"Indices":"0 0 0 0 0 0")")
                      .AsValue());
    ASSERT_NE(mesh.VertexSource(), nullptr);
    EXPECT_EQ(mesh.VertexSource()->Vertices(0), TPoint3D(1, 0, 0));
    EXPECT_EQ(mesh.IndexSource()->Length(), 3);
    EXPECT_EQ(mesh.IndexFormat(), TIndexFormat::UInt16);

    // Without vertices the index keys are not read; a missing format is the empty set.
    TMeshDef other(nullptr);
    // A vertex count of 0 skips the index keys and the index map, which is why the index format
    // stays UInt32 although the JSON says 0. "FaceOrientation" is read all the same.
    other.FromJSON(nullptr, MeshObject(R"("VertexCount":0,"IndexFormat":0,"IndexCount":3,"Indices":[0,1,2],)"
                                       R"("VertexIndexMap":{"1":[1]},"FaceOrientation":2)")
                                .AsValue());
    EXPECT_EQ(other.IndexSource(), nullptr);
    EXPECT_EQ(other.IndexFormat(), TIndexFormat::UInt32);
    EXPECT_EQ(other.VertexIndexMap().Count(), 0u);
    EXPECT_TRUE(other.VertexFormat().IsEmpty());
    EXPECT_EQ(other.FaceOrientation(), TFaceOrientation::TwoFace);

    // Colours of files written through a signed read (negative numbers) keep their bits, and
    // "Color0" reaches the float colour when the format has only that.
    TMeshDef colours(nullptr);
    // -16777216 has the 32-bit pattern 0xFF000000. 4278190335 is 0xFF0000FF, and its highest byte
    // reaches alpha and its lowest blue, which leaves red at 0.
    colours.FromJSON(nullptr, MeshObject(R"("VertexFormat":"Vertex,Color1,ColorF0","VertexCount":1,)"
                                         R"("VerticesDataType":"Values","Vertices":{"Positions":[0,0,0],)"
                                         R"("Color0":[4278190335],"Color1":[-16777216]})")
                                  .AsValue());
    EXPECT_EQ(colours.VertexSource()->Color(1, 0), 0xFF000000u);
    const fmx::TAlphaColorF f = colours.VertexSource()->ColorF(0, 0);
    EXPECT_EQ(f.A, 1.0f);
    EXPECT_EQ(f.B, 1.0f);
    EXPECT_EQ(f.R, 0.0f);

    // Given both, the float colour's own array wins over the 8-bit channels of "Color0".
    TMeshDef both(nullptr);
    // Through the 8-bit colour red would be 0 and alpha 1; the expected 0.1 and 0.4 can only come
    // from "ColorF0".
    both.FromJSON(nullptr,
                  MeshObject(R"("VertexFormat":"Vertex,ColorF0","VertexCount":1,"VerticesDataType":"Values",)"
                             R"("Vertices":{"Positions":[0,0,0],"Color0":[4278190335],"ColorF0":[0.1,0.2,0.3,0.4]})")
                      .AsValue());
    const fmx::TAlphaColorF exact = both.VertexSource()->ColorF(0, 0);
    EXPECT_EQ(exact.R, 0.1f);
    EXPECT_EQ(exact.A, 0.4f);
}

struct TBadMeshCase {
    const char* Name;
    const char* Keys;
    const char* Message; // empty: any framework error
};

class MeshBadInputTest : public testing::TestWithParam<TBadMeshCase> {};

TEST_P(MeshBadInputTest, RaisesAClearError)
{
    const TBadMeshCase& c = GetParam();
    TMeshDef mesh(nullptr);
    try {
        mesh.FromJSON(nullptr, MeshObject(c.Keys).AsValue());
        // FAIL returns from the test without throwing, so the handler below does not swallow it.
        // An exception from outside the framework is not caught either and fails the test.
        FAIL() << "no error";
    } catch (const fmx::Exception& e) {
        if (*c.Message) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // A failed read has to leave the definition in a state that can still be written.
    EXPECT_FALSE(Text(mesh).empty());
}

// The trailing comma lets a row go on with its own keys, since adjacent literals join into one.
// Two vertices of positions alone mean six numbers are expected.
#define ZV_VALUES R"("VertexFormat":"Vertex","VertexCount":2,"VerticesDataType":"Values",)"
// Counts are checked against the data: 3 or 9 numbers do not fit 2 vertices times 3, and 6 bytes
// do not fill one 12-byte position. The rows that claim 2000000000 vertices with hardly any data
// expect an error as well. Index 2 fails for 2 vertices, where 0 and 1 are valid, and the vertex
// group's index 5 is measured against its parent's vertices.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeshBadInputTest,
    testing::Values(
        TBadMeshCase{"VerticesNotObject", ZV_VALUES R"("Vertices":[1,2])", R"(invalid json data type for "Vertices")"},
        TBadMeshCase{
            "IndicesNotArray",
            ZV_VALUES
            R"("Vertices":{"Positions":[0,0,0,1,1,1]},"IndexCount":3,"IndicesDataType":"Values","Indices":"0 1 1")",
            R"(invalid json data type for "Indices")"},
        TBadMeshCase{"MapName", ZV_VALUES R"("Vertices":{"Positions":[0,0,0,1,1,1]},"VertexIndexMap":{"x":[1]})",
                     R"(unexpected value in VertexIndexMap - ordinal values expected, but "x" found)"},
        TBadMeshCase{"MapValueNotArray", ZV_VALUES R"("Vertices":{"Positions":[0,0,0,1,1,1]},"VertexIndexMap":{"1":1})",
                     ""},
        TBadMeshCase{"MapRepeated",
                     ZV_VALUES R"("Vertices":{"Positions":[0,0,0,1,1,1]},"VertexIndexMap":{"1":[0],"1":[1]})",
                     "Duplicates not allowed"},
        TBadMeshCase{"TooManyValues", ZV_VALUES R"("Vertices":{"Positions":[0,0,0,1,1,1,2,2,2]})",
                     R"(invalid json data for "Positions" - 9 values found, 6 expected)"},
        TBadMeshCase{"TooFewValues", ZV_VALUES R"("Vertices":{"Positions":[0,0,0]})",
                     R"(invalid json data for "Positions" - 3 values found, 6 expected)"},
        TBadMeshCase{"IncompleteTuple", ZV_VALUES R"("Vertices":{"Positions":[0,0,0,1,1]})", ""},
        TBadMeshCase{"ValueNotNumber", ZV_VALUES R"("Vertices":{"Positions":[0,0,0,1,"1",1]})", ""},
        TBadMeshCase{"ArrayNotArray", ZV_VALUES R"("Vertices":{"Positions":"0 0 0 1 1 1"})", ""},
        TBadMeshCase{"NoValues",
                     R"("VertexFormat":"Vertex","VertexCount":2000000000,"VerticesDataType":"Values","Vertices":{})",
                     R"(invalid json data for "Vertices" - no values for 2000000000 vertices)"},
        TBadMeshCase{"TruncatedBytes", R"("VertexFormat":"Vertex","VertexCount":1,"Vertices":"0 0 128 63 0 0")",
                     R"(invalid json data for "Vertices" - 6 bytes found, 12 expected)"},
        TBadMeshCase{"OverlongBytes",
                     R"("VertexFormat":"Vertex","VertexCount":1,"Vertices":"0 0 0 0 0 0 0 0 0 0 0 0 9")", ""},
        TBadMeshCase{"HugeCountBytes", R"("VertexFormat":"Vertex","VertexCount":2000000000,"Vertices":"0 0")", ""},
        TBadMeshCase{"UnknownFormat", R"("VertexFormat":"Vertex,Weight","VertexCount":0)",
                     R"(invalid vertex format "Vertex,Weight")"},
        TBadMeshCase{
            "IndexOutOfRange",
            ZV_VALUES
            R"("Vertices":{"Positions":[0,0,0,1,1,1]},"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2])",
            R"(invalid json data for "Indices" - index 2 out of range (vertex count 2))"},
        TBadMeshCase{
            "IndexCountMismatch",
            ZV_VALUES
            R"("Vertices":{"Positions":[0,0,0,1,1,1]},"IndexCount":6,"IndicesDataType":"Values","Indices":[0,1,0])",
            R"(invalid json data for "Indices" - 3 values found, 6 expected)"},
        TBadMeshCase{
            "IndexTooBigFor16Bit",
            ZV_VALUES
            R"("Vertices":{"Positions":[0,0,0,1,1,1]},"IndexFormat":0,"IndexCount":1,"IndicesDataType":"Values","Indices":[70000])",
            ""},
        TBadMeshCase{
            "NegativeIndex",
            ZV_VALUES
            R"("Vertices":{"Positions":[0,0,0,1,1,1]},"IndexCount":1,"IndicesDataType":"Values","Indices":[-1])",
            ""},
        TBadMeshCase{"UnknownIndexFormat", ZV_VALUES R"("Vertices":{"Positions":[0,0,0,1,1,1]},"IndexFormat":7)",
                     R"(invalid json data for "IndexFormat" - 7)"},
        TBadMeshCase{"FaceOrientation", R"("FaceOrientation":3)", R"(invalid json data for "FaceOrientation" - 3)"},
        TBadMeshCase{"MeshesNotArray", R"("Meshes":5)", ""}, TBadMeshCase{"MeshNotObject", R"("Meshes":[1])", ""},
        TBadMeshCase{"GroupIndexOutOfRange",
                     ZV_VALUES
                     R"("Vertices":{"Positions":[0,0,0,1,1,1]},"Children":[{"Type":"Zorvane.DefTypes.TVertexGroupDef",)"
                     R"("IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,5]}])",
                     R"(invalid json data for "Indices" - index 5 out of range (vertex count 2))"}),
    [](const testing::TestParamInfo<TBadMeshCase>& info) { return std::string(info.param.Name); });
#undef ZV_VALUES

TEST(MeshDefinitionTest, SourceOperations)
{
    TMeshDef mesh(nullptr);
    mesh.CreateIndexSource(TIndexFormat::UInt16);
    const std::vector<std::uint32_t> input{10, 11, 12};
    // The last argument is subtracted from each index: 10, 11, 12 less 10 are 0, 1, 2, stored as
    // two bytes each with the low byte first.
    mesh.AddIndices(input, 0, 3, 10);
    EXPECT_EQ(Bytes(mesh.IndexSource()->Buffer(), 6), (std::vector<std::uint8_t>{0, 0, 1, 0, 2, 0}));
    // A 16-bit source refuses an index it cannot hold and stays as it was.
    const std::vector<std::uint32_t> big{70000};
    EXPECT_THROW(mesh.AppendIndices(big, 0, 1, 0), fmx::EArgumentOutOfRangeException);
    EXPECT_EQ(mesh.IndexSource()->Length(), 3);
    EXPECT_THROW(mesh.AppendIndices(input, 2, 2, 0), fmx::EArgumentOutOfRangeException);
    // Nor does a new list that holds such an index replace the current one.
    EXPECT_THROW(mesh.AddIndices(big, 0, 1, 0), fmx::EArgumentOutOfRangeException);
    // The triangle overload has to find the bad index in the third corner, after two that fit, and
    // still leave the source unchanged.
    EXPECT_THROW(mesh.AddIndices(std::vector<TTriangleIndex>{{0, 1, 70000}}, 0, 1, 0),
                 fmx::EArgumentOutOfRangeException);
    EXPECT_EQ(Bytes(mesh.IndexSource()->Buffer(), 6), (std::vector<std::uint8_t>{0, 0, 1, 0, 2, 0}));

    // Creating a source drops the three indices held so far, which is why two triangles end at
    // length 6 and not 9.
    mesh.CreateIndexSource(TIndexFormat::UInt32);
    const std::vector<TTriangleIndex> triangle{{0, 1, 2}};
    mesh.AppendIndices(triangle, 0, 1, 0);
    mesh.AppendIndices(triangle, 0, 1, 0);
    EXPECT_EQ(mesh.IndexSource()->Length(), 6);
    EXPECT_EQ(mesh.IndexSource()->Indices(5), 2u);

    // Records set the format; colours pass through 8 bits a channel, halves to even.
    TVertexData record;
    record.Position = {1, 2, 3};
    record.TexCoords = {{0.5f, 0.25f}, {1, 1}};
    // The red value is 1.5 / 255, so in 8 bits it is a half between 1 and 2 and goes to the even
    // 2, which the check below sees as 2 / 255.
    record.Colors = {{0.5f / 255 + 1.0f / 255, 0, 0, 1}};
    std::vector<TVertexData> records{record, record};
    records[1].TexCoords.push_back({9, 9}); // more than the first record: ignored
    // The first record decides the format: its two texture coordinates and one colour give
    // TexCoord0, TexCoord1 and ColorF0. The extra coordinate in the second record does not widen
    // it.
    mesh.AddVertices(records, 0, 2);
    EXPECT_EQ(mesh.VertexFormat(), (TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                                                   TVertexFormat::TexCoord0, TVertexFormat::TexCoord1,
                                                   TVertexFormat::BiNormal, TVertexFormat::Tangent}));
    EXPECT_EQ(mesh.VertexSource()->Length(), 2);
    EXPECT_EQ(mesh.VertexSource()->ColorF(0, 1).R, 2.0f / 255);
    mesh.AppendVertices(records, 1, 1);
    EXPECT_EQ(mesh.GetVertexPositions(), (std::vector<TPoint3D>{{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}));
    EXPECT_THROW(mesh.AddVertices(records, 1, 2), fmx::EArgumentOutOfRangeException);
    ASSERT_NE(mesh.VertexSource(), nullptr); // records out of range change nothing
    EXPECT_EQ(mesh.VertexSource()->Length(), 3);
    // Adding zero records removes the source, leaving null instead of an empty buffer.
    mesh.AddVertices({}, 0, 0);
    EXPECT_EQ(mesh.VertexSource(), nullptr);

    TVertexIndexMap map;
    map.Add(5, {1});
    // Here the offset is added, 1 + 10 = 11, the opposite of AddIndices, and it goes to the mesh's
    // copy, so the caller's map keeps 1.
    mesh.AddVertexIndexMap(&map, 10);
    EXPECT_EQ(mesh.VertexIndexMap().Items(5), (std::vector<std::uint32_t>{11}));
    EXPECT_EQ(map.Items(5), (std::vector<std::uint32_t>{1}));
    // Appending raises for key 5, already in the mesh, while adding replaces the whole map and so
    // may use the key again.
    EXPECT_THROW(mesh.AppendVertexIndexMap(&map, 1), fmx::EListError);
    mesh.AddVertexIndexMap(&map, 0);
    EXPECT_EQ(mesh.VertexIndexMap().Items(5), (std::vector<std::uint32_t>{1}));
}

TEST(MeshDefinitionTest, BoundsFollowVerticesAndMatrix)
{
    TMeshDef mesh(nullptr);
    EXPECT_EQ(mesh.GetBoundingBox(), fmx::TBoundingBox()); // no vertex source: the empty box
    fmx::TVertexBuffer buffer(TVertexFormats{TVertexFormat::Vertex}, 2);
    buffer.SetVertices(0, {1, 0, 0});
    buffer.SetVertices(1, {-1, 2, 3});
    mesh.SetVertices(&buffer);
    mesh.SetTransform(fmx::TMatrix3D::CreateTranslation({5, 0, 0}));
    // x runs from -1 to 1 and is shifted by 5 to 4 through 6; y and z keep 0 to 2 and 0 to 3.
    EXPECT_EQ(mesh.GetBoundingBox(), fmx::TBoundingBox(4, 0, 0, 6, 2, 3));
    mesh.ApplyTransformation(fmx::TMatrix3D::CreateTranslation({0, 1, 0}));
    // Top is the smallest y, which the second translation lifts from 0 to 1.
    EXPECT_EQ(mesh.GetBoundingBox().Top, 1.0f);

    // A flat parent takes its child's combined box; a vertex group's own box is empty.
    TMeshDef parent(nullptr);
    fmx::TVertexBuffer flat(TVertexFormats{TVertexFormat::Vertex}, 2);
    // Vertex 0 is left at the origin, so the parent's box runs from 0 to 1 in x and y and has no
    // depth.
    flat.SetVertices(1, {1, 1, 0});
    parent.SetVertices(&flat);
    auto* child = new TMeshDef(&parent);
    child->SetVertices(&buffer);
    parent.AddMesh(child);
    auto* group = new TVertexGroupDef(&parent);
    parent.AddMesh(group);
    EXPECT_TRUE(parent.RenderByVertexGroups());
    EXPECT_EQ(group->GetBoundingBox(), fmx::TBoundingBox());
    EXPECT_EQ(group->VertexSource(), parent.VertexSource());
    EXPECT_EQ(parent.GetCombinedBoundingBox(), child->GetCombinedBoundingBox());
    parent.RemoveMesh(group);
    EXPECT_FALSE(parent.RenderByVertexGroups());
}

TEST(MeshDefinitionTest, SubMeshesCopiesAndLookUps)
{
    TMeshDef root(nullptr);
    auto* transform = new TTransformDef(&root);
    transform->SetId("Pivot");
    root.AddChild(transform);
    // With true a failed search raises, and the message tells a missing id from one that belongs
    // to another kind of node; with false it returns null.
    try {
        root.FindMeshById("missing", true);
        FAIL();
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), R"(mesh with id "missing" not found)");
    }
    try {
        // "#pivot" finds "Pivot": the leading # is dropped and case is ignored.
        root.FindMeshById("#pivot", true);
        FAIL();
    } catch (const fmx::Exception& e) {
        EXPECT_EQ(e.Message(), R"(transform with id "#pivot" found, but not a mesh node)");
    }
    EXPECT_EQ(root.FindMeshById("pivot", false), nullptr);

    fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, 3);
    buffer.SetVertices(0, {1, 2, 3});
    buffer.SetVertices(1, {2, 0, 0});
    buffer.SetVertices(2, {0, 2, 0});
    buffer.SetTexCoord0(1, {1, 0});
    buffer.SetTexCoord0(2, {0, 1});
    root.SetVertices(&buffer);
    const std::vector<std::uint32_t> triangle{0, 1, 2};
    root.AddIndices(triangle, 0, 3, 0);

    TMeshDef copy(nullptr);
    root.ApplyToMeshDef(&copy, {TCopyVertexOption::ExchangeYZ, TCopyVertexOption::ExchangeXZ});
    // Y and Z are exchanged first: (1, 2, 3) becomes (1, 3, 2) and then, with X and Z exchanged,
    // (2, 3, 1). The other order would give (3, 1, 2).
    EXPECT_EQ(copy.VertexSource()->Vertices(0), TPoint3D(2, 3, 1));
    EXPECT_EQ(root.VertexSource()->Vertices(0), TPoint3D(1, 2, 3));

    // Mesh data gets face normals and tangents where the first vertex has none.
    fmx::TMeshData data;
    // The buffer's normals and tangents were never set, so non-zero ones in the result must have
    // been calculated.
    root.ApplyToMeshData(&data);
    ASSERT_EQ(data.VertexBuffer().Length(), 3);
    EXPECT_EQ(data.IndexBuffer().Length(), 3);
    EXPECT_NE(data.VertexBuffer().Normals(0), TPoint3D(0, 0, 0));
    EXPECT_NE(data.VertexBuffer().Tangents(0), TPoint3D(0, 0, 0));
    TMeshDef fromData(nullptr);
    fromData.ApplyFromMeshData(data);
    EXPECT_EQ(fromData.VertexSource()->Length(), 3);
    EXPECT_EQ(fromData.GetBoundingBox().Right, 2.0f);
}

TEST(MeshDefinitionTest, TangentsOfTheCanonicalTriangle)
{
    fmx::TMeshData data;
    data.VertexBuffer() = fmx::TVertexBuffer(DefaultMeshVertexFormat, 3);
    // Vertex 0 and index 0 keep the zeros of new buffers. U grows along x and v along y, so the
    // tangent must be the x axis and the binormal the y axis at each corner.
    data.VertexBuffer().SetVertices(1, {1, 0, 0});
    data.VertexBuffer().SetVertices(2, {0, 1, 0});
    data.VertexBuffer().SetTexCoord0(1, {1, 0});
    data.VertexBuffer().SetTexCoord0(2, {0, 1});
    data.IndexBuffer() = fmx::TIndexBuffer(3, TIndexFormat::UInt32);
    data.IndexBuffer().SetIndices(1, 1);
    data.IndexBuffer().SetIndices(2, 2);
    TMeshDef::CalcTangentBinormals(&data);
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(data.VertexBuffer().Tangents(i), TPoint3D(1, 0, 0));
        EXPECT_EQ(data.VertexBuffer().BiNormals(i), TPoint3D(0, 1, 0));
    }
}

TEST(MeshDefinitionTest, MaterialsResolveLateAndInstancesReferTheirMesh)
{
    zvtest::TFakeModel model;
    TMaterialDef wood;
    wood.SetId("wood");
    // The material is named before the model holds it, and the 5 among the instances is no object,
    // so it is skipped and one instance remains.
    const TJSONObject json = MeshObject(R"("Id":"m","Material":"wood","Instances":[{"Position":"1 2 3"},5])");
    TMeshDef mesh(&model);
    mesh.FromJSON(&model, json.AsValue());
    ASSERT_NE(mesh.Material(), nullptr);
    EXPECT_EQ(mesh.Material()->Id(), "wood");
    // Reading keeps just the id; the pointer stays null until the late pass finds the material in
    // the model.
    EXPECT_EQ(mesh.Material()->Reference(), nullptr);
    model.Materials.push_back(&wood);
    model.RunLatePass();
    EXPECT_EQ(mesh.Material()->Reference(), &wood);

    ASSERT_EQ(mesh.Instances().size(), 1u);
    EXPECT_EQ(mesh.Instances()[0]->MeshRef(), &mesh);
    EXPECT_EQ(mesh.Instances()[0]->ToJSON().AsValue().Get("MeshRef").GetString(), "m");
    EXPECT_EQ(mesh.ToJSON().AsValue().Get("Material").GetString(), "wood");

    // Read outside a model's reading, the reference simply stays open.
    model.Reading = false;
    TMeshDef other(&model);
    other.FromJSON(&model, MeshObject(R"("Material":"stone")").AsValue());
    // A count of 0 also shows that the late pass above emptied the queue.
    EXPECT_EQ(model.Pending.Count(), 0u);
}

TEST(MeshDefinitionTest, ChildrenOfUnknownTypeAreMeshes)
{
    TTransformDef root(nullptr);
    root.FromJSON(nullptr,
                  MeshObject(R"("Children":[{"Id":"a"},{"Type":"Zorvane.DefTypes.TGroupDef"},)"
                             R"({"Type":"Zorvane.DefTypes.TModelDef"},{"Type":"Zorvane.DefTypes.TTransformDef"}])")
                      .AsValue());
    ASSERT_EQ(root.Children()->size(), 4u);
    // A missing type and two names that have no class of their own here end as meshes; the fourth
    // child shows that a known type is still honoured.
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ((*root.Children())[static_cast<std::size_t>(i)]->ClassName(), "TMeshDef");
    EXPECT_STREQ((*root.Children())[3]->ClassName(), "TTransformDef");
}
