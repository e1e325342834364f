/*
 * Exercises the geometry side of mesh definitions: normals, tangents, texture coordinates, polygon
 * appending, matrix baking, pivot moves and ray casts with or without an acquired hierarchy. Tests
 * mostly load a mesh through one helper, call an operation and read the result back from the
 * mesh's vertex source, index source or boxes. Expected values are small enough to work out by
 * hand. The last test instead builds random meshes and demands that two ray-cast paths agree.
 * Triangle winding matters throughout, because the face normals and the side a ray can hit both
 * run opposite to the polygon rule.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Zorvane.DefTypes.Mesh.h"

using namespace zorvane;
using fmx::TIndexFormat;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TPointF;
using fmx::TVertexFormat;
using fmx::TVertexFormats;

namespace {

// Compares per component with an absolute tolerance, for results that went through a square root,
// a division or a matrix product. Values expected to come out exactly are compared with EXPECT_EQ
// instead.
void ExpectNear(const TPoint3D& actual, const TPoint3D& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// Sets the mesh's sources: the positions (other components zero) and the indices.
void Fill(TMeshDef& mesh, const std::vector<TPoint3D>& positions, const std::vector<std::uint32_t>& indices,
          TVertexFormats format = DefaultMeshVertexFormat)
{
    // This buffer dies when the helper returns, while the tests go on reading the mesh's vertex
    // source, so SetVertices has to copy the data.
    fmx::TVertexBuffer buffer(format, static_cast<std::int32_t>(positions.size()));
    for (std::size_t i = 0; i < positions.size(); ++i)
        buffer.SetVertices(static_cast<std::int32_t>(i), positions[i]);
    mesh.SetVertices(&buffer);
    mesh.AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
}

TEST(MeshGeometry, FaceNormalsTurnAgainstThePolygonRule)
{
    TMeshDef mesh(nullptr);
    // The first triangle has the edges (1, 0, 0) and (0, 1, 0), whose cross product is (0, 0, 1);
    // the calculated normal is the opposite. The second names vertex 3 twice and so has no area.
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {0, 1, 2, 3, 3, 1});
    mesh.CalcFaceNormals(true, false);
    ASSERT_EQ(mesh.FaceNormals().size(), 2u);
    EXPECT_EQ(mesh.FaceNormals()[0], TPoint3D(0, 0, -1));
    EXPECT_EQ(mesh.FaceNormals()[1], TPoint3D(0, 0, 0)); // two equal corners
    // The static helper follows the polygon rule, so the same three points give the opposite sign
    // to the face normal above.
    EXPECT_EQ(TMeshDef::GetNormalVectorFromPoints({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), TPoint3D(0, 0, 1));
    // Each vertex keeps the normal of the last triangle that uses it.
    EXPECT_EQ(mesh.VertexSource()->Normals(0), TPoint3D(0, 0, -1));
    // Vertex 1 belongs to both triangles, and the second, without area, overwrites the -Z normal
    // with zero.
    EXPECT_EQ(mesh.VertexSource()->Normals(1), TPoint3D(0, 0, 0));
    EXPECT_EQ(mesh.VertexSource()->Normals(3), TPoint3D(0, 0, 0));

    // Sub-meshes with ASubMeshes; a vertex group has no vertices of its own to change.
    auto* child = new TMeshDef(&mesh);
    // Wound the other way round from the parent's first triangle, so the normal expected further
    // down is +Z.
    Fill(*child, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 1, 2});
    mesh.AddMesh(child);
    auto* group = new TVertexGroupDef(&mesh);
    // These indices refer to the parent's vertices, as the group holds none itself.
    group->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh.AddMesh(group);
    mesh.CalcFaceNormals(true, false);
    EXPECT_TRUE(child->FaceNormals().empty());
    mesh.CalcFaceNormals(true, true);
    ASSERT_EQ(child->FaceNormals().size(), 1u);
    EXPECT_EQ(child->VertexSource()->Normals(2), TPoint3D(0, 0, 1));
    EXPECT_TRUE(group->FaceNormals().empty());

    // An index beyond the vertices raises before anything is written.
    TMeshDef broken(nullptr);
    // The first triangle is valid and only the second has the bad index 7. A calculation that
    // checked triangle by triangle would already have written a normal to vertex 0 before raising.
    Fill(broken, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2, 0, 1, 7});
    EXPECT_THROW(broken.CalcFaceNormals(true, false), fmx::EArgumentOutOfRangeException);
    EXPECT_EQ(broken.VertexSource()->Normals(0), TPoint3D());
    EXPECT_THROW(broken.CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0, false),
                 fmx::EArgumentOutOfRangeException);
}

// Vertex 0 is shared by three triangles facing +Z and one facing +X; vertex 7 sits where vertex
// 0 is, in a triangle of its own facing +Z (a seam).
TMeshDef* ThreePlusOne(TMeshDef& mesh)
{
    // The reversed cross products give +Z for the first three triangles, +X for (0, 5, 6) and +Z
    // for (7, 4, 8). Vertices 1 and 6 also share a position, and vertex 4 is used by two
    // triangles; the expected sums depend on this layout, so a changed index changes several
    // cases.
    Fill(mesh, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {-1, -1, 0}},
         {0, 1, 2, 0, 3, 1, 0, 4, 3, 0, 5, 6, 7, 4, 8});
    return &mesh;
}

// One row of the parameterised test: how to smooth, and which vertex to look at afterwards.
struct SmoothCase {
    // Becomes the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* name;
    TMeshDefCalculateNormalMethod method;
    // Distance within which cnmDefault treats corners as the same point. The cnmFastest cases show
    // it leaving the seam apart whatever this says.
    float weld;
    std::int32_t vertex;
    TPoint3D expected;
};

class SmoothNormals : public ::testing::TestWithParam<SmoothCase> {};

TEST_P(SmoothNormals, AtTheSharedVertex)
{
    TMeshDef mesh(nullptr);
    ThreePlusOne(mesh);
    const SmoothCase& c = GetParam();
    // Every case smooths a freshly built mesh, so no normals carry over from another method.
    mesh.CalcSmoothNormals(c.method, c.weld, false);
    ExpectNear(mesh.VertexSource()->Normals(c.vertex), c.expected, 1e-6f);
}

// Three +Z triangles and one +X triangle add up to (1, 0, 3), about (0.316, 0, 0.949) at unit
// length.
const TPoint3D Slanted = TPoint3D(1, 0, 3).Normalize();
// Welding adds the +Z triangle at vertex 7 to the sum, giving (1, 0, 4), about (0.243, 0, 0.970).
// That is far enough from the unwelded value for the 1e-6 tolerance to tell them apart.
const TPoint3D Slanted4 = TPoint3D(1, 0, 4).Normalize();

// In the last case vertex 4 lies at (0, -1, 0), and a weld distance of 1 takes in the corners at
// (0, 0, 0) and (-1, -1, 0), both exactly 1 away. Vertex 0 brings three +Z and one +X, vertex 7
// one +Z, vertex 4 itself two and vertex 8 one, which makes (1, 0, 7). A triangle therefore counts
// once per corner in reach, and the limit itself is included.
INSTANTIATE_TEST_SUITE_P(
    Methods, SmoothNormals,
    ::testing::Values(
        // Each distinct direction counts once.
        SmoothCase{"SlowestCountsDirections",
                   TMeshDefCalculateNormalMethod::cnmSlowest,
                   0.001f,
                   0,
                   {0.7071068f, 0, 0.7071068f}},
        SmoothCase{
            "SlowestWithoutWeldScale", TMeshDefCalculateNormalMethod::cnmSlowest, 0, 0, {0.7071068f, 0, 0.7071068f}},
        SmoothCase{"OrdinalsAboveTwoAreSlowest",
                   static_cast<TMeshDefCalculateNormalMethod>(7),
                   0,
                   0,
                   {0.7071068f, 0, 0.7071068f}},
        // Every triangle that uses the vertex counts.
        SmoothCase{"FastestSumsTheTriangles", TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, 0, Slanted},
        SmoothCase{"FastestLeavesTheSeamApart", TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, 7, {0, 0, 1}},
        // Every corner at the vertex's position counts: both sides of the seam agree.
        SmoothCase{"DefaultWeldsTheSeam", TMeshDefCalculateNormalMethod::cnmDefault, 0.001f, 0, Slanted4},
        SmoothCase{"DefaultWeldsTheSeamFromTheOtherSide", TMeshDefCalculateNormalMethod::cnmDefault, 0.001f, 7,
                   Slanted4},
        SmoothCase{"DefaultWithinTheWeldDistance", TMeshDefCalculateNormalMethod::cnmDefault, 1.0f, 4,
                   TPoint3D(1, 0, 7).Normalize()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeshGeometry, TangentsAndTextureCoordinates)
{
    TMeshDef mesh(nullptr);
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    fmx::TVertexBuffer& v = *mesh.VertexSource();
    // With vertex 0 left at (0, 0), the texture coordinates equal the X and Y of the positions, so
    // the tangent must run along X and the binormal along Y.
    v.SetTexCoord0(1, {1, 0});
    v.SetTexCoord0(2, {0, 1});
    auto* child = new TMeshDef(&mesh);
    Fill(*child, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}); // equal texture coordinates
    // A marker value: the zero expected below shows that a triangle without a usable texture
    // direction has its tangents overwritten, not skipped.
    child->VertexSource()->SetTangents(0, {5, 5, 5});
    mesh.AddMesh(child);
    mesh.CalcTangentBinormals(true);
    for (std::int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(v.Tangents(i), TPoint3D(1, 0, 0));
        EXPECT_EQ(v.BiNormals(i), TPoint3D(0, 1, 0));
        EXPECT_EQ(child->VertexSource()->Tangents(i), TPoint3D());
    }

    // Directions about the centre of the cached box, here (0, 0, 0).
    TMeshDef around(nullptr);
    // The box runs from -2 to 2 in X and Y. A coordinate is asin(d) / pi + 0.5, where d is that
    // component of the unit direction from the centre: d = 1 gives 1, d = -1 gives 0 and d = 0
    // gives 0.5.
    Fill(around, {{-2, 0, 0}, {2, 0, 0}, {0, -2, 0}, {0, 2, 0}, {0, 0, 0}}, {});
    around.CalcTextureCoordinates();
    const fmx::TVertexBuffer& a = *around.VertexSource();
    EXPECT_EQ(a.TexCoord0(1), TPointF(1, 0.5f));
    EXPECT_EQ(a.TexCoord0(0), TPointF(0, 0.5f));
    EXPECT_EQ(a.TexCoord0(2), TPointF(0.5f, 0));
    // There is no direction to normalise here, and the result has to be the middle value, not a
    // NaN.
    EXPECT_EQ(a.TexCoord0(4), TPointF(0.5f, 0.5f)); // at the centre
    // The mesh has five vertices, so the range given by 3 and 5 runs past the end.
    EXPECT_THROW(around.CalcTextureCoordinates(3, 5), fmx::EArgumentOutOfRangeException);
    // The format has no texture coordinate component. The call passes simply by returning without
    // raising.
    fmx::TVertexBuffer positionsOnly(TVertexFormats{TVertexFormat::Vertex}, 1);
    TMeshDef::CalcTextureCoordinates(&positionsOnly, {}, 0, 0); // nowhere to write: nothing
}

TEST(MeshGeometry, PolygonsBecomeFansOfTheirOwnVertices)
{
    TMeshDef mesh(nullptr);
    // A mesh without any vertices has to answer with the default box.
    EXPECT_EQ(mesh.GetBoundingBox(), fmx::TBoundingBox());
    const T3DPolygon square{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    mesh.AddPolygon(square);
    // Taken once and still read after the second AddPolygon, so the mesh must grow this same
    // buffer object and not put another in its place.
    const fmx::TVertexBuffer& v = *mesh.VertexSource();
    ASSERT_EQ(v.Length(), 6);
    ASSERT_EQ(mesh.IndexSource()->Length(), 6);
    // A polygon of n corners becomes n - 2 triangles around its first corner, with no vertex
    // shared: four corners give two triangles and six vertices.
    const TPoint3D expected[6] = {square[0], square[1], square[2], square[0], square[2], square[3]};
    for (std::int32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(mesh.IndexSource()->Indices(i), static_cast<std::uint32_t>(i));
        EXPECT_EQ(v.Vertices(i), expected[i]);
        // The normal follows the polygon rule: the edges (2, 0, 0) and (2, 2, 0) have a cross
        // product along +Z.
        EXPECT_EQ(v.Normals(i), TPoint3D(0, 0, 1));
    }
    // Texture coordinates about the centre (1, 1, 0) of the box the new vertices made.
    EXPECT_NEAR(v.TexCoord0(1).X, std::asin(std::sqrt(0.5)) / std::numbers::pi + 0.5, 1e-6);
    EXPECT_EQ(mesh.GetBoundingBox(), fmx::TBoundingBox(0, 0, 0, 2, 2, 0));

    // Given texture coordinates and normals are taken as they are, appended after the square.
    const TPolygon flat{{0, 0}, {1, 0}, {0, 1}};
    const TPolygon uv{{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
    const T3DPolygon normals{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh.AddPolygon(flat, uv, normals);
    // The triangle adds three vertices to the six of the square. They take the places 6 to 8, and
    // their indices are shifted by the same 6.
    ASSERT_EQ(v.Length(), 9);
    EXPECT_EQ(mesh.IndexSource()->Indices(8), 8u);
    EXPECT_EQ(v.Vertices(7), TPoint3D(1, 0, 0));
    EXPECT_EQ(v.TexCoord0(8), TPointF(0.5f, 0.6f));
    EXPECT_EQ(v.Normals(7), TPoint3D(0, 1, 0));
}

TEST(MeshGeometry, BadPolygonsChangeNothing)
{
    const T3DPolygon two{{0, 0, 0}, {1, 0, 0}};
    const T3DPolygon three{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const TPolygon oneUV{{0, 0}};
    const T3DPolygon twoNormals{{0, 0, 1}, {0, 0, 1}};
    // The last case passes an empty texture coordinate list and still gets the message about
    // normals, so an empty list means "not given" and is not a length mismatch.
    const struct {
        std::function<void(TMeshDef&)> call;
        std::string message;
    } cases[] = {
        {[&](TMeshDef& m) { m.AddPolygon(two); }, "invalid polygon length - at least 3 vertices needed"},
        {[&](TMeshDef& m) {
             m.AddPolygon(TPolygon{{0, 0}, {1, 1}});
         },
         "invalid polygon length - at least 3 vertices needed"},
        {[&](TMeshDef& m) { m.AddPolygon(three, oneUV, {}); },
         "invalid polygon texture coordinates length - number of texture coordinates not equal to number of vertices"},
        {[&](TMeshDef& m) { m.AddPolygon(three, {}, twoNormals); },
         "invalid polygon normals length - number of normals not equal to number of vertices"},
    };
    for (const auto& c : cases) {
        TMeshDef mesh(nullptr);
        // Starting with one good triangle makes a partial append visible: both lengths must still
        // be 3 afterwards.
        mesh.AddPolygon(three);
        // Written as try and catch because the message text is compared as well as the fact that
        // the call raises.
        try {
            c.call(mesh);
            ADD_FAILURE() << c.message;
        } catch (const fmx::Exception& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
        EXPECT_EQ(mesh.VertexSource()->Length(), 3);
        EXPECT_EQ(mesh.IndexSource()->Length(), 3);
    }

    // A 16-bit index source cannot name the vertices 65535 and 65536 the polygon would add.
    TMeshDef mesh(nullptr);
    // The existing vertices have the indices 0 to 65533, so a triangle would add 65534, 65535 and
    // 65536.
    const fmx::TVertexBuffer many(DefaultMeshVertexFormat, 65534);
    mesh.SetVertices(&many);
    mesh.CreateIndexSource(TIndexFormat::UInt16);
    // The first new index would still be accepted, so the check has to cover the highest one, and
    // it has to come before the vertices are appended.
    EXPECT_THROW(mesh.AddPolygon(three), fmx::EArgumentOutOfRangeException);
    EXPECT_EQ(mesh.VertexSource()->Length(), 65534);
    EXPECT_EQ(mesh.IndexSource()->Length(), 0);
}

TEST(MeshGeometry, BakingAMatrixMovesPositionsAndTurnsDirections)
{
    // A triangle in the plane x + y = 1 with its normal, tangent and binormal.
    TMeshDef mesh(nullptr);
    Fill(mesh, {{1, 0, 0}, {0, 1, 0}, {0, 1, 1}}, {0, 1, 2});
    fmx::TVertexBuffer& v = *mesh.VertexSource();
    const TPoint3D normal = TPoint3D(1, 1, 0).Normalize(), tangent = TPoint3D(-1, 1, 0).Normalize();
    for (std::int32_t i = 0; i < 3; ++i) {
        v.SetNormals(i, normal);
        v.SetTangents(i, tangent);
        v.SetBiNormals(i, {0, 0, 1});
    }
    const TMatrix3D move = TMatrix3D::CreateTranslation({1, 2, 3});
    // Without baking, the matrix only goes into the local transform and the stored vertices stay
    // put.
    mesh.ApplyTransformationMatrixToVertices(move, false);
    EXPECT_EQ(mesh.Transform(), move);
    EXPECT_EQ(v.Vertices(0), TPoint3D(1, 0, 0));

    // Baked: the positions move, the directions do not.
    mesh.ApplyTransformationMatrixToVertices(TMatrix3D::Identity, true);
    EXPECT_EQ(mesh.Transform(), TMatrix3D::Identity);
    EXPECT_EQ(v.Vertices(0), TPoint3D(2, 2, 3));
    ExpectNear(v.Normals(0), normal);
    ExpectNear(v.Tangents(1), tangent);
    EXPECT_EQ(v.BiNormals(2), TPoint3D(0, 0, 1));

    // Stretched along X the plane becomes x / 2 + y = const: the normal follows it, staying
    // perpendicular to the stretched tangent.
    mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateScaling({2, 1, 1}), true);
    // Normals need the inverse transpose: X is divided by 2 while tangents have X multiplied by 2.
    // The dot product then stays 0.5 * -2 + 1 * 1 = 0, whereas scaling the normal like a position
    // would tilt it off the surface.
    ExpectNear(v.Normals(0), TPoint3D(0.5f, 1, 0).Normalize());
    ExpectNear(v.Tangents(0), TPoint3D(-2, 1, 0).Normalize());
    EXPECT_NEAR(v.Normals(0).DotProduct(v.Vertices(1) - v.Vertices(0)), 0, 1e-5);

    // A mirror turns the normal over with the surface; an all-zero local matrix is the identity.
    mesh.SetTransform(TMatrix3D());
    mesh.ApplyTransformationMatrixToVertices(TMatrix3D::CreateScaling({-1, 1, 1}), true);
    ExpectNear(v.Normals(0), TPoint3D(-0.5f, 1, 0).Normalize());
    EXPECT_EQ(v.Vertices(0), TPoint3D(-4, 2, 3));
}

TEST(MeshGeometry, MovingToThePivotKeepsNormalsAndMovesTheBox)
{
    TMeshDef mesh(nullptr);
    Fill(mesh, {{4, 0, 0}, {6, 1, 0}, {5, 0, 2}}, {0, 1, 2});
    mesh.VertexSource()->SetNormals(0, {0, 0, 1});
    auto* child = new TMeshDef(&mesh);
    Fill(*child, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    // The child's vertices lie between (5, 0, 0) and (6, 1, 0) in the parent's space, inside the
    // parent's own box, so they do not widen the combined one.
    child->SetTransform(TMatrix3D::CreateTranslation({5, 0, 0}));
    mesh.AddMesh(child);
    // The centre of this box is (5, 0.5, 1), so the move is (-5, -0.5, -1). Asking for the box
    // beforehand also means that one kept from here would show up as stale below.
    EXPECT_EQ(mesh.GetCombinedBoundingBox(), fmx::TBoundingBox(4, 0, 0, 6, 1, 2));
    mesh.MoveVerticesToPivot();
    EXPECT_EQ(mesh.GetBoundingBox(), fmx::TBoundingBox(-1, -0.5f, -1, 1, 0.5f, 1));
    EXPECT_EQ(mesh.VertexSource()->Normals(0), TPoint3D(0, 0, 1));
    // The child baked its own matrix, then the same move.
    EXPECT_EQ(child->Transform(), TMatrix3D::Identity);
    // Local (1, 0, 0) becomes (6, 0, 0) through the child's own matrix and (1, -0.5, -1) after the
    // move. Skipping either step gives a different point.
    EXPECT_EQ(child->VertexSource()->Vertices(1), TPoint3D(1, -0.5f, -1));
    EXPECT_EQ(child->GetBoundingBox().Left, 0);
}

struct THit {
    bool Hit;
    TPoint3D Point, Normal;
};

// The position and direction are given in the space the mesh matrix maps into; the absolute matrix
// affects only the returned point and normal. With the defaults all of these spaces are the same.
THit Cast(TMeshDef& mesh, const TPoint3D& pos, const TPoint3D& dir, const TMatrix3D& meshMatrix = TMatrix3D::Identity,
          const TMatrix3D& absolute = TMatrix3D::Identity)
{
    THit h;
    h.Hit = mesh.RayCastIntersect(pos, dir, meshMatrix, absolute, h.Point, h.Normal);
    return h;
}

TEST(MeshGeometry, RayCastsWithAndWithoutTheHierarchy)
{
    // Index order (0, 1, 2) faces -Z once reversed: rays travelling up hit it.
    TMeshDef mesh(nullptr);
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    mesh.SetTransform(TMatrix3D::CreateTranslation({100, 0, 0})); // plays no part in the ray cast
    // The pass without a hierarchy has to come first, because nothing in the loop releases it once
    // acquired.
    for (const bool hierarchy : {false, true}) {
        if (hierarchy)
            mesh.AcquireBVH();
        const THit up = Cast(mesh, {0.2f, 0.2f, -1}, {0, 0, 1});
        EXPECT_TRUE(up.Hit);
        ExpectNear(up.Point, {0.2f, 0.2f, 0});
        EXPECT_EQ(up.Normal, TPoint3D(0, 0, -1));
        // The same triangle approached from its back: a ray against the facing side is a miss,
        // with or without the hierarchy.
        EXPECT_FALSE(Cast(mesh, {0.2f, 0.2f, 1}, {0, 0, -1}).Hit);

        // Through the matrices: the ray given where the mesh matrix puts the triangle, the hit
        // carried on through the absolute matrix.
        const TMatrix3D meshMatrix = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({0, 0, 5});
        // The direction has length 3, so the hit must not depend on a unit vector. The ray meets
        // the triangle at (0.4, 0.4, 5), and the absolute matrix adds 7 to Y.
        const THit far = Cast(mesh, {0.4f, 0.4f, 0}, {0, 0, 3}, meshMatrix, TMatrix3D::CreateTranslation({0, 7, 0}));
        EXPECT_TRUE(far.Hit);
        ExpectNear(far.Point, {0.4f, 7.4f, 5});
        ExpectNear(far.Normal, {0, 0, -1});

        // A mesh matrix without inverse hits nothing.
        const THit flat = Cast(mesh, {0.2f, 0.2f, -1}, {0, 0, 1}, TMatrix3D::CreateScaling({1, 1, 0}));
        EXPECT_FALSE(flat.Hit);
        EXPECT_EQ(flat.Point, TPoint3D());
        EXPECT_EQ(flat.Normal, TPoint3D());
    }
    // Without indices: nothing, both outputs zero.
    TMeshDef empty(nullptr);
    Fill(empty, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {});
    const THit none = Cast(empty, {0.2f, 0.2f, -1}, {0, 0, 1});
    EXPECT_FALSE(none.Hit);
    EXPECT_EQ(none.Point, TPoint3D());
}

TEST(MeshGeometry, TheHierarchyIsRebuiltOnlyOnRequest)
{
    TMeshDef mesh(nullptr);
    Fill(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    auto* child = new TMeshDef(&mesh);
    Fill(*child, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    mesh.AddMesh(child);
    auto* group = new TVertexGroupDef(&mesh);
    group->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh.AddMesh(group);
    // A vertex group ray-casts its parent's vertices.
    EXPECT_TRUE(Cast(*group, {0.2f, 0.2f, -1}, {0, 0, 1}).Hit);

    // One call on the parent builds hierarchies for its sub-meshes too, including the vertex
    // group.
    mesh.AcquireBVH();
    ASSERT_NE(mesh.BVH(), nullptr);
    ASSERT_NE(child->BVH(), nullptr);
    ASSERT_NE(group->BVH(), nullptr);
    EXPECT_EQ(group->BVH()->NumTriangles, 1);
    // Remembered to show by pointer identity that updating the parent leaves the child's hierarchy
    // alone.
    const TBVHGeometry* kept = child->BVH();

    const std::vector<TPoint3D> moved{{10, 0, 0}, {11, 0, 0}, {10, 1, 0}};
    fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, 3);
    for (std::int32_t i = 0; i < 3; ++i)
        buffer.SetVertices(i, moved[static_cast<std::size_t>(i)]);
    mesh.SetVertices(&buffer);
    EXPECT_FALSE(Cast(mesh, {10.2f, 0.2f, -1}, {0, 0, 1}).Hit); // the copy is as it was
    // Only now does the parent's hierarchy take up the moved positions. Code that changes vertices
    // while holding one must make this call, or rays go on testing the old triangles.
    mesh.UpdateBVH();
    EXPECT_TRUE(Cast(mesh, {10.2f, 0.2f, -1}, {0, 0, 1}).Hit);
    EXPECT_EQ(child->BVH(), kept);
    mesh.ReleaseBVH();
    EXPECT_EQ(mesh.BVH(), nullptr);
    EXPECT_EQ(child->BVH(), nullptr);
    // With the hierarchy gone, the ray cast reads the mesh's current vertices again.
    EXPECT_TRUE(Cast(mesh, {10.2f, 0.2f, -1}, {0, 0, 1}).Hit);

    // Copying into a definition drops its hierarchy with its old geometry.
    child->AcquireBVH();
    mesh.ApplyToMeshDef(child, {});
    EXPECT_EQ(child->BVH(), nullptr);
}

// A rotation by `angle` about a random axis, scaled per axis and moved.
TMatrix3D RandomMatrix(std::mt19937& random)
{
    // Scale factors come out between 0.5 and 1.5. They stay positive, so the matrix keeps its
    // inverse and does not mirror the winding.
    std::uniform_real_distribution<float> u(-1, 1);
    const TPoint3D axis(u(random), u(random), u(random));
    return TMatrix3D::CreateScaling({1 + u(random) * 0.5f, 1 + u(random) * 0.5f, 1 + u(random) * 0.5f}) *
           TMatrix3D::CreateRotation(axis, u(random) * 3) *
           TMatrix3D::CreateTranslation({u(random) * 20, u(random) * 20, u(random) * 20});
}

TEST(MeshGeometry, RayCastsAgreeWithAndWithoutTheHierarchyOnRandomMeshes)
{
    // The fixed seed makes a given build draw the same meshes on each run, which keeps the hit
    // counts at the end stable. Adding or removing a draw shifts the ones after it.
    std::mt19937 random(23);
    std::uniform_real_distribution<float> u(0, 1);
    int hits = 0, faceHits = 0;
    for (int m = 0; m < 12; ++m) {
        // An asymmetric box, random triangles inside it and triangles in its faces.
        const TPoint3D lo(u(random) * -7, u(random) * -3, u(random) * -5);
        // The low corner is at most 0 and the high corner at least 0.5 on each axis, so the box
        // cannot be flat.
        const TPoint3D hi(u(random) * 9 + 0.5f, u(random) * 4 + 0.5f, u(random) * 2 + 0.5f);
        const auto inside = [&] {
            return TPoint3D(lo.X + (hi.X - lo.X) * u(random), lo.Y + (hi.Y - lo.Y) * u(random),
                            lo.Z + (hi.Z - lo.Z) * u(random));
        };
        std::vector<TPoint3D> positions{lo, hi};
        // A triangle without area between the two opposite corners: it stretches the indexed
        // geometry to the full box without adding a surface to hit.
        std::vector<std::uint32_t> indices{0, 1, 0};
        for (int t = 0; t < 120; ++t) {
            const auto first = static_cast<std::uint32_t>(positions.size());
            // The corners are pulled to 0.3 of their distance from this point. That keeps the
            // triangles small, and still inside the box because it is convex.
            const TPoint3D c = inside();
            for (int k = 0; k < 3; ++k)
                positions.push_back(c + (inside() - c) * 0.3f);
            indices.insert(indices.end(), {first, first + 1, first + 2});
        }
        // Each face of the box gets a triangle in both windings, so one of them faces out.
        struct TFace {
            TPoint3D Corner[3], Outward;
        };
        std::vector<TFace> faces;
        for (int axis = 0; axis < 3; ++axis)
            for (int side = 0; side < 2; ++side) {
                TFace f;
                for (TPoint3D& p : f.Corner) {
                    // Two coordinates stay random, and the one along the axis is then pinned to
                    // the side of the box, so all three corners lie in that face.
                    p = inside();
                    (&p.X)[axis] = side ? (&hi.X)[axis] : (&lo.X)[axis];
                }
                (&f.Outward.X)[axis] = side ? 1.0f : -1.0f;
                faces.push_back(f);
                const auto first = static_cast<std::uint32_t>(positions.size());
                positions.insert(positions.end(), {f.Corner[0], f.Corner[1], f.Corner[2]});
                // The random corners leave the winding unknown, and rays hit one side only, so
                // both orders are added.
                indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 1});
            }
        TMeshDef plain(nullptr), hierarchy(nullptr);
        Fill(plain, positions, indices);
        Fill(hierarchy, positions, indices);
        // Only one of the two meshes gets a local transform; their results can agree only if ray
        // casts leave it out.
        plain.SetTransform(RandomMatrix(random));
        hierarchy.AcquireBVH();
        const TMatrix3D meshMatrix = RandomMatrix(random), absolute = RandomMatrix(random);

        const auto compare = [&](const TPoint3D& start, const TPoint3D& target) {
            const TPoint3D pos = start * meshMatrix;
            // Taking the difference of two transformed points cancels the translation, which must
            // not affect a direction.
            const TPoint3D dir = target * meshMatrix - pos;
            const THit a = Cast(plain, pos, dir, meshMatrix, absolute);
            const THit b = Cast(hierarchy, pos, dir, meshMatrix, absolute);
            EXPECT_EQ(a.Hit, b.Hit) << "mesh " << m;
            // A disagreement about hitting is already reported above, and comparing points would
            // then add only noise.
            if (a.Hit && b.Hit) {
                EXPECT_LT(a.Point.Distance(b.Point), 1e-3f) << "mesh " << m;
                EXPECT_LT(a.Normal.Distance(b.Normal), 1e-3f) << "mesh " << m;
            }
            return a.Hit;
        };
        for (int r = 0; r < 60; ++r) {
            // The offset reaches up to 20 units per axis, so rays start both inside and well
            // outside the box.
            const TPoint3D start = inside() + TPoint3D(u(random) - 0.5f, u(random) - 0.5f, u(random) - 0.5f) * 40;
            hits += compare(start, inside());
        }
        // Straight at the face triangles from outside the box.
        for (const TFace& f : faces) {
            // The centroid lies within the triangle, and approaching from 3 units outside leaves
            // no other geometry in front of the face.
            const TPoint3D centre = (f.Corner[0] + f.Corner[1] + f.Corner[2]) / 3;
            faceHits += compare(centre + f.Outward * 3, centre);
        }
    }
    // Two paths that both missed everything would agree as well, so a minimum is asked of the 12 *
    // 60 = 720 random rays.
    EXPECT_GT(hits, 100);
    // Every face ray must hit: 12 meshes with 6 faces each make 72. A hierarchy whose bounds cut
    // off triangles lying exactly on the box would fail here.
    EXPECT_EQ(faceHits, 12 * 6);
}

} // namespace
