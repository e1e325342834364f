#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "Fmx.Exceptions.h"
#include "RotationReference.h"
#include "Zorvane.Utils.Matrices.h"
#include "Zorvane.Utils.Quaternions.h"

using namespace zorvane;
using namespace zvtest;

namespace {

constexpr double kPi = std::numbers::pi;

double Dot(const TVector3D& a, const TVector3D& b)
{
    return a.X * b.X + a.Y * b.Y + a.Z * b.Z + a.W * b.W;
}
TVector3D FromArray(const std::array<double, 4>& q)
{
    return {float(q[0]), float(q[1]), float(q[2]), float(q[3])};
}
TVector3D Negate(const TVector3D& q)
{
    return {-q.X, -q.Y, -q.Z, -q.W};
}
// The angle between two unit four-vectors, well conditioned near 0 as well.
double Angle(const TVector3D& a, const TVector3D& b)
{
    const double dx = a.X - b.X, dy = a.Y - b.Y, dz = a.Z - b.Z, dw = a.W - b.W;
    const double sx = a.X + b.X, sy = a.Y + b.Y, sz = a.Z + b.Z, sw = a.W + b.W;
    return 2 * std::atan2(std::sqrt(dx * dx + dy * dy + dz * dz + dw * dw),
                          std::sqrt(sx * sx + sy * sy + sz * sz + sw * sw));
}

void ExpectSameRotation(const TVector3D& a, const TVector3D& b, double tolerance = 1e-5)
{
    EXPECT_NEAR(std::fabs(Dot(a, b)), std::sqrt(Dot(a, a) * Dot(b, b)), tolerance)
        << "(" << a.X << " " << a.Y << " " << a.Z << " " << a.W << ") vs (" << b.X << " " << b.Y << " " << b.Z << " "
        << b.W << ")";
}

TEST(QuaternionFromMatrix, IsTheConjugateOfTheRowVectorRotation)
{
    // The trace formulas read the matrix as rotating column vectors; the engine's matrices
    // rotate row vectors, so the result is the conjugate of the rotation's own quaternion.
    // Random rotations plus half turns about each axis (every branch of the extraction).
    std::mt19937 random(3);
    std::vector<std::pair<std::array<double, 3>, double>> cases = {
        {{1, 0, 0}, kPi}, {{0, 1, 0}, kPi}, {{0, 0, 1}, kPi}, {{1, 1, 0}, kPi}, {{0, 0, 1}, 0}};
    for (int i = 0; i < 100; ++i)
        cases.push_back({RandomAxis(random), std::uniform_real_distribution<double>(-kPi, kPi)(random)});
    for (const auto& [axis, angle] : cases) {
        const TMatrix3D m = ToRowMatrix(ColumnRotation(axis, angle), {7, 8, 9});
        const TVector3D q = QuaternionFromMatrix(m);
        EXPECT_NEAR(QuaternionLength(q), 1, 1e-6);
        const auto own = AxisAngleQuaternion(axis, angle);
        ExpectSameRotation(q, TVector3D(float(-own[0]), float(-own[1]), float(-own[2]), float(own[3])));
        const TQuaternion3D platform(m);
        ExpectSameRotation(FromQuaternion(platform.Conjugate()), q);
    }
}

TEST(QuaternionFromMatrix, ScaledKeysGiveTheirRotation)
{
    // Transformation keys carry scale; the rotation extracted must not depend on it.
    for (const TPoint3D& scale : {TPoint3D(3, 3, 3), TPoint3D(0.01f, 0.01f, 0.01f), TPoint3D(2, 5, 0.5f)}) {
        for (double angle : {0.3, 1.1, 2.9}) {
            const TMatrix3D m = ToRowMatrix(ColumnRotation({1, -2, 0.5}, angle));
            const TVector3D a = QuaternionFromMatrix(m), b = QuaternionFromMatrix(TMatrix3D::CreateScaling(scale) * m);
            EXPECT_NEAR(Dot(a, b), 1, 1e-6) << scale.X << " " << angle;
        }
    }
}

TEST(QuaternionNormalize, TinyQuaternionsBecomeTheIdentity)
{
    EXPECT_EQ(QuaternionNormalize({0, 0, 0, 0}), TVector3D(0, 0, 0, 1));
    EXPECT_EQ(QuaternionNormalize({1e-31f, 0, 0, 0}), TVector3D(0, 0, 0, 1));
    EXPECT_EQ(QuaternionNormalize({0, 0, 2, 0}), TVector3D(0, 0, 1, 0));
}

TEST(QuaternionSlerp, SplitsTheAngleProportionallyAlongTheShorterArc)
{
    std::mt19937 random(5);
    for (int i = 0; i < 200; ++i) {
        const TVector3D q1 = FromArray(AxisAngleQuaternion(RandomAxis(random), 2.0 * i / 200));
        TVector3D q2 = FromArray(AxisAngleQuaternion(RandomAxis(random), 3.0));
        const bool opposite = i % 2 == 1;
        if (opposite)
            q2 = Negate(q2);
        const float t = std::uniform_real_distribution<float>(0, 1)(random);
        const TVector3D r = QuaternionSlerp(t, q1, q2);
        EXPECT_NEAR(QuaternionLength(r), 1, 1e-5);
        // Along the shorter arc: from +-q1 to q2, the angle shared out by t.
        const TVector3D start = Dot(q1, q2) < 0 ? Negate(q1) : q1;
        const double total = Angle(start, q2);
        EXPECT_NEAR(Angle(start, r), t * total, 1e-5);
        EXPECT_NEAR(Angle(r, q2), (1 - t) * total, 1e-5);
    }
    // Endpoints: q1 itself, or -q1 for a negative dot product.
    const TVector3D a(0, 0, 0.6f, 0.8f), b(0.8f, 0, 0, -0.6f);
    EXPECT_EQ(QuaternionSlerp(0, a, b), Negate(a));
    const TVector3D end = QuaternionSlerp(1, a, b);
    EXPECT_NEAR(Dot(end, b), 1, 1e-6);
}

TEST(QuaternionSlerp, OppositeKeysStayOnTheRotation)
{
    // q and (nearly) -q are the same rotation; an unsigned linear blend of them would pass
    // through the zero quaternion half way.
    const TVector3D q = FromArray(AxisAngleQuaternion({0.3, -1, 0.2}, 0.9));
    for (const TVector3D& other : {Negate(q), TVector3D(-q.X, -q.Y, -q.Z, -q.W + 3e-7f)}) {
        for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
            const TVector3D r = QuaternionSlerp(t, q, other);
            EXPECT_NEAR(QuaternionLength(r), 1, 1e-3) << t;
            ExpectSameRotation(r, q, 1e-3);
        }
    }
    // Identical keys blend linearly and give the key back.
    EXPECT_EQ(QuaternionSlerp(0.3f, q, q), QuaternionSlerp(0.7f, q, q));
}

TEST(Vector3DSlerp, ParallelOrOppositeValuesBlendLinearly)
{
    // Four-component values that are not rotations keep the plain blend where they are
    // (anti)parallel.
    const TVector3D r = Vector3DSlerp(0.5f, {2, 0, 0, 0}, {-3, 0, 0, 0});
    EXPECT_EQ(r, TVector3D(-0.5f, 0, 0, 0));
    EXPECT_EQ(Vector3DSlerp(0.25f, {4, 0, 0, 0}, {8, 0, 0, 0}), TVector3D(5, 0, 0, 0));
    // Elsewhere it is the same spherical blend.
    const TVector3D a(0, 0, 0.6f, 0.8f), b(0.8f, 0, 0, 0.6f);
    EXPECT_EQ(Vector3DSlerp(0.4f, a, b), QuaternionSlerp(0.4f, a, b));
}

TEST(QuaternionConversions, CopyTheSixteenBytes)
{
    const TVector3D v(1, 2, 3, 4);
    const TQuaternion3D q = Vector3DToQuaternion(v);
    EXPECT_EQ(q, TQuaternion3D(TPoint3D(1, 2, 3), 4));
    EXPECT_EQ(ToQuaternion(v), q);
    EXPECT_EQ(FromQuaternion(q), v);
}

// ---- TMat3 ------------------------------------------------------------------------------

TMat3 RandomMat3(std::mt19937& random)
{
    std::uniform_real_distribution<float> d(-2, 2);
    return TMat3(d(random), d(random), d(random), d(random), d(random), d(random), d(random), d(random), d(random));
}

TEST(TMat3, InverseUndoesTheMatrix)
{
    std::mt19937 random(17);
    int tested = 0;
    while (tested < 50) {
        const TMat3 m = RandomMat3(random);
        const float det = m.ez.DotProduct(m.ex.CrossProduct(m.ey));
        if (std::fabs(det) < 0.5f)
            continue; // well conditioned only
        ++tested;
        const TMat3 p = m.Inverse() * m;
        const TMat3 q = m * m.Inverse();
        const TMat3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(p.GetRow(i).Distance(identity.GetRow(i)), 0, 1e-4);
            EXPECT_NEAR(q.GetRow(i).Distance(identity.GetRow(i)), 0, 1e-4);
        }
    }
}

TEST(TMat3, ProductAppliesTheRightOperandFirst)
{
    std::mt19937 random(19);
    for (int i = 0; i < 20; ++i) {
        const TMat3 a = RandomMat3(random), b = RandomMat3(random);
        const TPoint3D v(1.5f, -2, 0.25f);
        EXPECT_NEAR((a * b).Transform(v).Distance(a.Transform(b.Transform(v))), 0, 1e-5);
        EXPECT_EQ(v * a, a * v);
        // Its transform is the platform's point transform by the same rows.
        EXPECT_NEAR((v * a.ToMatrix3D()).Distance(a * v), 0, 1e-5);
    }
}

TEST(TMat3, AxisAngleIsTheRowVectorRotation)
{
    std::mt19937 random(23);
    for (int i = 0; i < 30; ++i) {
        const auto axis = RandomAxis(random);
        const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        const double angle = std::uniform_real_distribution<double>(-kPi, kPi)(random);
        TMat3 m;
        m._Set(TPoint3D(float(axis[0] / l), float(axis[1] / l), float(axis[2] / l)), float(angle));
        EXPECT_LT(MaxDifference(FromRowMatrix(m.ToMatrix()), ColumnRotation(axis, angle)), 1e-6);
    }
}

TEST(TMat3, BadRowIndexFailsTheAssertion)
{
    TMat3 m;
    EXPECT_THROW(m.GetRow(3), fmx::EAssertionFailed);
    EXPECT_THROW(m.GetRow(-1), fmx::EAssertionFailed);
    EXPECT_EQ(&m.GetRow(2), &m.ez);
    EXPECT_EQ(TMat3(1, 2, 3, 4, 5, 6, 7, 8, 9).Column1(), TPoint3D(2, 5, 8));
}

} // namespace
