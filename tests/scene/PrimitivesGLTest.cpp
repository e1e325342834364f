// The five primitives on the headless GL context (their geometry ends in a static GPU
// buffer): counts and fixtures, a geometry checker over a table of sizes, setters and their
// limits; and a mesh drawn with instances, read back from the GPU.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "../context/BackendTestSupport.h"
#include "EngineGLFixture.h"
#include "FakeViewport3D.h"
#include "Fmx.Exceptions.h"
#include "Zorvane.Capsule.h"
#include "Zorvane.Cone.h"
#include "Zorvane.Context.h"
#include "Zorvane.Cube.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.Sphere.h"
#include "Zorvane.Torus.h"

namespace {

using fmx::TPoint3D;
using fmx::TPointF;
using namespace zorvane;

// Adds an owner for the components to the GL fixture, since building a primitive already creates
// GPU buffers and so needs the context that the base provides.
class PrimitivesGLTest : public zvtest::EngineGLTest {
protected:
    void TearDown() override
    {
        // The components go first, while the base fixture is still up, because their definitions
        // hold GPU buffers. With the order turned round, those buffers would be released after the
        // fixture they depend on.
        FOwner.reset();
        EngineGLTest::TearDown();
    }

    template <class T>
    T* Make()
    {
        return fmx::Create<T>(FOwner.get());
    }

    fmx::TObjectPtr<fmx::TComponent> FOwner{fmx::MakeObject<fmx::TComponent>(nullptr)};
};

// The geometry a primitive stored in its definition.
struct TGeometry {
    // Both pointers are borrowed from the mesh definition. After a setter that rebuilds the
    // geometry, call Stored again instead of keeping an old TGeometry.
    const fmx::TVertexBuffer* Vertices;
    const fmx::TIndexBuffer* Indices;

    TPoint3D Position(std::int32_t i) const { return Vertices->Vertices(i); }
};

TGeometry Stored(TZorvaneMesh* AMesh)
{
    TMeshDef* def = AMesh->MeshDef();
    return {def->VertexSource(), def->IndexSource()};
}

// Checks what every primitive promises: indices in range, unit normals, finite tangents and
// texture coordinates, a closed surface once equal positions are welded (every edge between
// exactly two triangles, in opposite directions), and one winding for all triangles relative
// to the vertex normals.
void CheckGeometry(const TGeometry& g, bool ATexInUnitRange, const std::string& AName)
{
    // Names the table case in each failure message below, as the checks themselves only know
    // vertex and edge numbers.
    SCOPED_TRACE(AName);
    const std::int32_t n = g.Vertices->Length();
    // Without this an empty buffer would pass, because the loops would have nothing to look at. An
    // ASSERT leaves only this function; the calling test goes on.
    ASSERT_GT(n, 0);
    ASSERT_EQ(g.Indices->Length() % 3, 0);
    for (std::int32_t i = 0; i < n; ++i) {
        const TPoint3D normal = g.Vertices->Normals(i);
        ASSERT_NEAR(normal.Length(), 1.0f, 1e-4f) << "normal of vertex " << i;
        // Tangents and binormals need only be finite; neither unit length nor a right angle to the
        // normal is asked for.
        const TPoint3D t = g.Vertices->Tangents(i);
        const TPoint3D b = g.Vertices->BiNormals(i);
        ASSERT_TRUE(std::isfinite(t.X) && std::isfinite(t.Y) && std::isfinite(t.Z)) << "tangent of vertex " << i;
        ASSERT_TRUE(std::isfinite(b.X) && std::isfinite(b.Y) && std::isfinite(b.Z)) << "binormal of vertex " << i;
        const TPointF uv = g.Vertices->TexCoord0(i);
        ASSERT_TRUE(std::isfinite(uv.X) && std::isfinite(uv.Y)) << "texture coordinate of vertex " << i;
    }
    // Texture coordinates of the vertices the triangles use (a cone's extra side pairs are not).
    for (std::int32_t k = 0; ATexInUnitRange && k < g.Indices->Length(); ++k) {
        const TPointF uv = g.Vertices->TexCoord0(static_cast<std::int32_t>(g.Indices->Indices(k)));
        // The small slack takes up rounding at the ends of the range, where a coordinate computed
        // as 1 may land just above it.
        ASSERT_TRUE(uv.X >= -1e-6f && uv.X <= 1 + 1e-6f && uv.Y >= -1e-6f && uv.Y <= 1 + 1e-6f)
            << "texture coordinate of vertex " << g.Indices->Indices(k);
    }
    // Weld positions (to 1e-4) into ids.
    std::map<std::array<long, 3>, int> ids;
    // Maps each vertex to the id of its position. Vertices doubled for a seam or a hard edge, with
    // other normals or texture coordinates, get the same id, and only so can the surface count as
    // closed.
    std::vector<int> weld(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const TPoint3D p = g.Position(i);
        // Rounding to whole steps of 1e-4 makes nearly equal positions share a key: 0.50004 and
        // 0.49996 both give 5000. Integers also join -0.0 and 0.0.
        const std::array<long, 3> key{std::lround(p.X * 1e4), std::lround(p.Y * 1e4), std::lround(p.Z * 1e4)};
        // emplace keeps an entry that is already there and returns it, so a known position gives
        // its old id. The size is read before the insertion, so new ids run 0, 1, 2 in the order
        // they are first met.
        weld[static_cast<std::size_t>(i)] = ids.emplace(key, static_cast<int>(ids.size())).first->second;
    }
    // Counts each edge by direction, from welded id to welded id.
    std::map<std::pair<int, int>, int> directed;
    int positive = 0, negative = 0;
    for (std::int32_t k = 0; k < g.Indices->Length(); k += 3) {
        std::uint32_t v[3];
        for (int j = 0; j < 3; ++j) {
            v[j] = g.Indices->Indices(k + j);
            // Has to come before the lookup in weld below, which does not check its index.
            ASSERT_LT(v[j], static_cast<std::uint32_t>(n)) << "index " << k + j;
        }
        // Two numberings are in use from here on: w for how triangles connect, v for positions and
        // normals, which welding would mix up.
        const int w[3] = {weld[v[0]], weld[v[1]], weld[v[2]]};
        // A triangle with corners p, p, q has no area but would still add the edges p-q and q-p.
        // Its neighbours bring these too, so they would be counted twice and the check below would
        // fail.
        if (w[0] == w[1] || w[1] == w[2] || w[0] == w[2])
            continue; // a degenerate triangle at a pole
        // Triangle 0, 1, 2 adds 0-1, 1-2 and 2-0. A neighbour with the same winding runs along the
        // shared edge the other way, as 1-0.
        for (int j = 0; j < 3; ++j)
            ++directed[{w[j], w[(j + 1) % 3]}];
        const TPoint3D a = g.Position(static_cast<std::int32_t>(v[0]));
        const TPoint3D face = (g.Position(static_cast<std::int32_t>(v[1])) - a)
                                  .CrossProduct(g.Position(static_cast<std::int32_t>(v[2])) - a);
        // The corners of a curved surface have different normals, so their sum stands for the side
        // the triangle faces. Only the sign of the product matters, so the sum is not scaled.
        const TPoint3D normal = g.Vertices->Normals(static_cast<std::int32_t>(v[0])) +
                                g.Vertices->Normals(static_cast<std::int32_t>(v[1])) +
                                g.Vertices->Normals(static_cast<std::int32_t>(v[2]));
        const float d = face.DotProduct(normal);
        // Triangles whose product is practically zero count for neither side, since rounding alone
        // could decide their sign.
        if (d > 1e-9f)
            ++positive;
        else if (d < -1e-9f)
            ++negative;
    }
    // The reverse of an edge is an entry of its own and passes through the same loop. Once each
    // entry has a count of 1 and a partner, exactly two triangles meet at each edge. A missing
    // triangle leaves an edge open, and a flipped one makes a direction appear twice.
    for (const auto& [edge, count] : directed) {
        ASSERT_EQ(count, 1) << "edge " << edge.first << "-" << edge.second << " used twice in one direction";
        ASSERT_EQ(directed.count({edge.second, edge.first}), 1u)
            << "edge " << edge.first << "-" << edge.second << " is open";
    }
    // Which way the triangles turn is left open; it must only be the same for the whole primitive.
    EXPECT_TRUE(positive == 0 || negative == 0) << positive << " triangles one way, " << negative << " the other";
}

// One row of the table. TexInUnitRange is false for the capsules, whose texture coordinates leave
// the range 0 to 1.
struct PrimitiveCase {
    const char* Name;
    // A factory and not a finished node, because the table is set up before the fixture of any
    // test has run, when neither an owner nor a GL context exists.
    std::function<TZorvaneMesh*(fmx::TComponent*)> Make;
    std::int32_t Vertices, Indices;
    bool TexInUnitRange;
};

// Turns a set-up function for one kind of primitive into a factory that returns the common base
// type, so that different primitives fit into one table.
template <class T, class F>
std::function<TZorvaneMesh*(fmx::TComponent*)> Maker(F ASetUp)
{
    // The set-up is captured by value: the returned function is stored in the table and called
    // long after Maker has returned.
    return [ASetUp](fmx::TComponent* AOwner) {
        T* node = fmx::Create<T>(AOwner);
        ASetUp(node);
        return node;
    };
}

class PrimitiveGeometryGLTest : public PrimitivesGLTest, public ::testing::WithParamInterface<PrimitiveCase> {};

TEST_P(PrimitiveGeometryGLTest, IsClosedConsistentAndCountedAsSpecified)
{
    const PrimitiveCase& c = GetParam();
    TZorvaneMesh* node = c.Make(FOwner.get());
    // The geometry lives in the static definition only.
    EXPECT_TRUE(node->IsStatic());
    EXPECT_NE(node->MeshDef()->BufferObject(), nullptr);
    // Looks at the node's own buffer, which must stay empty; a copy here would hold the geometry
    // twice.
    EXPECT_EQ(node->MeshData()->VertexBuffer().Length(), 0);
    const TGeometry g = Stored(node);
    // The counts are EXPECTs, so CheckGeometry still runs when they are off and can tell whether
    // the surface is broken or merely divided differently.
    EXPECT_EQ(g.Vertices->Length(), c.Vertices);
    EXPECT_EQ(g.Indices->Length(), c.Indices);
    CheckGeometry(g, c.TexInUnitRange, c.Name);
}

// The counts can be worked out by hand. The default cube has 6 quads of 4 vertices and 6 indices,
// so 24 and 36. The default cone has two caps of 17 vertices and 17 side pairs, so 68. Two more
// height segments add 2 * 32 vertices but no indices.
INSTANTIATE_TEST_SUITE_P(
    Table, PrimitiveGeometryGLTest,
    ::testing::Values(
        PrimitiveCase{"CubeDefault", Maker<TZorvaneCube>([](auto*) {}), 24, 36, true},
        PrimitiveCase{"Cube234", Maker<TZorvaneCube>([](TZorvaneCube* n) {
                          // Parts of 2, 3 and 4 give 2 * (2*3 + 2*4 + 3*4) = 52 quads, hence 52 *
                          // 4 = 208 vertices and 52 * 6 = 312 indices.
                          n->SetSubdivisionsWidth(2);
                          n->SetSubdivisionsHeight(3);
                          n->SetSubdivisionsDepth(4);
                      }),
                      208, 312, true},
        PrimitiveCase{"ConeDefault", Maker<TZorvaneCone>([](auto*) {}), 68, 192, true},
        PrimitiveCase{"ConeThreeSegments", Maker<TZorvaneCone>([](TZorvaneCone* n) { n->SetHeightSegments(3); }), 132,
                      192, true},
        PrimitiveCase{"ConeTriangle", Maker<TZorvaneCone>([](TZorvaneCone* n) { n->SetSides(3); }), 16, 36, true},
        PrimitiveCase{"SphereDefault", Maker<TZorvaneSphere>([](auto*) {}), 220, 1056, true},
        PrimitiveCase{"SpherePolesOnly", Maker<TZorvaneSphere>([](TZorvaneSphere* n) { n->SetSubdivisionsHeight(2); }),
                      50, 96, true},
        PrimitiveCase{"SphereFine", Maker<TZorvaneSphere>([](TZorvaneSphere* n) {
                          // Columns and rows both need one vertex more than they have parts, and
                          // one vertex is left out at the end: 129 * 129 - 1. The two pole rows
                          // have one triangle per column and the 126 rows between them two,
                          // together 2 * 128 * 127 triangles. The default sphere follows the same
                          // rule with 17 * 13 - 1 = 220.
                          n->SetSubdivisionsAxes(128);
                          n->SetSubdivisionsHeight(128);
                      }),
                      129 * 129 - 1, 6 * 128 * 127, true},
        PrimitiveCase{"TorusDefault", Maker<TZorvaneTorus>([](auto*) {}), 475, 2592, true},
        PrimitiveCase{"TorusCoarse", Maker<TZorvaneTorus>([](TZorvaneTorus* n) {
                          // Both directions repeat their first vertex at the seam: 4 * 4 = 16
                          // vertices for 3 * 3 quads, which take 54 indices. The default has 25 *
                          // 19 = 475 vertices and 24 * 18 * 6 = 2592 indices.
                          n->SetRadSegments(3);
                          n->SetSides(3);
                      }),
                      16, 54, true},
        PrimitiveCase{"CapsuleDemo", Maker<TZorvaneCapsule>([](TZorvaneCapsule* n) {
                          // 3072 indices are 1024 triangles with 1536 edges, and 514 - 1536 + 1024
                          // = 2, as for a closed surface without doubled vertices.
                          n->SetWidth(2);
                          n->SetHeight(1.5f);
                      }),
                      514, 3072, false},
        PrimitiveCase{"CapsuleNoCylinder", Maker<TZorvaneCapsule>([](TZorvaneCapsule* n) {
                          // Other sizes change positions only, so the counts equal those of the
                          // row above.
                          n->SetWidth(0);
                          n->SetHeight(0.5f);
                      }),
                      514, 3072, false}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// FNV-1a over a buffer's bytes.
std::uint64_t Fingerprint(const void* AData, std::size_t ASize)
{
    // The 64-bit starting value of FNV-1a, which is also the result for an empty buffer. The
    // multiplication below is meant to overflow; unsigned arithmetic wraps by definition.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (std::size_t i = 0; i < ASize; ++i)
        hash = (hash ^ static_cast<const std::uint8_t*>(AData)[i]) * 0x100000001B3ull;
    return hash;
}

// Expected fingerprints of the two buffers. They cover raw memory, so the vertex layout, the index
// width and the byte order of the machine count as much as the values.
struct StoredBytesCase {
    const char* Name;
    std::function<TZorvaneMesh*(fmx::TComponent*)> Make;
    std::uint64_t Vertices, Indices;
};

class PrimitiveBytesGLTest : public PrimitivesGLTest, public ::testing::WithParamInterface<StoredBytesCase> {};

// The stored vertex records and indices, byte for byte as the builds have always made them
// (the positions, normals, texture coordinates, tangents and triangle order a saved or drawn
// primitive depends on): a faster build must not move a single bit.
TEST_P(PrimitiveBytesGLTest, StoredBuffersKeepTheirBytes)
{
    const StoredBytesCase& c = GetParam();
    const TGeometry g = Stored(c.Make(FOwner.get()));
    // Two separate checks, so a failure tells whether the vertex records or the triangle list has
    // changed.
    EXPECT_EQ(Fingerprint(g.Vertices->Buffer(), g.Vertices->Size()), c.Vertices) << "vertices";
    EXPECT_EQ(Fingerprint(g.Indices->Buffer(), g.Indices->Size()), c.Indices) << "indices";
}

// A different rounding in one coordinate is enough to change a fingerprint, even if the geometry
// test still passes within its tolerances. Both cones have the same index fingerprint, because the
// extra side pairs of the segmented one are used by no triangle.
INSTANTIATE_TEST_SUITE_P(
    Table, PrimitiveBytesGLTest,
    ::testing::Values(
        StoredBytesCase{"CubeDefault", Maker<TZorvaneCube>([](auto*) {}), 0xF965C79DFDBDB205ull, 0x05E320A880198A05ull},
        StoredBytesCase{"Cube234", Maker<TZorvaneCube>([](TZorvaneCube* n) {
                            n->SetSubdivisionsWidth(2);
                            n->SetSubdivisionsHeight(3);
                            n->SetSubdivisionsDepth(4);
                        }),
                        0x6EB61549A881F025ull, 0x961969EAE143E1E5ull},
        StoredBytesCase{"ConeDefault", Maker<TZorvaneCone>([](auto*) {}), 0xC5F3849AF1890895ull, 0xD0B25DBF3996A365ull},
        StoredBytesCase{"ConeThreeSegments", Maker<TZorvaneCone>([](TZorvaneCone* n) { n->SetHeightSegments(3); }),
                        0xB1C440AB0B8901C5ull, 0xD0B25DBF3996A365ull},
        StoredBytesCase{"SphereDefault", Maker<TZorvaneSphere>([](auto*) {}), 0x3E45A8A15A4C1749ull,
                        0x31D29686145369C5ull},
        StoredBytesCase{"SphereFine", Maker<TZorvaneSphere>([](TZorvaneSphere* n) {
                            n->SetSubdivisionsAxes(128);
                            n->SetSubdivisionsHeight(120);
                        }),
                        0xF166AE57DEA3820Cull, 0x79F63195059C17A4ull},
        StoredBytesCase{"TorusDefault", Maker<TZorvaneTorus>([](auto*) {}), 0x9F27D91843E2B4A9ull,
                        0xA341E0C800AC6F2Eull},
        // Over 65,536 vertices: 32-bit indices.
        StoredBytesCase{"TorusWide", Maker<TZorvaneTorus>([](TZorvaneTorus* n) {
                            // 257 * 257 = 66,049 vertices, just past what a 16-bit index can
                            // address.
                            n->SetRadSegments(256);
                            n->SetSides(256);
                        }),
                        0xA1C26F110EDBD6C3ull, 0x0FD1D37E407C1D9Cull},
        StoredBytesCase{"CapsuleDemo", Maker<TZorvaneCapsule>([](TZorvaneCapsule* n) {
                            n->SetWidth(2);
                            n->SetHeight(1.5f);
                        }),
                        0xD49D0F5F470C4F1Eull, 0x36AA19C14BF63A3Dull},
        StoredBytesCase{"CapsuleFine", Maker<TZorvaneCapsule>([](TZorvaneCapsule* n) {
                            n->SetWidth(2);
                            n->SetHeight(1.5f);
                            n->SetSegments(320);
                            n->SetRings(80);
                        }),
                        0xC9AC989BC2064507ull, 0xE7793D1484D12D55ull}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(PrimitivesGLTest, FixturesOfTheConstructions)
{
    const TGeometry cube = Stored(Make<TZorvaneCube>());
    // The stored cube has edge 1 and is centred on the origin; the node's size does not enter into
    // it.
    EXPECT_EQ(cube.Position(0), TPoint3D(-0.5f, -0.5f, -0.5f));
    EXPECT_EQ(cube.Vertices->Normals(0), TPoint3D(0, -1, 0));
    EXPECT_EQ(cube.Vertices->ColorF(0, 0), fmx::TAlphaColorF(1, 0, 0, 1));
    EXPECT_EQ(cube.Vertices->TexCoord0(0), TPointF(0, 1));

    auto* subdivided = Make<TZorvaneCube>();
    subdivided->SetSubdivisionsWidth(2);
    subdivided->SetSubdivisionsHeight(3);
    subdivided->SetSubdivisionsDepth(4);
    const TGeometry quads = Stored(subdivided);
    // Each quad has 4 vertices of its own, so quad q starts at vertex 4 * q. With two parts in
    // width the second quad starts at X = 0.
    EXPECT_EQ(quads.Position(4 * 1), TPoint3D(0, -0.5f, -0.5f));   // quad 1: second -Y quad
    EXPECT_EQ(quads.Vertices->Normals(4 * 2), TPoint3D(0, 1, 0));  // quads 2, 3: +Y
    // The -Y and +Y quads take turns, two of each for every depth step. Four steps make 4 * 4 = 16
    // quads, so quad 16 opens the next pair of faces.
    EXPECT_EQ(quads.Vertices->Normals(4 * 16), TPoint3D(0, 0, 1)); // the first +Z quad

    const TGeometry cone = Stored(Make<TZorvaneCone>());
    // Each cap takes 17 vertices, so the second one starts at 17 with its centre, and the side
    // pairs start at 34.
    EXPECT_EQ(cone.Position(17), TPoint3D(0, 1, 0));
    EXPECT_NEAR(cone.Position(34).X, 0.05f, 1e-6f); // first side pair, top then bottom, at angle 0
    EXPECT_NEAR(cone.Position(35).X, 0.25f, 1e-6f);

    const TGeometry sphere = Stored(Make<TZorvaneSphere>());
    // The last row starts at 12 * 17 = 204 and has one vertex per column, all of them at the pole.
    // The comparison is exact: the pole must not spread by a rounding error.
    for (std::int32_t i = 204; i < 220; ++i)
        EXPECT_EQ(sphere.Position(i), TPoint3D(0, 0.5f, 0)) << i;

    const TGeometry torus = Stored(Make<TZorvaneTorus>());
    // The first vertex is the top of the tube: 1 from the axis and 0.3 up, so the normal points
    // straight up.
    EXPECT_NEAR(torus.Position(0).X, 1, 1e-6f);
    EXPECT_NEAR(torus.Position(0).Y, 0.3f, 1e-6f);
    EXPECT_EQ(torus.Vertices->Normals(0), TPoint3D(0, 1, 0));
    // Vertex 456 = 24 * 19 opens the ring that closes the torus. It must match the first one
    // exactly, or a hairline gap could show; only the texture coordinate differs, 1 instead of 0.
    EXPECT_EQ(torus.Position(456), torus.Position(0));
    EXPECT_EQ(torus.Vertices->TexCoord0(456), TPointF(0, 1));

    auto* capsule = Make<TZorvaneCapsule>();
    capsule->SetWidth(2);
    capsule->SetHeight(1.5f);
    const TGeometry caps = Stored(capsule);
    // The capsule is built in its real size: a height of 1.5 puts the lowest point at -0.75. The
    // texture coordinate takes the same value, which is why the capsules are left out of the range
    // check.
    EXPECT_EQ(caps.Position(0), TPoint3D(0, -0.75f, 0));
    EXPECT_EQ(caps.Vertices->TexCoord0(0), TPointF(0, -0.75f));
}

TEST_F(PrimitivesGLTest, SettersCorrectAndRefuse)
{
    auto* cone = Make<TZorvaneCone>();
    // Values outside the range are corrected without an error: too few sides become 3, the fewest
    // that enclose an area.
    cone->SetSides(2);
    EXPECT_EQ(cone->Sides(), 3);
    // A negative radius becomes a tiny positive one and not 0.
    cone->SetTopRadius(-1);
    EXPECT_FLOAT_EQ(cone->TopRadius(), 0.0001f);
    auto* sphere = Make<TZorvaneSphere>();
    sphere->SetSubdivisionsAxes(200);
    sphere->SetSubdivisionsHeight(1);
    EXPECT_EQ(sphere->SubdivisionsAxes(), 128);
    EXPECT_EQ(sphere->SubdivisionsHeight(), 2);
    auto* cube = Make<TZorvaneCube>();
    cube->SetSubdivisionsDepth(-4);
    EXPECT_EQ(cube->SubdivisionsDepth(), 1);

    // A count too large to build is refused before anything is allocated; the old geometry stays.
    EXPECT_THROW(cube->SetSubdivisionsWidth(2000000), fmx::EArgumentOutOfRangeException);
    // The property must keep its old value as well, so that it still describes the geometry that
    // is stored. Accepting the width would have meant 8,000,002 quads with 32,000,008 vertices.
    EXPECT_EQ(cube->SubdivisionsWidth(), 1);
    EXPECT_EQ(Stored(cube).Vertices->Length(), 24);
    // Each height segment costs 32 vertices here, so 2^30 segments would need more than 2^35, past
    // a 32-bit count. A count that wrapped round could look small enough to be built.
    EXPECT_THROW(cone->SetHeightSegments(1 << 30), fmx::EArgumentOutOfRangeException);
    EXPECT_EQ(cone->HeightSegments(), 1);
}

TEST_F(PrimitivesGLTest, OnlyTheCapsuleRebuildsOnResize)
{
    auto* cube = Make<TZorvaneCube>();
    // The address of the buffer serves as the sign of a rebuild: if it is unchanged after the
    // resize, the cube kept its buffer.
    const fmx::TVertexBuffer* before = cube->MeshDef()->VertexSource();
    cube->SetWidth(3);
    EXPECT_EQ(cube->MeshDef()->VertexSource(), before);
    EXPECT_EQ(Stored(cube).Position(0), TPoint3D(-0.5f, -0.5f, -0.5f));

    auto* capsule = Make<TZorvaneCapsule>();
    // Stretching a finished capsule would squash its round ends, so it has to be built anew:
    // height 3 moves the lowest point to -1.5.
    capsule->SetHeight(3);
    EXPECT_EQ(Stored(capsule).Position(0), TPoint3D(0, -1.5f, 0));
}

// A static cube with two instances drawn through a viewport's context: every copy lands where
// its matrix puts it, in the cube's face colours.
TEST_F(PrimitivesGLTest, MeshDrawsItsInstancesFromTheStaticBuffer)
{
    TZorvaneContext* context = NewContext(64, 64);
    auto* viewport = fmx::Create<zvtest::TFakeViewport3D>(FOwner.get());
    viewport->Context = context;
    auto* cube = Make<TZorvaneCube>();
    cube->SetParent(viewport);
    cube->SetWidth(0.25f);
    cube->SetHeight(0.25f);
    cube->SetDepth(0.25f);
    // The scaling comes first and the move second, so the offset stays at 0.5. In the other order
    // it would be scaled too and shrink to 0.125.
    cube->AddInstance(fmx::TMatrix3D::CreateScaling({0.25f, 0.25f, 0.25f}) *
                      fmx::TMatrix3D::CreateTranslation({-0.5f, 0.5f, 0}));
    cube->AddInstance(fmx::TMatrix3D::CreateScaling({0.25f, 0.25f, 0.25f}) *
                      fmx::TMatrix3D::CreateTranslation({0.5f, -0.5f, 0}));

    // A material source that hands out the instanced vertex-colour test program.
    class TTestSource : public fmx::TMaterialSource {
    public:
        using TMaterialSource::TMaterialSource;

    protected:
        // The caller gets a new material and owns it.
        std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return zvtest::MakeColorMaterial(true); }
    };
    auto* source = fmx::Create<TTestSource>(FOwner.get());
    cube->SetMaterialSource(source);

    // Without an open scene the drawing below would mean nothing, so the test stops here on
    // failure.
    ASSERT_TRUE(context->BeginSceneRendering());
    // Opaque black, so that any colour left in a pixel must come from the cube or its copies.
    context->Clear(0xFF000000u);
    // Without the depth test nothing already in the depth buffer can hide a copy.
    context->SetContextState(fmx::TContextState::csZTestOff);
    cube->RenderInternal();
    context->EndSceneRendering();
    // The scene must leave no cache current once it has ended.
    EXPECT_EQ(context->CurrentCache(), nullptr);

    // The bitmap has the size of the context, so a clip position maps directly: X = -0.5 gives
    // (-0.5 + 1) / 2 * 64 = 16, and Y = 0.5 also gives 16, counted from the top.
    fmx::TBitmap frame(64, 64);
    context->CopyToBitmap(&frame, fmx::TRect(0, 0, 64, 64));
    // The cube itself at the centre, the copies up left and down right (y up in clip space).
    for (auto [x, y] : {std::pair{32, 32}, std::pair{16, 16}, std::pair{48, 48}})
        EXPECT_NE(zvtest::BitmapPixel(frame, x, y) & 0xFFFFFFu, 0u) << x << ", " << y;
    // The first two points are where the copies would land if Y were upside down; the third lies
    // near the edge, away from them all.
    for (auto [x, y] : {std::pair{16, 48}, std::pair{48, 16}, std::pair{2, 2}})
        EXPECT_EQ(zvtest::BitmapPixel(frame, x, y), 0xFF000000u) << x << ", " << y;
}

} // namespace

namespace {

// A ray cast on a primitive reaches the geometry its static definition holds.
TEST_F(PrimitivesGLTest, RayCastHitsTheStoredGeometry)
{
    auto* cube = Make<TZorvaneCube>();
    cube->SetWidth(2);
    cube->SetHeight(2);
    cube->SetDepth(2);
    TPoint3D hit, normal;
    ASSERT_TRUE(cube->RayCastIntersect({0.25f, 0.25f, -5}, {0, 0, 1}, hit, normal));
    // The stored cube reaches only to -0.5. A hit at -1 shows that the size of 2 has been applied
    // to the ray cast.
    EXPECT_NEAR(hit.Z, -1, 1e-4f);
    EXPECT_NEAR(hit.X, 0.25f, 1e-4f);
    EXPECT_FALSE(cube->RayCastIntersect({3, 3, -5}, {0, 0, 1}, hit, normal));
}

// A ray given in a moved mesh's local space meets its child meshes where they stand and the
// nearest hit wins; hits come back in absolute space, and through the framework's hook in the
// mesh's local space.
TEST_F(PrimitivesGLTest, RayCastMeetsChildMeshesWhereTheyStand)
{
    auto* parent = Make<TZorvaneCube>();
    // Moves the parent away from the origin, so that local and absolute results differ and cannot
    // be mistaken for each other.
    parent->Position()->SetPoint({0, 0, 10});
    auto* child = Make<TZorvaneCube>();
    child->SetParent(parent);
    child->SetHitTest(true);
    child->Position()->SetPoint({3, 0, 0});
    struct TCase {
        const char* Name;
        TPoint3D ChildAt, RayPos, Absolute;
    };
    // The child's place and the ray are in the parent's space, the expected hit is absolute. A
    // child at Z = -2 stands at 8 and its front face at 7.5, before the parent's at 9.5. At Z = 2
    // its face is at 11.5, so the parent wins.
    const TCase cases[] = {
        {"the child beside the parent", {3, 0, 0}, {3, 0, -5}, {3, 0, 9.5f}},
        {"the parent itself", {3, 0, 0}, {0, 0, -5}, {0, 0, 9.5f}},
        {"the child in front of the parent", {0, 0, -2}, {0, 0, -5}, {0, 0, 7.5f}},
        {"the child behind the parent", {0, 0, 2}, {0, 0, -5}, {0, 0, 9.5f}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Moving the child between casts also shows that its place is taken anew for each ray.
        child->Position()->SetPoint(c.ChildAt);
        TPoint3D hit, normal;
        ASSERT_TRUE(parent->RayCastIntersect(c.RayPos, {0, 0, 1}, hit, normal));
        EXPECT_LT(hit.Distance(c.Absolute), 1e-4f);
        // The call without a normal answers in the parent's space, which is the absolute point
        // less the parent's 10 in Z.
        ASSERT_TRUE(parent->RayCastIntersect(c.RayPos, {0, 0, 1}, hit));
        EXPECT_LT(hit.Distance(c.Absolute - TPoint3D(0, 0, 10)), 1e-4f);
    }
    child->SetHitTest(false);
    TPoint3D hit, normal;
    EXPECT_FALSE(parent->RayCastIntersect({3, 0, -5}, {0, 0, 1}, hit, normal)) << "a child that takes no hits";
}

} // namespace
