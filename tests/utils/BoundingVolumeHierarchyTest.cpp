/*
 * Checks triangle meshes built from vertex and index buffers, the octree laid over them, and the
 * ray and box queries that run on both. Each mesh test fills buffers through Buffers, constructs a
 * TBVHGeometry from them, which yields the triangles in world space, and then calls BuildBVH,
 * which hangs the tree on g.Accelerator. That order matters: the accelerator is null until
 * BuildBVH runs, and box queries made before then give no leaf. Expected values are mostly worked
 * out by hand from small meshes; the last test uses seeded random boxes to reach rounding cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "Rays.h"
#include "Zorvane.Utils.Geometry.h"
#include "Zorvane.Utils.Vectors.h"

using namespace zorvane;
using fmx::TIndexBuffer;
using fmx::TIndexFormat;
using fmx::TVertexBuffer;
using fmx::TVertexFormat;
using fmx::TVertexFormats;
using zvtest::Ray;

namespace {

// Owns both buffers, while the geometry is handed raw pointers to them, so the tests keep this
// object in scope for as long as the geometry.
struct TBuffers {
    std::unique_ptr<TVertexBuffer> Vertices;
    std::unique_ptr<TIndexBuffer> Indices;
};

// The default format has normals too, but only positions are ever written here.
TBuffers Buffers(const std::vector<TPoint3D>& positions, const std::vector<std::uint32_t>& indices,
                 TVertexFormats format = TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal})
{
    TBuffers b{std::make_unique<TVertexBuffer>(format, static_cast<std::int32_t>(positions.size())),
               std::make_unique<TIndexBuffer>(static_cast<std::int32_t>(indices.size()), TIndexFormat::UInt32)};
    // A format without positions still gets its vertex count, which gives a mesh with valid
    // indices and nothing to build triangles from.
    if (format.Contains(TVertexFormat::Vertex))
        for (std::size_t i = 0; i < positions.size(); ++i)
            b.Vertices->SetVertices(static_cast<std::int32_t>(i), positions[i]);
    for (std::size_t i = 0; i < indices.size(); ++i)
        b.Indices->SetIndices(static_cast<std::int32_t>(i), indices[i]);
    return b;
}

// Every node with its level below the root.
void Walk(const TBVHNode& node, int level, const std::function<void(const TBVHNode&, int)>& visit)
{
    // Parents are visited before their children; a leaf has no children, which ends the recursion.
    visit(node, level);
    for (const TBVHNode& child : node.Children)
        Walk(child, level + 1, visit);
}

// A ray that comes at the triangle's centre from the side its normal faces.
TRaycastData RayOnto(const TTriangle& t)
{
    // The start lies two normal lengths out from the centre, on the side that one-sided raycasts
    // accept. The ray's end time stays at 0, which does not limit its reach: hits at T = 6 are
    // expected further down with the same default.
    const TPoint3D n = t.ToPlane().Normal;
    return Ray(t.Center() + n * 2, -n);
}

TEST(TBVHGeometry, EmptyGeometriesAnswerNothing)
{
    const TBuffers square = Buffers({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1});
    const TBuffers noPositions =
        Buffers({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}, TVertexFormats{TVertexFormat::Normal});
    const TBuffers full = Buffers({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
    const std::pair<const TVertexBuffer*, const TIndexBuffer*> cases[] = {
        {square.Vertices.get(), square.Indices.get()}, // two indices
        {nullptr, full.Indices.get()},                 // no vertices
        {full.Vertices.get(), nullptr},                // no indices
        {noPositions.Vertices.get(), noPositions.Indices.get()}};
    for (const auto& [vertices, indices] : cases) {
        TBVHGeometry g(vertices, indices, TMatrix3D::Identity);
        EXPECT_EQ(g.NumTriangles, 0);
        // With no triangles there is nothing to bound, so no tree is made and the queries below
        // must cope with a null accelerator.
        BuildBVH(&g);
        EXPECT_EQ(g.Accelerator, nullptr);
        TRaycastResult res;
        // The record starts out as a hit, so the checks below show that a miss overwrites old
        // contents rather than leaving them.
        res.Hit = true;
        res.T = 3;
        EXPECT_FALSE(g.Raycast(Ray({0.2f, 0.2f, -1}, {0, 0, 1}), res));
        EXPECT_FALSE(res.Hit);
        EXPECT_EQ(res.T, 0);
        EXPECT_FALSE(g.IntersectsWith(TAABB::Create(5, 5, 5)));
    }
    BuildBVH(nullptr);
}

TEST(TBVHGeometry, TrianglesComeFromWholeTriplesInReverseOrder)
{
    // Seven indices make two triangles; the third triple names a vertex that does not exist.
    const TBuffers b = Buffers({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {0, 1, 2, 1, 3, 2, 0, 9, 1, 3});
    TBVHGeometry g(b.Vertices.get(), b.Indices.get(), TMatrix3D::CreateTranslation({10, 0, 0}));
    // Ten indices give three triples and a spare 3. The triple 0, 9, 1 is dropped because only
    // vertices 0 to 3 exist, and the spare index starts no triangle.
    ASSERT_EQ(g.NumTriangles, 2);
    ASSERT_EQ(g.Triangles.size(), 2u);
    // The triple 0, 1, 2 is stored as vertices 2, 1, 0, each moved by 10 along X: vertex 2 at (0,
    // 1, 0) becomes corner A at (10, 1, 0).
    EXPECT_EQ(g.Triangles[0].A, TPoint3D(10, 1, 0));
    EXPECT_EQ(g.Triangles[0].B, TPoint3D(11, 0, 0));
    EXPECT_EQ(g.Triangles[0].C, TPoint3D(10, 0, 0));
    EXPECT_EQ(g.Triangles[1].A, TPoint3D(10, 1, 0));
    EXPECT_EQ(g.Triangles[1].C, TPoint3D(11, 0, 0));
    // Reversed, the first triangle faces -Z: only a ray travelling up hits it.
    BuildBVH(&g);
    TRaycastResult res;
    EXPECT_TRUE(g.Raycast(Ray({10.2f, 0.2f, -1}, {0, 0, 1}), res));
    EXPECT_EQ(res.Normal, TPoint3D(0, 0, -1));
    EXPECT_FALSE(g.Raycast(Ray({10.2f, 0.2f, -5}, {0, 0, -1}), res));

    const std::unique_ptr<fmx::TMeshData> mesh = g.ToMeshData();
    // The mesh shares no vertices: two triangles give 2 * 3 = 6, with corner k of triangle t at 3
    // * t + k. Vertex 5 is therefore corner C of triangle 1, and the indices simply count up.
    ASSERT_EQ(mesh->VertexBuffer().Length(), 6);
    ASSERT_EQ(mesh->IndexBuffer().Length(), 6);
    EXPECT_EQ(mesh->VertexBuffer().Vertices(1), g.Triangles[0].B);
    EXPECT_EQ(mesh->VertexBuffer().Vertices(5), g.Triangles[1].C);
    EXPECT_EQ(mesh->IndexBuffer().Indices(5), 5u);
}

TEST(TBVHGeometry, OneTriangleIsListedInEveryLeafItTouches)
{
    // The indices run backwards so that the reversal on loading restores the order A, B, C of the
    // positions.
    const TBuffers b = Buffers({{0, 0, 0}, {4, 0, 1}, {0, 3, 2}}, {2, 1, 0});
    TBVHGeometry g(b.Vertices.get(), b.Indices.get(), TMatrix3D::Identity);
    BuildBVH(&g);
    ASSERT_NE(g.Accelerator, nullptr);
    const TBVHNode& root = *g.Accelerator;
    EXPECT_EQ(root.Bounds.Min, TPoint3D(0, 0, 0));
    EXPECT_EQ(root.Bounds.Max, TPoint3D(4, 3, 2));
    // Octant 0 lies on the -X, +Y, -Z side of the centre (2, 1.5, 1).
    ASSERT_EQ(root.Children.size(), 8u);
    EXPECT_EQ(root.Children[0].Bounds.Min, TPoint3D(0, 1.5f, 0));
    EXPECT_EQ(root.Children[0].Bounds.Max, TPoint3D(2, 3, 1));
    // Child 7 is the octant diagonally opposite child 0: +X, -Y, +Z of the centre.
    EXPECT_EQ(root.Children[7].Bounds.Min, TPoint3D(2, 0, 1));

    int leaves = 0;
    Walk(root, 0, [&](const TBVHNode& node, int level) {
        EXPECT_EQ(node.Geometry, &g);
        if (!node.Children.empty()) {
            // A node that has been split keeps no triangles of its own; they are found only in its
            // leaves.
            EXPECT_EQ(node.NumTriangles, 0);
            EXPECT_TRUE(node.Triangles.empty());
            return;
        }
        // A leaf lists the triangle exactly when the triangle meets the leaf's box, so one
        // triangle may appear many times. At level 3 the 4 x 3 x 2 root has been halved three
        // times, to cells of 0.5 x 0.375 x 0.25.
        const bool touches = g.Triangles[0].IntersectsWith(node.Bounds);
        EXPECT_EQ(node.NumTriangles, touches ? 1 : 0);
        if (touches) {
            EXPECT_EQ(level, 3); // nodes above level 3 that hold a triangle are always split
            ++leaves;
        }
    });
    EXPECT_GT(leaves, 8);

    TRaycastResult res;
    ASSERT_TRUE(g.Raycast(RayOnto(g.Triangles[0]), res));
    EXPECT_NEAR(res.Point.Distance(g.Triangles[0].Center()), 0, 1e-5);
    // Through the root box past the triangle: the box's hit with Hit false.
    EXPECT_FALSE(g.Raycast(Ray({3.9f, 2.9f, -1}, {0, 0, 1}), res));
    EXPECT_FALSE(res.Hit);
    // The ray starts at z = -1 and enters the root box at z = 0, hence T = 1. T alone does not
    // tell a hit from a miss; the return value or Hit does.
    EXPECT_EQ(res.T, 1);
}

TEST(TBVHGeometry, TheNearestHitWins)
{
    // Two squares facing -Z at z = 1 and z = 3, the nearer one spanning every octant boundary.
    const TBuffers b =
        Buffers({{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, -1, 3}, {1, -1, 3}, {1, 1, 3}, {-1, 1, 3}},
                {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7});
    TBVHGeometry g(b.Vertices.get(), b.Indices.get(), TMatrix3D::Identity);
    BuildBVH(&g);
    // The root box is centred on (0, 0, 2), so the second ray runs along the line where octants
    // meet and also through the diagonal shared by the near square's two triangles. Every start is
    // 6 away from z = 1.
    for (const TPoint3D start : {TPoint3D(0.3f, 0.2f, -5), TPoint3D(0, 0, -5), TPoint3D(-0.7f, 0.6f, -5)}) {
        TRaycastResult res;
        ASSERT_TRUE(g.Raycast(Ray(start, {0, 0, 1}), res));
        EXPECT_EQ(res.Point.Z, 1);
        EXPECT_EQ(res.T, 6);
    }
    // From between the squares only the far one is in front.
    TRaycastResult res;
    // This ray starts inside the root box, on the plane between the near and far octants, and must
    // not report the square behind it.
    ASSERT_TRUE(g.Raycast(Ray({0.3f, 0.2f, 2}, {0, 0, 1}), res));
    EXPECT_EQ(res.Point.Z, 3);
}

TEST(TBVHGeometry, BoxQueriesNameTheLeafThatListsATouchedTriangle)
{
    const TBuffers b = Buffers({{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {3, 3, 3}, {4, 3, 3}, {3, 4, 3}}, {0, 1, 2, 3, 4, 5});
    TBVHGeometry g(b.Vertices.get(), b.Indices.get(), TMatrix3D::Identity);
    const TAABB touching = TAABB::FromMinMax({0.5f, 0.5f, -0.1f}, {0.7f, 0.7f, 0.1f});
    const TAABB beside = TAABB::FromMinMax({3, 0.5f, 1}, {3.5f, 1, 1.5f});
    // A non-null starting value, so that a null afterwards proves the query wrote to the pointer.
    const TBVHNode sentinel;
    const TBVHNode* node = &sentinel;
    EXPECT_TRUE(g.IntersectsWith(touching, node)); // without a tree: every triangle tried
    EXPECT_EQ(node, nullptr);
    BuildBVH(&g);
    ASSERT_TRUE(g.IntersectsWith(touching, node));
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->Children.empty());
    ASSERT_EQ(node->NumTriangles, 1);
    // Leaves hold positions in g.Triangles, not copies of the triangles.
    EXPECT_EQ(node->Triangles[0], 0);
    EXPECT_TRUE(BoxesOverlap(node->Bounds, touching));
    // This box lies inside the root box but between the triangles at z = 0 and z = 3, so no
    // triangle touches it and the node is set back to null.
    EXPECT_FALSE(g.IntersectsWith(beside, node));
    EXPECT_EQ(node, nullptr);

    // The node query only follows overlapping boxes down the first children.
    EXPECT_TRUE(g.Accelerator->IntersectsWith(beside, node));
    // True from a node means only that boxes overlap: the same box was turned down by the
    // geometry's query, which tests triangles.
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(BoxesOverlap(node->Bounds, beside));
    EXPECT_FALSE(g.Accelerator->IntersectsWith(TAABB::FromMinMax({5, 5, 5}, {6, 6, 6}), node));
    EXPECT_EQ(node, nullptr);
}

TEST(TBVHGeometry, FreedTreesCanBeBuiltAgain)
{
    std::unique_ptr<TBVHNode> none;
    FreeBVHNode(none);
    EXPECT_EQ(none, nullptr);
    ClearBVHNode(nullptr);

    const TBuffers b = Buffers({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {2, 1, 0});
    TBVHGeometry g(b.Vertices.get(), b.Indices.get(), TMatrix3D::Identity);
    BuildBVH(&g);
    // Kept only to compare addresses; it must not be used once the tree is freed below.
    const TBVHNode* first = g.Accelerator.get();
    BuildBVH(&g); // a tree is there already
    EXPECT_EQ(g.Accelerator.get(), first);
    // Freeing also nulls the owner's pointer, and that is what lets the next BuildBVH build
    // instead of keeping the existing tree.
    FreeBVHNode(g.Accelerator);
    EXPECT_EQ(g.Accelerator, nullptr);
    BuildBVH(&g);
    TRaycastResult res;
    EXPECT_TRUE(g.Raycast(RayOnto(g.Triangles[0]), res));
}

TEST(TBVHGeometry, TrianglesInTheFacesOfAsymmetricBoxesAreFound)
{
    // A triangle lying in a face of the root box must reach a leaf. Octant corners computed as
    // centre +- half the size fall short of that face in some of these boxes.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> u(-10, 10);
    int shortfalls = 0, faces = 0;
    for (int mesh = 0; mesh < 40; ++mesh) {
        TPoint3D lo(u(random), u(random), u(random));
        TPoint3D hi(u(random), u(random), u(random));
        // Both corners are computed before lo and hi are overwritten, since MaxPoint still needs
        // the old lo.
        const TPoint3D l = MinPoint(lo, hi), h = MaxPoint(lo, hi);
        lo = l;
        hi = h;
        const TAABB box = TAABB::FromMinMax(lo, hi);
        const TPoint3D c = box.GetPosition(), half = box.GetExtent();
        // Adds at most one per box, when centre plus or minus half extent rounds to anything but
        // the exact corner on some axis.
        shortfalls += c.X + half.X != hi.X || c.Y + half.Y != hi.Y || c.Z + half.Z != hi.Z || c.X - half.X != lo.X ||
                      c.Y - half.Y != lo.Y || c.Z - half.Z != lo.Z;

        // Two corners fix the box; one triangle in each of its six faces, facing out.
        std::vector<TPoint3D> positions{lo, hi};
        // A triangle without area that only brings lo and hi into the bounds. It becomes triangle
        // 0, which the checking loop skips by starting at 1.
        std::vector<std::uint32_t> indices{0, 0, 1};
        const auto at = [&](float fx, float fy, float fz) {
            return TPoint3D(lo.X + (hi.X - lo.X) * fx, lo.Y + (hi.Y - lo.Y) * fy, lo.Z + (hi.Z - lo.Z) * fz);
        };
        // In both windings: one of the two faces out of the box.
        const auto face = [&](TPoint3D p, TPoint3D q, TPoint3D r) {
            // Taken before the insertion, so it is the index of p: 2 for the first face, giving 2,
            // 3, 4 and 2, 4, 3.
            const auto first = static_cast<std::uint32_t>(positions.size());
            positions.insert(positions.end(), {p, q, r});
            indices.insert(indices.end(), {first, first + 1, first + 2, first, first + 2, first + 1});
        };
        for (int side = 0; side < 2; ++side) {
            const float f = static_cast<float>(side);
            TPoint3D p = at(f, 0.3f, 0.2f), q = at(f, 0.7f, 0.4f), r = at(f, 0.4f, 0.8f);
            // Set outright because lo + (hi - lo) * 1 may round to something other than hi, which
            // would put the triangle just off the face.
            p.X = q.X = r.X = side ? hi.X : lo.X;
            face(p, q, r);
            p = at(0.3f, f, 0.2f), q = at(0.7f, f, 0.4f), r = at(0.4f, f, 0.8f);
            p.Y = q.Y = r.Y = side ? hi.Y : lo.Y;
            face(p, q, r);
            p = at(0.3f, 0.2f, f), q = at(0.7f, 0.4f, f), r = at(0.4f, 0.8f, f);
            p.Z = q.Z = r.Z = side ? hi.Z : lo.Z;
            face(p, q, r);
        }
        const TBuffers b = Buffers(positions, indices);
        TBVHGeometry g(b.Vertices.get(), b.Indices.get(), TMatrix3D::Identity);
        BuildBVH(&g);
        ASSERT_EQ(g.Accelerator->Bounds.Min, lo);
        ASSERT_EQ(g.Accelerator->Bounds.Max, hi);
        for (std::size_t t = 1; t < g.Triangles.size(); ++t) {
            const TTriangle& triangle = g.Triangles[t];
            const TPoint3D n = triangle.ToPlane().Normal;
            // Outward means the normal points away from the box centre. The inward copy is
            // skipped, so each face is tried once, by a ray from its outer side.
            const bool outward = n.DotProduct(triangle.Center() - box.GetPosition()) > 0;
            if (!outward)
                continue;
            TRaycastResult res;
            // The distance check rejects a hit on some other triangle; its tolerance grows with
            // the box diagonal because float error grows with the coordinates.
            EXPECT_TRUE(g.Raycast(RayOnto(triangle), res) &&
                        res.Point.Distance(triangle.Center()) < 1e-4f * hi.Distance(lo))
                << "mesh " << mesh << " triangle " << t;
            ++faces;
        }
    }
    // Makes sure the random boxes really include some with the rounding this test is about.
    EXPECT_GT(shortfalls, 3);
    // Guards against the outward filter silently skipping faces: 40 boxes with 6 faces each make
    // 240.
    EXPECT_EQ(faces, 40 * 6);
}

} // namespace
