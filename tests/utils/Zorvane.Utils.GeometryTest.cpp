/*
 * Checks the box, plane, segment and bounding-box geometry against hand-computed values and, for
 * the rotated and matrix cases, against an independent route to the same answer. Each test builds
 * its own shapes, so no state passes between them and they can run in any order. Ray casts return
 * the hit parameter in units of the direction's length, or -1 for a miss, and the variants given a
 * TRaycastResult fill that in as well. The randomised tests use fixed seeds and compare the shape
 * under test with a simpler calculation, either an axis-aligned box in the local frame or eight
 * corners moved one by one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "Fmx.Exceptions.h"
#include "RotationReference.h"
#include "Rays.h"
#include "Zorvane.Utils.Geometry.h"

using namespace zorvane;
using namespace zvtest;

namespace {

TEST(TAABB, SizesCornersAndContainment)
{
    // Create takes full edge lengths and centres the box on the origin, while GetExtent gives half
    // of them.
    const TAABB box = TAABB::Create(2, 4, 6);
    EXPECT_EQ(box.Min, TPoint3D(-1, -2, -3));
    EXPECT_EQ(box.Max, TPoint3D(1, 2, 3));
    EXPECT_EQ(box.GetExtent(), TPoint3D(1, 2, 3));
    EXPECT_EQ(box.GetPosition(), TPoint3D(0, 0, 0));
    // Twice the sum of the three face areas: 2 * (2*4 + 4*6 + 2*6) = 88.
    EXPECT_EQ(box.SurfaceArea(), 88);

    TCornerArray c;
    box.GetCorners(c);
    EXPECT_EQ(c[0], box.Min);
    // The checked corners read the index as bits, 1 for max X, 2 for max Y and 4 for max Z: corner
    // 3 has max X and Y but min Z, corner 5 max X and Z but min Y.
    EXPECT_EQ(c[3], TPoint3D(1, 2, -3));
    EXPECT_EQ(c[5], TPoint3D(1, -2, 3));
    EXPECT_EQ(c[7], box.Max);

    EXPECT_TRUE(box.Contains(TPoint3D(1, 0, 0))); // on a face
    EXPECT_FALSE(box.Contains(TPoint3D(1.001f, 0, 0)));
    EXPECT_TRUE(box.Contains(TAABB::Create(2, 4, 6)));
    EXPECT_FALSE(box.Contains(box.Inflate(0.5f)));
    EXPECT_TRUE(BoxesOverlap(box, TAABB::FromMinMax({1, 0, 0}, {3, 1, 1}))); // shared face
    EXPECT_FALSE(BoxesOverlap(box, TAABB::FromMinMax({1.01f, 0, 0}, {3, 1, 1})));

    const TAABB joined = box.Combine(TAABB::FromMinMax({0, 0, 0}, {5, 1, 1}));
    EXPECT_EQ(joined.Min, box.Min);
    EXPECT_EQ(joined.Max, TPoint3D(5, 2, 3));
    // The P vertex lies farthest along the given direction and the N vertex farthest against it. A
    // zero component still has to pick a side: Z is 0 here, and P takes the max, 3, while N takes
    // the min, -3.
    EXPECT_EQ(box.GetVertexP({1, -1, 0}), TPoint3D(1, -2, 3));
    EXPECT_EQ(box.GetVertexN({1, -1, 0}), TPoint3D(-1, 2, -3));

    TPoint3D p;
    float d;
    box.GetClosestPointAndDistance({0, 0, 0.5f}, p, d);
    EXPECT_EQ(p, box.GetPosition()); // no corner is nearer than the centre
    // The offset from (2, 3, 4) to Min is (-3, -5, -7), which gives the 9, 25 and 49 below.
    box.GetFarestPointAndDistance({2, 3, 4}, p, d);
    EXPECT_EQ(p, box.Min);
    EXPECT_FLOAT_EQ(d, std::sqrt(9.f + 25 + 49));
}

TEST(TAABB, PlanesFollowTheirCornerTriples)
{
    // Three of the six face planes point out of the box and three into it.
    std::vector<TVector3D> planes;
    TAABB::FromMinMax({1, 2, 3}, {4, 5, 6}).GetPlanes(planes);
    ASSERT_EQ(planes.size(), 6u);
    // A plane is stored as (n, d) with n.x + d = 0, so this one is z = 3, the low Z face, with its
    // normal pointing out. Planes 0, 3 and 5 point out, and 1, 2 and 4 point in, so the sign of a
    // distance alone doesn't tell inside from outside.
    EXPECT_EQ(planes[0], TVector3D(0, 0, -1, 3));
    EXPECT_EQ(planes[1], TVector3D(0, 0, -1, 6));
    EXPECT_EQ(planes[2], TVector3D(0, 1, 0, -2));
    EXPECT_EQ(planes[3], TVector3D(0, 1, 0, -5));
    EXPECT_EQ(planes[4], TVector3D(-1, 0, 0, 4));
    EXPECT_EQ(planes[5], TVector3D(-1, 0, 0, 1));
}

struct RayCase {
    const char* name;
    TPoint3D start, dir;
    // Hit parameter along dir, not a length unless dir is a unit vector; -1 means a miss.
    float expected;
};

class AABBRaycast : public ::testing::TestWithParam<RayCase> {};

TEST_P(AABBRaycast, AgainstTheUnitBox)
{
    const TAABB box = TAABB::Create(2, 2, 2);
    const RayCase& c = GetParam();
    EXPECT_NEAR(box.Raycast(Ray(c.start, c.dir)), c.expected, 1e-5);
}

// The names become test name suffixes, so they must be unique and alphanumeric. In
// ScaledDirectionMeasuresInItsUnits the face is 4 away and dir is 2 long, giving 2. In
// DiagonalMiss the X slab is crossed at t = 2 to 4 but the Z slab at -4 to -2, and as the
// intervals don't overlap the ray misses.
INSTANTIATE_TEST_SUITE_P(Geometry, AABBRaycast,
                         ::testing::Values(RayCase{"FrontHit", {0, 0, -5}, {0, 0, 1}, 4},
                                           RayCase{"FromInsideGivesExit", {0, 0, 0}, {0, 0, 1}, 1},
                                           RayCase{"BoxBehind", {0, 0, -5}, {0, 0, -1}, -1},
                                           RayCase{"AxisRayWithZeroComponents", {-5, 0.5f, 0.5f}, {1, 0, 0}, 4},
                                           RayCase{"AxisRayBeside", {-5, 1.5f, 0}, {1, 0, 0}, -1},
                                           RayCase{"Diagonal", {-3, -3, -3}, {1, 1, 1}, 2},
                                           RayCase{"ScaledDirectionMeasuresInItsUnits", {0, 0, -5}, {0, 0, 2}, 2},
                                           RayCase{"DiagonalMiss", {-3, 0, -3}, {1, 0, -1}, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TAABB, RaycastResultCarriesTheRayNormal)
{
    TRaycastData ray = Ray({0, 0, -5}, {0, 0, 1});
    // An arbitrary value that no face of the box could have, so the check below proves that the
    // normal is copied from the ray and not computed from the box.
    ray.Normal = {7, 8, 9};
    TRaycastResult res;
    ASSERT_TRUE(TAABB::Create(2, 2, 2).Raycast(ray, res));
    EXPECT_TRUE(res.Hit);
    EXPECT_EQ(res.T, 4);
    EXPECT_EQ(res.Point, TPoint3D(0, 0, -1));
    EXPECT_EQ(res.Normal, TPoint3D(7, 8, 9));
    // The result still holds the previous hit here, so the checks that follow also show that a
    // miss clears it.
    ray.Dir = {0, 0, -1};
    EXPECT_FALSE(TAABB::Create(2, 2, 2).Raycast(ray, res));
    EXPECT_FALSE(res.Hit);
    EXPECT_EQ(res.Normal, TPoint3D());
}

TEST(TOBB, RaycastMatchesTheBoxInItsOwnFrame)
{
    // An oriented box hit by a ray must give what the axis-aligned box gives for the same ray
    // carried into the box's frame.
    std::mt19937 random(29);
    std::uniform_real_distribution<float> u(-1, 1);
    // These bounds must match the half sizes (1, 0.5, 2) given to TOBB::Create below, which takes
    // half sizes where TAABB::Create takes full ones.
    const TAABB local = TAABB::FromMinMax({-1, -0.5f, -2}, {1, 0.5f, 2});
    int hits = 0;
    for (int i = 0; i < 500; ++i) {
        const auto axis = RandomAxis(random);
        const Mat3d r = ColumnRotation(axis, u(random) * 3);
        const TMatrix3D m = ToRowMatrix(r);
        TOBB obb = TOBB::Create({1, 0.5f, 2}, {u(random) * 3, u(random) * 3, u(random) * 3}, TMat3(m.ToMatrix()));
        const TPoint3D start(u(random) * 6, u(random) * 6, u(random) * 6);
        // Aiming at up to 1.5 from the centre on each axis, somewhat outside the box on X and Y,
        // gives a mix of hits and misses.
        const TPoint3D target = obb.Position + TPoint3D(u(random), u(random), u(random)) * 1.5f;
        const TPoint3D dir = (target - start).Normalize();
        // Into the frame: p_local = (p - position) x R^T (the rows of R are the box's axes).
        const TMatrix3D toLocal = TMatrix3D::CreateTranslation(-obb.Position) * m.Transpose();
        const TPoint3D localStart = start * toLocal;
        // Transforming two points and subtracting cancels the translation, leaving only the
        // rotation, and keeps the unit length so both t values are comparable.
        const TPoint3D localDir = (start + dir) * toLocal - localStart;
        const float expected = local.Raycast(Ray(localStart, localDir));
        TRaycastResult res;
        const float t = obb.Raycast(Ray(start, dir), &res);
        if (expected < 0) {
            EXPECT_EQ(t, -1);
            continue;
        }
        ++hits;
        EXPECT_NEAR(t, expected, 1e-3);
        EXPECT_TRUE(res.Hit);
        EXPECT_NEAR(res.Point.Distance(start + dir * t), 0, 1e-5);
        // The oriented box reports the unit vector from the hit point to its centre as the normal,
        // not a face normal.
        EXPECT_NEAR(res.Normal.Distance((obb.Position - res.Point).Normalize()), 0, 1e-5);
        EXPECT_EQ(obb.Contains(start), t > 0 && local.Contains(localStart));
    }
    // Guards against the loop passing on misses alone, since those skip the detailed checks.
    EXPECT_GT(hits, 100);
}

TEST(TOBB, ParallelRaysAndBoundaries)
{
    TOBB obb = TOBB::Create({1, 1, 1}, {0, 0, 0}, TMat3(1, 0, 0, 0, 1, 0, 0, 0, 1));
    TRaycastResult res;
    // Stale values, set so that the zeroing by a miss can be seen.
    res.Hit = true;
    res.T = 5;
    // Parallel to the X slab and outside it: a miss, the result zeroed.
    EXPECT_EQ(obb.Raycast(Ray({2, 0, -5}, {0, 0, 1}), &res), -1);
    EXPECT_FALSE(res.Hit);
    EXPECT_EQ(res.T, 0);
    // Parallel but inside the slab: a hit.
    EXPECT_NEAR(obb.Raycast(Ray({0.5f, 0, -5}, {0, 0, 1})), 4, 1e-5);
    std::vector<TPoint3D> corners;
    obb.GetCorners(corners);
    ASSERT_EQ(corners.size(), 8u);
    // The order differs from TAABB::GetCorners: corner 0 is the maximum here, and the minimum
    // comes at 4.
    EXPECT_EQ(corners[0], TPoint3D(1, 1, 1));
    EXPECT_EQ(corners[4], TPoint3D(-1, -1, -1));
    for (const TPoint3D& c : corners)
        EXPECT_TRUE(obb.Contains(c));
    EXPECT_EQ(obb.GetEdges().size(), 12u);
    EXPECT_EQ(obb.GetAABB().Max, TPoint3D(1, 1, 1));
    // Each coordinate is clamped to the box on its own: 5 becomes 1, 0.5 stays and -3 becomes -1.
    EXPECT_EQ(obb.ClosestPoint({5, 0.5f, -3}), TPoint3D(1, 0.5f, -1));
    EXPECT_THROW(obb.GetAxis(3), fmx::EAssertionFailed);

    const std::unique_ptr<fmx::TMeshData> mesh = obb.ToMeshData();
    ASSERT_EQ(mesh->VertexBuffer().Length(), 8);
    ASSERT_EQ(mesh->IndexBuffer().Length(), 8);
    for (int i = 0; i < 8; ++i) {
        // Vertices keep the GetCorners order and index i names vertex i, so changing the corner
        // order changes the mesh too.
        EXPECT_EQ(mesh->VertexBuffer().Vertices(i), corners[i]);
        EXPECT_EQ(mesh->IndexBuffer().Indices(i), std::uint32_t(i));
    }
}

TEST(TPlane, ConstructionReadingsAndRaycasts)
{
    // The first argument is normalised into the normal and the second is a point on the plane.
    // Distance becomes -n.p = -2, and SignedDistance adds it: 3 - 2 = 1.
    const TPlane p = TPlane::Create(TPoint3D(0, 0, 5), TPoint3D(0, 0, 2));
    EXPECT_EQ(p.Normal, TPoint3D(0, 0, 1));
    EXPECT_EQ(p.Distance, -2);
    EXPECT_EQ(p.SignedDistance({0, 0, 3}), 1);
    EXPECT_EQ(TPlane::Create(p.ToVector3D()).ToVector3D(), p.ToVector3D());
    // The normal follows (second - first) x (third - first), here X x Y = +Z; swapping the last
    // two points would flip it.
    const TPlane three = TPlane::Create(TPoint3D(0, 0, 2), TPoint3D(1, 0, 2), TPoint3D(0, 1, 2));
    EXPECT_EQ(three.ToVector3D(), p.ToVector3D());

    // Ray casts and Contains read the plane as n.x = d.
    const TPlane q = TPlane::Create(TPoint3D(0, 0, 1), 2.0f);
    EXPECT_EQ(q.Raycast(Ray({0, 0, 5}, {0, 0, -1})), 3);
    EXPECT_EQ(q.Raycast(Ray({0, 0, -5}, {0, 0, 1})), -1); // travelling along the normal
    EXPECT_EQ(q.Raycast(Ray({0, 0, 5}, {1, 0, 0})), -1);  // parallel
    TRaycastResult res;
    // The plane is 3 below the start and the direction is 2 long, so T is 1.5.
    EXPECT_TRUE(q.Raycast(Ray({0, 0, 5}, {0, 0, -2}), &res));
    EXPECT_EQ(res.T, 1.5f);
    EXPECT_EQ(res.Point, TPoint3D(0, 0, 2));
    EXPECT_TRUE(q.Contains({7, 7, 2}));
    // Contains covers the whole half-space n.x <= d, not just points on the plane.
    EXPECT_TRUE(q.Contains({0, 0, -10}));
    EXPECT_FALSE(q.Contains({0, 0, 2.1f}));
    EXPECT_EQ(q.ClosestPoint({3, 4, 9}), TPoint3D(3, 4, 2));

    EXPECT_TRUE(q.IntersectsWith(TPlane::Create(TPoint3D(0, 0, -1), 5.0f)));
    EXPECT_FALSE(q.IntersectsWith(TPlane::Create(TPoint3D(1, 0, 0), 0.0f)));
    EXPECT_TRUE(q.IntersectsWith(TAABB::FromMinMax({0, 0, 1}, {1, 1, 3})));
    EXPECT_FALSE(q.IntersectsWith(TAABB::FromMinMax({0, 0, 5}, {1, 1, 6})));
    // Along the normal this box spans 1.5 to 3.5, which includes 2; the next one spans 2.5 to 4.5
    // and lies wholly above the plane.
    EXPECT_TRUE(q.IntersectsWith(TOBB::Create({1, 1, 1}, {0, 0, 2.5f}, TMat3(1, 0, 0, 0, 1, 0, 0, 0, 1))));
    EXPECT_FALSE(q.IntersectsWith(TOBB::Create({1, 1, 1}, {0, 0, 3.5f}, TMat3(1, 0, 0, 0, 1, 0, 0, 0, 1))));
}

TEST(TLine, ClosestPointsAndBoxTests)
{
    // A finite segment: points beyond either end snap to that end.
    const TLine line({0, 0, 0}, {4, 0, 0});
    EXPECT_EQ(line.ClosestPoint({9, 1, 0}), TPoint3D(4, 0, 0));
    EXPECT_EQ(line.ClosestPoint({-9, 1, 0}), TPoint3D(0, 0, 0));
    EXPECT_TRUE(line.Contains({2, 0, 0}));
    EXPECT_FALSE(line.Contains({2, 0.01f, 0}));
    // The sphere just touches the segment, and touching counts.
    EXPECT_TRUE(line.SphereLinetest({2, 1, 0}, 1));
    EXPECT_FALSE(line.SphereLinetest({2, 1.1f, 0}, 1));
    EXPECT_EQ(line.Length(), 4);
    EXPECT_EQ(line.GetDirection(true), TPoint3D(-1, 0, 0));

    const TAABB box = TAABB::FromMinMax({3, -1, -1}, {5, 1, 1});
    EXPECT_TRUE(line.AABBLinetest(box));
    // The endless ray would hit, but the segment stops at 2.9, short of the face at 3, so the hit
    // must also be checked against the length.
    EXPECT_FALSE(TLine({0, 0, 0}, {2.9f, 0, 0}).AABBLinetest(box));
    const TOBB obb = TOBB::Create({1, 1, 1}, {4, 0, 0}, TMat3(1, 0, 0, 0, 1, 0, 0, 0, 1));
    TRaycastResult res;
    EXPECT_TRUE(line.OBBLinetest(obb, &res));
    EXPECT_EQ(res.Point, TPoint3D(3, 0, 0));
    EXPECT_FALSE(TLine({0, 0, 0}, {2.9f, 0, 0}).OBBLinetest(obb));
}

TEST(TransformBoundingBox, EqualsTheBoxAroundTheTransformedCorners)
{
    const TBoundingBox unit(-1, -1, -1, 1, 1, 1);
    const TBoundingBox turned = TransformBoundingBox(unit, TMatrix3D::CreateRotationZ(std::numbers::pi_v<float> / 4));
    // A corner of the unit square lies sqrt(2) from the axis, and the 45 degree turn puts it on X
    // and Y. Top is the smaller Y, hence the negative sign, and Z isn't affected.
    EXPECT_NEAR(turned.Right, std::sqrt(2.0f), 1e-6);
    EXPECT_NEAR(turned.Top, -std::sqrt(2.0f), 1e-6);
    EXPECT_NEAR(turned.Far, 1, 1e-6);

    // Exactly (bit for bit) the box of the eight corners carried through the matrix.
    std::mt19937 random(31);
    std::uniform_real_distribution<float> u(-10, 10);
    for (int i = 0; i < 1000; ++i) {
        TMatrix3D m;
        for (float& v : m.M[0])
            v = u(random);
        for (float& v : m.M[1])
            v = u(random);
        for (float& v : m.M[2])
            v = u(random);
        for (float& v : m.M[3])
            v = u(random);
        // Bounds in either order: the box need not be normalised.
        const TBoundingBox box(u(random), u(random), u(random), u(random), u(random), u(random));
        std::array<TPoint3D, 8> corners = BoundingBoxCorners(box);
        for (TPoint3D& c : corners)
            c = c * m;
        const TBoundingBox expected = TBoundingBox::Create(corners).Normalize();
        // Exact equality makes the rounding part of the contract: even reordering the additions in
        // TransformBoundingBox can fail this.
        EXPECT_EQ(TransformBoundingBox(box, m), expected);
    }
    EXPECT_EQ(BoundingBoxCorners(TBoundingBox(1, 2, 3, 4, 5, 6))[2], TPoint3D(4, 2, 3));
}

TEST(NearlyEqual, IsRelativeBeyondOne)
{
    EXPECT_TRUE(NearlyEqual(0, 1e-9f));
    EXPECT_FALSE(NearlyEqual(0, 1e-7f));
    // Floats near 1e10 are 1024 apart, so adding 64 rounds back to the same value, while 2048
    // below is two steps away and must exceed the scaled tolerance.
    EXPECT_TRUE(NearlyEqual(1e10f, 1e10f + 64));
    EXPECT_FALSE(NearlyEqual(1e10f, 1e10f + 2048));
}

} // namespace
