/*
 * Checks how the corners of faces become shared vertices. A corner is a set of indices into the
 * source arrays of a TVertexCache; the cache turns it into a TVertexData record, and its index
 * map, keyed by position, lets an equal record be used again instead of adding another. The first
 * tests cover what this rests on: the inline array, hashing, tolerant equality and the JSON form.
 * The fixture tests then cover merging, winding, points and sources, and the last one takes a cube
 * from corners to a mesh definition and through its text. Sources must be filled before corners
 * refer to them.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Fmx.Exceptions.h"
#include "SourceBytes.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.VertexCache.h"

using namespace zorvane;
using fmx::TAlphaColorF;
using fmx::TPoint3D;
using fmx::TPointF;
using zvtest::Bytes;

namespace {

// An index of -1 means the corner has none. With a negative texture the list of texture indices
// keeps its default; smooth group and colours are left at theirs too.
TVertexID Corner(std::int32_t position, std::int32_t normal = -1, std::int32_t texture = -1)
{
    TVertexID id;
    id.Position = position;
    id.Normal = normal;
    id.Binormal = -1;
    id.Tangent = -1;
    if (texture >= 0) {
        id.Textures.Count = 1;
        id.Textures.Indices[0] = texture;
    }
    return id;
}

// The message of what the call raises; "" when it raises nothing.
std::string Raised(const std::function<void()>& call)
{
    // Only fmx::Exception is turned into text. Anything else leaves this function and fails the
    // test that called it.
    try {
        call();
    } catch (const fmx::Exception& e) {
        return e.Message();
    }
    return "";
}

TEST(TInlineArray, MovesToTheHeapBeyondItsRoomAndBack)
{
    TInlineArray<int, 2> a{1, 2};
    // The third entry exceeds the room for two, so a[0] refers to storage that the growth
    // replaces. Its value has to be taken before that storage is given up.
    a.push_back(a[0]); // an entry of its own, while it grows
    a.push_back(4);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{1, 2, 1, 4}));
    TInlineArray<int, 2> copy = a;
    // Writing to the copy shows that it has heap storage of its own.
    copy[0] = 9;
    EXPECT_EQ(a[0], 1);
    TInlineArray<int, 2> moved = std::move(copy);
    EXPECT_EQ(moved.size(), 4u);
    EXPECT_EQ(moved[0], 9);
    // The array moved from must be empty, which the standard does not promise for moved objects in
    // general.
    EXPECT_TRUE(copy.empty());
    moved = {5};
    EXPECT_EQ(moved.size(), 1u);
    // Slot 2 held 1 before the assignment of {5}, so new entries must be set to 0 and not show
    // what was there earlier.
    moved.resize(3);
    EXPECT_EQ(moved[2], 0);
    // Assignment to itself must not release the entries before they have been read.
    a = a;
    EXPECT_EQ(a.size(), 4u);
    TInlineArray<int, 2> small{7};
    a = std::move(small);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{7}));
}

TEST(TVertexData, HashCoversTheFirstTwoCoordinatesAndColoursAsPacked)
{
    // The hash runs over a fixed image of 104 bytes, however few coordinates and colours the
    // record has; for a default record they are all 0.
    const std::uint8_t zeros[104] = {};
    EXPECT_EQ(TVertexData::Create().GetHash(), crc32(0, zeros, 104));
    EXPECT_EQ(TVertexData::Create().GetHash(), 0xD71F022Fu);

    // Three coordinates and one colour: the third coordinate is left out, the colour follows
    // the second coordinate, then the smooth group and the flag byte.
    TVertexData v;
    v.Position = {1, 2, 3};
    v.Tangent = {0, 0, 1};
    v.TexCoords = {{0.5f, 0.25f}, {1, 2}, {7, 7}};
    v.Colors = {{0.1f, 0.2f, 0.3f, 0.4f}};
    v.SmoothGroup = -5;
    v.Flags = {TVertexDataFlag::CalcNormals, TVertexDataFlag::CalcTexCoords};
    // The floats are twelve for the four vectors, four for two texture coordinates and four for
    // the colour: 20 * 4 = 80 bytes. So the smooth group starts at byte 80 and the flags at 84.
    // The bytes after them stay 0 and are hashed as well.
    std::uint8_t image[104] = {};
    const float floats[] = {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0.5f, 0.25f, 1, 2, 0.1f, 0.2f, 0.3f, 0.4f};
    std::memcpy(image, floats, sizeof floats);
    const std::int32_t group = -5;
    std::memcpy(image + 80, &group, 4);
    image[84] = 0b101;
    EXPECT_EQ(v.GetHash(), crc32(0, image, 104));

    // Records that differ only in the third coordinate share a hash without being equal. An equal
    // hash can therefore only suggest a match; Equals has to decide.
    TVertexData third = v;
    third.TexCoords[2] = {8, 8};
    EXPECT_EQ(third.GetHash(), v.GetHash());
    EXPECT_FALSE(third.Equals(v));
    EXPECT_TRUE(TVertexData(v).Equals(v));
}

// One change to a copy of the base record, and whether the copy still counts as equal. The name
// becomes the suffix of the test's name.
struct TEqualsCase {
    const char* name;
    std::function<void(TVertexData&)> change;
    bool equal;
};

class VertexDataEquals : public ::testing::TestWithParam<TEqualsCase> {};

TEST_P(VertexDataEquals, WithinTheTolerances)
{
    // The base values are mostly not 0, so that relative tolerances have something to scale with;
    // the 0 in the texture coordinate is there for the cases around zero.
    TVertexData a;
    a.Position = {1, 1, 1};
    a.TexCoords = {{1, 0}};
    a.Colors = {{0.5f, 0.5f, 0.5f, 1}};
    TVertexData b = a;
    GetParam().change(b);
    // Compared both ways round, since a tolerance scaled by one side only could give different
    // answers.
    EXPECT_EQ(a.Equals(b), GetParam().equal);
    EXPECT_EQ(b.Equals(a), GetParam().equal);
}

// The pairs of cases enclose each tolerance. Vector components may differ by 0.00005 but not by
// 0.0002, texture coordinates near 1 by about 1e-6 but not 1e-5, colour channels by 1e-5 but not
// 3e-5. Numbers of entries, smooth group and flags must match exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, VertexDataEquals,
    ::testing::Values(
        TEqualsCase{"PositionsCloseTogether", [](TVertexData& v) { v.Position.X += 0.00005f; }, true},
        TEqualsCase{"PositionsApart", [](TVertexData& v) { v.Position.X += 0.0002f; }, false},
        TEqualsCase{"TangentsApart", [](TVertexData& v) { v.Tangent.Z = 0.0002f; }, false},
        TEqualsCase{"CoordinateRelativelyClose", [](TVertexData& v) { v.TexCoords[0].X = 1.000001f; }, true},
        TEqualsCase{"CoordinateRelativelyApart", [](TVertexData& v) { v.TexCoords[0].X = 1.00001f; }, false},
        // Where the relative tolerance rounds to 0 a bare one of 6.25e-37 holds.
        TEqualsCase{"ZeroAgainstADenormal", [](TVertexData& v) { v.TexCoords[0].Y = 1e-40f; }, true},
        TEqualsCase{"ZeroAgainstATinyCoordinate", [](TVertexData& v) { v.TexCoords[0].Y = 1e-37f; }, false},
        TEqualsCase{"ColourChannelClose", [](TVertexData& v) { v.Colors[0].G += 1e-5f; }, true},
        TEqualsCase{"ColourChannelApart", [](TVertexData& v) { v.Colors[0].A -= 3e-5f; }, false},
        TEqualsCase{"MoreCoordinates",
                    [](TVertexData& v) {
                        // The added coordinate equals the first, so only the number of coordinates
                        // differs.
                        v.TexCoords.push_back({1, 0});
                    },
                    false},
        TEqualsCase{"NoColour", [](TVertexData& v) { v.Colors.clear(); }, false},
        TEqualsCase{"SmoothGroup", [](TVertexData& v) { v.SmoothGroup = 1; }, false},
        TEqualsCase{"Flags", [](TVertexData& v) { v.Flags.Include(TVertexDataFlag::CalcTangents); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TVertexData, JsonForm)
{
    // Empty lists of coordinates and colours are left out of the JSON instead of being written as
    // empty arrays.
    EXPECT_EQ(WriteJSON(TVertexData::Create().ToJSON().AsValue()),
              R"({"Position":"0.0000000 0.0000000 0.0000000","Normal":"0.0000000 0.0000000 0.0000000",)"
              R"("Binormal":"0.0000000 0.0000000 0.0000000","Tangent":"0.0000000 0.0000000 0.0000000",)"
              R"("SmoothGroup":0})");
    TVertexData v;
    v.Position = {1, -2, 0.5f};
    v.TexCoords = {{0.25f, 0.75f}, {1, 0}, {0, 1}};
    v.Colors = {{1, 0.5f, 0.25f, 0.125f}, {0, 0, 0, 1}};
    v.SmoothGroup = 3;
    v.Flags = {TVertexDataFlag::CalcNormals};
    const TJSONObject json = v.ToJSON();
    EXPECT_EQ(json.Get("TexCoords").Item(0).GetString(), "0.2500000 0.7500000");
    EXPECT_EQ(json.Get("Colors").Item(0).GetString(), "1.0000 0.5000 0.2500 0.1250");
    TVertexData back;
    // A flag that v does not have, so that a change made by FromJSON would show. The flags are
    // then set by hand, because Equals compares them.
    back.Flags = {TVertexDataFlag::CalcTangents};
    back.FromJSON(json.AsValue());
    EXPECT_EQ(back.Flags, TVertexDataFlags{TVertexDataFlag::CalcTangents}); // not written, kept
    back.Flags = v.Flags;
    EXPECT_TRUE(back.Equals(v));

    // The number 4 is read like the text "4", giving (4, 0, 0). The three coordinates and two
    // colours from the read before must go, although TexCoords is no array here and Colors is
    // absent. A smooth group of 2.5 is cut to 2.
    back.FromJSON(TJSONObject::Parse(R"({"Position":"1 2 3","Normal":4,"Binormal":"","Tangent":"",)"
                                     R"("TexCoords":"none","SmoothGroup":2.5})")
                      .AsValue());
    EXPECT_EQ(back.Position, TPoint3D(1, 2, 3));
    EXPECT_EQ(back.Normal, TPoint3D(4, 0, 0));
    EXPECT_TRUE(back.TexCoords.empty());
    EXPECT_TRUE(back.Colors.empty());
    EXPECT_EQ(back.SmoothGroup, 2);

    const std::string vectors = R"("Position":"1 2 3","Normal":"0 0 1","Binormal":"0 1 0","Tangent":"1 0 0")";
    // Position, normal, binormal, tangent and smooth group are required, and the first one missing
    // is reported: the first row lacks several but names the position. Empty text is enough for a
    // vector to count as present, while the smooth group must be a number.
    const std::pair<std::string, std::string> bad[] = {
        {R"({"Normal":"0 0 1"})", "failed to load vertexdata from json - position not found"},
        {R"({"Position":"1 2 3","Binormal":"","Tangent":""})",
         "failed to load vertexdata from json - normal not found"},
        {R"({"Position":"","Normal":"","Tangent":""})", "failed to load vertexdata from json - binormal not found"},
        {R"({"Position":"","Normal":"","Binormal":""})", "failed to load vertexdata from json - tangent not found"},
        {"{" + vectors + "}", "failed to load vertexdata from json - smoothgroup not found"},
        {"{" + vectors + R"(,"SmoothGroup":"1"})",
         "failed to load vertexdata from json - smoothgroup contains invalid value"},
    };
    for (const auto& [text, message] : bad)
        EXPECT_EQ(Raised([&] { TVertexData().FromJSON(TJSONObject::Parse(text).AsValue()); }), message) << text;
}

// The hash of a text, shifted and xored unit by unit, bits beyond 64 lost.
std::uint64_t TextHash(std::string_view text)
{
    std::uint64_t h = 0;
    // In 32 bits these shifts would be a rotation; in 64 they are not, so the width of h matters
    // to the result. The first character "3" (51) gives 51 << 5 = 1632, into which the next one is
    // xored. Taking characters as unsigned keeps those above 127 from becoming negative.
    for (const unsigned char c : text)
        h = ((h ^ c) >> 27) | ((h ^ c) << 5);
    return h;
}

TEST(TVertexID, HashesItsIndicesAsText)
{
    EXPECT_EQ(TVertexID().GetHash(), 0xC751D475DF57F4u);
    TVertexID id;
    id.Position = 3;
    id.Normal = 1;
    id.Binormal = -1;
    id.Tangent = -1;
    id.Textures.Count = 2;
    id.Textures.Indices[0] = 5;
    id.Textures.Indices[1] = 6;
    id.Colors.Count = 1;
    id.Colors.Indices[0] = 2;
    // The order is position, normal, binormal, tangent, smooth group, texture indices, colour
    // indices, with a semicolon after each, the last included.
    EXPECT_EQ(id.GetHash(), TextHash("3;1;-1;-1;0;5;6;2;"));
    id.Textures.Count = -1; // no texture indices
    id.Colors.Count = 0;
    EXPECT_EQ(id.GetHash(), TextHash("3;1;-1;-1;0;"));
    // A negative count passes as none, but one that is too large raises.
    id.Textures.Count = 33;
    EXPECT_THROW(id.GetHash(), fmx::EArgumentOutOfRangeException);
}

// Position i is (i, 2i, 0), so a vertex's X tells which position it came from, and the tests rely
// on that. There are four positions, two normals and one texture coordinate, but no tangents or
// colours. Each test gets a fresh cache and empty lists.
class VertexCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (float p : {0.0f, 1.0f, 2.0f, 3.0f})
            Cache.AddPositionSource(TPoint3D(p, p * 2, 0));
        Cache.AddNormalSource(TPoint3D(0, 0, 1));
        Cache.AddNormalSource(TPoint3D(1, 0, 0));
        Cache.AddTextureSource(0, TPointF(0.5f, 0.25f), false);
    }
    TVertexCache Cache{16};
    // The cache appends to the lists it is given, and its map holds indices into them. A test that
    // empties this list therefore clears the maps as well.
    std::vector<TVertexData> Vertices;
    std::vector<TTriangleIndex> Indices;
};

TEST_F(VertexCacheTest, CornersBecomeRecordsWithFlagsForWhatIsMissing)
{
    // This corner has only a position. The missing vectors read as zero, and normals, tangents and
    // texture coordinates are each flagged as still to be calculated.
    const TVertexData bare = Cache.GetVertex(Corner(0));
    EXPECT_EQ(bare.Normal, TPoint3D());
    EXPECT_EQ(bare.Tangent, TPoint3D());
    EXPECT_TRUE(bare.TexCoords.empty());
    EXPECT_TRUE(bare.Colors.empty());
    EXPECT_EQ(bare.Flags, (TVertexDataFlags{TVertexDataFlag::CalcNormals, TVertexDataFlag::CalcTangents,
                                            TVertexDataFlag::CalcTexCoords}));

    // A texture index beyond its source reads (0, 0), a missing colour (0, 0, 0, 1), no flags.
    Cache.AddTextureSource(1, std::vector<float>{1, 1}, false);
    Cache.AddTangentSource(TPoint3D(1, 0, 0));
    TVertexID id = Corner(2, 1);
    id.Tangent = 0;
    id.SmoothGroup = 9;
    id.Textures.Count = 2;
    // Source 1 holds a single pair, so its index 5 lies beyond the end.
    id.Textures.Indices = {0, 5};
    id.Colors.Count = 1;
    id.Colors.Indices[0] = -1;
    const TVertexData full = Cache.GetVertex(id);
    EXPECT_EQ(full.Position, TPoint3D(2, 4, 0));
    EXPECT_EQ(full.Normal, TPoint3D(1, 0, 0));
    EXPECT_EQ(full.Tangent, TPoint3D(1, 0, 0));
    EXPECT_EQ(full.SmoothGroup, 9);
    ASSERT_EQ(full.TexCoords.size(), 2u);
    EXPECT_EQ(full.TexCoords[0], TPointF(0.5f, 0.25f));
    EXPECT_EQ(full.TexCoords[1], TPointF(0, 0));
    ASSERT_EQ(full.Colors.size(), 1u);
    EXPECT_EQ(full.Colors[0], TAlphaColorF(0, 0, 0, 1));
    // The binormal index is still -1 here, so a missing binormal sets no flag.
    EXPECT_TRUE(full.Flags.IsEmpty());

    // The position message shows the condition that failed, index < count. A position is required,
    // so -1 fails there, while for a tangent -1 means none and only 3, beyond the single entry,
    // raises. Five colour indices are refused as a whole, before the record is made.
    const std::pair<TVertexID, std::string> bad[] = {
        {Corner(4), "invalid index for vertex position coordinate: 4 < 4"},
        {Corner(-1), "invalid index for vertex position coordinate: -1 < 4"},
        {[] {
             TVertexID v = Corner(0);
             v.Tangent = 3;
             return v;
         }(),
         "List index out of bounds (3)"},
        {[] {
             TVertexID v = Corner(0);
             v.Colors.Count = 5;
             return v;
         }(),
         "invalid vertex id - 0 texture and 5 color indices"},
    };
    for (const auto& [corner, message] : bad)
        EXPECT_EQ(Raised([&] { Cache.GetVertex(corner); }), message);
}

TEST_F(VertexCacheTest, SharedCornersAreMergedAndMapped)
{
    // Two triangles that share two corners make four vertices.
    EXPECT_EQ(Cache.AddTriangle(0, {Corner(0, 0), Corner(1, 0), Corner(2, 0)}, Vertices, Indices, TVertexOrder::CCW),
              3);
    // The corners are taken as positions 0, 3, 2. Position 0 is found as vertex 0, 3 becomes the
    // new vertex 3, and 2 is found as vertex 1. The result is the offset plus the three indices
    // added.
    EXPECT_EQ(Cache.AddTriangle(3, {Corner(0, 0), Corner(2, 0), Corner(3, 0)}, Vertices, Indices, TVertexOrder::CCW),
              6);
    EXPECT_EQ(Vertices.size(), 4u);
    ASSERT_EQ(Indices.size(), 2u);
    EXPECT_EQ(Indices[0], (TTriangleIndex{0, 1, 2})); // corners 0, 2, 1
    EXPECT_EQ(Vertices[1].Position, TPoint3D(2, 4, 0));
    EXPECT_EQ(Indices[1], (TTriangleIndex{0, 3, 1}));
    // Keys stand in the order in which positions were first used, not sorted.
    EXPECT_EQ(Cache.IndexMap().Keys(), (std::vector<std::uint32_t>{0, 2, 1, 3}));
    EXPECT_EQ(*Cache.IndexMap().Find(2), (std::vector<std::uint32_t>{1}));

    // The same position with another normal is another vertex, listed after the first.
    Cache.AddTriangle(6, {Corner(2, 1), Corner(1, 0), Corner(0, 0)}, Vertices, Indices, TVertexOrder::CW);
    EXPECT_EQ(Vertices.size(), 5u);
    EXPECT_EQ(*Cache.IndexMap().Find(2), (std::vector<std::uint32_t>{1, 4}));

    // A corner that fails stops the triangle: the corners merged before it stay.
    EXPECT_THROW(Cache.AddTriangle(9, {Corner(3, 1), Corner(0, 0), Corner(9)}, Vertices, Indices, TVertexOrder::CCW),
                 fmx::Exception);
    // CCW takes the last corner second, so position 9 fails right after corner (3, 1) was added as
    // vertex 5.
    EXPECT_EQ(Vertices.size(), 6u);
    EXPECT_EQ(Indices.size(), 3u);
    // Vertex 5 is in the list but not in the map, so position 3 still names vertex 3 alone. The
    // triangle left no index triple either.
    EXPECT_EQ(Cache.IndexMap().Find(3)->size(), 1u);

    // After the maps are cleared nothing is merged with what was made before.
    Cache.ClearMaps();
    Cache.AddTriangle(0, {Corner(0, 0), Corner(1, 0), Corner(2, 0)}, Vertices, Indices, TVertexOrder::CCW);
    // Six vertices and three new ones. Equal records are still in the list, but they are looked
    // for through the map only.
    EXPECT_EQ(Vertices.size(), 9u);
}

TEST_F(VertexCacheTest, WindingAndFans)
{
    // CW keeps the turn of corners 0, 1, 2 starting at corner 1; CCW reverses it.
    const TTriangleID abc{Corner(0), Corner(1), Corner(2)};
    Cache.AddTriangle(0, abc, Vertices, Indices, TVertexOrder::CW);
    EXPECT_EQ(Vertices[0].Position, TPoint3D(1, 2, 0));
    EXPECT_EQ(Vertices[1].Position, TPoint3D(2, 4, 0));
    EXPECT_EQ(Vertices[2].Position, TPoint3D(0, 0, 0));
    // A second cache starts with an empty map, so its three corners all become new vertices and
    // their order can be read from the list.
    TVertexCache other(0);
    other.SetPositionSource(std::vector<float>{0, 0, 0, 1, 2, 0, 2, 4, 0});
    std::vector<TVertexData> ccw;
    other.AddTriangle(0, abc, ccw, Indices, TVertexOrder::CCW);
    EXPECT_EQ(ccw[1].Position, TPoint3D(2, 4, 0));
    EXPECT_EQ(ccw[2].Position, TPoint3D(1, 2, 0));
    // A winding that is neither CW nor CCW returns the offset unchanged.
    EXPECT_EQ(Cache.AddTriangle(7, abc, Vertices, Indices, static_cast<TVertexOrder>(2)), 7);

    // Four corners: the triangles of corners (1, 2, 0) and (2, 3, 0).
    Vertices.clear();
    Indices.clear();
    Cache.ClearMaps();
    const TPolygonID quad{Corner(0), Corner(1), Corner(2), Corner(3)};
    // Two triangles of three indices raise the offset from 10 to 16. The fan turns around corner
    // 0, which comes last in each triangle when the order is CW.
    EXPECT_EQ(Cache.AddPolygon(10, quad, Vertices, Indices, TVertexOrder::CW), 16);
    ASSERT_EQ(Indices.size(), 2u);
    const auto position = [&](std::uint32_t i) { return Vertices[i].Position.X; };
    EXPECT_EQ(position(Indices[0][0]), 1);
    EXPECT_EQ(position(Indices[0][2]), 0);
    EXPECT_EQ(position(Indices[1][0]), 2);
    EXPECT_EQ(position(Indices[1][1]), 3);
    // Fewer than three corners make no triangle, so the offset and the index list stay as they
    // were.
    EXPECT_EQ(Cache.AddPolygon(10, TPolygonID{Corner(0), Corner(1)}, Vertices, Indices, TVertexOrder::CW), 10);
    EXPECT_EQ(Indices.size(), 2u);
    // A polygon of three corners is the triangle.
    std::vector<TVertexData> fan;
    std::vector<TTriangleIndex> fanIndices;
    Cache.AddPolygon(0, TPolygonID(abc.begin(), abc.end()), fan, fanIndices, TVertexOrder::CCW);
    EXPECT_EQ(fan[1].Position, ccw[1].Position);
}

TEST_F(VertexCacheTest, PointsAndClearing)
{
    // Points have no corner indices: point i takes entry i of every source. Hence four normals,
    // four texture coordinates and four colours to go with the four positions.
    Cache.SetNormalSource(std::vector<float>{0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1});
    Cache.SetTextureSource(0, std::vector<float>{0, 0, 1, 1, 2, 2, 3, 3}, false, 2);
    Cache.SetColorSource(0, std::vector<float>(16, 0.5f));
    std::vector<std::uint32_t> points;
    // Positions 1 to 3 become vertices 0 to 2, and the result 2 is the index of the last. So
    // Vertices[1] below carries the values of position 2.
    EXPECT_EQ(Cache.AddPoints(1, Vertices, points), 2);
    ASSERT_EQ(Vertices.size(), 3u);
    EXPECT_EQ(points, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(Vertices[1].TexCoords[0], TPointF(2, 2));
    EXPECT_EQ(Vertices[1].Normal, TPoint3D(1, 0, 0));
    EXPECT_EQ(Vertices[0].Colors[0], TAlphaColorF(0.5f, 0.5f, 0.5f, 0.5f));
    // Points are not entered in the map, so triangles added later do not merge with them.
    EXPECT_TRUE(Cache.IndexMap().IsEmpty());
    std::vector<TVertexData> none;
    // Starting past the last position adds nothing and returns 0.
    EXPECT_EQ(Cache.AddPoints(4, none, points), 0);

    // Too few normals: the points before the missing one stay.
    Cache.SetNormalSource(std::vector<float>{0, 0, 1, 0, 0, 1});
    EXPECT_EQ(Raised([&] { Cache.AddPoints(0, Vertices, points); }), "List index out of bounds (2)");
    EXPECT_EQ(Vertices.size(), 5u);

    Cache.Vertices() = Vertices;
    Cache.PointIndices() = points;
    Cache.Indices().push_back({0, 1, 2});
    Cache.SetNormalsAvailable(true);
    // Drops what was built, namely vertices, indices, point indices and the mark for available
    // normals, but keeps the sources, so that vertices can be built again.
    Cache.ClearVirtualData();
    EXPECT_EQ(Cache.PositionSource().size(), 4u);
    EXPECT_TRUE(Cache.Vertices().empty());
    EXPECT_TRUE(Cache.Indices().empty());
    EXPECT_TRUE(Cache.PointIndices().empty());
    EXPECT_FALSE(Cache.NormalsAvailable());

    Cache.PointIndices() = points;
    Cache.ClearAll();
    EXPECT_TRUE(Cache.PositionSource().empty());
    // The texture source itself remains after ClearAll and is merely empty, so the pointer is not
    // null.
    EXPECT_TRUE(Cache.GetTextureSourceArray(0)->empty());
    EXPECT_TRUE(Cache.PointIndices().empty()); // they named vertices that are gone
}

TEST_F(VertexCacheTest, Sources)
{
    // Strides: pairs (0, 1), (2, 3), (4, 5) and (0, 1), (1, 2), (2, 3); a stride above 2
    // takes only the pairs inside the array.
    const std::vector<float> six{0, 1, 2, 3, 4, 5};
    // At most half as many pairs as floats are taken: stride 1 stops at (2, 3) although (3, 4)
    // would fit. Stride 3 finds room for two pairs only, and a stride of -1 leaves just the first.
    const struct {
        std::int32_t stride;
        std::vector<TPointF> pairs;
    } strides[] = {{2, {{0, 1}, {2, 3}, {4, 5}}}, {1, {{0, 1}, {1, 2}, {2, 3}}}, {3, {{0, 1}, {3, 4}}}, {-1, {{0, 1}}}};
    for (const auto& s : strides) {
        // Setting replaces the whole source, so no row sees pairs left by the row before.
        Cache.SetTextureSource(3, six, false, s.stride);
        EXPECT_EQ(*Cache.GetTextureSourceArray(3), s.pairs) << s.stride;
    }
    // The last argument but one turns V over: the second pair (2, 3) becomes (2, 1 - 3) = (2, -2).
    Cache.SetTextureSource(3, six, true, 2);
    EXPECT_EQ((*Cache.GetTextureSourceArray(3))[1], TPointF(2, -2));
    EXPECT_EQ(Cache.AddTextureSource(3, std::vector<float>{7, 0.25f}, true), 3);
    EXPECT_EQ(Cache.GetTextureSourceArray(3)->back(), TPointF(7, 0.75f));

    // Floats are taken in threes and a remainder is dropped: seven make two positions, and the
    // four added next make one more, at index 2.
    Cache.SetPositionSource(std::vector<float>(7, 1));
    EXPECT_EQ(Cache.PositionSource().size(), 2u);
    EXPECT_EQ(Cache.AddPositionSource(std::vector<float>{1, 2, 3, 4}), 2);
    // The add methods return the index of the last entry, which for a source still empty is -1.
    EXPECT_EQ(Cache.AddTangentSource(std::vector<fmx::TVector3D>{}), -1);
    EXPECT_EQ(Cache.AddTangentSource(std::vector<fmx::TVector3D>{{1, 0, 0, 9}, {0, 1, 0, 9}}), 1);
    EXPECT_EQ(Cache.TangentSource()[1], TPoint3D(0, 1, 0));
    EXPECT_EQ(Cache.AddColorSource(2, TAlphaColorF(1, 0, 0, 1)), 0);
    // Asking for a source out of range gives null, whereas adding to or setting one raises, as
    // shown further down.
    EXPECT_EQ(Cache.GetTextureSourceArray(32), nullptr);
    EXPECT_EQ(Cache.GetColorSourceArray(-1), nullptr);
    EXPECT_EQ(Cache.GetColorSourceArray(2)->size(), 1u);

    // Normals are turned by the matrix as directions: its translation does not move them.
    Cache.SetNormalSource(std::vector<float>{0, 0, 2, 1, 1, 0, 0, 0, 0},
                          fmx::TMatrix3D::CreateScaling({2, 1, 1}) * fmx::TMatrix3D::CreateTranslation({5, 6, 7}));
    ASSERT_EQ(Cache.NormalSource().size(), 3u);
    // The results have length 1. Scaling X by 2 halves the X of a normal, as the inverse transpose
    // does: (1, 1, 0) turns into the direction of (0.5, 1, 0), not (2, 1, 0). A zero normal stays
    // zero instead of being divided by its length.
    EXPECT_EQ(Cache.NormalSource()[0], TPoint3D(0, 0, 1));
    EXPECT_NEAR(Cache.NormalSource()[1].Distance(TPoint3D(0.5f, 1, 0).Normalize()), 0, 1e-6);
    EXPECT_EQ(Cache.NormalSource()[2], TPoint3D());

    const std::vector<float> two{1, 2};
    // The first two calls give fewer floats than one position or one colour needs. The other three
    // use the source indices 32, 4 and -1.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { Cache.AddPositionSource(two); }, [&] { Cache.AddColorSource(0, two); },
             [&] { Cache.AddTextureSource(32, TPointF(), false); }, [&] { Cache.SetColorSource(4, two); },
             [&] { Cache.SetTextureSource(-1, two, false, 2); }})
        EXPECT_THROW(call(), fmx::EArgumentOutOfRangeException);

    TMeshDef mesh(nullptr);
    TMaterialDef material;
    EXPECT_EQ(Cache.DoOnCreateDefaultMaterial(&mesh), nullptr);
    EXPECT_EQ(Cache.DoOnCreateMaterialRef(&mesh, &material), nullptr); // the mesh has no reference
    mesh.SetMaterialReference(&material);
    // The mesh's own material object comes back only when the mesh has a reference and a material
    // is passed; if either is missing the result is null.
    EXPECT_EQ(Cache.DoOnCreateMaterialRef(&mesh, &material), mesh.Material());
    EXPECT_EQ(Cache.DoOnCreateMaterialRef(&mesh, nullptr), nullptr);
}

TEST(VertexAssembly, AnObjCubeBecomesAMeshThatSurvivesItsText)
{
    // A cube as an OBJ file has it: 8 positions, 6 normals, 4 texture coordinates, 6 faces of
    // four corners ("f p/t/n").
    TVertexCache cache(64);
    // The bits of i choose the signs of X, Y and Z: i = 5, binary 101, is (1, -1, 1). The face
    // table below relies on this numbering.
    for (int i = 0; i < 8; ++i)
        cache.AddPositionSource(TPoint3D(i & 1 ? 1.0f : -1.0f, i & 2 ? 1.0f : -1.0f, i & 4 ? 1.0f : -1.0f));
    // Listed in the order of the faces, so that face f uses normal f.
    for (const TPoint3D& n : {TPoint3D(-1, 0, 0), TPoint3D(1, 0, 0), TPoint3D(0, -1, 0), TPoint3D(0, 1, 0),
                              TPoint3D(0, 0, -1), TPoint3D(0, 0, 1)})
        cache.AddNormalSource(n);
    for (const TPointF& t : {TPointF(0, 0), TPointF(1, 0), TPointF(1, 1), TPointF(0, 1)})
        cache.AddTextureSource(0, t, true);
    const int faces[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
    std::int32_t offset = 0;
    for (int f = 0; f < 6; ++f) {
        TPolygonID polygon;
        for (int k = 0; k < 4; ++k)
            polygon.push_back(Corner(faces[f][k], f, k));
        // Each call continues from the offset the last one returned: six faces of two triangles
        // with three indices each give 36.
        offset = cache.AddPolygon(offset, polygon, cache.Vertices(), cache.Indices(), TVertexOrder::CCW);
    }
    EXPECT_EQ(offset, 36);
    // Each face's corners are merged within the face, never across faces (other normals).
    ASSERT_EQ(cache.Vertices().size(), 24u);
    // Of the 36 corners of these triangles, the two on the diagonal of each face are merged, which
    // leaves 6 * 4 = 24 vertices.
    ASSERT_EQ(cache.Indices().size(), 12u);
    EXPECT_EQ(cache.IndexMap().Count(), 8u);
    for (const auto& [position, vertices] : cache.IndexMap()) {
        // Three faces meet at each corner of the cube, each with its own normal. ASSERT stops here
        // before a shorter list is indexed below.
        ASSERT_EQ(vertices.size(), 3u);
        EXPECT_LT(vertices[0], vertices[1]); // in the order made
        EXPECT_LT(vertices[1], vertices[2]);
        for (std::uint32_t v : vertices)
            EXPECT_EQ(cache.Vertices()[v].Position, cache.PositionSource()[position]);
    }
    EXPECT_EQ(cache.Vertices()[0].TexCoords[0], TPointF(0, 1)); // V turned into 1 - V

    // As the loader fills a mesh definition, then through the text and back.
    TMeshDef mesh(nullptr);
    mesh.AddVertices(cache.Vertices(), 0, static_cast<std::int32_t>(cache.Vertices().size()));
    mesh.AddIndices(cache.Indices(), 0, static_cast<std::int32_t>(cache.Indices().size()), 0);
    mesh.AddVertexIndexMap(&cache.IndexMap(), 0);
    ASSERT_EQ(mesh.VertexSource()->Length(), 24);
    EXPECT_EQ(mesh.VertexSource()->Normals(23), cache.Vertices()[23].Normal);
    const std::string text = WriteJSON(mesh.ToJSON().AsValue());
    TMeshDef back(nullptr);
    back.FromJSON(nullptr, TJSONObject::Parse(text).AsValue());
    // The pointer must be known to be set before it is dereferenced in the comparison.
    ASSERT_NE(back.VertexSource(), nullptr);
    EXPECT_EQ(Bytes(*back.VertexSource()), Bytes(*mesh.VertexSource()));
    EXPECT_EQ(Bytes(*back.IndexSource()), Bytes(*mesh.IndexSource()));
    // Comparing the key lists also checks that the order of the keys survives the text.
    EXPECT_EQ(back.VertexIndexMap().Keys(), cache.IndexMap().Keys());
}

} // namespace
