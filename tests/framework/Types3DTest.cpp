/*
 * Exercises the 3D maths types with exact comparisons where the result must be bit-for-bit
 * predictable and tolerances where rounding is expected. Points are row vectors multiplied from
 * the left, so in p * A * B the factor A acts first, and the expected values throughout depend on
 * that order. Rotations are right-handed, and cameras look along -Z with depth running from 0 to
 * 1. Degenerate input such as a singular matrix or a zero axis is expected to give a defined
 * fallback, not NaN. The random tests use fixed seeds and check properties, not particular values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Fmx.Numbers.h"
#include "Fmx.RayCast3D.h"
#include "Fmx.Types3D.h"

using namespace fmx;

namespace {

constexpr float kPi = 3.14159265358979f;

// The tolerance is absolute and applies to each component. A NaN on either side fails, because no
// comparison with NaN is true.
void ExpectNear(const TPoint3D& a, const TPoint3D& b, float tolerance = 1e-5f)
{
    EXPECT_NEAR(a.X, b.X, tolerance);
    EXPECT_NEAR(a.Y, b.Y, tolerance);
    EXPECT_NEAR(a.Z, b.Z, tolerance);
}

void ExpectNear(const TMatrix3D& a, const TMatrix3D& b, float tolerance = 1e-5f)
{
    // The failure label uses the one-based field names: i = 1, j = 2 prints "m23".
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(a.M[i][j], b.M[i][j], tolerance) << "m" << i + 1 << j + 1;
}

// Reference product written out as the definition: (A B)_ij = sum_k a_ik b_kj.
TMatrix3D ReferenceProduct(const TMatrix3D& a, const TMatrix3D& b)
{
    // The loop accumulates with +=, so the result relies on a default-constructed matrix being all
    // zeros.
    TMatrix3D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.M[i][j] += a.M[i][k] * b.M[k][j];
    return r;
}

// Scale factors of at least 0.5 keep the determinant at 0.125 or more, so the result can be
// inverted. The order in which the operands and arguments draw numbers is up to the compiler, so
// tests must not depend on specific matrices.
TMatrix3D RandomAffine(std::mt19937& random)
{
    std::uniform_real_distribution<float> angle(-kPi, kPi), scale(0.5f, 3.0f), shift(-10, 10);
    return TMatrix3D::CreateScaling({scale(random), scale(random), scale(random)}) *
           TMatrix3D::CreateRotation({angle(random), angle(random), angle(random)}, angle(random)) *
           TMatrix3D::CreateTranslation({shift(random), shift(random), shift(random)});
}

TEST(Types3D, LayoutIsRowMajorSixteenFloats)
{
    const TMatrix3D m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.Data()[i], float(i + 1));
    // Row 2, column 3 is element 4 + 3 = 7, while a column-major layout would put 10 there.
    EXPECT_EQ(m.m23, 7.0f);
    EXPECT_EQ(m.m41, 13.0f);
    const TQuaternion3D q({1, 2, 3}, 4);
    // Index 3 counted from X reaches RealPart only while the three imaginary floats are packed
    // directly before it.
    const float* raw = &q.ImagPart.X;
    EXPECT_EQ(raw[3], 4.0f);
}

TEST(Types3D, ProductAppliesLeftMatrixFirst)
{
    std::mt19937 random(7);
    for (int n = 0; n < 50; ++n) {
        const TMatrix3D a = RandomAffine(random), b = RandomAffine(random);
        // Translation entries of the product can reach about 60, hence a wider tolerance than the
        // default.
        ExpectNear(a * b, ReferenceProduct(a, b), 1e-3f);
        const TPoint3D p(1.5f, -2, 0.25f);
        ExpectNear(p * (a * b), (p * a) * b, 1e-3f);
    }
}

TEST(Types3D, InverseRoundTripAndSingularGivesIdentity)
{
    std::mt19937 random(11);
    for (int n = 0; n < 50; ++n) {
        const TMatrix3D a = RandomAffine(random);
        ExpectNear(a * a.Inverse(), TMatrix3D::Identity, 1e-4f);
        ExpectNear(a.Inverse() * a, TMatrix3D::Identity, 1e-4f);
    }
    // A general (projective) matrix too.
    const TMatrix3D p = TMatrix3D::CreatePerspectiveFovRH(kPi / 3, 1.5f, 0.5f, 100);
    // The last column here is not (0, 0, 0, 1), so an inverse that assumes an affine matrix would
    // fail.
    ExpectNear(p * p.Inverse(), TMatrix3D::Identity, 1e-4f);

    // A zero Y scale makes the determinant 0.
    EXPECT_EQ(TMatrix3D::CreateScaling({2, 0, 4}).Inverse(), TMatrix3D::Identity);
    EXPECT_EQ(TMatrix3D().Inverse(), TMatrix3D::Identity);
    // One NaN entry makes the determinant NaN, which is not equal to zero, so a plain zero test
    // would not catch it.
    TMatrix3D nan = TMatrix3D::Identity;
    nan.m11 = std::nanf("");
    EXPECT_EQ(nan.Inverse(), TMatrix3D::Identity);
}

TEST(Types3D, RotationsFollowTheRightHandRule)
{
    struct Case {
        TMatrix3D Rotation;
        TPoint3D From, To;
    };
    // The axis of length 2 must turn by the same angle as a unit axis, and the negated Y axis must
    // reverse the direction of turn.
    const Case cases[] = {
        {TMatrix3D::CreateRotationZ(kPi / 2), {1, 0, 0}, {0, 1, 0}},
        {TMatrix3D::CreateRotationX(kPi / 2), {0, 1, 0}, {0, 0, 1}},
        {TMatrix3D::CreateRotationY(kPi / 2), {0, 0, 1}, {1, 0, 0}},
        {TMatrix3D::CreateRotation({0, 0, 2}, kPi / 2), {1, 0, 0}, {0, 1, 0}},
        {TMatrix3D::CreateRotation({0, -1, 0}, kPi / 2), {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases)
        ExpectNear(c.From * c.Rotation, c.To);
    ExpectNear(TPoint3D(1, 0, 0).Rotate({0, 0, 1}, kPi / 2), {0, 1, 0});
    EXPECT_EQ(TMatrix3D::CreateRotation({0, 0, 0}, 1), TMatrix3D::Identity);
}

TEST(Types3D, YawPitchRollAppliesRollPitchYaw)
{
    // Three different non-zero angles make a swapped order or a wrong sign show up in the result.
    const float yaw = 0.3f, pitch = -0.7f, roll = 1.1f;
    const TPoint3D p(1, 2, 3);
    ExpectNear(p * TMatrix3D::CreateRotationYawPitchRoll(yaw, pitch, roll),
               ((p * TMatrix3D::CreateRotationZ(roll)) * TMatrix3D::CreateRotationX(pitch)) *
                   TMatrix3D::CreateRotationY(yaw));
}

TEST(Types3D, PerspectiveEntries)
{
    const float fov = kPi / 2, aspect = 2, zNear = 1, zFar = 10;
    const TMatrix3D p = TMatrix3D::CreatePerspectiveFovRH(fov, aspect, zNear, zFar);
    // With these inputs cot is 1, so the X scale is 0.5, and both depth entries are 10 / (1 - 10)
    // = -1.111.
    const float cot = 1 / std::tan(fov / 2);
    const TMatrix3D expected(cot / aspect, 0, 0, 0, 0, cot, 0, 0, 0, 0, zFar / (zNear - zFar), -1, 0, 0,
                             zNear * zFar / (zNear - zFar), 0);
    ExpectNear(p, expected, 1e-6f);
    // Near and far planes land on depth 0 and 1.
    const TVector3D atNear = TVector3D(0, 0, -zNear) * p, atFar = TVector3D(0, 0, -zFar) * p;
    // The -1 entry makes W equal to -z. At z = -10 the transformed Z is 11.11 - 1.11 = 10 and W is
    // 10, giving depth 1.
    EXPECT_NEAR(atNear.Z / atNear.W, 0, 1e-6f);
    EXPECT_NEAR(atFar.Z / atFar.W, 1, 1e-6f);
}

TEST(Types3D, OrthoOffCenterMapsTheRectangleToClipSpace)
{
    const TMatrix3D o = TMatrix3D::CreateOrthoOffCenterRH(0, 600, 800, 0, 1, 100);
    EXPECT_FLOAT_EQ(o.m11, 2.0f / 800);
    // X from 0 to 800 and Y from 0 to 600 each fill -1 to 1, while z = -1 maps to depth 0 and z =
    // -100 to depth 1.
    ExpectNear(TPoint3D(0, 0, -1) * o, {-1, -1, 0});
    ExpectNear(TPoint3D(800, 600, -100) * o, {1, 1, 1});
    ExpectNear(TPoint3D(1, 1, -1) * TMatrix3D::CreateOrthoRH(2, 2, 1, 2), {1, 1, 0});
}

TEST(Types3D, LookAtGivesBackTheEye)
{
    // The up vector points down the Y axis and is not perpendicular to the viewing direction, so
    // the view matrix has to derive its own perpendicular axes.
    const TPoint3D eye(3, -4, 5), target(0.5f, 1, -2), up(0, -1, 0);
    const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, target, up);
    ExpectNear(view.EyePosition(), eye, 1e-4f);
    ExpectNear(eye * view, {0, 0, 0}, 1e-4f);
    // The target lies straight ahead on the camera's -Z axis.
    const TPoint3D t = target * view;
    EXPECT_NEAR(t.X, 0, 1e-4f);
    EXPECT_NEAR(t.Y, 0, 1e-4f);
    // A view matrix preserves distances: target - eye is (-2.5, 5, -7), so Z must be about -8.96.
    EXPECT_NEAR(t.Z, -(target - eye).Length(), 1e-4f);
    // The direction passed has length 8.96, so the match holds only if its length does not matter.
    ExpectNear(TMatrix3D::CreateLookAtDirRH(eye, target - eye, up), view, 1e-5f);
}

TEST(Types3D, QuaternionMatrixRoundTrip)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<float> u(-1, 1);
    // Half turns are the hard case for extraction: the real part is about 0, so it cannot serve as
    // divisor, and each axis makes a different imaginary component the largest.
    std::vector<TMatrix3D> rotations = {TMatrix3D::CreateRotationX(kPi), TMatrix3D::CreateRotationY(kPi),
                                        TMatrix3D::CreateRotationZ(kPi), TMatrix3D::Identity};
    for (int n = 0; n < 100; ++n)
        rotations.push_back(TMatrix3D::CreateRotation({u(random), u(random), u(random)}, 3 * u(random)));
    for (const TMatrix3D& m : rotations) {
        const TQuaternion3D q(m);
        EXPECT_NEAR(q.Length(), 1, 1e-5f);
        // Matrices are compared, not quaternions, because q and -q describe the same rotation.
        ExpectNear(q.ToMatrix3D(), m, 1e-5f);
    }
    // The quaternion of p -> p x Rz(a) is the usual (0, 0, sin a/2, cos a/2); scale is ignored.
    const TQuaternion3D z(TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateRotationZ(kPi / 3));
    EXPECT_NEAR(z.ImagPart.Z, std::sin(kPi / 6), 1e-5f);
    EXPECT_NEAR(z.RealPart, std::cos(kPi / 6), 1e-5f);
    const TQuaternion3D axis = TQuaternion3D::FromAxisAngle({0, 0, 1}, kPi / 3);
    EXPECT_NEAR(axis.ImagPart.Z, z.ImagPart.Z, 1e-6f);
    // No normalisation on the way back: the zero quaternion is the identity.
    EXPECT_EQ(TQuaternion3D().ToMatrix3D(), TMatrix3D::Identity);
}

// Scene nodes store their rotation as the text of the axis-angle quaternion: a node turned
// 315 degrees about X keeps "(0.382683485746384,0,0,-0.923879504203796)", one turned 180
// degrees "(1,0,0,-4.37113882867379E-8)" (half angles, real part last, general number form).
TEST(Types3D, AxisAngleQuaternionsGiveTheStoredRotationTexts)
{
    // The texts must match to the last digit, so float rounding of the angle counts. At 180
    // degrees the cosine of the rounded half angle is -4.37E-8 instead of 0, and at 315 the
    // negative real part is kept, not flipped.
    const auto text = [](float degrees) {
        const TQuaternion3D q = TQuaternion3D::FromAxisAngle({1, 0, 0}, degrees * (kPi / 180));
        return "(" + FloatToStr(q.ImagPart.X) + "," + FloatToStr(q.ImagPart.Y) + "," + FloatToStr(q.ImagPart.Z) + "," +
               FloatToStr(q.RealPart) + ")";
    };
    EXPECT_EQ(text(315), "(0.382683485746384,0,0,-0.923879504203796)");
    EXPECT_EQ(text(180), "(1,0,0,-4.37113882867379E-8)");
    // The matrix of the stored quaternion turns +Y toward -Z by 45 degrees (315 about +X).
    const TQuaternion3D stored({0.382683485746384f, 0, 0}, -0.923879504203796f);
    ExpectNear(TPoint3D(0, 1, 0) * stored.ToMatrix3D(), {0, std::sqrt(0.5f), -std::sqrt(0.5f)});
}

TEST(Types3D, PointOperations)
{
    EXPECT_EQ(TPoint3D(1, 0, 0).CrossProduct({0, 1, 0}), TPoint3D(0, 0, 1));
    EXPECT_EQ(TPoint3D().Normalize(), TPoint3D());
    ExpectNear(TPoint3D(3, 0, 4).Normalize(), {0.6f, 0, 0.8f});
    // Only the part along the normal is reversed: (1, -1, 0) + 2 * (0, 1, 0) = (1, 1, 0).
    EXPECT_EQ(TPoint3D(1, -1, 0).Reflect({0, 1, 0}), TPoint3D(1, 1, 0));
    // Points are translated, four-vectors with W = 0 are not.
    const TMatrix3D t = TMatrix3D::CreateTranslation({1, 2, 3});
    EXPECT_EQ(TPoint3D(1, 1, 1) * t, TPoint3D(2, 3, 4));
    EXPECT_EQ(TVector3D(1, 1, 1, 0) * t, TVector3D(1, 1, 1, 0));
}

TEST(Types3D, BoundingBoxFromPointsAndNormalize)
{
    const TPoint3D points[] = {{1, -2, 3}, {-1, 5, 0}, {0, 0, 9}};
    const TBoundingBox box = TBoundingBox::Create(points);
    EXPECT_EQ(box, TBoundingBox(-1, -2, 0, 1, 5, 9));
    // Swapped corners are put back in order axis by axis.
    EXPECT_EQ(TBoundingBox(1, 5, 9, -1, -2, 0).Normalize(), box);
    EXPECT_EQ(box.CenterPoint(), TPoint3D(0, 1.5f, 4.5f));
    // The origin lies on the box's Z = 0 face, so the lower bound counts as inside.
    EXPECT_TRUE(box.Contains({0, 0, 0}));
    EXPECT_TRUE(TBoundingBox().IsEmpty());
    EXPECT_FALSE(box.IsEmpty());
    EXPECT_EQ(TBoundingBox::Create({}), TBoundingBox());
}

// The plane through (0, 2, 0) facing -Y: rays ahead hit, rays along it or away from it miss
// and leave the answer alone, a start on the plane hits there.
TEST(Types3D, RayPlaneIntersection)
{
    // Expected is read only when Hit is true.
    struct TCase {
        const char* Name;
        TPoint3D Pos, Dir;
        bool Hit;
        TPoint3D Expected;
    };
    const float nan = std::nanf("");
    // Directions need not have unit length: the slanted ray reaches the plane at 2 / 4 = 0.5 of
    // its direction, at (2, 2, 0). The far-side case shows that the plane is hit from behind as
    // well.
    const TCase cases[] = {
        {"straight", {0, -3, 0}, {0, 1, 0}, true, {0, 2, 0}},
        {"slanted, unnormalised", {1, 0, 0}, {2, 4, 0}, true, {2, 2, 0}},
        {"from the far side", {0, 5, 1}, {0, -0.5f, 0}, true, {0, 2, 1}},
        {"start on the plane", {3, 2, 3}, {1, 1, 0}, true, {3, 2, 3}},
        {"parallel", {0, 0, 0}, {1, 0, 1}, false, {}},
        {"away from it", {0, 0, 0}, {0, -1, 0}, false, {}},
        {"zero direction", {0, 0, 0}, {0, 0, 0}, false, {}},
        {"not a number", {0, 0, 0}, {nan, 1, 0}, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The 7s are a marker that a miss must leave untouched.
        TPoint3D hit(7, 7, 7);
        EXPECT_EQ(RayCastPlaneIntersect(c.Pos, c.Dir, {0, 2, 0}, {0, -1, 0}, hit), c.Hit);
        ExpectNear(hit, c.Hit ? c.Expected : TPoint3D(7, 7, 7));
    }
    TPoint3D hit;
    EXPECT_FALSE(RayCastPlaneIntersect({0, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 0}, hit)) << "zero normal";
}

} // namespace
