/*
 * Checks animation definitions: how stages and interpolators give a duration and a frame count,
 * how they pass through JSON, and how a bake fills frame buffers per mesh and serves them. The
 * caching tests share a fixture with a small mesh tree and a three-frame animation. They follow
 * the order a bake needs: InitializeCaching makes the buffers, StartCaching hands one out,
 * CacheFrame fills it, and FinalizeCaching makes the state Ready, after which GetNextCacheFrame
 * gives frames out. A baker that runs a callback lets a test write its bake inline and see which
 * thread it runs on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FakeAnimatedModel.h"
#include "FakeModel.h"
#include "Fmx.Threads.h"
#include "LogCapture.h"
#include "Raised.h"
#include "RecordingBackend.h"
#include "SourceBytes.h"
#include "UnderTsan.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Mesh.h"

using namespace zorvane;
using fmx::TPoint3D;
using zvtest::Raised;
using zvtest::TFakeModel;
using zvtest::TRecordingBackend;
using TState = TAnimationBufferingState;
using TFlag = TAnimationCachingFlag;

namespace {

// A stage of one point interpolator lasting ADuration seconds.
TAnimationStageDef* AddStage(TAnimationDef& animation, const std::string& id, float duration)
{
    // The constructor tells the stage its animation but does not add it; that happens when
    // AddStage takes the unique_ptr, so the caller gets a borrowed pointer.
    auto stage = std::make_unique<TAnimationStageDef>(&animation);
    stage->SetId(id);
    auto inter = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
    inter->SetDuration(duration);
    stage->AddInterpolator(std::move(inter));
    return animation.AddStage(std::move(stage));
}

// A model definition that is a mesh itself, as the model is: baking leaves it out.
class TMeshModel : public TMeshDef, public IDefinitionModel {
public:
    TMeshModel() : TMeshDef(nullptr) { SetId("Model"); }
    // The model and the root of its tree are the same object here, so a bake started at the model
    // meets a mesh first.
    IDefinitionModel* AsModel() noexcept override { return this; }
    TTransformDef* ModelDef() noexcept override { return this; }
    // Lookups by id find nothing here, so a test whose stages must resolve a reference uses
    // TFakeModel instead.
    TCustomDef* FindDefById(std::string_view) override { return nullptr; }
    TMaterialDef* FindMaterialById(std::string_view) override { return nullptr; }
    void AddMaterial(std::string_view, TMaterialDef*) override {}
    bool ExtractMaterial(TMaterialDef*) override { return false; }
    TBehaviourDef* FindBehaviourById(std::string_view) override { return nullptr; }
    bool RegisterTextureAsset(IZorvaneAsset*) override { return false; }
    IZorvaneAsset* TryGetTextureAsset(IZorvaneAsset*) override { return nullptr; }
    IZorvaneAssetsPackage* Package() const noexcept override { return nullptr; }
    IZorvaneAsset* Asset() const noexcept override { return nullptr; }
    const std::string& Filename() const noexcept override { return FFilename; }
    void AddLight(TLightDef*) override {}
    void AddCamera(TCameraDef*) override {}
    void AddLateResolve(TCustomDef*, TJSONValue) override {}

private:
    std::string FFilename;
};

// Three vertices in the default format.
void FillTriangle(TMeshDef& mesh)
{
    fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, 3);
    // x follows the index, giving (0,1,2), (1,1,2) and (2,1,2), so a byte comparison notices
    // vertices that are swapped or lost.
    for (int i = 0; i < 3; ++i)
        buffer.SetVertices(i, {float(i), 1, 2});
    mesh.SetVertices(&buffer);
    mesh.AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
}

// Reads positions one by one through the accessor and lays them end to end, which is the layout
// expected of a frame stored with the Vertex component alone. The other attributes of the buffer
// are left out.
std::vector<std::uint8_t> PackedPositions(const fmx::TVertexBuffer& vertices)
{
    std::vector<TPoint3D> positions;
    for (std::int32_t i = 0; i < vertices.Length(); ++i)
        positions.push_back(vertices.Vertices(i));
    return zvtest::Bytes(positions.data(), positions.size() * sizeof(TPoint3D));
}

// A baker whose Execute runs the callback it was given. The tests' callbacks capture locals by
// reference, so those locals must outlive the Cache call that runs them.
class TLatchedBaker : public TAnimationCaching {
public:
    TLatchedBaker(TAnimationCachingFlags flags, fmx::TComponent* model, std::function<void(TAnimationDef*)> body)
        : TAnimationCaching(nullptr, flags, model), FBody(std::move(body))
    {
    }
    void Execute(TAnimationDef* AAnimDef) override { FBody(AAnimDef); }

private:
    std::function<void(TAnimationDef*)> FBody;
};

// Runs what was queued for the main thread. The loop goes on until CheckSynchronize reports that
// nothing was left, because a queued call may queue another.
void RunQueuedCalls()
{
    while (fmx::TThread::CheckSynchronize()) {}
}

// The model -> A -> B meshes, and a mesh C below a plain transform; an animation of three
// frames (0.05 s at 60 per second).
class AnimationCachingTest : public testing::Test {
protected:
    AnimationCachingTest()
    {
        const zvtest::TMeshTree tree = zvtest::AddMeshTree(Model, "A", "B", "C");
        A = tree.Top;
        B = tree.Below;
        C = tree.Apart;
        for (TMeshDef* mesh : {A, B, C})
            FillTriangle(*mesh);
        // The stage has to be in place before PrepareAnimationData, which takes the duration from
        // the stages: 0.05 s at 60 frames a second gives the three frames the tests count on.
        Animation = std::make_unique<TAnimationDef>(&Model);
        AddStage(*Animation, "s", 0.05f);
        Animation->PrepareAnimationData();
    }
    void TearDown() override
    {
        // The animation goes first, so that whatever its destruction queues still runs while
        // Backend is there to record it, and the check below covers that work too.
        Animation.reset();
        RunQueuedCalls();
        EXPECT_FALSE(Backend.BufferWorkOffMainThread);
    }
    // Borrowed from the animation's buffers: InitializeCaching must have made them, and a change
    // of the frame rate renews the frames.
    const TMeshBufferObjectList& Frames(TMeshDef* mesh) { return Animation->Buffers()->Items(mesh)->Frames(); }

    // Members are destroyed in reverse order, so the backend declared first outlives the model,
    // and the model outlives the component and the animation built on its address.
    TRecordingBackend Backend;
    TMeshModel Model;
    fmx::TObjectPtr<zvtest::TFakeAnimatedModel> Component = fmx::MakeObject<zvtest::TFakeAnimatedModel>(&Model);
    TMeshDef* A;
    TMeshDef* B;
    TMeshDef* C;
    std::unique_ptr<TAnimationDef> Animation;
};

} // namespace

TEST(AnimationDefinitionsTest, DurationAndFrameCount)
{
    TAnimationDef fresh(nullptr);
    EXPECT_EQ(fresh.FrameRate(), 60);
    EXPECT_EQ(fresh.BufferingState(), TState::None);
    EXPECT_FALSE(fresh.IsCached());
    EXPECT_FALSE(fresh.IsCacheable());
    EXPECT_EQ(WriteJSON(fresh.ToJSON().AsValue()), R"({"Type":"Zorvane.DefTypes.TAnimationDef","Id":"","Stages":[]})");

    struct TRow {
        std::vector<float> Durations; // one stage each
        std::int32_t Rate;
        std::int32_t Frames;
    };
    // A part frame counts as a whole one: 1.01 s at 60 is 60.6, so 61. The longest stage sets the
    // duration, not the sum: 0.5 s and 1.5 s give 1.5 * 60 = 90 and not 120.
    const TRow rows[] = {
        {{1}, 60, 60},
        {{1.01f}, 60, 61},
        {{2.5f}, 24, 60},
        {{}, 60, 0},
        {{0.5f, 1.5f}, 60, 90},
        // 0.1f widened to double is 0.100000001490116: not a seventh frame.
        {{0.1f}, 60, 6},
        {{1.1f}, 60, 66},
    };
    for (const TRow& row : rows) {
        TAnimationDef animation(nullptr);
        for (std::size_t i = 0; i < row.Durations.size(); ++i)
            AddStage(animation, "s" + std::to_string(i), row.Durations[i]);
        animation.SetFrameRate(row.Rate);
        animation.PrepareAnimationData();
        EXPECT_EQ(animation.FrameCount(), row.Frames) << row.Rate;
    }
    TAnimationDef animation(nullptr);
    AddStage(animation, "s", 0.0015f);
    // 1.5 ms becomes 2, and 1001 ms at the default rate is 60.06 frames, so 61.
    EXPECT_EQ(animation.GetDurationInMilliseconds(), 2);
    EXPECT_EQ(animation.ComputeFrameCountFromMilliseconds(1001), 61);
}

TEST(AnimationDefinitionsTest, StagesFindTheirNodeAndInterpolators)
{
    TFakeModel model;
    TArmatureDef armature(&model);
    auto root = std::make_unique<TJointDef>(&armature);
    root->SetId("Arm");
    TJointDef* joint = root.get();
    armature.SetRoot(std::move(root));
    model.Armatures = {&armature};
    // A second node named Arm, this one in the tree, shows which place is searched first when the
    // reference is resolved.
    auto* arm = new TTransformDef(&model);
    arm->SetId("Arm");
    model.AddChild(arm);
    auto* leg = new TTransformDef(&model);
    leg->SetId("Leg");
    model.AddChild(leg);

    TAnimationDef animation(&model);
    // Types are given with and without their namespace, and both are accepted. Stage b finds Leg
    // by the text leg, so ids match without regard to case. Null and an empty reference both leave
    // the stage without a node.
    animation.FromJSON(&model, TJSONObject::Parse(R"({"Id":"walk","Stages":[
        {"Id":"a","Reference":"Arm","Interpolators":[
            {"Type":"Zorvane.DefTypes.TPoint3DInterpolatorDef","Id":"p","Path":"Position.Point","Duration":2},
            {"Type":"TQuaternion3DInterpolatorDef","Id":"q","Path":"Quaternion"}]},
        {"Id":"b","Reference":"leg"},
        {"Id":"c","Reference":null},
        {"Id":"d","Reference":""}]})")
                                   .AsValue());
    ASSERT_EQ(animation.Stages().size(), 4u);
    const TAnimationStageDef& a = *animation.Stages()[0];
    EXPECT_EQ(a.Reference(), joint); // the armatures first, then the tree
    EXPECT_EQ(a.Animation(), &animation);
    EXPECT_NE(dynamic_cast<TQuaternion3DInterpolatorDef*>(a.FindInterpolatorById("q")), nullptr);
    EXPECT_EQ(a.GetDurationInSeconds(), 2);
    EXPECT_EQ(animation.Stages()[1]->Reference(), leg);
    EXPECT_EQ(animation.Stages()[2]->Reference(), nullptr);
    EXPECT_EQ(animation.Stages()[3]->Reference(), nullptr);
    animation.PrepareAnimationData();
    EXPECT_EQ(animation.Duration(), 2);

    // What the animation writes it reads back, stages without a node among them.
    const std::string text = WriteJSON(animation.ToJSON().AsValue());
    EXPECT_NE(text.find(R"("Id":"c","Animation":"walk","Reference":null)"), std::string::npos);
    TAnimationDef copy(&model);
    copy.FromJSON(&model, TJSONObject::Parse(text).AsValue());
    EXPECT_EQ(WriteJSON(copy.ToJSON().AsValue()), text);

    struct TRow {
        const char* Stage;
        const char* Message;
    };
    // Type names, unlike ids, must match in case. An interpolator without a path is refused rather
    // than skipped, and the message starts with the id of the stage that failed.
    const TRow rows[] = {
        {R"({"Id":"s","Reference":"Nope"})", R"(transform with id "Nope" not found)"},
        {R"({"Id":"s","Interpolators":[{"Type":"tpoint3dinterpolatordef"}]})",
         "invalid interpolator type found: tpoint3dinterpolatordef"},
        {R"({"Id":"s","Interpolators":[{"Type":"Zorvane.DefTypes.TBogus"}]})",
         "invalid interpolator type found: Zorvane.DefTypes.TBogus"},
        {R"({"Id":"s","Interpolators":[{"Type":"TPoint3DInterpolatorDef"}]})",
         "failed to load interpolator path - property path value not found"},
        {R"({"Id":"s","Interpolators":{}})", "Invalid class typecast"},
    };
    for (const TRow& row : rows) {
        TAnimationStageDef stage(&animation);
        EXPECT_EQ(Raised([&] { stage.FromJSON(&model, TJSONObject::Parse(row.Stage).AsValue()); }),
                  std::string("failed to load animation stage s - ") + row.Message);
    }

    // A stage whose id is taken is not added.
    EXPECT_EQ(
        Raised([&] { copy.FromJSON(&model, TJSONObject::Parse(R"({"Stages":[{"Id":"x"},{"Id":"a"}]})").AsValue()); }),
        "TAnimationDef: Stage with id a already exists");
    // Reading adds to the stages already there: x joined the four before a was refused, and it
    // stays.
    EXPECT_EQ(copy.Stages().size(), 5u);
    EXPECT_EQ(copy.AddStage(nullptr), nullptr);
}

TEST_F(AnimationCachingTest, BuffersForEveryMeshBelowTheModel)
{
    Animation->InitializeCaching(&Model);
    EXPECT_EQ(Animation->BufferingState(), TState::Started);
    // C gets no buffer: the walk from the model goes through meshes and does not pass the plain
    // transform above C.
    EXPECT_EQ(Animation->Buffers()->Keys(), (std::vector<TMeshDef*>{A, B}));
    for (TMeshDef* mesh : {A, B}) {
        EXPECT_TRUE(mesh->IsStatic());
        ASSERT_EQ(Frames(mesh).size(), 3u);
        for (const auto& frame : Frames(mesh))
            EXPECT_EQ(frame->StaticBuffer(), mesh->BufferObject());
    }
    EXPECT_NE(A->BufferObject(), nullptr);
    EXPECT_EQ(Animation->GetNextCacheFrame(A, 0), nullptr); // not Ready yet
}

TEST_F(AnimationCachingTest, FramesStoreWhatTheFlagsSay)
{
    struct TRow {
        TAnimationCachingFlags Flags;
        TMeshBufferComponent Component;
        bool Compressed;
    };
    const TRow rows[] = {
        {{TFlag::AllAttributes}, TMeshBufferComponent::All, false},
        {{TFlag::VertexPosition}, TMeshBufferComponent::Vertex, false},
        {{TFlag::Compressed}, TMeshBufferComponent::All, true},
        {{TFlag::Compressed, TFlag::VertexPosition}, TMeshBufferComponent::Vertex, true},
    };
    for (const TRow& row : rows) {
        // A new InitializeCaching drops the previous row's bake: the state is Started again and
        // the buffer holds no frames.
        Animation->InitializeCaching(B);
        TAnimationBuffer* buffer = Animation->StartCaching(B);
        ASSERT_NE(buffer, nullptr);
        fmx::TVertexBuffer& vertices = *B->VertexSource();
        Animation->CacheFrame(buffer, &vertices, nullptr, row.Flags); // no index buffer: nothing at all
        EXPECT_EQ(Animation->BufferingState(), TState::Started);
        EXPECT_EQ(buffer->BufferedFrames(), 0);

        std::vector<std::vector<std::uint8_t>> expected;
        for (int frame = 0; frame < 3; ++frame) {
            // The source is changed in place for each frame, so the expected bytes are copied out
            // before the next round overwrites them.
            vertices.SetVertices(0, {float(frame), 5, 5});
            expected.push_back(row.Component == TMeshBufferComponent::All ? zvtest::Bytes(vertices)
                                                                          : PackedPositions(vertices));
            Animation->CacheFrame(buffer, &vertices, B->IndexSource(), row.Flags);
            EXPECT_EQ(Animation->BufferingState(), frame < 2 ? TState::Caching : TState::Cached);
        }
        for (int frame = 0; frame < 3; ++frame) {
            TMeshBufferObject& stored = *buffer->Frames()[std::size_t(frame)];
            if (row.Compressed) {
                ASSERT_TRUE(stored.IsCompressed(row.Component));
                auto inflated = stored.Decompress(row.Component);
                EXPECT_EQ(zvtest::Bytes(inflated->Memory(), std::size_t(inflated->Size())),
                          expected[std::size_t(frame)]);
            } else {
                EXPECT_EQ(TRecordingBackend::Data(stored, row.Component), expected[std::size_t(frame)]);
            }
        }
        // A full buffer takes nothing more.
        Animation->CacheFrame(buffer, &vertices, B->IndexSource(), row.Flags);
        EXPECT_EQ(Animation->BufferingState(), TState::Cached);
        EXPECT_EQ(buffer->BufferedFrames(), 3);
        Animation->StopCaching(buffer);
        EXPECT_TRUE(buffer->IsBuffered());
    }
}

TEST_F(AnimationCachingTest, ReadyServesFramesThroughTheMeshsCurrentCopy)
{
    Animation->InitializeCaching(&Model);
    // No frame was cached, yet finalizing makes the state Ready; readiness follows from the steps
    // taken, not from how full the buffers are.
    Animation->FinalizeCaching();
    EXPECT_EQ(Animation->BufferingState(), TState::Ready);
    EXPECT_EQ(Animation->StartCaching(A), nullptr);
    EXPECT_EQ(Animation->GetNextCacheFrame(A, 1), Frames(A)[1].get());
    // Indices outside 0 to 2 fall back to the first frame, whereas a mesh without buffers gives
    // null.
    EXPECT_EQ(Animation->GetNextCacheFrame(A, -1), Frames(A)[0].get());
    EXPECT_EQ(Animation->GetNextCacheFrame(A, 3), Frames(A)[0].get());
    EXPECT_EQ(Animation->GetNextCacheFrame(C, 0), nullptr);

    // The mesh's copy renewed: a frame served now borrows from the new one.
    TMeshBufferObject* before = A->BufferObject();
    A->UpdateMeshBuffer();
    ZV_EXPECT_RENEWED(A->BufferObject(), before);
    EXPECT_EQ(Animation->GetNextCacheFrame(A, 1)->StaticBuffer(), A->BufferObject());

    // Another frame rate renews the frames: the bake is gone and can be made again.
    Animation->SetFrameRate(40);
    // 0.05 s at 40 is 2 frames. The list is already resized, but nothing is served until a new
    // bake has been finished.
    EXPECT_EQ(Animation->FrameCount(), 2);
    EXPECT_EQ(Animation->BufferingState(), TState::None);
    EXPECT_EQ(Frames(A).size(), 2u);
    EXPECT_EQ(Animation->GetNextCacheFrame(A, 0), nullptr);
    Animation->InitializeCaching(&Model);
    EXPECT_EQ(Animation->BufferingState(), TState::Started);
}

TEST_F(AnimationCachingTest, CacheHandsTheAnimationToItsBaker)
{
    fmx::TObject other;
    // Cache accepts a TObject and casts it, so null fails in the same way as a wrong class.
    EXPECT_EQ(Raised<fmx::EInvalidCast>([&] { Animation->Cache(&other); }), "Invalid class typecast");
    EXPECT_EQ(Raised<fmx::EInvalidCast>([&] { Animation->Cache(nullptr); }), "Invalid class typecast");
    TAnimationDef* baked = nullptr;
    TLatchedBaker baker({TFlag::Compressed}, Component.get(), [&](TAnimationDef* animation) { baked = animation; });
    Animation->Cache(&baker);
    EXPECT_EQ(baked, Animation.get());
    EXPECT_TRUE(Animation->IsCacheable());
}

// A frame asks for its baked frame with the canvas held, and a bake's handlers may take the
// canvas: a reader never waits for a bake. Asked during it, on any thread, it gets none at once
// (the mesh is drawn as skinning leaves it); asked after it, the frame.
TEST_F(AnimationCachingTest, AReaderDoesNotWaitForABake)
{
    TMeshBufferObject* servedDuring = nullptr;
    bool askedDuring = false;
    TLatchedBaker baker({TFlag::VertexPosition}, Component.get(), [&](TAnimationDef* animation) {
        animation->InitializeCaching(B);
        std::thread reader([&] {
            servedDuring = Animation->GetNextCacheFrame(B, 0);
            askedDuring = true;
        });
        // Joining inside the bake is the test itself: a reader that waited for the bake to end
        // would hang here. The join also makes the plain variables readable afterwards.
        reader.join();
        animation->FinalizeCaching();
    });
    Animation->Cache(&baker);
    // servedDuring starts as null, so this flag proves that the reader did ask.
    EXPECT_TRUE(askedDuring);
    EXPECT_EQ(servedDuring, nullptr);
    ASSERT_FALSE(Frames(B).empty());
    EXPECT_EQ(Animation->GetNextCacheFrame(B, 0), Frames(B)[0].get());
}

TEST_F(AnimationCachingTest, BakeOffTheMainThreadRunsOnTheMainThread)
{
    std::atomic<bool> done{false};
    bool onMainThread = false;
    TLatchedBaker baker({TFlag::VertexPosition}, Component.get(), [&](TAnimationDef* animation) {
        onMainThread = fmx::TThread::IsMainThread();
        animation->InitializeCaching(B);
        animation->CacheFrame(animation->StartCaching(B), B->VertexSource(), B->IndexSource(), {TFlag::VertexPosition});
        animation->FinalizeCaching();
    });
    // Cache blocks the worker until the bake is done, so the main thread must serve its queue
    // before it joins; joining first would leave both waiting.
    std::thread worker([&] {
        Animation->Cache(&baker);
        done = true;
    });
    // The loader waits until the main thread has baked, which it does while it serves its queue.
    while (!done)
        fmx::TThread::CheckSynchronize(1);
    worker.join();
    EXPECT_TRUE(onMainThread);
    TMeshBufferObject* frame = Animation->GetNextCacheFrame(B, 0);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(B->BufferObject(), nullptr);
    EXPECT_EQ(frame->StaticBuffer(), B->BufferObject());
    // One frame of three was cached, and index 0 is that one, so its bytes can be compared with
    // the unchanged source.
    EXPECT_EQ(TRecordingBackend::Data(*frame, TMeshBufferComponent::Vertex), PackedPositions(*B->VertexSource()));
}
