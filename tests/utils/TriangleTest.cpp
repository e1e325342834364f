#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Rays.h"
#include "Zorvane.Utils.Geometry.h"

using namespace zorvane;
using zvtest::Ray;

namespace {

// The triangle of the examples: its normal is +Z.
const TTriangle Unit = TTriangle::Create({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
const TMat3 NoTurn(1, 0, 0, 0, 1, 0, 0, 0, 1);

void ExpectNear(const TPoint3D& actual, const TPoint3D& expected, float tolerance = 1e-5f)
{
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

TEST(TTriangle, PlaneWeightsAndEdges)
{
    const TPlane plane = Unit.ToPlane();
    EXPECT_EQ(plane.Normal, TPoint3D(0, 0, 1));
    EXPECT_EQ(plane.Distance, 0);
    EXPECT_EQ(TTriangle::Create({0, 0, 2}, {1, 0, 2}, {0, 1, 2}).ToPlane().Distance, 2); // Normal . X = D
    EXPECT_EQ(Unit.Barycentric(Unit.A), TPoint3D(1, 0, 0));
    ExpectNear(Unit.Barycentric(Unit.Center()), {1.f / 3, 1.f / 3, 1.f / 3});
    ExpectNear(Unit.Center(), {1.f / 3, 1.f / 3, 0});
    EXPECT_TRUE(Unit.Contains(Unit.C));
    EXPECT_TRUE(Unit.Contains({0.5f, 0.5f, 0})); // midpoint of an edge
    EXPECT_FALSE(Unit.Contains({0.6f, 0.6f, 0}));
    EXPECT_FALSE(Unit.Contains({2, -1, 0})); // on the line through B and C, beyond B
    EXPECT_EQ(Unit.ToAABB().Max, TPoint3D(1, 1, 0));

    const TLine edge = Unit.GetLine(1, true);
    EXPECT_EQ(edge.Start, Unit.C);
    EXPECT_EQ(edge.Stop, Unit.B);
    EXPECT_EQ(Unit.GetLine(3, false).Start, TPoint3D());
    EXPECT_EQ(Unit.GetLine(3, false).Stop, TPoint3D());
    EXPECT_EQ(Unit.Points(2), Unit.C);
    EXPECT_THROW(Unit.Points(3), fmx::EAssertionFailed);
}

TEST(TTriangle, TransformsRotateAboutTheOriginThenMove)
{
    TMat3 quarter;
    quarter._Set({0, 0, 1}, std::numbers::pi_v<float> / 2); // +X to +Y
    TTriangle t = Unit;
    t.Transform({5, 0, 0}, quarter);
    ExpectNear(t.B, {5, 1, 0});
    ExpectNear(t.C, {4, 0, 0});
    t = Unit;
    t.Transform(TMatrix3D::CreateTranslation({0, 0, 3}));
    EXPECT_EQ(t.C, TPoint3D(0, 1, 3));
}

TEST(TTriangle, RaycastsAreOneSided)
{
    TRaycastResult res;
    res.Hit = true;
    EXPECT_EQ(Unit.Raycast(Ray({0.2f, 0.2f, 1}, {0, 0, -1})), 1);
    ASSERT_TRUE(Unit.Raycast(Ray({0.2f, 0.2f, 1}, {0, 0, -1}), &res));
    EXPECT_EQ(res.T, 1);
    EXPECT_TRUE(res.Hit);
    ExpectNear(res.Point, {0.2f, 0.2f, 0});
    EXPECT_EQ(res.Normal, TPoint3D(0, 0, 1));

    EXPECT_EQ(Unit.Raycast(Ray({0.2f, 0.2f, -1}, {0, 0, 1})), -1); // from behind
    EXPECT_FALSE(Unit.Raycast(Ray({0.2f, 0.2f, -1}, {0, 0, 1}), &res));
    EXPECT_FALSE(res.Hit);
    EXPECT_EQ(res.T, 0);
    EXPECT_EQ(Unit.Raycast(Ray({2, 2, 1}, {0, 0, -1})), -1); // beside
    EXPECT_EQ(Unit.Raycast(Ray({1, 0, 1}, {0, 0, -1})), 1);  // on a corner

    EXPECT_TRUE(TLine({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}).TriangleLinetest(&Unit));
    EXPECT_FALSE(TLine({0.2f, 0.2f, 1}, {0.2f, 0.2f, 0.5f}).TriangleLinetest(&Unit)); // ends short
    EXPECT_FALSE(TLine({0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}).TriangleLinetest(&Unit));   // from behind
    EXPECT_FALSE(TLine({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}).TriangleLinetest(nullptr));
}

// A closed ball of triangles facing out (rings of uneven latitude, so that no coordinate is
// round): every ray from outside aimed at a point of a shared edge, or at a corner, meets at least
// one triangle, from any side of the ball; the ray's end point need not lie exactly on the edge
// for that, a gap between the triangles would let it through.
TEST(TTriangle, SharedEdgesAndCornersLeaveNoGap)
{
    constexpr int Rings = 9, Segments = 13;
    const auto point = [&](int ring, int segment) {
        const float lat = std::numbers::pi_v<float> * (float(ring) + 0.37f * float(ring % 2)) / float(Rings);
        const float lon = 2 * std::numbers::pi_v<float> * float(segment % Segments) / float(Segments);
        return TPoint3D(std::sin(lat) * std::cos(lon), std::cos(lat), std::sin(lat) * std::sin(lon)) * 2.3f;
    };
    std::vector<TTriangle> ball;
    for (int ring = 0; ring < Rings; ++ring)
        for (int segment = 0; segment < Segments; ++segment) {
            const TPoint3D a = point(ring, segment), b = point(ring, segment + 1), c = point(ring + 1, segment),
                           d = point(ring + 1, segment + 1);
            for (const TTriangle& t : {TTriangle::Create(a, b, d), TTriangle::Create(a, d, c)})
                if (t.ToPlane().Normal.DotProduct(t.Center()) > 0) // poles make degenerate ones
                    ball.push_back(t);
        }
    const auto hits = [&](const TPoint3D& AAt, const TPoint3D& AFrom) {
        const TRaycastData ray = Ray(AFrom, AAt - AFrom);
        for (const TTriangle& t : ball)
            if (t.Raycast(ray) >= 0)
                return true;
        return false;
    };
    int misses = 0, rays = 0;
    const TPoint3D offsets[] = {{0.3f, 0.1f, 0}, {-0.2f, 0, 0.4f}, {0, -0.35f, 0.05f}};
    for (const TTriangle& t : ball)
        for (int edge = 0; edge < 3; ++edge) {
            const TLine line = t.GetLine(edge, false);
            for (const float along : {0.0f, 0.25f, 0.5f, 0.7f})
                for (const TPoint3D& offset : offsets) {
                    const TPoint3D at = line.Start + (line.Stop - line.Start) * along;
                    ++rays;
                    if (!hits(at, at * 3.0f + offset))
                        ++misses;
                }
        }
    EXPECT_EQ(misses, 0) << "of " << rays;
}

struct ClosestCase {
    const char* name;
    TPoint3D p, expected;
};

class ClosestPoints : public ::testing::TestWithParam<ClosestCase> {};

TEST_P(ClosestPoints, BothMethodsFindTheNearestPoint)
{
    const ClosestCase& c = GetParam();
    ExpectNear(Unit.ClosestPoint(c.p), c.expected);
    ExpectNear(Unit.ClosestPoint2(c.p), c.expected);
}

// One point per region around the triangle. Points beyond B once gave C (ClosestPoint, its
// edges A-B and B-C tying at B) or A (ClosestPoint2), and the point itself when it lay on
// the line through B and C.
INSTANTIATE_TEST_SUITE_P(Regions, ClosestPoints,
                         ::testing::Values(ClosestCase{"Interior", {0.2f, 0.3f, 4}, {0.2f, 0.3f, 0}},
                                           ClosestCase{"BeyondEdgeBC", {2, 2, 5}, {0.5f, 0.5f, 0}},
                                           ClosestCase{"BeyondEdgeAB", {0.5f, -1, 0}, {0.5f, 0, 0}},
                                           ClosestCase{"BeyondEdgeCA", {-1, 0.5f, 0}, {0, 0.5f, 0}},
                                           ClosestCase{"BeyondA", {-1, -1, 0}, {0, 0, 0}},
                                           ClosestCase{"BeyondB", {2, -1, 0}, {1, 0, 0}},
                                           ClosestCase{"BeyondBOffTheLineBC", {2, -0.5f, 0}, {1, 0, 0}},
                                           ClosestCase{"BeyondBOnItsSide", {3, 0.5f, 1}, {1, 0, 0}},
                                           ClosestCase{"BeyondC", {-1, 3, 0}, {0, 1, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TTriangle, ClosestPointMethodsAgreeOnRandomTriangles)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> u(-3, 3);
    for (int i = 0; i < 2000; ++i) {
        const TTriangle t = TTriangle::Create({u(random), u(random), u(random)}, {u(random), u(random), u(random)},
                                              {u(random), u(random), u(random)});
        const TPoint3D p(u(random) * 2, u(random) * 2, u(random) * 2);
        const TPoint3D a = t.ClosestPoint(p), b = t.ClosestPoint2(p);
        // The nearer of the two must not be beaten by the other by more than rounding.
        EXPECT_NEAR(p.Distance(a), p.Distance(b), 1e-3f) << i;
    }
}

// An independent triangle-box test: the triangle clipped by the box's six half-spaces in
// double precision keeps some area or segment exactly when the two meet.
bool ClipsIntoBox(const TTriangle& t, const TAABB& box)
{
    using P = std::array<double, 3>;
    std::vector<P> poly = {{t.A.X, t.A.Y, t.A.Z}, {t.B.X, t.B.Y, t.B.Z}, {t.C.X, t.C.Y, t.C.Z}};
    const double lo[3] = {box.Min.X, box.Min.Y, box.Min.Z};
    const double hi[3] = {box.Max.X, box.Max.Y, box.Max.Z};
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            // Inside: s * (p[axis] - bound) <= 0.
            const double s = side == 0 ? -1 : 1;
            const double bound = side == 0 ? lo[axis] : hi[axis];
            std::vector<P> out;
            for (std::size_t k = 0; k < poly.size(); ++k) {
                const P& a = poly[k];
                const P& b = poly[(k + 1) % poly.size()];
                const double da = s * (a[axis] - bound), db = s * (b[axis] - bound);
                if (da <= 0)
                    out.push_back(a);
                if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
                    const double f = da / (da - db);
                    out.push_back({a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f});
                }
            }
            poly = std::move(out);
            if (poly.empty())
                return false;
        }
    return true;
}

TEST(TTriangle, BoxTestAgreesWithClipping)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> u(-2, 2);
    int meets = 0;
    for (int i = 0; i < 5000; ++i) {
        const TTriangle t = TTriangle::Create({u(random), u(random), u(random)}, {u(random), u(random), u(random)},
                                              {u(random), u(random), u(random)});
        const TPoint3D a(u(random), u(random), u(random));
        const TPoint3D size(std::fabs(u(random)) * 0.5f, std::fabs(u(random)) * 0.5f, std::fabs(u(random)) * 0.5f);
        const TAABB box = TAABB::FromMinMax(a, a + size);
        const bool expected = ClipsIntoBox(t, box);
        meets += expected;
        ASSERT_EQ(t.IntersectsWith(box), expected) << i;
        // The same box as an unturned oriented box.
        ASSERT_EQ(t.IntersectsWith(TOBB::Create(size / 2, box.GetPosition())), expected) << i;
    }
    EXPECT_GT(meets, 150);
}

struct SatCase {
    const char* name;
    TAABB box;
    bool meets;
};

class TriangleBox : public ::testing::TestWithParam<SatCase> {};

TEST_P(TriangleBox, SeparatingAxes)
{
    EXPECT_EQ(Unit.IntersectsWith(GetParam().box), GetParam().meets);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, TriangleBox,
    ::testing::Values(SatCase{"Around", TAABB::FromMinMax({0.1f, 0.1f, -0.1f}, {0.2f, 0.2f, 0.1f}), true},
                      SatCase{"AboveOnTheNormal", TAABB::FromMinMax({0.1f, 0.1f, 0.5f}, {0.2f, 0.2f, 0.6f}), false},
                      SatCase{"BeyondTheHypotenuse", TAABB::FromMinMax({0.6f, 0.6f, -0.1f}, {0.9f, 0.9f, 0.1f}), false},
                      SatCase{"TouchingAtACorner", TAABB::FromMinMax({1, 0, 0}, {2, 1, 1}), true},
                      SatCase{"FlatBoxInThePlane", TAABB::FromMinMax({-1, -1, 0}, {0.1f, 0.1f, 0}), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TTriangle, TurnedBoxesAndTriangles)
{
    // Turned 45 degrees about Z, a box of half extent 0.5 shows the triangle's hypotenuse
    // x + y = 1 a face at x + y = cx + cy - 0.707; unturned, its corner at cx + cy - 1.
    TMat3 turn;
    turn._Set({0, 0, 1}, std::numbers::pi_v<float> / 4);
    EXPECT_FALSE(Unit.IntersectsWith(TOBB::Create({0.5f, 0.5f, 0.5f}, {0.9f, 0.9f, 0}, turn)));
    EXPECT_TRUE(Unit.IntersectsWith(TOBB::Create({0.5f, 0.5f, 0.5f}, {0.9f, 0.9f, 0})));
    EXPECT_TRUE(Unit.IntersectsWith(TOBB::Create({0.5f, 0.5f, 0.5f}, {0.8f, 0.8f, 0}, turn)));

    const TTriangle sharesA = TTriangle::Create({0, 0, 0}, {-1, 0, 1}, {0, -1, 1});
    const TTriangle apart = TTriangle::Create({0, 0, 0.1f}, {-1, 0, 1}, {0, -1, 1});
    const TTriangle crossing = TTriangle::Create({0.2f, 0.2f, -1}, {0.2f, 0.2f, 1}, {0.3f, 0.1f, 0});
    for (const auto& [other, meets] : {std::pair{sharesA, true}, {apart, false}, {crossing, true}}) {
        EXPECT_EQ(Unit.IntersectsWith(other), meets);
        EXPECT_EQ(Unit.IntersectsWithRobust(other), meets);
    }
    // Parallel edges: the fallback axis lies in their common plane, across the edges.
    EXPECT_EQ(TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}), TPoint3D(0, -1, 0));
    EXPECT_EQ(TTriangle::SatCrossEdge({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}), TPoint3D());
}

TEST(TTriangle, CrossingsWithABoxAndATriangle)
{
    std::vector<TRaycastResult> hits{TRaycastResult{}};
    // The edge A-B runs into the small box around (0.5, 0, 0), and the box's four vertical
    // edges cross the triangle's (unbounded) plane.
    const TOBB box = TOBB::Create({0.1f, 0.1f, 0.1f}, {0.5f, 0, 0});
    ASSERT_TRUE(Unit.Raycast(box, hits));
    ASSERT_EQ(hits.size(), 5u);
    ExpectNear(hits[0].Point, {0.4f, 0, 0}); // edge A-B entering the box from A
    for (std::size_t k = 1; k < hits.size(); ++k)
        EXPECT_NEAR(hits[k].Point.Z, 0, 1e-6); // a vertical box edge through z = 0

    EXPECT_FALSE(Unit.Raycast(TOBB::Create({0.1f, 0.1f, 0.1f}, {5, 5, 5}), hits));
    EXPECT_TRUE(hits.empty());

    // A triangle standing on the unit one: its edge from (0.2, 0.2, 1) down to (0.2, 0.2, -1)
    // meets the front of the unit triangle.
    const TTriangle standing = TTriangle::Create({0.2f, 0.2f, 1}, {0.2f, 0.2f, -1}, {5, 5, 5});
    ASSERT_TRUE(Unit.Raycast(standing, hits));
    ASSERT_EQ(hits.size(), 1u);
    ExpectNear(hits[0].Point, {0.2f, 0.2f, 0});
    EXPECT_FALSE(Unit.Raycast(TTriangle::Create({5, 5, 1}, {5, 6, 1}, {6, 5, 1}), hits));
    EXPECT_TRUE(hits.empty());
}

TEST(TOBB, BoxesFromSizes)
{
    const TOBB box = TOBB::Create(2, 4, 6);
    EXPECT_EQ(box.Size, TPoint3D(1, 2, 3));
    EXPECT_EQ(box.Position, TPoint3D());
    EXPECT_EQ(box.Orientation, NoTurn);
    const TOBB placed = TOBB::Create({1, 2, 3}, {4, 5, 6});
    EXPECT_EQ(placed.Size, TPoint3D(1, 2, 3));
    EXPECT_EQ(placed.Position, TPoint3D(4, 5, 6));
    EXPECT_EQ(placed.GetAABB().Min, TPoint3D(3, 3, 3));
}

} // namespace
