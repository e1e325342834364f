#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <set>

#include "Fmx.Exceptions.h"
#include "Zorvane.Context.Frustum.h"

using namespace zorvane;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

void ExpectNear(const TPoint3D& a, const TPoint3D& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
}

void ExpectNear(const TVector3D& a, const TVector3D& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
    EXPECT_NEAR(a.W, b.W, tolerance);
}

// A GL-style right-handed perspective (depth -1..1), as the frustum decodes it.
TMatrix3D GLPerspective(float fovDegrees, float aspect, float n, float f)
{
    const float c = 1 / std::tan(fovDegrees * kPi / 360);
    TMatrix3D p;
    p.m11 = c / aspect;
    p.m22 = c;
    p.m33 = (f + n) / (n - f);
    p.m34 = -1;
    p.m43 = 2 * f * n / (n - f);
    return p;
}

// Camera at the origin looking along +Z, up (0, -1, 0), right (1, 0, 0), 90 degrees, aspect 1,
// near 1, far 10.
class FrustumAlongZ : public ::testing::Test {
protected:
    TZorvaneFrustum F{90, 1, 1, 10, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}};
};

TEST_F(FrustumAlongZ, SizesCornersAndPlanes)
{
    EXPECT_NEAR(F.NearH(), 2, 1e-6);
    EXPECT_NEAR(F.NearW(), 2, 1e-6);
    EXPECT_NEAR(F.FarH(), 20, 1e-5);
    EXPECT_NEAR(F.FarW(), 20, 1e-5);
    ExpectNear(F.Corners()[4], {-1, -1, 1});    // ntl
    ExpectNear(F.Corners()[3], {10, 10, 10});   // fbr
    ExpectNear(F.Corners()[0], {-10, -10, 10}); // ftl
    ExpectNear(F.Planes()[FrustumNear], {0, 0, 1, -1});
    ExpectNear(F.Planes()[FrustumFar], {0, 0, -1, 10});
    const float h = std::sqrt(0.5f);
    ExpectNear(F.Planes()[FrustumTop], {0, h, h, 0});
    ExpectNear(F.Planes()[FrustumLeft], {h, 0, h, 0});

    const TBoundingBox box = F.ToBoundingBox();
    EXPECT_NEAR(box.Left, -10, 1e-5);
    EXPECT_NEAR(box.Top, -10, 1e-5);
    EXPECT_NEAR(box.Near, 1, 1e-5);
    EXPECT_NEAR(box.Right, 10, 1e-5);
    EXPECT_NEAR(box.Bottom, 10, 1e-5);
    EXPECT_NEAR(box.Far, 10, 1e-5);
}

TEST_F(FrustumAlongZ, PointAndSphereTests)
{
    TVector3D plane(9, 9, 9, 9);
    EXPECT_TRUE(F.IsPointInFrustum({0, 0, 5}, plane));
    EXPECT_EQ(plane, TVector3D(0, 0, 0, 0));
    EXPECT_FALSE(F.IsPointInFrustum({0, 0, 0.5f}, plane));
    EXPECT_EQ(plane, F.Planes()[FrustumNear]);
    EXPECT_FALSE(F.IsPointInFrustum({0, 0, 1})); // on the near plane: strict
    EXPECT_FALSE(F.IsPointInFrustum({0, -6, 5}, plane));
    EXPECT_EQ(plane, F.Planes()[FrustumTop]); // the first rejecting plane in order
    EXPECT_FALSE(F.IsPointInFrustum({0, 0, 11}));

    EXPECT_FALSE(F.IsSphereInFrustum({0, 0, 0.5f}, 0.4f));
    EXPECT_TRUE(F.IsSphereInFrustum({0, 0, 0.5f}, 0.6f));
    EXPECT_TRUE(F.IsCubeInFrustum({0, 0, 0.5f}, 0.6f));
    EXPECT_FALSE(F.IsCubeInFrustum({0, 0, 0.5f}, 0.4f));
    EXPECT_FALSE(F.IsCubeInFrustum({0, 0, -5}, 1));
}

TEST_F(FrustumAlongZ, BoxTestRejectsBoxesOutsideAnyPlane)
{
    EXPECT_TRUE(F.IsAABBInFrustum({-1, -1, 4, 1, 1, 6}));
    EXPECT_TRUE(F.IsAABBInFrustum({-100, -100, -100, 100, 100, 100})); // encloses the frustum
    EXPECT_FALSE(F.IsAABBInFrustum({-1, -1, 11, 1, 1, 12}));           // beyond the far plane
    // Straddles the top plane while lying wholly outside the left one: outside.
    EXPECT_FALSE(F.IsAABBInFrustum({-9, -6, 4, -7, -3, 5}));
    // Bounds given in reverse order describe the same box.
    EXPECT_TRUE(F.IsAABBInFrustum({1, 1, 6, -1, -1, 4}));
}

TEST_F(FrustumAlongZ, WireframeGeometry)
{
    std::unique_ptr<fmx::TVertexBuffer> vertices;
    std::unique_ptr<fmx::TIndexBuffer> indices;
    F.ToGeometry(vertices, indices);
    ASSERT_TRUE(vertices && indices);
    ASSERT_EQ(vertices->Length(), 8);
    ASSERT_EQ(indices->Length(), 48);
    EXPECT_EQ(indices->Format(), fmx::TIndexFormat::UInt16);
    ExpectNear(vertices->Vertices(0), {-1, -1, 1});   // ntl
    ExpectNear(vertices->Vertices(2), {1, 1, 1});     // nbr
    ExpectNear(vertices->Vertices(6), {10, 10, 10});  // fbr
    ExpectNear(vertices->Vertices(7), {-10, 10, 10}); // fbl
    // The 24 segments draw the 12 edges of the frustum (some twice).
    std::set<std::pair<int, int>> edges;
    for (int i = 0; i < 48; i += 2) {
        const int a = int(indices->Indices(i)), b = int(indices->Indices(i + 1));
        ASSERT_LT(a, 8);
        ASSERT_LT(b, 8);
        edges.insert({std::min(a, b), std::max(a, b)});
    }
    EXPECT_EQ(edges.size(), 12u);

    // Given buffers are filled as they are, not resized.
    auto ownVertices = std::make_unique<fmx::TVertexBuffer>(
        fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal}, 10);
    auto ownIndices = std::make_unique<fmx::TIndexBuffer>(60, fmx::TIndexFormat::UInt32);
    fmx::TVertexBuffer* kept = ownVertices.get();
    F.ToGeometry(ownVertices, ownIndices);
    EXPECT_EQ(ownVertices.get(), kept);
    EXPECT_EQ(ownVertices->Length(), 10);
    EXPECT_EQ(ownIndices->Length(), 60);
    ExpectNear(ownVertices->Vertices(4), {-10, -10, 10}); // ftl
    // Too small a buffer is an error, not an overrun.
    auto small = std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 4);
    EXPECT_THROW(F.ToGeometry(small, indices), fmx::EArgumentOutOfRangeException);
}

TEST(Frustum, BoxTestEqualsTheEightCornerTest)
{
    // Testing only the corner farthest along each normal must answer exactly as walking all
    // eight corners of every box.
    std::mt19937 random(41);
    std::uniform_real_distribution<float> u(-30, 30), e(0, 8);
    const TZorvaneFrustum f(60, 1.5f, 0.5f, 40, {1, 2, -3}, TPoint3D(0.3f, -0.2f, 1).Normalize(),
                            TPoint3D(0, -1, -0.2f).Normalize(), TPoint3D(1, 0, -0.3f).Normalize());
    int inside = 0;
    for (int i = 0; i < 20000; ++i) {
        const TPoint3D c(u(random), u(random), u(random) + 20);
        const TPoint3D h(e(random), e(random), e(random));
        const TBoundingBox box(c - h, c + h);
        bool expected = true;
        for (const TVector3D& p : f.Planes()) {
            bool anyIn = false;
            for (int k = 0; k < 8; ++k) {
                const TPoint3D corner((k & 1) ? box.Right : box.Left, (k & 2) ? box.Bottom : box.Top,
                                      (k & 4) ? box.Far : box.Near);
                anyIn = anyIn || p.X * corner.X + p.Y * corner.Y + p.Z * corner.Z + p.W > 0;
            }
            expected = expected && anyIn;
        }
        EXPECT_EQ(f.IsAABBInFrustum(box), expected);
        inside += expected;
    }
    EXPECT_GT(inside, 1000);
    EXPECT_LT(inside, 19000);
}

TEST(Frustum, FromMatricesAgreesWithClipSpace)
{
    // A point is inside the frustum built from a GL-style projection and a look-at view
    // exactly when its clip coordinates satisfy -w < x, y, z < w.
    std::mt19937 random(43);
    std::uniform_real_distribution<float> u(-1, 1);
    for (int view = 0; view < 10; ++view) {
        const TPoint3D eye(u(random) * 10, u(random) * 10, u(random) * 10);
        const TPoint3D target = eye + TPoint3D(u(random), u(random) * 0.5f, u(random)) * 10;
        const TMatrix3D v = TMatrix3D::CreateLookAtRH(eye, target, {0, -1, 0});
        const TMatrix3D p = GLPerspective(50 + view * 5.0f, 1.25f + view * 0.1f, 0.5f, 60);
        const TZorvaneFrustum f(p, v, eye);
        int inside = 0, tested = 0;
        for (int i = 0; i < 2000; ++i) {
            const TPoint3D point = eye + TPoint3D(u(random), u(random), u(random)) * 50;
            const TVector3D clip = TVector3D(point, 1) * (v * p);
            const float margin = 1e-3f * std::fabs(clip.W) + 1e-3f;
            const float m = std::fmin(std::fmin(clip.W - std::fabs(clip.X), clip.W - std::fabs(clip.Y)),
                                      clip.W - std::fabs(clip.Z));
            if (std::fabs(m) < margin)
                continue; // too near a boundary for single precision
            ++tested;
            const bool expected = m > 0;
            inside += expected;
            EXPECT_EQ(f.IsPointInFrustum(point), expected) << view << " " << i;
        }
        EXPECT_GT(inside, 20);
        EXPECT_GT(tested, 1900);
    }
}

TEST(Frustum, DecodesAGLStyleProjection)
{
    const TZorvaneFrustum f(GLPerspective(45, 16.0f / 9, 0.1f, 1000), {0, 0, 0}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0});
    EXPECT_NEAR(f.FOV(), 45, 1e-4);
    EXPECT_NEAR(f.Ratio(), 16.0f / 9, 1e-6);
    EXPECT_NEAR(f.NearD(), 0.1f, 1e-6);
    EXPECT_NEAR(f.FarD(), 1000, 1); // single-precision decode of a 1:10000 depth range
}

TEST(Frustum, NormalizePlaneAndDegenerateInput)
{
    TZorvaneFrustumType planes{};
    planes[2] = {0, 3, 4, 10};
    TZorvaneFrustum::NormalizePlane(planes, 2);
    EXPECT_EQ(planes[2], TVector3D(0, 0.6f, 0.8f, 2));

    // Coincident corners give degenerate planes: points, boxes and cubes are rejected,
    // spheres pass.
    const TZorvaneFrustum f(90, 1, 1, 10, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0});
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, 0}));
    EXPECT_FALSE(f.IsAABBInFrustum({-1, -1, -1, 1, 1, 1}));
    EXPECT_FALSE(f.IsCubeInFrustum({0, 0, 0}, 1));
    EXPECT_TRUE(f.IsSphereInFrustum({0, 0, 0}, 1));
}

} // namespace
