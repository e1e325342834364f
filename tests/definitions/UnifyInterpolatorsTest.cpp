// Merging a stage's position, scale and rotation interpolators into one interpolator of whole
// matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Utils.Math.h"

using namespace zorvane;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using TType = fmx::TInterpolationType;
using TFlag = TKeyUnifyFlag;

namespace {

::testing::AssertionResult MatrixNear(const TMatrix3D& AActual, const TMatrix3D& AExpected, float AEpsilon = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        if (!(std::fabs(AActual.Data()[i] - AExpected.Data()[i]) <= AEpsilon))
            return ::testing::AssertionFailure()
                   << "element " << i << ": " << AActual.Data()[i] << " instead of " << AExpected.Data()[i];
    return ::testing::AssertionSuccess();
}

TMatrix3D Translation(float AX, float AY, float AZ)
{
    return TMatrix3D::CreateTranslation({AX, AY, AZ});
}

TMatrix3D Scaling(float AX, float AY, float AZ)
{
    return TMatrix3D::CreateScaling({AX, AY, AZ});
}

// A rotation of ADegrees about Z, as a quaternion.
fmx::TQuaternion3D AboutZ(double ADegrees)
{
    const double half = ADegrees * std::numbers::pi / 360;
    return {TPoint3D(0, 0, static_cast<float>(std::sin(half))), static_cast<float>(std::cos(half))};
}

template <typename T>
struct TKeySpec {
    float Time;
    T Value;
    TType Interpolation = TType::Linear;
};

class UnifyInterpolatorsTest : public testing::Test {
protected:
    TAnimationStageDef* AddStage(const std::string& AId, TCustomDef* AReference = nullptr, TKeyUnifyFlags AFlags = {})
    {
        auto stage = std::make_unique<TAnimationStageDef>(Animation);
        stage->SetId(AId);
        stage->SetReference(AReference);
        stage->SetKeyUnifyFlags(AFlags);
        return Animation->AddStage(std::move(stage));
    }

    template <typename TInter, typename T>
    TInter* AddSource(TAnimationStageDef* AStage, const std::string& APath, const std::vector<TKeySpec<T>>& AKeys,
                      float ADuration = 1)
    {
        auto inter = std::make_unique<TInter>(AStage);
        inter->SetId(APath);
        inter->SetPath(APath);
        inter->SetDuration(ADuration);
        for (const auto& key : AKeys)
            inter->AddKey(key.Time, key.Value, key.Interpolation);
        return static_cast<TInter*>(AStage->AddInterpolator(std::move(inter)));
    }

    static std::vector<std::string> Ids(const TAnimationStageDef* AStage)
    {
        std::vector<std::string> ids;
        for (const auto& inter : AStage->Interpolators())
            ids.push_back(inter->Id());
        return ids;
    }

    // The stage's last interpolator, which a merge appends.
    static const TTransformationInterpolatorDef& Merged(const TAnimationStageDef* AStage)
    {
        const auto* merged = dynamic_cast<const TTransformationInterpolatorDef*>(AStage->Interpolators().back().get());
        if (!merged)
            throw std::runtime_error("no merged interpolator");
        return *merged;
    }

    TModelDef Model;
    TAnimationDef* Animation = Model.AddEmptyAnimation("Walk");
};

} // namespace

TEST_F(UnifyInterpolatorsTest, PositionKeysBecomeTranslations)
{
    TAnimationStageDef* stage = AddStage("Step");
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "Position.Point",
                                                 {{0, {1, 2, 3}}, {1, {4, 5, 6}, TType::Quadratic}});
    // Interpolators of no role stay: a matrix track, and a position path on a vector track.
    TAnimationStageDef* other = AddStage("Other");
    AddSource<TTransformationInterpolatorDef, TMatrix3D>(other, "TransformMatrix", {{0, Translation(1, 0, 0)}});
    AddSource<TVector3DInterpolatorDef, fmx::TVector3D>(other, "Position.Point", {{0, {1, 0, 0, 0}}});

    Animation->UnifyInterpolators({}, nullptr);

    EXPECT_EQ(Ids(stage), std::vector<std::string>{"Step_transform_merged_1"});
    const TTransformationInterpolatorDef& merged = Merged(stage);
    EXPECT_EQ(merged.Duration(), 1);
    EXPECT_TRUE(merged.Loop());
    EXPECT_EQ(merged.Path(), "");
    EXPECT_EQ(merged.Stage(), stage);
    ASSERT_EQ(merged.Keys().size(), 2u);
    EXPECT_EQ(merged.Keys()[0]->Key(), 0);
    EXPECT_TRUE(MatrixNear(merged.Keys()[0]->Value(), Translation(1, 2, 3)));
    EXPECT_EQ(merged.Keys()[0]->Interpolation(), TType::Linear);
    EXPECT_EQ(merged.Keys()[1]->Key(), 1);
    EXPECT_TRUE(MatrixNear(merged.Keys()[1]->Value(), Translation(4, 5, 6)));
    EXPECT_EQ(merged.Keys()[1]->Interpolation(), TType::Quadratic);
    EXPECT_EQ(Ids(other), (std::vector<std::string>{"TransformMatrix", "Position.Point"}));
}

// The merged interpolator lasts as long as the longest source, at least 1 s; its id counts the
// stage's interpolators before it, those of no role and the second of one role included.
TEST_F(UnifyInterpolatorsTest, DurationAndIdCountEverySource)
{
    const struct {
        float First, Second, Merged;
    } cases[] = {{0.5f, 2, 2}, {0.25f, 0.5f, 1}};
    for (const auto& c : cases) {
        TAnimationStageDef* stage = AddStage("S" + std::to_string(c.First));
        AddSource<TTransformationInterpolatorDef, TMatrix3D>(stage, "TransformMatrix", {}, 10);
        AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "Scale.Point", {{0, {2, 2, 2}}}, c.First);
        AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "Scale.Point", {{0, {3, 3, 3}}}, c.Second);
    }
    Animation->UnifyInterpolators({}, nullptr);
    for (std::size_t i = 0; i < 2; ++i) {
        const TAnimationStageDef* stage = Animation->Stages()[i].get();
        // The earlier scale source is left; the later one drives the role and goes.
        EXPECT_EQ(Ids(stage),
                  (std::vector<std::string>{"TransformMatrix", "Scale.Point", stage->Id() + "_transform_merged_3"}));
        EXPECT_EQ(Merged(stage).Duration(), cases[i].Merged);
        EXPECT_TRUE(MatrixNear(Merged(stage).Keys()[0]->Value(), Scaling(3, 3, 3)));
    }
}

// The vector drives the rotation over a quaternion, the quaternion over Euler angles; every
// rotation source goes. Euler angles turn in the first order the options name, in declaration
// order (XYZ without any).
TEST_F(UnifyInterpolatorsTest, RotationSourcesAndEulerOrder)
{
    const fmx::TQuaternion3D quarter = AboutZ(90);
    TAnimationStageDef* both = AddStage("Both");
    AddSource<TVector3DInterpolatorDef, fmx::TVector3D>(
        both, "RotationAngle.Vector",
        {{0, {quarter.ImagPart.X, quarter.ImagPart.Y, quarter.ImagPart.Z, quarter.RealPart}}});
    AddSource<TQuaternion3DInterpolatorDef, fmx::TQuaternion3D>(both, "Quaternion", {{0, AboutZ(30)}});
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(both, "RotationAngle.Point", {{0, {10, 0, 0}}});
    TAnimationStageDef* zero = AddStage("Zero"); // a zero vector turns nothing
    AddSource<TVector3DInterpolatorDef, fmx::TVector3D>(zero, "RotationAngle.Vector", {{0, {0, 0, 0, 0}}});
    const TPoint3D angles(30, 40, 50);
    TAnimationStageDef* euler = AddStage("Euler");
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(euler, "RotationAngle.Point", {{0, angles}});

    Animation->UnifyInterpolators({TUnifyInterpolatorOption::EulerZYX, TUnifyInterpolatorOption::EulerYXZ}, nullptr);

    EXPECT_EQ(Ids(both), std::vector<std::string>{"Both_transform_merged_3"});
    EXPECT_TRUE(MatrixNear(Merged(both).Keys()[0]->Value(), quarter.ToMatrix3D()));
    EXPECT_TRUE(MatrixNear(Merged(zero).Keys()[0]->Value(), TMatrix3D::Identity));
    const TMatrix3D yxz = Matrix3DFromMat3(EulerToRotationMatrix(angles, 1));
    EXPECT_TRUE(MatrixNear(Merged(euler).Keys()[0]->Value(), yxz));
    EXPECT_FALSE(MatrixNear(yxz, Matrix3DFromMat3(EulerToRotationMatrix(angles, 3))));

    TAnimationStageDef* plain = AddStage("Plain");
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(plain, "RotationAngle.Point", {{0, angles}});
    Animation->UnifyInterpolators({}, nullptr);
    EXPECT_TRUE(MatrixNear(Merged(plain).Keys()[0]->Value(), Matrix3DFromMat3(EulerToRotationMatrix(angles, 0))));
}

// Each key is scale x rotation x translation, then inverted (InverseTransform), then combined
// with the base: the reference's matrix on the right, on the left with InverseBaseTransform,
// none with AbsoluteKeyTransform or a reference that is no transform. EqualBaseTransformCheck
// drops the base for the stage when the first key equals it within 1e-4 per element.
TEST_F(UnifyInterpolatorsTest, FlagsPlaceTheBase)
{
    auto* node = new TTransformDef(&Model);
    node->SetId("Node");
    const TMatrix3D base = TMatrix3D::CreateRotationZ(std::numbers::pi_v<float> / 2) * Translation(0, 5, 0);
    node->SetTransform(base);
    Model.AddChild(node);
    auto* shifted = new TTransformDef(&Model);
    shifted->SetTransform(Translation(0, 5, 0));
    Model.AddChild(shifted);

    const TMatrix3D key0 = Scaling(2, 1, 1) * Translation(1, 0, 0);
    const TMatrix3D key1 = Scaling(2, 1, 1) * Translation(3, 0, 0);
    const struct {
        const char* Name;
        TCustomDef* Reference;
        TKeyUnifyFlags Flags;
        TPoint3D First;
        TMatrix3D Expected0, Expected1;
    } cases[] = {
        {"no flags", node, {}, {1, 0, 0}, key0 * base, key1 * base},
        {"base on the left", node, {TFlag::InverseBaseTransform}, {1, 0, 0}, base * key0, base * key1},
        {"absolute keys", node, {TFlag::AbsoluteKeyTransform}, {1, 0, 0}, key0, key1},
        {"no reference", nullptr, {}, {1, 0, 0}, key0, key1},
        {"a reference of no transform", Animation, {}, {1, 0, 0}, key0, key1},
        {"inverted keys", node, {TFlag::InverseTransform}, {1, 0, 0}, key0.Inverse() * base, key1.Inverse() * base},
        {"global base", node, {TFlag::EvaluateGlobalTransform}, {1, 0, 0}, key0 * base, key1 * base},
        {"first key equals the base",
         shifted,
         {TFlag::EqualBaseTransformCheck},
         {0, 5.00005f, 0},
         Translation(0, 5.00005f, 0),
         Translation(3, 0, 0)},
        {"first key differs from the base",
         shifted,
         {TFlag::EqualBaseTransformCheck},
         {0, 5.001f, 0},
         Translation(0, 10.001f, 0),
         Translation(3, 5, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TAnimationStageDef* stage = AddStage(c.Name, c.Reference, c.Flags);
        AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "Position.Point", {{0, c.First}, {1, {3, 0, 0}}});
        if (!c.Flags.Contains(TFlag::EqualBaseTransformCheck))
            AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "Scale.Point", {{0, {2, 1, 1}}, {1, {2, 1, 1}}});
        Animation->UnifyInterpolators({}, nullptr);
        const TTransformationInterpolatorDef& merged = Merged(stage);
        ASSERT_EQ(merged.Keys().size(), 2u);
        EXPECT_TRUE(MatrixNear(merged.Keys()[0]->Value(), c.Expected0, 2e-5f));
        EXPECT_TRUE(MatrixNear(merged.Keys()[1]->Value(), c.Expected1, 2e-5f));
    }
}

// The callback sees every key with its stage and may change time, matrix and interpolation;
// the interpolation is the scale's, else the position's, else the rotation's.
TEST_F(UnifyInterpolatorsTest, CallbackAdjustsEveryKey)
{
    TAnimationStageDef* stage = AddStage("Arm");
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "Position.Point",
                                                 {{0, {1, 0, 0}, TType::Quartic}, {1, {2, 0, 0}, TType::Quartic}});
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(
        stage, "Scale.Point", {{0, {1, 1, 1}, TType::Sinusoidal}, {1, {1, 1, 1}, TType::Sinusoidal}});
    TAnimationStageDef* turn = AddStage("Turn");
    AddSource<TQuaternion3DInterpolatorDef, fmx::TQuaternion3D>(turn, "Quaternion", {{0, AboutZ(0), TType::Circular}});
    std::vector<std::string> seen;
    Animation->UnifyInterpolators(
        {}, [&](TAnimationStageDef* AStage, float& ATime, TMatrix3D& AMatrix, TInterpolationType& AInterpolation) {
            seen.push_back(AStage->Id() + " " + std::to_string(static_cast<int>(AInterpolation)));
            if (AStage == stage) {
                ATime += 10;
                AMatrix = AMatrix * Translation(0, 1, 0);
                AInterpolation = TType::Cubic;
            }
        });
    const auto name = [](const char* AStage, TType AType) {
        return std::string(AStage) + " " + std::to_string(static_cast<int>(AType));
    };
    EXPECT_EQ(seen, (std::vector<std::string>{name("Arm", TType::Sinusoidal), name("Arm", TType::Sinusoidal),
                                              name("Turn", TType::Circular)}));
    const TTransformationInterpolatorDef& merged = Merged(stage);
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_EQ(merged.Keys()[k]->Key(), static_cast<float>(10 + k));
        EXPECT_EQ(merged.Keys()[k]->Interpolation(), TType::Cubic);
        EXPECT_TRUE(MatrixNear(merged.Keys()[k]->Value(), Translation(static_cast<float>(1 + k), 1, 0)));
    }
}

// Keys are merged at every time one of the sources has a key: a rotation keyed unevenly keeps
// its keys, a finer position track keeps all of its own, and each merged key takes rotation and
// position at the same time. Sources keyed at the same times give one merged key each.
TEST_F(UnifyInterpolatorsTest, MergesAtEveryKeyTimeOfItsSources)
{
    TAnimationStageDef* stage = AddStage("Swing");
    AddSource<TQuaternion3DInterpolatorDef, fmx::TQuaternion3D>(stage, "Quaternion",
                                                                {{0, AboutZ(0)}, {0.1f, AboutZ(10)}, {1, AboutZ(90)}});
    const std::vector<TKeySpec<TPoint3D>> path = {
        {0, {0, 0, 0}}, {0.25f, {1, 0, 0}}, {0.5f, {1, 1, 0}}, {0.75f, {0, 1, 0}}, {1, {0, 0, 0}}};
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "Position.Point", path);
    TAnimationStageDef* even = AddStage("Even");
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(even, "Position.Point",
                                                 {{0, {0, 0, 0}}, {0.5f, {4, 0, 0}}, {1, {6, 0, 0}}});
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(even, "Scale.Point", {{0, {1, 1, 1}}, {1, {3, 3, 3}}});

    Animation->UnifyInterpolators({}, nullptr);

    const TTransformationInterpolatorDef& merged = Merged(stage);
    const std::vector<float> times = {0, 0.1f, 0.25f, 0.5f, 0.75f, 1};
    ASSERT_EQ(merged.Keys().size(), times.size());
    for (std::size_t k = 0; k < times.size(); ++k) {
        SCOPED_TRACE(k);
        const float t = times[k];
        EXPECT_EQ(merged.Keys()[k]->Key(), t);
        // Rotation at t: 10 degrees a tenth of a second, then 80 degrees over the rest.
        const double degrees = t <= 0.1f ? t * 100 : 10 + (t - 0.1) / 0.9 * 80;
        TPoint3D position(0, 0, 0);
        for (const auto& key : path)
            if (key.Time == t)
                position = key.Value;
        if (t == 0.1f)
            position = {0.4f, 0, 0};
        EXPECT_TRUE(MatrixNear(merged.Keys()[k]->Value(),
                               AboutZ(degrees).ToMatrix3D() * TMatrix3D::CreateTranslation(position), 1e-4f));
    }

    // Position keyed at 0, 0.5 and 1, scale at 0 and 1: three keys, the scale halfway at 0.5.
    const TTransformationInterpolatorDef& evenly = Merged(even);
    ASSERT_EQ(evenly.Keys().size(), 3u);
    EXPECT_TRUE(MatrixNear(evenly.Keys()[0]->Value(), Translation(0, 0, 0)));
    EXPECT_TRUE(MatrixNear(evenly.Keys()[1]->Value(), Scaling(2, 2, 2) * Translation(4, 0, 0)));
    EXPECT_TRUE(MatrixNear(evenly.Keys()[2]->Value(), Scaling(3, 3, 3) * Translation(6, 0, 0)));
    EXPECT_EQ(evenly.Keys()[1]->Key(), 0.5f);
}

// A source without keys gives its role's neutral value; one with a single key holds it at every
// time; when no source has keys the merged interpolator has none, and the sources still go.
TEST_F(UnifyInterpolatorsTest, SourcesWithFewKeys)
{
    TAnimationStageDef* stage = AddStage("Few");
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "Position.Point", {{0.5f, {1, 2, 3}}});
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "Scale.Point", {});
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(stage, "RotationAngle.Point", {{0, {0, 0, 0}}, {1, {0, 0, 90}}});
    TAnimationStageDef* none = AddStage("None");
    AddSource<TQuaternion3DInterpolatorDef, fmx::TQuaternion3D>(none, "Quaternion", {});
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(none, "Position.Point", {});

    Animation->UnifyInterpolators({}, nullptr);

    const TTransformationInterpolatorDef& merged = Merged(stage);
    ASSERT_EQ(merged.Keys().size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(merged.Keys()[k]->Key(), 0.5f * static_cast<float>(k));
        const TMatrix3D rotation = Matrix3DFromMat3(EulerToRotationMatrix({0, 0, 45.0f * static_cast<float>(k)}, 0));
        EXPECT_TRUE(MatrixNear(merged.Keys()[k]->Value(), rotation * Translation(1, 2, 3), 1e-4f));
    }
    EXPECT_EQ(Ids(none), std::vector<std::string>{"None_transform_merged_2"});
    EXPECT_TRUE(Merged(none).Keys().empty());
}

// A stage that fails is logged and left as it was, without a half-filled merged interpolator;
// the next stage is merged.
TEST_F(UnifyInterpolatorsTest, FailedStageIsLoggedAndLeftAsItWas)
{
    TAnimationStageDef* broken = AddStage("Broken");
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(broken, "Position.Point", {{0, {1, 0, 0}}, {1, {2, 0, 0}}});
    TAnimationStageDef* sound = AddStage("Sound");
    AddSource<TPoint3DInterpolatorDef, TPoint3D>(sound, "Position.Point", {{0, {1, 0, 0}}});
    zvtest::TLogCapture log;
    Animation->UnifyInterpolators({}, [&](TAnimationStageDef* AStage, float& ATime, TMatrix3D&, TInterpolationType&) {
        if (AStage == broken && ATime == 1)
            throw fmx::Exception("key out of range");
    });
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"failed to unify stage interpolators: Broken\r\nkey out of range"});
    EXPECT_EQ(Ids(broken), std::vector<std::string>{"Position.Point"});
    EXPECT_EQ(Ids(sound), std::vector<std::string>{"Sound_transform_merged_1"});
}
