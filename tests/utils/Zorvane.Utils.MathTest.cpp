#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>

#include "Fmx.Exceptions.h"
#include "RotationReference.h"
#include "Zorvane.Utils.Math.h"
#include "Zorvane.Utils.Views.h"

using namespace zorvane;
using namespace zvtest;

namespace {

constexpr double kPi = std::numbers::pi;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- Scalar helpers ---------------------------------------------------------------------

struct ScalarCase {
    const char* name;
    std::function<double()> actual;
    double expected; // NaN: the result must be NaN
};

class ScalarHelpers : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarHelpers, GiveTheExpectedValue)
{
    const double actual = GetParam().actual();
    if (std::isnan(GetParam().expected))
        EXPECT_TRUE(std::isnan(actual)) << actual;
    else
        EXPECT_NEAR(actual, GetParam().expected, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(
    Math, ScalarHelpers,
    ::testing::Values(ScalarCase{"WrapAngle190", [] { return WrapAngle(190); }, -170},
                      ScalarCase{"WrapAngleMinus190", [] { return WrapAngle(-190); }, 170},
                      ScalarCase{"WrapAngle540", [] { return WrapAngle(540); }, 180},
                      ScalarCase{"WrapAngle180StaysPositive", [] { return WrapAngle(180); }, 180},
                      ScalarCase{"WrapAngleMinus180StaysNegative", [] { return WrapAngle(-180); }, -180},
                      ScalarCase{"WrapAngle360", [] { return WrapAngle(360); }, 0},
                      ScalarCase{"WrapAngleMinus730", [] { return WrapAngle(-730); }, -10},
                      ScalarCase{"WrapToRangeNegative", [] { return WrapToRange(-30, 0, 360); }, 330},
                      ScalarCase{"WrapToRangeUpperBoundIsExcluded", [] { return WrapToRange(360, 0, 360); }, 0},
                      ScalarCase{"WrapToRangeShiftedRange", [] { return WrapToRange(7.5, -2, 3); }, 2.5},
                      ScalarCase{"WrapToRangeZeroRangeIsNaN", [] { return WrapToRange(1, 2, 2); }, kNaN},
                      ScalarCase{"NextPowerOfOne", [] { return NextPowerOf(1, 2); }, 1},
                      ScalarCase{"NextPowerOf3", [] { return NextPowerOf(3, 2); }, 4},
                      ScalarCase{"NextPowerOf500", [] { return NextPowerOf(500, 2); }, 512},
                      ScalarCase{"NextPowerOfExactPower", [] { return NextPowerOf(512, 2); }, 512},
                      ScalarCase{"NextPowerOfBase10", [] { return NextPowerOf(101, 10); }, 1000},
                      ScalarCase{"NextPowerOfExactBase10", [] { return NextPowerOf(1000, 10); }, 1000},
                      ScalarCase{"NextPowerOfZero", [] { return NextPowerOf(0, 2); }, 1},
                      // The exponent is rounded to single precision: just above 2^22 rounds onto 2^22.
                      ScalarCase{"NextPowerOfSingleRounding", [] { return NextPowerOf((1 << 22) + 1, 2); }, 1 << 22},
                      ScalarCase{"ClampSingleBelow", [] { return ClampSingle(-1, 0, 1); }, 0},
                      ScalarCase{"ClampSingleAbove", [] { return ClampSingle(2, 0, 1); }, 1},
                      ScalarCase{"ClampSingleNaNPassesThrough", [] { return ClampSingle(kNaN, 0, 1); }, kNaN},
                      ScalarCase{"ClampSingleToRangeNaNGivesMin", [] { return ClampSingleToRange(kNaN, 0, 1); }, 0},
                      ScalarCase{"ClampSingleToRangeInside", [] { return ClampSingleToRange(0.25f, 0, 1); }, 0.25},
                      ScalarCase{"ClampIntegerBelow", [] { return ClampInteger(-5, 0, 10); }, 0},
                      ScalarCase{"ClampIntegerAbove", [] { return ClampInteger(15, 0, 10); }, 10},
                      // With crossed bounds the two integer clamps differ: the first test wins in one, the
                      // upper bound in the other.
                      ScalarCase{"ClampIntegerCrossedBounds", [] { return ClampInteger(5, 10, 0); }, 10},
                      ScalarCase{"ClampToRangeCrossedBounds", [] { return ClampToRange(5, 10, 0); }, 0},
                      ScalarCase{"IsNearZeroIsStrict", [] { return IsNearZero(0.1f, 0.1f); }, 0},
                      ScalarCase{"IsNearZeroInside", [] { return IsNearZero(-0.0999f, 0.1f); }, 1},
                      ScalarCase{"IsNearZeroExactWithZeroEpsilon", [] { return IsNearZero(1e-30f, 0); }, 0},
                      ScalarCase{"IsNearZeroZeroWithZeroEpsilon", [] { return IsNearZero(0, 0); }, 1},
                      ScalarCase{"MatrixIsZeroWithinTolerance",
                                 [] {
                                     TMatrix3D m;
                                     m.m23 = 0.00005f;
                                     m.m44 = -0.0001f;
                                     return MatrixIsZero(m);
                                 },
                                 1},
                      ScalarCase{"MatrixIsZeroBeyondTolerance",
                                 [] {
                                     TMatrix3D m;
                                     m.m32 = -0.0002f;
                                     return MatrixIsZero(m);
                                 },
                                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MathNextPowerOf, InvalidBaseOrOverflowRaises)
{
    EXPECT_THROW(NextPowerOf(10, 1), fmx::EInvalidOp);
    EXPECT_THROW(NextPowerOf(10, 0), fmx::EInvalidOp);
    EXPECT_THROW(NextPowerOf(std::numeric_limits<std::int32_t>::max(), 2), fmx::EInvalidOp);
}

TEST(MathTSize3D, NamesShareStorage)
{
    TSize3D s(1, 2, 3);
    s.X = 7;
    s.Data[2] = 9;
    EXPECT_EQ(s.Width, 7);
    EXPECT_EQ(s.Height, 2);
    EXPECT_EQ(s.Depth, 9);
    EXPECT_EQ(TSize3D::Create(4), TSize3D(4, 4, 4));
    EXPECT_EQ(s.ToVector3D(), TVector3D(7, 2, 9, 0));
}

// ---- Matrix decomposition ---------------------------------------------------------------

TEST(MathMatrixDecomposition, ScaleRotationAndTranslationOfAScaledRotation)
{
    std::mt19937 random(11);
    for (int i = 0; i < 50; ++i) {
        const auto axis = RandomAxis(random);
        const double angle = std::uniform_real_distribution<double>(-kPi, kPi)(random);
        const TMatrix3D rotation = ToRowMatrix(ColumnRotation(axis, angle));
        const TMatrix3D m = TMatrix3D::CreateScaling({2, 3, 4}) * rotation * TMatrix3D::CreateTranslation({5, -6, 7});

        const TPoint3D s = MatrixGetScale(m);
        EXPECT_NEAR(s.X, 2, 1e-5);
        EXPECT_NEAR(s.Y, 3, 1e-5);
        EXPECT_NEAR(s.Z, 4, 1e-5);
        EXPECT_EQ(MatrixGetTranslation(m), TPoint3D(5, -6, 7));

        // The rotation, as the platform quaternion of p -> p x R (compared up to sign).
        const TQuaternion3D q = MatrixGetRotation(m);
        const auto expected = AxisAngleQuaternion(axis, angle);
        const double dot = q.ImagPart.X * expected[0] + q.ImagPart.Y * expected[1] + q.ImagPart.Z * expected[2] +
                           q.RealPart * expected[3];
        EXPECT_NEAR(std::fabs(dot), 1, 1e-5);

        // The same as dividing out the scale with the general inverse.
        const TQuaternion3D general(TMatrix3D::CreateScaling(s).Inverse() * m);
        EXPECT_NEAR(q.ImagPart.X, general.ImagPart.X, 1e-6);
        EXPECT_NEAR(q.ImagPart.Y, general.ImagPart.Y, 1e-6);
        EXPECT_NEAR(q.ImagPart.Z, general.ImagPart.Z, 1e-6);
        EXPECT_NEAR(q.RealPart, general.RealPart, 1e-6);
    }
}

TEST(MathMatrixDecomposition, ZeroScaleRowTakesTheMatrixAsItIs)
{
    TMatrix3D m = TMatrix3D::CreateRotationZ(0.5f);
    m.m21 = m.m22 = m.m23 = 0;
    const TQuaternion3D q = MatrixGetRotation(m);
    EXPECT_EQ(q, TQuaternion3D(m));
    EXPECT_FALSE(std::isnan(q.RealPart));
}

TEST(MathViewVectors, LookAtMatrixGivesEyeDirectionAndBasis)
{
    // Looking along +Z: right is +X and up is the world's up (0, -1, 0).
    TPoint3D pos, dir, up, right;
    MatrixGetViewVectors(TMatrix3D::CreateLookAtRH({1, 2, 3}, {1, 2, 10}, {0, -1, 0}), pos, dir, up, right);
    EXPECT_NEAR(pos.X, 1, 1e-5);
    EXPECT_NEAR(pos.Y, 2, 1e-5);
    EXPECT_NEAR(pos.Z, 3, 1e-5);
    EXPECT_EQ(dir, TPoint3D(0, 0, 1));
    EXPECT_EQ(right, TPoint3D(1, 0, 0));
    EXPECT_EQ(up, TPoint3D(0, -1, 0));
    EXPECT_EQ(MatrixGetViewDirection(TMatrix3D::CreateLookAtRH({1, 2, 3}, {1, 2, 10}, {0, -1, 0})), TPoint3D(0, 0, 1));

    // An oblique view: unit direction towards the target, a right-handed orthonormal basis.
    const TPoint3D eye(-3, 4, 2), target(5, -1, 7);
    MatrixGetViewVectors(TMatrix3D::CreateLookAtRH(eye, target, {0, -1, 0}), pos, dir, up, right);
    const TPoint3D expected = (target - eye).Normalize();
    EXPECT_NEAR(pos.Distance(eye), 0, 1e-4);
    EXPECT_NEAR(dir.Distance(expected), 0, 1e-5);
    EXPECT_NEAR(right.DotProduct(dir), 0, 1e-6);
    EXPECT_NEAR(up.DotProduct(dir), 0, 1e-6);
    EXPECT_NEAR(right.CrossProduct(dir).Distance(up), 0, 1e-5);
    EXPECT_LT(up.Y, 0); // on the world-up side
}

// Every view looks where it is asked from where it is asked and stays invertible; an ordinary
// one is the plain look-at's.
TEST(MathLookAtStable, LooksAlongTheDirectionWithAnUpThatLeavesASideAxis)
{
    struct TCase {
        const char* Name;
        TPoint3D Direction, Up, Looks;
    };
    const TCase cases[] = {
        {"ordinary", {1, 2, 3}, {0, -1, 0}, TPoint3D(1, 2, 3).Normalize()},
        {"down the up axis", {0, 5, 0}, {0, -1, 0}, {0, 1, 0}},
        {"along the up axis", {0, -1, 0}, {0, -1, 0}, {0, -1, 0}},
        {"along Z with up Z", {0, 0, -2}, {0, 0, 1}, {0, 0, -1}},
        {"zero up", {1, 0, 0}, {0, 0, 0}, {1, 0, 0}},
        {"zero direction", {0, 0, 0}, {0, -1, 0}, {0, 0, 1}},
    };
    const TPoint3D eye(3, -4, 5);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TMatrix3D view = CreateLookAtDirRHStable(eye, c.Direction, c.Up);
        const float determinant = view.Determinant();
        EXPECT_TRUE(std::isfinite(determinant) && std::fabs(determinant) > 0.5f) << determinant;
        EXPECT_NEAR(MatrixGetViewDirection(view).Distance(c.Looks), 0, 1e-5);
        EXPECT_NEAR(view.EyePosition().Distance(eye), 0, 1e-4);
    }
    const TMatrix3D stable = CreateLookAtDirRHStable(eye, {1, 2, 3}, {0, -1, 0});
    const TMatrix3D plain = TMatrix3D::CreateLookAtDirRH(eye, {1, 2, 3}, {0, -1, 0});
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(stable.Data()[i], plain.Data()[i], 1e-6) << i;
}

TEST(MathOrthonormalBasis, FallbacksForParallelAndZeroDirections)
{
    TPoint3D a, b;
    // Parallel to up: A comes from the X axis.
    OrthonormalBasis({0, -2, 0}, {0, -1, 0}, a, b);
    EXPECT_EQ(a, TPoint3D(0, 0, 1));
    EXPECT_EQ(b, TPoint3D(1, 0, 0));
    EXPECT_NEAR(a.CrossProduct(b).Distance({0, 1, 0}), 0, 1e-6);
    OrthonormalBasis({0, 1, 0}, {0, 1, 0}, a, b);
    EXPECT_EQ(a, TPoint3D(0, 0, -1));
    EXPECT_EQ(b, TPoint3D(1, 0, 0));
    // Along the X axis both fallbacks are parallel too: zero vectors, as for a zero
    // direction, not NaNs.
    OrthonormalBasis({1, 0, 0}, {1, 0, 0}, a, b);
    EXPECT_EQ(a, TPoint3D());
    EXPECT_EQ(b, TPoint3D());
    OrthonormalBasis({0, 0, 0}, {0, -1, 0}, a, b);
    EXPECT_EQ(a, TPoint3D());
    EXPECT_EQ(b, TPoint3D());
}

// ---- Euler conversions ------------------------------------------------------------------

struct OrderCase {
    const char* name;
    int order;
    int yaw, pitch, roll;   // angle component (0 X, 1 Y, 2 Z) that feeds each rotation
    int alpha, beta, gamma; // result component that receives each decomposed angle
};

class EulerOrders : public ::testing::TestWithParam<OrderCase> {};

double Component(const TPoint3D& p, int i)
{
    return i == 0 ? p.X : i == 1 ? p.Y : p.Z;
}

// The rotation of yaw about Y, pitch about X and roll about Z: roll first, then pitch, then
// yaw, for the engine's row vectors (column form R = Ry * Rx * Rz).
Mat3d YawPitchRoll(double yaw, double pitch, double roll)
{
    return Multiply(RotY(yaw), Multiply(RotX(pitch), RotZ(roll)));
}

// The rotation decomposed angles stand for, in the order's components: Rz(gamma) Ry(alpha)
// Rx(beta), column form.
Mat3d FromEuler(const TPoint3D& e, const OrderCase& c)
{
    const double a = Component(e, c.alpha) * kPi / 180, b = Component(e, c.beta) * kPi / 180,
                 g = Component(e, c.gamma) * kPi / 180;
    return Multiply(RotZ(g), Multiply(RotY(a), RotX(b)));
}

TEST_P(EulerOrders, ToRotationMatrixComposesYawPitchRollFromTheOrderedAngles)
{
    const OrderCase& c = GetParam();
    std::mt19937 random(c.order);
    std::uniform_real_distribution<float> deg(-400, 400);
    for (int i = 0; i < 40; ++i) {
        const TPoint3D angles(deg(random), deg(random), deg(random));
        const Mat3d expected =
            YawPitchRoll(Component(angles, c.yaw) * kPi / 180, Component(angles, c.pitch) * kPi / 180,
                         Component(angles, c.roll) * kPi / 180);
        EXPECT_LT(MaxDifference(FromRowMatrix(EulerToRotationMatrix(angles, c.order)), expected), 2e-5)
            << angles.X << " " << angles.Y << " " << angles.Z;
    }
}

TEST_P(EulerOrders, ToEulerDecomposesEveryRotation)
{
    // For any rotation A (row form), the decomposed (alpha, beta, gamma) satisfy
    // A^T = Rz(gamma) Ry(alpha) Rx(beta), each angle within [-180, 180].
    const OrderCase& c = GetParam();
    std::mt19937 random(100 + c.order);
    std::uniform_real_distribution<double> angle(-kPi, kPi);
    for (int i = 0; i < 60; ++i) {
        const Mat3d r = ColumnRotation(RandomAxis(random), angle(random));
        const TPoint3D e = RotationMatrixToEuler(ToRowMatrix(r).ToMatrix(), c.order);
        for (float v : {e.X, e.Y, e.Z}) {
            EXPECT_GE(v, -180);
            EXPECT_LE(v, 180);
        }
        EXPECT_LT(MaxDifference(FromEuler(e, c), r), 5e-5);
    }
}

TEST_P(EulerOrders, QuaternionConversionsAgreeWithTheMatrixForms)
{
    const OrderCase& c = GetParam();
    std::mt19937 random(200 + c.order);
    std::uniform_real_distribution<float> deg(-180, 180);
    for (int i = 0; i < 20; ++i) {
        const TPoint3D angles(deg(random), deg(random), deg(random));
        // The quaternion rotates like the matrix it was made from.
        const TMatrix3D fromQuaternion = EulerToQuaternion(angles, c.order).ToMatrix3D();
        const TMatrix direct = EulerToRotationMatrix(angles, c.order);
        EXPECT_LT(MaxDifference(FromRowMatrix(fromQuaternion.ToMatrix()), FromRowMatrix(direct)), 2e-5);
        // And back: the angles describe the quaternion's rotation.
        const TQuaternion3D q = TQuaternion3D::FromAxisAngle({1, 2, -3}, float(i) * 0.3f);
        const TPoint3D e = QuaternionToEuler(q, c.order);
        EXPECT_LT(MaxDifference(FromEuler(e, c), FromRowMatrix(q.ToMatrix3D().ToMatrix())), 5e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Math, EulerOrders,
    ::testing::Values(OrderCase{"EulerXYZ", 0, 0, 1, 2, 0, 1, 2}, OrderCase{"EulerYXZ", 1, 1, 0, 2, 1, 0, 2},
                      OrderCase{"EulerZXY", 2, 2, 0, 1, 1, 2, 0}, OrderCase{"EulerZYX", 3, 2, 1, 0, 2, 1, 0},
                      OrderCase{"EulerYZX", 4, 1, 2, 0, 2, 0, 1}, OrderCase{"EulerXZY", 5, 0, 2, 1, 0, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MathEuler, OrderZeroTurnsTheAxesByTheRightHandRule)
{
    // Angle X is the yaw about Y: 90 degrees takes +X to -Z. Angle Y is the pitch about X:
    // +Y to +Z. Angle Z is the roll about Z: +X to +Y.
    const auto image = [](const TMatrix& m, const TPoint3D& p) { return p * Matrix3DFromMat3(m); };
    EXPECT_NEAR(image(EulerToRotationMatrix({90, 0, 0}, 0), {1, 0, 0}).Distance({0, 0, -1}), 0, 1e-6);
    EXPECT_NEAR(image(EulerToRotationMatrix({0, 90, 0}, 0), {0, 1, 0}).Distance({0, 0, 1}), 0, 1e-6);
    EXPECT_NEAR(image(EulerToRotationMatrix({0, 0, 90}, 0), {1, 0, 0}).Distance({0, 1, 0}), 0, 1e-6);
}

TEST(MathEuler, GimbalLockAndRoundingPastOne)
{
    // m13 = -sin(alpha) exactly +-1: gamma is folded into beta.
    for (double sign : {1.0, -1.0}) {
        const Mat3d r = Multiply(RotZ(0.4), Multiply(RotY(sign * kPi / 2), RotX(-0.7)));
        TMatrix m = ToRowMatrix(r).ToMatrix();
        m.m13 = float(-sign);
        const TPoint3D e = RotationMatrixToEuler(m, 0);
        EXPECT_NEAR(e.X, sign * 90, 1e-4);
        EXPECT_EQ(e.Z, 0);
        EXPECT_LT(MaxDifference(Multiply(RotY(e.X * kPi / 180), RotX(e.Y * kPi / 180)), r), 1e-5);
    }
    // Rounding can leave |m13| a hair above 1; the angles stay finite instead of NaN.
    TMatrix m = ToRowMatrix(RotY(-kPi / 2)).ToMatrix();
    m.m13 = std::nextafter(1.0f, 2.0f);
    const TPoint3D e = RotationMatrixToEuler(m, 0);
    EXPECT_FALSE(std::isnan(e.X) || std::isnan(e.Y) || std::isnan(e.Z));
    EXPECT_NEAR(e.X, -90, 1e-4);
    // A NaN matrix gives NaN angles, not a made-up quarter turn.
    TMatrix bad = TMatrix::Identity();
    bad.m13 = kNaN;
    const TPoint3D n = RotationMatrixToEuler(bad, 0);
    EXPECT_TRUE(std::isnan(n.X) && std::isnan(n.Y) && std::isnan(n.Z)) << n.X << " " << n.Y << " " << n.Z;
}

TEST(MathEuler, UnknownOrderRaisesInBothDirections)
{
    for (int order : {-1, 6}) {
        try {
            EulerToRotationMatrix({1, 2, 3}, order);
            ADD_FAILURE() << "no exception for order " << order;
        } catch (const fmx::Exception& e) {
            EXPECT_STREQ(e.what(), "unknown or spheric rotation is not supported");
        }
        EXPECT_THROW(RotationMatrixToEuler(TMatrix::Identity(), order), fmx::Exception);
        EXPECT_THROW(QuaternionToEuler(TQuaternion3D::Identity(), order), fmx::Exception);
    }
}

} // namespace
