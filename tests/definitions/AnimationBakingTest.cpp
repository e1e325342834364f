/*
 * Exercises TAnimationCaching, which steps an animation through a model component and stores the
 * resulting mesh poses as frames on the TAnimationDef. A test adds a definition with AddAnimation,
 * hands a baker to the definition's Cache, then inspects the stored buffers, the logged events and
 * the calls the scripted player recorded. The model, component and recording backend live in the
 * fixture, and the player of the animation added last is reached through Played. TearDown closes
 * each test by draining queued thread calls and then asking the backend whether buffer work left
 * the main thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "FakeAnimatedModel.h"
#include "Fmx.Ani.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Threads.h"
#include "Raised.h"
#include "RecordingBackend.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Model.h"

using namespace zorvane;
using zvtest::Raised;
using zvtest::TFakeAnimatedModel;
using zvtest::TScriptedAnimation;
using TFlag = TAnimationCachingFlag;
using TState = TAnimationBufferingState;

namespace {

// A model definition with the meshes Body (4 vertices) and Arm (2 vertices, below Body), a mesh
// Prop below a plain transform (no frame cache), and the component that plays them; one
// animation lasting ADuration seconds.
class AnimationBakingTest : public testing::Test {
protected:
    AnimationBakingTest()
    {
        const zvtest::TMeshTree tree = zvtest::AddMeshTree(Model, "Body", "Arm", "Prop");
        Body = tree.Top;
        Arm = tree.Below;
        Prop = tree.Apart;
        // The numbers after the mesh are its vertex count and a value that comes back as the Z of
        // its skinned positions, so Body gives 4 vertices with Z 1 and Arm gives 2 with Z 2. Arm
        // is added to what the first Add returns, which puts it below Body.
        Component->Root.Add(Body, 4, 1)->Add(Arm, 2, 2);
        Component->Root.Add(Prop, 3, 3);
        Component->AddArmature();
    }
    void TearDown() override
    {
        // Repeats until a pass finds nothing to run, as a queued call may queue another. The
        // backend flag is read only afterwards, so work done by those calls counts too.
        while (fmx::TThread::CheckSynchronize()) {}
        EXPECT_FALSE(Backend.BufferWorkOffMainThread);
    }

    // The length comes from a single interpolator inside a single stage; the animation gets no
    // duration of its own here. Each call replaces Played, so a hook such as OnProcess has to be
    // set after the call for the animation it is meant for.
    TAnimationDef* AddAnimation(float ADuration)
    {
        // The current animation count makes the name differ from call to call, which matters where
        // a test adds several and picks one by Id. Animations() may be null before the first is
        // added, which counts as 0.
        TAnimationDef* animation =
            Model.AddEmptyAnimation("Walk" + std::to_string(Model.Animations() ? Model.Animations()->size() : 0));
        auto stage = std::make_unique<TAnimationStageDef>(animation);
        auto inter = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
        inter->SetDuration(ADuration);
        stage->AddInterpolator(std::move(inter));
        animation->AddStage(std::move(stage));
        Played = Component->AddAnimation(animation);
        return animation;
    }

    // The positions frame AFrame of the mesh holds (compressed frames inflated).
    std::vector<fmx::TPoint3D> FramePositions(TAnimationDef& AAnimation, TMeshDef* AMesh, std::size_t AFrame)
    {
        // Nothing is checked for null on this path, so call it only after a bake that succeeded:
        // Buffers() is null after a failed one.
        TMeshBufferObject& frame = *AAnimation.Buffers()->Items(AMesh)->Frames()[AFrame];
        std::vector<std::uint8_t> bytes;
        if (frame.IsCompressed(TMeshBufferComponent::Vertex)) {
            std::unique_ptr<fmx::TMemoryStream> inflated = frame.Decompress(TMeshBufferComponent::Vertex);
            // The bytes are copied out because the inflated stream is freed at the end of this
            // branch.
            bytes.assign(static_cast<const std::uint8_t*>(inflated->Memory()),
                         static_cast<const std::uint8_t*>(inflated->Memory()) + inflated->Size());
        } else {
            bytes = zvtest::TRecordingBackend::Data(frame, TMeshBufferComponent::Vertex);
        }
        // Positions are packed without gaps at 12 bytes each, so Body's 48 bytes give 4 points.
        std::vector<fmx::TPoint3D> positions(bytes.size() / sizeof(fmx::TPoint3D));
        std::memcpy(positions.data(), bytes.data(), positions.size() * sizeof(fmx::TPoint3D));
        return positions;
    }

    // Members are destroyed in reverse order, so the backend outlives the model and component.
    // Model must also stand before Component, whose initializer takes its address.
    zvtest::TRecordingBackend Backend;
    TModelDef Model;
    TMeshDef* Body;
    TMeshDef* Arm;
    TMeshDef* Prop;
    fmx::TObjectPtr<TFakeAnimatedModel> Component = fmx::MakeObject<TFakeAnimatedModel>(&Model);
    TScriptedAnimation* Played = nullptr;
};

// Turns baker events into strings so that a whole run can be compared in order. The handlers
// capture this, so the log must stay in place and outlive every bake it is attached to; the tests
// declare it before the baker.
struct TEventLog {
    std::vector<std::string> Events;
    void Attach(TAnimationCaching& ABaker)
    {
        // An unexpected state is logged as "?", which makes the comparison with the expected list
        // fail.
        ABaker.SetOnBeginAnimation([this](TAnimationDef*, IZorvaneModelAnimation*, TAnimationCachingState s) {
            Events.push_back(s == TAnimationCachingState::Started ? "begin" : "?");
        });
        ABaker.SetOnEndAnimation([this](TAnimationDef*, IZorvaneModelAnimation*, TAnimationCachingState s) {
            Events.push_back(s == TAnimationCachingState::Finished ? "end" : "?");
        });
        ABaker.SetOnBeginFrame([this](TAnimationDef*, IZorvaneModelAnimation*, std::int32_t c, std::int32_t total) {
            Events.push_back("frame " + std::to_string(c) + "/" + std::to_string(total));
        });
        ABaker.SetOnEndFrame([this](TAnimationDef*, IZorvaneModelAnimation*, std::int32_t c, std::int32_t) {
            Events.push_back("done " + std::to_string(c));
        });
        ABaker.SetOnCached([this](TAnimationDef*, IZorvaneModelAnimation*, std::int32_t c, TAnimationBuffer* buffer) {
            Events.push_back("cached " + std::to_string(c) + " " + buffer->Mesh()->Id());
        });
    }
};

} // namespace

// 1 s at 60 frames a second: 60 frames a step of 1/59 s apart, frame c showing the pose at
// c steps; every event in order; the animation Ready and the timer running again after.
TEST_F(AnimationBakingTest, BakesEveryFrameAtItsTime)
{
    TAnimationDef* walk = AddAnimation(1);
    // A second, unrelated animation keeps the timer on, so the bake has a running timer to pause
    // and bring back.
    auto* running = fmx::Create<fmx::TFloatAnimation>(nullptr);
    running->SetDuration(10);
    running->Start();
    ASSERT_TRUE(fmx::TAnimator::TimerEnabled());
    // Turns false at the first step that finds the timer off and stays false. It would remain true
    // if the hook never ran, so the check below also shows that steps were processed.
    bool timerDuringBake = true;
    Played->OnProcess = [&](int) { timerDuringBake = timerDuringBake && fmx::TAnimator::TimerEnabled(); };

    TEventLog log;
    TAnimationCaching baker(&Model, {TFlag::VertexPosition, TFlag::Compressed}, Component.get());
    log.Attach(baker);
    walk->Cache(&baker);

    EXPECT_FALSE(timerDuringBake);
    EXPECT_TRUE(fmx::TAnimator::TimerEnabled());
    running->Free();
    ASSERT_EQ(walk->FrameCount(), 60);
    EXPECT_EQ(walk->BufferingState(), TState::Ready);
    // Prop must be missing here, since it has no frame cache.
    EXPECT_EQ(walk->Buffers()->Keys(), (std::vector<TMeshDef*>{Body, Arm}));
    const double step = 1.0 / 59;
    for (TMeshDef* mesh : {Body, Arm}) {
        EXPECT_TRUE(walk->Buffers()->Items(mesh)->IsBuffered());
        EXPECT_EQ(walk->Buffers()->Items(mesh)->BufferedFrames(), 60);
        for (std::size_t c = 0; c < 60; ++c) {
            const std::vector<fmx::TPoint3D> positions = FramePositions(*walk, mesh, c);
            ASSERT_EQ(positions.size(), mesh == Body ? 4u : 2u);
            // The X of vertex 1 carries the time of the pose: frame 30 holds 30/59, about 0.508,
            // and frame 59 holds 1, the full duration.
            EXPECT_NEAR(positions[1].X, c * step, 1e-5) << mesh->Id() << " frame " << c;
            EXPECT_EQ(positions[1].Y, 1);
            EXPECT_EQ(positions[1].Z, mesh == Body ? 1 : 2);
        }
    }
    EXPECT_FLOAT_EQ(Played->Times[59], float(59 * step));
    // Skinning wrote into the bake's own position buffers, never into the meshes' vertices.
    EXPECT_EQ(Component->Root.Children[0]->Data.VertexBuffer().Vertices(1).X, -1);

    std::vector<std::string> expected = {"begin"};
    for (int c = 0; c < 60; ++c) {
        expected.push_back("frame " + std::to_string(c) + "/60");
        expected.push_back("cached " + std::to_string(c) + " Body");
        expected.push_back("cached " + std::to_string(c) + " Arm");
        expected.push_back("done " + std::to_string(c));
    }
    expected.push_back("end");
    EXPECT_EQ(log.Events, expected);
    EXPECT_EQ(Played->Calls, (std::vector<std::string>{"Start", "ResetCaching", "ResetCaching", "Stop"}));
    // The armature runs once a frame, not once a mesh: two meshes are stored per frame, yet the
    // count is 60.
    EXPECT_EQ(Component->Armatures[0]->Calls, 60);
}

// Every flag set stores every frame: the positions or the whole vertex buffer, deflated or not.
TEST_F(AnimationBakingTest, EveryFlagSetStoresFrames)
{
    // Component names the part of the buffer in which a flag set leaves its data. No flags and
    // AllAttributes are both expected to store the whole buffer.
    const struct {
        const char* Name;
        TAnimationCachingFlags Flags;
        TMeshBufferComponent Component;
        bool Compressed;
    } cases[] = {
        {"positions", {TFlag::VertexPosition}, TMeshBufferComponent::Vertex, false},
        {"positions deflated", {TFlag::VertexPosition, TFlag::Compressed}, TMeshBufferComponent::Vertex, true},
        {"whole buffer", {}, TMeshBufferComponent::All, false},
        {"all attributes", {TFlag::AllAttributes}, TMeshBufferComponent::All, false},
        {"whole buffer deflated", {TFlag::Compressed}, TMeshBufferComponent::All, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // 0.05 s at 60 frames a second gives 3 frames, a step of 0.025 s apart, so the last one
        // lies at the full 0.05 s.
        TAnimationDef* animation = AddAnimation(0.05f);
        TAnimationCaching baker(&Model, c.Flags, Component.get());
        animation->Cache(&baker);
        ASSERT_EQ(animation->BufferingState(), TState::Ready);
        ASSERT_EQ(animation->FrameCount(), 3);
        // A reference to the component's live vertices, so the reads after the bake see whatever
        // skinning wrote there.
        const fmx::TVertexBuffer& bodyVertices = Component->Root.Children[0]->Data.VertexBuffer();
        for (std::size_t frame = 0; frame < 3; ++frame) {
            TMeshBufferObject& stored = *animation->Buffers()->Items(Body)->Frames()[frame];
            ASSERT_EQ(stored.IsCompressed(c.Component), c.Compressed);
            std::size_t size = 0;
            if (c.Compressed)
                size = stored.Decompress(c.Component)->Size();
            else
                size = zvtest::TRecordingBackend::Data(stored, c.Component).size();
            EXPECT_EQ(size, c.Component == TMeshBufferComponent::Vertex ? 4 * 12 : bodyVertices.Size());
        }
        // Without position buffers skinning goes into the meshes' own vertices.
        EXPECT_NEAR(bodyVertices.Vertices(1).X, c.Component == TMeshBufferComponent::All ? animation->Duration() : -1,
                    1e-6);
        // Puts vertex 1 back to its rest position. Otherwise the X of 0.05 left by one
        // whole-buffer case would let the next one pass even if it wrote nothing.
        Component->Root.Children[0]->Data.VertexBuffer().SetVertices(1, {-1, 1, 1});
    }
}

// One frame: a step of 0, the pose at the start.
TEST_F(AnimationBakingTest, SingleFrameLiesAtTheStart)
{
    // 0.01 s is only 0.6 of a frame but still yields one. Dividing the duration by the frame count
    // less one, as for longer animations, would here divide by zero.
    TAnimationDef* blink = AddAnimation(0.01f);
    TAnimationCaching baker(&Model, {TFlag::VertexPosition, TFlag::Compressed}, Component.get());
    blink->Cache(&baker);
    ASSERT_EQ(blink->FrameCount(), 1);
    EXPECT_EQ(FramePositions(*blink, Body, 0)[1].X, 0);
    EXPECT_EQ(blink->BufferingState(), TState::Ready);
}

// A failing step: the frame still ends, the animation is back at None without frames, the timer
// has its state back whatever it was, the error reaches the caller, OnEndAnimation stays silent,
// and a later bake starts again.
TEST_F(AnimationBakingTest, FailedBakeLeavesNothingBehind)
{
    // Both starting states are needed: with the timer on alone, a bake that simply switched it on
    // at the end would pass as well.
    for (bool timerBefore : {true, false}) {
        SCOPED_TRACE(timerBefore ? "timer on" : "timer off");
        TAnimationDef* walk = AddAnimation(0.1f);
        fmx::TFloatAnimation* running = nullptr;
        if (timerBefore) {
            running = fmx::Create<fmx::TFloatAnimation>(nullptr);
            running->SetDuration(10);
            running->Start();
        }
        // Steps count from 0, so two frames have been played before the error, and the checks
        // below show that none of them is kept.
        Played->OnProcess = [](int step) {
            if (step == 2)
                throw fmx::Exception("joint lost");
        };
        TEventLog log;
        TAnimationCaching baker(&Model, {TFlag::VertexPosition}, Component.get());
        log.Attach(baker);
        EXPECT_EQ(Raised([&] { walk->Cache(&baker); }), "joint lost");
        EXPECT_EQ(fmx::TAnimator::TimerEnabled(), timerBefore);
        EXPECT_EQ(walk->BufferingState(), TState::None);
        EXPECT_EQ(walk->Buffers(), nullptr);
        EXPECT_EQ(walk->GetNextCacheFrame(Body, 0), nullptr);
        // "done 2" as the last entry shows two things: the failing frame was closed, and no "end"
        // followed it.
        EXPECT_EQ(log.Events.back(), "done 2");
        EXPECT_EQ(Played->Calls.back(), "Stop");

        // The hook has to go first, or the second bake would throw at step 2 again.
        Played->OnProcess = nullptr;
        Model.CacheAnimations({fmx::TValue::From(walk->Id())}, {TFlag::VertexPosition}, Component.get());
        EXPECT_EQ(walk->BufferingState(), TState::Ready);
        // Freeing it stops the timer, which the next pass and the checks after the loop expect to
        // be off.
        if (running)
            running->Free();
    }

    // An error before the first frame: no finish, but the animation is stopped and the timer
    // back.
    TAnimationDef* run = AddAnimation(0.1f);
    TAnimationCaching baker(&Model, {TFlag::Compressed}, Component.get());
    baker.SetOnBeginAnimation(
        [](TAnimationDef*, IZorvaneModelAnimation*, TAnimationCachingState) { throw fmx::Exception("refused"); });
    EXPECT_EQ(Raised([&] { run->Cache(&baker); }), "refused");
    EXPECT_FALSE(fmx::TAnimator::TimerEnabled());
    EXPECT_EQ(run->BufferingState(), TState::None);
    // Start is already recorded when the begin handler throws, so Stop has to follow; the missing
    // ResetCaching shows that the bake got no further.
    EXPECT_EQ(Played->Calls, (std::vector<std::string>{"Start", "Stop"}));
}

// Two ways to have nothing to bake: a definition the component has no player for, and one whose
// duration of 0 gives no frames. Both return without an event, an error or a change of state.
TEST_F(AnimationBakingTest, NothingToPlayChangesNothing)
{
    TAnimationDef* unplayed = Model.AddEmptyAnimation("Unplayed"); // no animation object
    TAnimationDef* empty = AddAnimation(0);                        // no frames
    TEventLog log;
    TAnimationCaching baker(&Model, {TFlag::VertexPosition}, Component.get());
    log.Attach(baker);
    unplayed->Cache(&baker);
    empty->Cache(&baker);
    EXPECT_TRUE(log.Events.empty());
    EXPECT_EQ(unplayed->BufferingState(), TState::None);
    EXPECT_EQ(empty->BufferingState(), TState::None);
    // Played belongs to the empty animation, so this shows that it was not even started.
    EXPECT_TRUE(Played->Calls.empty());
}

TEST_F(AnimationBakingTest, ModelComponentGivenOrMade)
{
    fmx::TObjectPtr<fmx::TComponent> plain = fmx::MakeObject<fmx::TComponent>(nullptr);
    EXPECT_EQ(Raised([&] { TAnimationCaching(&Model, {}, plain.get()); }),
              "failed to cache model animations - model not a valid TZorvaneModel");
    // These two checks rely on no factory being registered yet, so they must stay ahead of the
    // registration below.
    EXPECT_EQ(Raised<fmx::EAbstractError>([&] { TAnimationCaching(&Model, {}, nullptr); }).empty(), false);
    EXPECT_NE(Raised<fmx::EAbstractError>([&] { TAnimationCaching(&Model, {}, nullptr); }).find("registered"),
              std::string::npos);

    // Without a model component the baker makes one, and frees it with itself; a given one
    // stays.
    RegisterAnimatedModelFactory(
        [](TModelDef* ADef) -> fmx::TComponent* { return fmx::Create<TFakeAnimatedModel>(ADef); });
    // The counter is shared by all fake models, so only its growth from here on is meaningful.
    const int freed = TFakeAnimatedModel::Freed();
    {
        // Both bakers end with this block, before the count is read. A growth of exactly 1 means
        // the component made by the first was freed and the given one was not.
        TAnimationCaching made(&Model, {}, nullptr);
        ASSERT_NE(dynamic_cast<TFakeAnimatedModel*>(made.Model()), nullptr);
        EXPECT_EQ(static_cast<TFakeAnimatedModel*>(made.Model())->Root.Def(), &Model);
        TAnimationCaching given(&Model, {}, Component.get());
        EXPECT_EQ(given.Model(), Component.get());
    }
    EXPECT_EQ(TFakeAnimatedModel::Freed(), freed + 1);
    // The registration would outlast this test, and a repeated run in the same process would then
    // fail the checks that expect no factory.
    RegisterAnimatedModelFactory(nullptr);
}
