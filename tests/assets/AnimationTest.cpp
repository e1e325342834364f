/*
 * Checks keyframe animation at three levels: single key animations, the animations of a model, and
 * the manager that chooses which of them plays. Definitions are built in memory and loaded into
 * animation objects, whose steps write values to scene nodes that the tests then read back. Most
 * tests pass the step's length in directly, while those that go through the animator replace its
 * clock and must put the old one back before they end. The second fixture extends the first with a
 * model, a node to animate and a helper that registers whole animations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fmx.Ani.h"
#include "LogCapture.h"
#include "Raised.h"
#include "SkeletonTestSupport.h"
#include "Zorvane.Animation.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Joint.h"
#include "Zorvane.Segment.h"

using namespace zorvane;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;
using fmx::TVector3D;
using zvtest::Raised;

namespace {

constexpr float Pi = 3.14159265358979f;

TQuaternion3D AboutAxis(const TPoint3D& AAxis, float ADegrees)
{
    return TQuaternion3D::FromAxisAngle(AAxis, ADegrees * Pi / 180);
}

// The same rotation: q or -q, within a tolerance.
void ExpectSameRotation(const TQuaternion3D& AActual, const TQuaternion3D& AExpected, const std::string& AWhat)
{
    // For unit quaternions this dot product is the cosine of half the angle between the two
    // rotations, so it is 1 for q and -1 for -q, and the absolute value accepts both. An inverse
    // is still caught: 40 degrees against -40 about the same axis gives cos 40, about 0.77.
    const float dot = AActual.ImagPart.X * AExpected.ImagPart.X + AActual.ImagPart.Y * AExpected.ImagPart.Y +
                      AActual.ImagPart.Z * AExpected.ImagPart.Z + AActual.RealPart * AExpected.RealPart;
    EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f) << AWhat;
}

// Owner, an animation definition with one stage, and nodes to animate.
class KeyAnimationTest : public ::testing::Test {
protected:
    KeyAnimationTest()
    {
        // The stage is moved into the animation definition, which owns it from then on; Stage only
        // keeps the pointer that AddStage hands back.
        auto stage = std::make_unique<TAnimationStageDef>(Animation.get());
        stage->SetId("stage");
        Stage = Animation->AddStage(std::move(stage));
    }
    // Members are destroyed in reverse order, which would leave Owner until after the definitions.
    // Resetting it here frees the nodes and animations while the definitions they were loaded from
    // still exist.
    ~KeyAnimationTest() override { Owner.reset(); }

    // Adds a definition with linear keys to the shared stage. Key times are fractions of the
    // duration, not seconds. T has to be spelled out when the keys are a braced list, but is
    // deduced when a vector is passed.
    template <class TDef, class T>
    TDef* Interpolator(const std::vector<std::pair<float, T>>& AKeys, float ADuration = 1, bool ALoop = false)
    {
        auto* def = static_cast<TDef*>(Stage->AddInterpolator(std::make_unique<TDef>(Stage)));
        // The count is read after the new definition was added, so the first one in a test gets
        // the id "inter1".
        def->SetId("inter" + std::to_string(Stage->Interpolators().size()));
        def->SetDuration(ADuration);
        def->SetLoop(ALoop);
        for (const auto& [time, value] : AKeys)
            def->AddKey(time, value, fmx::TInterpolationType::Linear);
        return def;
    }
    template <class TNode>
    TNode* Node(const std::string& AName)
    {
        auto* node = fmx::Create<TNode>(Owner.get());
        node->SetName(AName);
        return node;
    }
    // A key animation of the target, loaded from the definition and put on its first frame.
    template <class TAnim>
    TAnim* Animate(fmx::TFmxObject* ATarget, TCustomDef* ADef)
    {
        // The target is added before the load because an element added later gets no values from
        // it. Owner frees the animation, so tests keep only the raw pointer.
        auto* anim = fmx::Create<TAnim>(Owner.get());
        anim->SetParent(ATarget);
        anim->AddElement(ATarget, true);
        anim->LoadFromInterpolatorDef(ADef);
        anim->ResetCaching();
        return anim;
    }

    fmx::TObjectPtr<fmx::TComponent> Owner{fmx::MakeObject<fmx::TComponent>(nullptr)};
    // ModelDef must stay declared before Animation, whose initialiser takes its pointer.
    std::unique_ptr<TModelDef> ModelDef = std::make_unique<TModelDef>();
    std::unique_ptr<TAnimationDef> Animation = std::make_unique<TAnimationDef>(ModelDef.get());
    TAnimationStageDef* Stage;
};

TEST_F(KeyAnimationTest, PointKeysBlendAtTheStepsTime)
{
    auto* box = Node<TZorvaneSegment>("Box");
    auto* anim = Animate<TPoint3DKeyAnimation>(
        box, Interpolator<TPoint3DInterpolatorDef, TPoint3D>({{0, {0, 0, 0}}, {0.5f, {2, 0, 0}}, {1, {2, 4, 0}}}));
    // The second argument is the length of the step. At 0.25 the run is halfway between the keys
    // at 0 and 0.5, which gives x = 1. The next step adds 0.5 and reaches 0.75, halfway between
    // the last two keys, which gives y = 2.
    anim->ProcessCachingTick(0, 0.25f);
    EXPECT_EQ(box->Position()->Point(), TPoint3D(1, 0, 0));
    EXPECT_FLOAT_EQ(anim->TransitionTime(), 0.25f);
    anim->ProcessCachingTick(0, 0.5f);
    EXPECT_EQ(box->Position()->Point(), TPoint3D(2, 2, 0));
}

// The vector member slerps all four components; the matrix member blends entries and its
// transform multiplies every stored key; coordinates of unequal length blend over the shorter.
TEST_F(KeyAnimationTest, EachMemberBlendsItsValueType)
{
    auto* box = Node<TZorvaneSegment>("Box");
    auto* vector = Animate<TVector3DKeyAnimation>(
        box, Interpolator<TVector3DInterpolatorDef, TVector3D>({{0, {1, 0, 0, 0}}, {1, {0, 1, 0, 0}}}));
    vector->ProcessCachingTick(0, 0.5f);
    // Halfway along the arc between two perpendicular unit vectors both components are the square
    // root of one half, about 0.707. A straight blend would give 0.5 and fail.
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(box->RotationAngle()->X(), h, 1e-6f);
    EXPECT_NEAR(box->RotationAngle()->Y(), h, 1e-6f);

    auto* joint = Node<TZorvaneJoint>("Bone");
    auto* matrix = Animate<TTransformationKeyAnimation>(
        joint, Interpolator<TTransformationInterpolatorDef, TMatrix3D>(
                   {{0, TMatrix3D::CreateTranslation({0, 0, 0})}, {1, TMatrix3D::CreateTranslation({4, 0, 0})}}));
    // This has to follow the load, since it changes the keys already stored. Both keys then carry
    // y = 2, so a quarter of the way the translation is a quarter of 4 in x and the full 2 in y.
    matrix->Transform(TMatrix3D::CreateTranslation({0, 2, 0}));
    matrix->ProcessCachingTick(0, 0.25f);
    EXPECT_EQ(TPoint3D(0, 0, 0) * joint->TransformMatrix(), TPoint3D(1, 2, 0));

    auto* mesh = Node<TZorvaneMesh>("Cloth");
    mesh->SetDef(new TMeshDef(nullptr)); // the mesh frees it
    // The mesh gets three vertices to match the longer key. The second key has only two points, so
    // the third vertex keeps the first key's 5, 5, 5 while the others are blended.
    mesh->MeshData()->VertexBuffer().SetLength(3);
    auto* coordinates = Animate<TCoordinateKeyAnimation>(
        mesh, Interpolator<TMeshInterpolatorDef, TPoint3DArray>(
                  {{0, {{0, 0, 0}, {0, 0, 0}, {5, 5, 5}}}, {1, {{2, 0, 0}, {0, 4, 0}}}}));
    coordinates->ProcessCachingTick(0, 0.5f);
    EXPECT_EQ(mesh->Coordinates(), (std::vector<TPoint3D>{{1, 0, 0}, {0, 2, 0}, {5, 5, 5}}));
}

TEST_F(KeyAnimationTest, TransformIsOnlyForMatrices)
{
    // Each row pairs a call with the text of the exception it must raise. The last row loads a
    // definition of another value type; its key list is empty, so the type alone causes the
    // refusal.
    const std::vector<std::pair<std::function<void()>, std::string>> rows = {
        {[&] { fmx::Create<TPoint3DKeyAnimation>(Owner.get())->Transform(TMatrix3D::Identity); },
         "TPoint3DKeyAnimation.Transform not supported yet"},
        {[&] { fmx::Create<TVector3DKeyAnimation>(Owner.get())->Transform(TMatrix3D::Identity); },
         "TVector3DKeyAnimation.Transform not supported yet"},
        {[&] { fmx::Create<TQuaternion3DKeyAnimation>(Owner.get())->Transform(TMatrix3D::Identity); },
         "TQuaternion3DKeyAnimation.Transform not supported yet"},
        {[&] { fmx::Create<TCoordinateKeyAnimation>(Owner.get())->Transform(TMatrix3D::Identity); },
         "TCoordinateKeyAnimation.Transform not supported yet"},
        {[&] {
             fmx::Create<TPoint3DKeyAnimation>(Owner.get())
                 ->LoadFromInterpolatorDef(Interpolator<TVector3DInterpolatorDef, TVector3D>({}));
         },
         "Invalid class typecast"}};
    for (const auto& [call, text] : rows)
        EXPECT_EQ(Raised(call), text);
}

// Every key comes back at its own time, the rotation itself (not its inverse); an element
// added after loading has no values and reads the identity, never a degenerate rotation.
TEST_F(KeyAnimationTest, QuaternionKeysReturnAtTheirTimes)
{
    const std::vector<std::pair<float, TQuaternion3D>> keys = {
        {0, AboutAxis({0, 0, 1}, 40)}, {0.5f, AboutAxis({0, 1, 0}, 90)}, {1, AboutAxis({1, 1, 0}, -120)}};
    auto* bone = Node<TZorvaneJoint>("Bone");
    // With a duration of 2 the key at 0.5 is reached after one second, so the steps of 0, 1 and 1
    // below land exactly on the three keys.
    auto* anim = Animate<TQuaternion3DKeyAnimation>(bone, Interpolator<TQuaternion3DInterpolatorDef>(keys, 2));
    auto* late = Node<TZorvaneJoint>("Late");
    anim->AddElement(late, true);
    anim->ProcessCachingTick(0, 0);
    ExpectSameRotation(bone->Quaternion(), keys[0].second, "key 0");
    anim->ProcessCachingTick(0, 1);
    ExpectSameRotation(bone->Quaternion(), keys[1].second, "key 1");
    anim->ProcessCachingTick(0, 1);
    ExpectSameRotation(bone->Quaternion(), keys[2].second, "key 2");
    ExpectSameRotation(late->Quaternion(), TQuaternion3D::Identity(), "late element");
    // A quaternion of four zeros can turn into NaN entries once it is normalised, which the
    // comparison above would not explain as clearly as this check.
    EXPECT_FALSE(std::isnan(late->TransformMatrix().m11));
}

TEST_F(KeyAnimationTest, PathsReachChildrenByNameAndSameKeyTimesDoNothing)
{
    auto* body = Node<TZorvaneSegment>("Body");
    auto* arm = Node<TZorvaneSegment>("Arm");
    arm->SetParent(body);
    // Both keys hold the same rotation, so any blend between them gives that rotation too and the
    // test depends only on which node receives it.
    auto* def = Interpolator<TQuaternion3DInterpolatorDef, TQuaternion3D>(
        {{0, AboutAxis({0, 0, 1}, 90)}, {1, AboutAxis({0, 0, 1}, 90)}});
    // The part before the dot names a child of the element and the part after it the property. The
    // child is called "Arm", so the match must ignore case.
    def->SetPath("ARM.Quaternion");
    auto* anim = fmx::Create<TQuaternion3DKeyAnimation>(Owner.get());
    anim->SetPropertyName(def->Path());
    anim->SetParent(body);
    anim->AddElement(body, true);
    anim->LoadFromInterpolatorDef(def);
    anim->ProcessCachingTick(0, 0.5f);
    ExpectSameRotation(arm->Quaternion(), AboutAxis({0, 0, 1}, 90), "child");
    ExpectSameRotation(body->Quaternion(), TQuaternion3D::Identity(), "element itself");

    auto* box = Node<TZorvaneSegment>("Box");
    // Two keys at the same time leave a span of zero length, where a blend factor would mean
    // dividing by zero. The step lands exactly on that time and the position must keep its initial
    // value.
    auto* still = Animate<TPoint3DKeyAnimation>(
        box, Interpolator<TPoint3DInterpolatorDef, TPoint3D>({{0.5f, {1, 1, 1}}, {0.5f, {3, 3, 3}}}));
    still->ProcessCachingTick(0, 0.5f);
    EXPECT_EQ(box->Position()->Point(), TPoint3D(0, 0, 0));
}

// Loading: a negative duration plays backwards at its size; keys present are replaced, with a
// warning.
TEST_F(KeyAnimationTest, LoadingTakesTimingAndReplacesKeys)
{
    auto* box = Node<TZorvaneSegment>("Box");
    // The sign of the duration only gives the direction: -2 loads as a duration of 2 with Inverse
    // set.
    auto* def = Interpolator<TPoint3DInterpolatorDef, TPoint3D>({{0, {0, 0, 0}}, {1, {4, 0, 0}}}, -2, true);
    auto* anim = Animate<TPoint3DKeyAnimation>(box, def);
    EXPECT_EQ(anim->Duration(), 2);
    EXPECT_TRUE(anim->Inverse());
    EXPECT_TRUE(anim->Loop());
    EXPECT_FALSE(anim->Enabled());
    EXPECT_EQ(anim->QualifiedName(), def->Id());
    // A backward run begins at its end, so the time is put at 2 by hand. A step of 0.5 leaves 1.5
    // of 2 seconds, three quarters of the way, hence x = 3.
    anim->SetTime(2);
    anim->ProcessCachingTick(0, 0.5f);
    EXPECT_EQ(box->Position()->Point(), TPoint3D(3, 0, 0));
    // The capture starts after the first load, so the one line expected below comes from the
    // second. The count of 2 shows that the old keys were replaced and not joined by the new ones.
    zvtest::TLogCapture log;
    anim->LoadFromInterpolatorDef(def);
    EXPECT_EQ(anim->Keys()->Count(), 2);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"<WARNING> Keys already filled in " + def->Id() + " - clearing now"}));
}

// One run of the parameterised test. Steps, Times and Inverses must have the same length, since
// the loop goes by Steps and indexes the other two.
struct TTickCase {
    std::string Name;
    bool Loop;
    bool AutoReverse;
    bool Inverse;
    float Delay;
    std::vector<float> Steps;
    std::vector<float> Times; // after each step
    std::vector<bool> Inverses;
    int Finishes; // one per step past the delay
};

class CachingTicks : public KeyAnimationTest, public ::testing::WithParamInterface<TTickCase> {};

// One second runs stepped by hand; the finish event fires on every step.
TEST_P(CachingTicks, FollowTheRunRules)
{
    const TTickCase& c = GetParam();
    auto* box = Node<TZorvaneSegment>("Box");
    auto* anim = Animate<TPoint3DKeyAnimation>(
        box, Interpolator<TPoint3DInterpolatorDef, TPoint3D>({{0, {0, 0, 0}}, {1, {1, 0, 0}}}, 1, c.Loop));
    // These settings follow Animate because loading takes its timing from the definition. The
    // inverse case starts at time 1, the end of the one-second run.
    anim->SetAutoReverse(c.AutoReverse);
    anim->SetInverse(c.Inverse);
    anim->SetDelay(c.Delay);
    anim->SetDelayTime(c.Delay);
    anim->SetTime(c.Inverse ? 1.0f : 0.0f);
    int finished = 0;
    anim->SetOnFinish([&](fmx::TObject*) { ++finished; });
    for (std::size_t i = 0; i < c.Steps.size(); ++i) {
        anim->ProcessCachingTick(0, c.Steps[i]);
        EXPECT_NEAR(anim->Time(), c.Times[i], 1e-6f) << c.Name << " step " << i;
        EXPECT_EQ(anim->Inverse(), c.Inverses[i]) << c.Name << " step " << i;
    }
    EXPECT_EQ(finished, c.Finishes) << c.Name;
}

// A step past an end is cut off there and the rest is dropped. In LoopWrapsToTheStart the third
// step would reach 1.2 and gives 0, not 0.2. In LoopAutoReverseTurns the time stops at 1 and
// turns, falls to 0.4, stops at 0 and turns again; without the loop it stays at 0, still inverse.
// In the delay case two steps of 0.3 use up the 0.5, the extra 0.1 is lost, and only the third
// step moves the time and counts as a finish.
INSTANTIATE_TEST_SUITE_P(
    Runs, CachingTicks,
    ::testing::Values(
        TTickCase{"LoopWrapsToTheStart",
                  true,
                  false,
                  false,
                  0,
                  {0.4f, 0.4f, 0.4f, 0.4f},
                  {0.4f, 0.8f, 0, 0.4f},
                  {false, false, false, false},
                  4},
        TTickCase{"LoopAutoReverseTurns",
                  true,
                  true,
                  false,
                  0,
                  {0.6f, 0.6f, 0.6f, 0.6f},
                  {0.6f, 1, 0.4f, 0},
                  {false, true, true, false},
                  4},
        TTickCase{"InverseLoopJumpsToTheEnd", true, false, true, 0, {0.6f, 0.6f}, {0.4f, 1}, {true, true}, 2},
        TTickCase{
            "OnceStopsAtTheEnd", false, false, false, 0, {0.7f, 0.7f, 0.7f}, {0.7f, 1, 1}, {false, false, false}, 3},
        TTickCase{"OnceAutoReverseTurnsOnce",
                  false,
                  true,
                  false,
                  0,
                  {0.7f, 0.7f, 0.7f, 0.7f},
                  {0.7f, 1, 0.3f, 0},
                  {false, true, true, true},
                  4},
        TTickCase{"DelayWaitsThenStartsAtZero",
                  false,
                  false,
                  false,
                  0.5f,
                  {0.3f, 0.3f, 0.3f},
                  {0, 0, 0.3f},
                  {false, false, false},
                  1}),
    [](const auto& info) { return info.param.Name; });

// --- Model animations and the manager ------------------------------------------------------------

class ModelAnimationTest : public KeyAnimationTest {
protected:
    // Box sits under the model and carries the same name as BoxDef's id, because a stage's
    // reference must lead the loader from that id to a node of the model.
    ModelAnimationTest()
    {
        Model = fmx::Create<zvtest::TFakeSkinModel>(Owner.get());
        Model->SetName("Model");
        Box = Node<TZorvaneSegment>("Box");
        Box->SetQualifiedName("Box");
        Box->SetParent(Model);
        BoxDef.SetId("Box");
    }

    // An animation of Box's position registered under AId, lasting ADuration seconds.
    TZorvaneAnimation* AddAnimation(const std::string& AId, float ADuration = 1)
    {
        // The definition is filled completely before it is moved into ModelDef, which keeps it
        // alive for the animation. The position runs from x = 0 to x = 1, so x reads directly as
        // the fraction of the run that has passed.
        auto def = std::make_unique<TAnimationDef>(ModelDef.get());
        def->SetId(AId);
        auto stage = std::make_unique<TAnimationStageDef>(def.get());
        stage->SetId(AId + "_stage");
        stage->SetReference(&BoxDef);
        TAnimationStageDef* added = def->AddStage(std::move(stage));
        auto* inter = static_cast<TPoint3DInterpolatorDef*>(
            added->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(added)));
        inter->SetId(AId + "_position");
        inter->SetDuration(ADuration);
        inter->AddKey(0, {0, 0, 0}, fmx::TInterpolationType::Linear);
        inter->AddKey(1, {1, 0, 0}, fmx::TInterpolationType::Linear);
        TAnimationDef* kept = ModelDef->AddAnimation(std::move(def));
        TZorvaneAnimation* animation = TZorvaneAnimation::CreateEx(Manager());
        animation->SetParent(Model);
        // A null result means the id was free; an id already in use would return the animation
        // that holds it.
        EXPECT_EQ(Manager()->AddAnimation(AId, animation), nullptr);
        animation->LoadFromAnimationDef(kept);
        return animation;
    }
    TZorvaneAnimationManager* Manager() const { return Model->AnimationManager(); }

    zvtest::TFakeSkinModel* Model;
    TZorvaneSegment* Box;
    TTransformDef BoxDef{nullptr};
};

TEST_F(ModelAnimationTest, LoadingMakesOneKeyAnimationPerInterpolator)
{
    TZorvaneAnimation* walk = AddAnimation("walk", 1.5f);
    ASSERT_EQ(walk->Skeleton()->Interpolators().size(), 1u);
    // The key animation hangs under the node it moves and the skeleton animation under the model.
    // Freeing the node therefore takes its key animation along.
    EXPECT_EQ(walk->Skeleton()->Interpolators()[0]->Parent(), Box);
    EXPECT_EQ(walk->Skeleton()->Parent(), Model);
    EXPECT_EQ(walk->Id(), "walk");
    EXPECT_EQ(walk->Name(), "walk");
    EXPECT_EQ(walk->FrameCount(), 90);

    // Targets and references that are missing.
    auto def = std::make_unique<TAnimationDef>(ModelDef.get());
    // This definition stays with the test and its animation is not registered with the manager, so
    // the two failed loads leave no entry there.
    def->SetId("broken");
    auto stage = std::make_unique<TAnimationStageDef>(def.get());
    stage->SetId("noref");
    TAnimationStageDef* added = def->AddStage(std::move(stage));
    added->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(added));
    TZorvaneAnimation* broken = TZorvaneAnimation::CreateEx(Manager());
    broken->SetParent(Model);
    EXPECT_EQ(Raised([&] { broken->LoadFromAnimationDef(def.get()); }),
              "point3d interpolator definition noref reference not set");
    TTransformDef ghost(nullptr);
    ghost.SetId("Ghost");
    // The same definition is loaded again, now with a reference, so the load gets past the first
    // check and fails on the next one: no node matches "Ghost".
    added->SetReference(&ghost);
    EXPECT_EQ(Raised([&] { broken->LoadFromAnimationDef(def.get()); }),
              "position interpolator - target Ghost not found");
}

// Frame counts are the frames the definition bakes; the frame of a time is the nearest baked
// one (halves to even), the end of the run the last frame.
TEST_F(ModelAnimationTest, FramesFollowTheBake)
{
    // The bake makes 60 frames a second, rounded to a whole number: 1.5 seconds give 90, and 1.01
    // seconds give 60.6, so 61.
    const std::vector<std::pair<float, std::int32_t>> counts = {{1.5f, 90}, {1.01f, 61}, {1.1f, 66}, {0.05f, 3}};
    for (const auto& [duration, frames] : counts)
        EXPECT_EQ(AddAnimation("d" + std::to_string(frames), duration)->FrameCount(), frames) << duration;
    // The ids above are built from the frame counts, so "d3" is the animation of 0.05 seconds.
    TZorvaneAnimation* three = Manager()->GetAnimation("d3");
    // These times are fractions of the run, scaled by the last frame's index, here 2. So 0.25
    // gives 0.5, which rounds to the even 0, and 0.75 gives 1.5, which rounds to the even 2.
    const std::vector<std::pair<float, std::int32_t>> times = {{0, 0}, {0.25f, 0}, {0.5f, 1}, {0.75f, 2}, {1, 2}};
    for (const auto& [time, frame] : times)
        EXPECT_EQ(three->FrameAt(time), frame) << time;
    // Valid frames are 0 to 2, so 3 falls back to frame 0. While a fixed frame is set, FrameAt
    // returns it for whatever time is asked; -1 means none is set.
    three->SetFixedCacheFrame(3);
    EXPECT_EQ(three->FixedCacheFrame(), 0);
    EXPECT_EQ(three->FrameAt(1), 0);
    three->SetFixedCacheFrame(1);
    EXPECT_EQ(three->FrameAt(0), 1);
    three->UnsetFixedCacheFrame();
    EXPECT_EQ(three->FixedCacheFrame(), -1);
}

// Whatever part of a model animation another holder frees (the animated node, which takes its
// key animation along, a second element of the key animation, the key animation, the skeleton
// animation), the holders forget it and the animation's steps go on without it.
TEST_F(ModelAnimationTest, FreedPartsLeaveTheAnimation)
{
    struct TCase {
        std::string Freed;
        std::function<fmx::TComponent*(TZorvaneAnimation*)> Part;
        bool SkeletonLeft;
        std::size_t Interpolators;
        std::size_t Elements; // of the key animation, when it is left
    };
    // Declared before the table because the lambdas capture it by reference and see the node that
    // each pass of the loop assigns. Box is read in the same late way.
    TZorvaneSegment* second = nullptr;
    const std::vector<TCase> cases = {
        {"animated node", [&](TZorvaneAnimation*) { return Box; }, true, 0, 0},
        {"second element", [&](TZorvaneAnimation*) { return second; }, true, 1, 1},
        {"key animation", [](TZorvaneAnimation* A) { return A->Skeleton()->Interpolators()[0]; }, true, 0, 0},
        {"skeleton animation", [](TZorvaneAnimation* A) { return A->Skeleton(); }, false, 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Freed);
        // The pass that frees Box sets the pointer to null, and the next pass needs a new node of
        // the same name for its animation to find.
        if (Box == nullptr) {
            Box = Node<TZorvaneSegment>("Box");
            Box->SetQualifiedName("Box");
            Box->SetParent(Model);
        }
        // The position of the case in the table is added to the names, since nodes and animations
        // of earlier passes can still be there.
        second = Node<TZorvaneSegment>("Second" + std::to_string(&c - cases.data()));
        TZorvaneAnimation* walk = AddAnimation("walk" + std::to_string(&c - cases.data()));
        ASSERT_EQ(walk->Skeleton()->Interpolators().size(), 1u);
        auto* keyed = walk->Skeleton()->Interpolators()[0];
        keyed->AddElement(second, true);
        ASSERT_EQ(keyed->Elements().Count(), 2u);
        // The animation is started and stepped first, so the part is freed while it is in use.
        walk->Start();
        walk->ProcessAnimationRemote(0, 0.25f);

        fmx::TComponent* part = c.Part(walk);
        // The pointers are compared before Free, while both still refer to a live object.
        if (part == Box)
            Box = nullptr;
        part->Free();

        EXPECT_EQ(walk->Skeleton() != nullptr, c.SkeletonLeft);
        if (walk->Skeleton() != nullptr) {
            ASSERT_EQ(walk->Skeleton()->Interpolators().size(), c.Interpolators);
            if (c.Interpolators > 0) {
                EXPECT_EQ(walk->Skeleton()->Interpolators()[0]->Elements().Count(), c.Elements);
            }
        }
        EXPECT_NO_THROW({
            walk->ProcessAnimationRemote(0, 0.25f);
            walk->SetSpeed(2);
            walk->Reset();
            walk->Stop();
        });
    }
}

TEST_F(ModelAnimationTest, ManagerKeepsTheOrderAnimationsWereAdded)
{
    TZorvaneAnimation* a = AddAnimation("zeta");
    TZorvaneAnimation* b = AddAnimation("alpha");
    TZorvaneAnimation* c = AddAnimation("mid");
    TZorvaneAnimation* other = TZorvaneAnimation::CreateEx(Manager());
    // A duplicate id is refused: the call returns the animation already registered and leaves the
    // new one out, so the test frees that one itself.
    EXPECT_EQ(Manager()->AddAnimation("alpha", other), b);
    other->Free();
    EXPECT_EQ(Manager()->Animations().Count(), 3u);
    // The order of these three checks matters. No animation is current until Current() is called,
    // which picks the first one added; only then does the name read "zeta".
    EXPECT_EQ(Manager()->CurrentAnimationName(), "");
    EXPECT_EQ(Manager()->Current(), a);
    EXPECT_EQ(Manager()->CurrentAnimationName(), "zeta");

    // The steps run in order, each from where the one before left off. Next wraps from the last to
    // the first and previous the other way. The ids are not in alphabetical order, so a manager
    // that sorted them would fail.
    const std::vector<std::pair<std::function<TZorvaneAnimation*()>, TZorvaneAnimation*>> steps = {
        {[&] { return Manager()->PlayNextAnimation(); }, b},
        {[&] { return Manager()->PlayNextAnimation(); }, c},
        {[&] { return Manager()->PlayNextAnimation(); }, a},
        {[&] { return Manager()->PlayPreviousAnimation(); }, c},
        {[&] { return Manager()->PlayAnimation(std::string("alpha")); }, b},
        {[&] { return Manager()->PlayAnimation(std::string("none")); }, nullptr}};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        TZorvaneAnimation* played = steps[i].first();
        EXPECT_EQ(played, steps[i].second) << "step " << i;
        if (played != nullptr) {
            EXPECT_EQ(Manager()->Current(), played);
            EXPECT_TRUE(played->IsRunning());
        }
    }
    EXPECT_FALSE(a->IsRunning());
    EXPECT_FALSE(c->IsRunning());
    EXPECT_EQ(Manager()->GetFirstAnimation(), a);
    EXPECT_EQ(Manager()->GetLastAnimation(), c);
    Manager()->Clear();
    EXPECT_TRUE(Manager()->Animations().IsEmpty());
    EXPECT_EQ(Manager()->Current(), nullptr);
}

TEST_F(ModelAnimationTest, PlayingTheCurrentRestartsItOnlyWhenStopped)
{
    double now = 1000;
    // The clock is shared by the whole process and this one refers to a local variable, so the
    // previous clock must be back in place before the test returns.
    const fmx::TAnimationClock previous = fmx::TAnimator::SetClock([&] { return now; });
    TZorvaneAnimation* only = AddAnimation("only", 2);
    EXPECT_EQ(Manager()->PlayNextAnimation(), only);
    // With one animation, next wraps round to the one already playing, which is left running and
    // not restarted.
    EXPECT_EQ(Manager()->PlayNextAnimation(), only);
    now += 0.5;
    fmx::TAnimator::Tick();
    EXPECT_FLOAT_EQ(only->Skeleton()->Time(), 0.5f);
    Manager()->PlayAnimation(only);
    EXPECT_FLOAT_EQ(only->Skeleton()->Time(), 0.5f);
    only->Stop();
    Manager()->PlayAnimation(std::string("only"));
    EXPECT_TRUE(only->IsRunning());
    EXPECT_FLOAT_EQ(only->Skeleton()->Time(), 0);
    // The skeleton's clock drives the key animation: a quarter of the run is a quarter of the way.
    now += 0.5;
    fmx::TAnimator::Tick();
    EXPECT_EQ(Box->Position()->Point(), TPoint3D(0.25f, 0, 0));
    only->Stop();
    fmx::TAnimator::SetClock(previous);
}

TEST_F(ModelAnimationTest, ForceStepWaitsForTheMinimumAndStepsCaretsEveryTwelfthTime)
{
    double now = 5000;
    const fmx::TAnimationClock previous = fmx::TAnimator::SetClock([&] { return now; });
    // Position.X runs from 0 to 1000 over 1000 seconds, so its value is the number of seconds
    // since the start, as of the node's last update.
    const auto animate = [&](const std::string& AStyle) {
        auto* node = Node<TZorvaneSegment>("Node" + AStyle);
        auto* anim = fmx::Create<fmx::TFloatAnimation>(Owner.get());
        anim->SetParent(node);
        anim->SetPropertyName("Position.X");
        anim->SetStopValue(1000);
        anim->SetDuration(1000);
        anim->SetStyleName(AStyle);
        anim->SetEnabled(true);
        return node;
    };
    auto* plain = animate("plain");
    auto* caret = animate("Caret");
    // With a minimum of 0 the first step is always taken, and it counts as number one of the
    // twelve. The call 0.05 seconds later is under its minimum of 0.1, returns false and is not
    // counted.
    EXPECT_TRUE(TZorvaneAnimationManager::ForceStep(0));
    now += 0.05;
    EXPECT_FALSE(TZorvaneAnimationManager::ForceStep(0.1));
    std::vector<float> caretValues;
    for (int i = 1; i <= 24; ++i) {
        now += 1;
        ASSERT_TRUE(TZorvaneAnimationManager::ForceStep(0.1));
        EXPECT_NEAR(plain->Position()->X(), static_cast<float>(now - 5000), 1e-3f);
        caretValues.push_back(caret->Position()->X());
    }
    // Moved on steps 11 and 23 (the twelfth and twenty-fourth forced steps, counting the first).
    EXPECT_EQ(caretValues[9], 0);
    // Index 10 is the pass with i = 11, when the clock has gone 0.05 + 11 seconds. The value then
    // holds until index 22, where it jumps to 23.05.
    EXPECT_NEAR(caretValues[10], 11.05f, 1e-3f);
    EXPECT_NEAR(caretValues[21], 11.05f, 1e-3f);
    EXPECT_NEAR(caretValues[22], 23.05f, 1e-3f);
    // The animations are still enabled, so they are freed before the real clock returns. The reset
    // in the fixture's destructor then finds nothing left to free.
    Owner.reset();
    fmx::TAnimator::SetClock(previous);
}

// Loading an animation file beside the model's: every refusal is a log line, and a value
// that leaves the model's folder is never opened.
TEST_F(ModelAnimationTest, SourceLogsEveryRefusal)
{
    AddAnimation("walk");
    zvtest::TLogCapture log;
    // Each of the four animations is set up to meet a different refusal: this one has a plain
    // component as owner, the next takes an id in use, the third comes while the model has no
    // definition, and the last has a definition but a file that cannot be loaded. The log is
    // compared in that order.
    TZorvaneAnimation* loose = fmx::Create<TZorvaneAnimation>(Owner.get());
    loose->SetSource("a.anim");
    TZorvaneAnimation* taken = TZorvaneAnimation::CreateEx(Manager());
    taken->SetParent(Model);
    taken->SetSource("walk");
    TZorvaneAnimation* undefined = TZorvaneAnimation::CreateEx(Manager());
    undefined->SetParent(Model);
    undefined->SetSource("run.anim");
    ModelDef->SetFilename("/models/hero/hero.z3d");
    Model->SetDef(ModelDef.get());
    TZorvaneAnimation* outside = TZorvaneAnimation::CreateEx(Manager());
    outside->SetParent(Model);
    outside->SetSource("../../etc/passwd");
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"<WARNING> Owner of TZorvaneAnimation \"a.anim\" not a TZorvaneModel",
                                        "<WARNING> Animation \"walk\" already exists in TZorvaneModel",
                                        "<WARNING> TZorvaneModel definition of animation \"run.anim\" not assigned",
                                        "<ERROR> failed to auto-load TZorvaneAnimation \"../../etc/passwd\" from "
                                        "\"/models/hero/../../etc/passwd\""}));
    // The refusal for lack of a definition still leaves the animation registered under its source.
    EXPECT_EQ(Manager()->GetAnimation("run.anim"), undefined);
    // The fixture's unique_ptr owns this definition, so the model lets go of it before it is
    // freed.
    Model->SetDef(nullptr);
}

} // namespace
