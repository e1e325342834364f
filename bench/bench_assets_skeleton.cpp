// CPU skinning of 100,000 vertices with four weights each over 64 joints, and 300 key
// animations stepped by hand, each against a plain loop doing the same arithmetic over flat
// arrays in the same run. The skinning pair poses the joints anew before every pass; both sides
// then compute the 64 offsets (inverse bind x joint in skeleton space) and move every vertex
// from its bind position. A second pair draws with the pose unchanged, which the armature
// skips. The outputs are compared once before timing.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSmoke.h"
#include "Fmx.Classes.h"
#include "Zorvane.Animation.h"
#include "Zorvane.Armature.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.Joint.h"
#include "Zorvane.Mesh.h"
#include "Zorvane.Segment.h"

using namespace zorvane;
using fmx::TMatrix3D;
using fmx::TPoint3D;

namespace {

// Fewer vertices and tracks in the smoke run.
const std::int32_t VertexCount = zvbench::FullOrSmoke(100000, 2000);
// RunBaseline sizes its stack array of offsets with this, so it must stay a compile-time constant.
// It must also be no smaller than Influences, or the search for distinct joints per vertex would
// never end.
constexpr int JointCount = 64;
// Stride of the flat Joint and Weight arrays: vertex v owns the entries v * 4 to v * 4 + 3.
constexpr int Influences = 4;
const int TrackCount = zvbench::FullOrSmoke(300, 20);

// A mesh that is also an animation host with nothing behind it: no manager, and the other two
// calls are ignored. The skinning fixture parents both the body mesh and the armature to it.
class TBenchModel : public TZorvaneMesh, public IZorvaneAnimationHost {
public:
    using TZorvaneMesh::TZorvaneMesh;
    TZorvaneAnimationManager* AnimationManager() const override { return nullptr; }
    void ResolvingSegment(const std::string&, TZorvaneTransform*) override {}
    void DebugOut(bool) override {}
};

// The local transform of a joint, relative to the joint before it: a turn about Z, then a shift
// along X. Joint 2 at frame 3 turns by 0.05 radians and moves by 0.02. The frame enters the angle
// of each joint, so two neighbouring frames never give the same pose.
TMatrix3D Pose(int AJoint, int AFrame)
{
    const float angle = 0.01f * static_cast<float>(AFrame + AJoint);
    return TMatrix3D::CreateRotationZ(angle) * TMatrix3D::CreateTranslation({0.01f * float(AJoint), 0, 0});
}

// One skinned body in two forms: definitions and components for the engine, and flat arrays of the
// same numbers for the plain loop. The constructor fills both from the same random draws, and
// index j means the same joint in JointDefs, Joints and InverseBind.
struct TSkinFixture {
    TSkinFixture()
    {
        Body = new TMeshDef(ModelDef.get());
        Body->SetId("Body");
        // The fixed seed gives each fixture of a run the same vertices, joints and weights, so the
        // engine and baseline benchmarks work on equal data although each builds its own fixture.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(-1, 1);
        fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, VertexCount);
        for (std::int32_t i = 0; i < VertexCount; ++i)
            vertices.SetVertices(i, {coordinate(random), coordinate(random), coordinate(random)});
        Body->SetVertices(&vertices);
        // A single triangle over the first three vertices is enough here, as what is measured is
        // moving vertices, not drawing them.
        Body->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
        ModelDef->AddMesh(Body);
        auto* armature = new TArmatureDef(ModelDef.get());
        armature->SetId("Skeleton");
        ModelDef->AddArmature(armature);
        auto root = std::make_unique<TJointDef>(armature);
        root->SetId("J0");
        // The raw pointer is taken before the move below empties the unique_ptr.
        JointDefs.push_back(root.get());
        armature->SetRoot(std::move(root));
        // Each joint under the one before, a small step further.
        for (int j = 1; j < JointCount; ++j) {
            auto joint = std::make_unique<TJointDef>(armature);
            joint->SetId("J" + std::to_string(j));
            joint->SetParent(JointDefs.back());
            joint->SetTransform(TMatrix3D::CreateTranslation({0.01f, 0, 0}));
            // The last entry of JointDefs is the parent and the added joint becomes the new last
            // entry, so the joints form one chain 64 deep, not a fan under the root.
            JointDefs.push_back(JointDefs.back()->AddJoint(std::move(joint)));
        }
        TControllerDef* controller = ModelDef->AddController(std::make_unique<TControllerDef>(Body));
        controller->SetSkin(std::make_unique<TSkinDef>(controller));
        std::uniform_int_distribution<int> pick(0, JointCount - 1);
        // Four weights from this range add up to between 0.2 and 1.2, so they are not normalized.
        // The remainder is dealt with in RunBaseline through keep.
        std::uniform_real_distribution<float> weight(0.05f, 0.3f);
        std::vector<TJointRefDef*> refs;
        // Keeps refs in the order of JointDefs, because the loop below picks a reference by joint
        // number.
        for (TJointDef* def : JointDefs)
            refs.push_back(controller->Skin()->LinkJoint(def));
        Joint.resize(std::size_t(VertexCount) * Influences);
        Weight.resize(Joint.size());
        for (std::int32_t v = 0; v < VertexCount; ++v)
            for (int k = 0; k < Influences; ++k) {
                // A joint already taken by this vertex is replaced by the next free one, wrapping
                // at the end: if 63 is drawn twice, the second becomes 0. At most three joints are
                // taken at that point, so the search ends.
                int j = pick(random);
                // Distinct joints per vertex (a joint met twice keeps its first weight).
                while (std::find(Joint.begin() + v * Influences, Joint.begin() + v * Influences + k, j) !=
                       Joint.begin() + v * Influences + k)
                    j = (j + 1) % JointCount;
                Joint[std::size_t(v * Influences + k)] = j;
                Weight[std::size_t(v * Influences + k)] = weight(random);
                // The skin stores influences per joint, the flat arrays per vertex. Index and
                // weight are appended in pairs, so that position n in one list belongs to position
                // n in the other.
                refs[std::size_t(j)]->Indices().push_back(v);
                refs[std::size_t(j)]->Weights().push_back(Weight[std::size_t(v * Influences + k)]);
            }
        controller->Skin()->Skeletons().push_back(new TJointRefDef(JointDefs.front(), controller, true));
        armature->AddController(controller);

        Model = fmx::Create<TBenchModel>(Owner.get());
        Mesh = static_cast<TZorvaneMesh*>(CreateChildNodeFromDefinition(Model, Body, false));
        Armature = fmx::Create<TZorvaneArmature>(Model);
        Armature->SetParent(Model);
        Armature->LoadFromDefinition(armature);
        // Looked up by definition after the armature has loaded, giving PoseJoints the live joints
        // in the order of the chain.
        for (TJointDef* def : JointDefs)
            Joints.push_back(Armature->FindJoint(def));
        Bind.resize(std::size_t(VertexCount));
        for (std::int32_t v = 0; v < VertexCount; ++v)
            Bind[std::size_t(v)] = vertices.Vertices(v);
        // Bind matrices: the chain of steps.
        TMatrix3D bind = TMatrix3D::Identity;
        // Local step times parent, as in RunBaseline. Joint 2 ends up at x = 0.02 in the bind
        // pose, so its inverse moves points by -0.02. The steps must match the transforms given to
        // the joint definitions above, or the two sides would skin from different bind poses.
        for (int j = 0; j < JointCount; ++j) {
            bind = (j == 0 ? TMatrix3D::Identity : TMatrix3D::CreateTranslation({0.01f, 0, 0})) * bind;
            InverseBind.push_back(bind.Inverse());
        }
        // Sized once here, so the timed baseline writes in place and allocates nothing.
        Output.resize(std::size_t(VertexCount));
    }
    // The components are freed before the definitions they were loaded from. Left to the implicit
    // order, ModelDef would go first, being declared after Owner.
    ~TSkinFixture()
    {
        Owner.reset();
        ModelDef.reset();
    }

    void PoseJoints(int AFrame)
    {
        for (int j = 0; j < JointCount; ++j)
            Joints[std::size_t(j)]->SetTransformMatrix(Pose(j, AFrame));
    }
    // Posing is part of the timed work. The frame has to differ from the last one drawn, since the
    // armature skips an unchanged pose.
    void RunEngine(int AFrame)
    {
        PoseJoints(AFrame);
        Armature->AnimateSkin(nullptr);
    }
    // The same pose, offsets and vertex arithmetic over flat arrays.
    void RunBaseline(int AFrame)
    {
        TMatrix3D world = TMatrix3D::Identity;
        TMatrix3D offsets[JointCount];
        for (int j = 0; j < JointCount; ++j) {
            // Joints run from the root down, so world still holds the parent's matrix when the
            // joint's local pose is multiplied in front of it.
            world = Pose(j, AFrame) * world;
            // Takes a bind position into the joint's own space and from there to where the joint
            // is now. The last factor is the identity: it changes no value, but its inverse and
            // product are still computed for each joint.
            offsets[j] = InverseBind[std::size_t(j)] * world * TMatrix3D::Identity.Inverse();
        }
        for (std::int32_t v = 0; v < VertexCount; ++v) {
            const TPoint3D p = Bind[std::size_t(v)];
            float x = 0, y = 0, z = 0, sum = 0;
            for (int k = 0; k < Influences; ++k) {
                const TMatrix3D& m = offsets[Joint[std::size_t(v * Influences + k)]];
                const float w = Weight[std::size_t(v * Influences + k)];
                // Row vector times matrix, with the translation in m41 to m43, scaled by the
                // weight and summed over the influences.
                x += (p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41) * w;
                y += (p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42) * w;
                z += (p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43) * w;
                sum += w;
            }
            // The share not covered by weights stays at the bind position: weights adding up to
            // 0.7 leave 0.3 of it. A sum of 1.2 gives -0.2, which is used as it is, so the shares
            // still total 1.
            const float keep = 1 - sum;
            Output[std::size_t(v)] = TPoint3D(p.X * keep + x, p.Y * keep + y, p.Z * keep + z) * TMatrix3D::Identity;
        }
    }
    // Besides comparing, this leaves the armature posed and skinned at frame 3, which the
    // unchanged-pose benchmark starts from.
    void Check()
    {
        RunEngine(3);
        RunBaseline(3);
        const fmx::TVertexBuffer& buffer = Mesh->MeshData()->VertexBuffer();
        for (std::int32_t v = 0; v < VertexCount; ++v) {
            const TPoint3D a = buffer.Vertices(v);
            const TPoint3D b = Output[std::size_t(v)];
            // The tolerance is absolute, per coordinate, and leaves room for float rounding when
            // the two sides do not add in the same order.
            if (std::fabs(a.X - b.X) > 1e-4f || std::fabs(a.Y - b.Y) > 1e-4f || std::fabs(a.Z - b.Z) > 1e-4f)
                throw std::runtime_error("skinned positions differ at vertex " + std::to_string(v));
        }
    }

    // Frees the component tree that Model, Mesh, Armature and Joints point into; those are plain
    // pointers and are dangling once it is reset.
    fmx::TObjectPtr<fmx::TComponent> Owner{fmx::MakeObject<fmx::TComponent>(nullptr)};
    std::unique_ptr<TModelDef> ModelDef = std::make_unique<TModelDef>();
    TMeshDef* Body;
    std::vector<TJointDef*> JointDefs;
    TBenchModel* Model;
    TZorvaneMesh* Mesh;
    TZorvaneArmature* Armature;
    std::vector<TZorvaneJoint*> Joints;
    std::vector<TPoint3D> Bind;
    std::vector<TMatrix3D> InverseBind;
    std::vector<int> Joint;
    std::vector<float> Weight;
    std::vector<TPoint3D> Output;
};

void BM_Skinning_Engine(benchmark::State& state)
{
    TSkinFixture fixture;
    try {
        fixture.Check();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // Frames run 1 to 99, then 0, and repeat. Each differs from the one before, also at the wrap,
    // so no pass is skipped as unchanged.
    int frame = 0;
    for (auto _ : state)
        fixture.RunEngine(++frame % 100);
    state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_Skinning_Engine)->Unit(benchmark::kMillisecond);

// Does no check of its own: the engine benchmark compares the two sides on the same data.
void BM_Skinning_Baseline(benchmark::State& state)
{
    TSkinFixture fixture;
    int frame = 0;
    for (auto _ : state) {
        fixture.RunBaseline(++frame % 100);
        benchmark::DoNotOptimize(fixture.Output.data());
    }
    state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_Skinning_Baseline)->Unit(benchmark::kMillisecond);

// A draw with the pose as it was (the armature skins on each of a frame's draws): the engine
// checks that nothing changed and writes nothing, the plain loop skins again (the buffer holds
// the same positions either way).
void BM_SkinningUnchanged_Engine(benchmark::State& state)
{
    TSkinFixture fixture;
    try {
        fixture.Check();
        // The counter must stand still over a second call with the same pose. If it moved, the
        // loop below would be timing real skinning.
        const std::uint64_t skinnings = fixture.Armature->Skinnings();
        fixture.Armature->AnimateSkin(nullptr);
        if (fixture.Armature->Skinnings() != skinnings)
            throw std::runtime_error("an unchanged pose was skinned again");
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state)
        fixture.Armature->AnimateSkin(nullptr);
    // Counts the vertices as processed although none is written, so that the rate can be set
    // against the baseline's.
    state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_SkinningUnchanged_Engine)->Unit(benchmark::kMillisecond);

void BM_SkinningUnchanged_Baseline(benchmark::State& state)
{
    TSkinFixture fixture;
    for (auto _ : state) {
        // Frame 3 is the pose Check leaves on the engine's side.
        fixture.RunBaseline(3);
        benchmark::DoNotOptimize(fixture.Output.data());
    }
    state.SetItemsProcessed(state.iterations() * VertexCount);
}
BENCHMARK(BM_SkinningUnchanged_Baseline)->Unit(benchmark::kMillisecond);

// --- Key animations ------------------------------------------------------------------------------

constexpr float Step = 1.0f / 60;

// One looping three-key track per index t, held as an engine animation on its own segment and as
// flat keys, duration, time and value. Both sides start at time zero and take equal steps.
struct TTrackFixture {
    TTrackFixture()
    {
        auto stage = std::make_unique<TAnimationStageDef>(Animation.get());
        stage->SetId("stage");
        TAnimationStageDef* added = Animation->AddStage(std::move(stage));
        for (int t = 0; t < TrackCount; ++t) {
            auto* def = static_cast<TPoint3DInterpolatorDef*>(
                added->AddInterpolator(std::make_unique<TPoint3DInterpolatorDef>(added)));
            def->SetId("track" + std::to_string(t));
            // Durations grow from 1 second by 0.01 per track, so the tracks wrap on different
            // steps.
            def->SetDuration(1 + 0.01f * float(t));
            def->SetLoop(true);
            const float f = float(t);
            // Key times are fractions of the duration, not seconds. X carries the track number, so
            // a value that landed on the wrong track would show in Check.
            Keys.push_back({{0, {f, 0, 0}}, {0.5f, {f, 1, 0}}, {1, {f, 1, 1}}});
            for (const auto& [time, value] : Keys.back())
                def->AddKey(time, value, fmx::TInterpolationType::Linear);
            auto* node = fmx::Create<TZorvaneSegment>(Owner.get());
            auto* anim = fmx::Create<TPoint3DKeyAnimation>(Owner.get());
            anim->SetParent(node);
            anim->AddElement(node, true);
            anim->LoadFromInterpolatorDef(def);
            anim->ResetCaching();
            Nodes.push_back(node);
            Anims.push_back(anim);
            // Read back from the definition, so both sides divide by the very same float.
            Durations.push_back(def->Duration());
        }
        Times.assign(TrackCount, 0);
        Values.resize(TrackCount);
    }
    // The animations and segments go before the definitions; the implicit order would free
    // Animation and ModelDef first.
    ~TTrackFixture() { Owner.reset(); }

    void RunEngine()
    {
        for (TPoint3DKeyAnimation* anim : Anims)
            anim->ProcessCachingTick(0, Step);
    }
    // The same time steps, wraps, key search and blend over flat arrays.
    void RunBaseline()
    {
        for (int t = 0; t < TrackCount; ++t) {
            float& time = Times[std::size_t(t)];
            const float duration = Durations[std::size_t(t)];
            time += Step;
            // A wrap restarts at zero and drops the overshoot: track 1, 1.01 seconds long, reaches
            // about 1.017 on step 61 and goes to 0, not to 0.007.
            if (time >= duration)
                time = 0;
            const float n = std::clamp(time / duration, 0.0f, 1.0f);
            const auto& keys = Keys[std::size_t(t)];
            for (std::size_t k = 0; k + 1 < keys.size(); ++k)
                if (n >= keys[k].first && n <= keys[k + 1].first) {
                    // Position between the two keys. Track 0 at 0.25 seconds has n = 0.25, halfway
                    // from key 0 to key 0.5, so f = 0.5 and the value is (0, 0.5, 0). At n = 0.5
                    // exactly the first pair matches and the break keeps it.
                    const float f = (n - keys[k].first) / (keys[k + 1].first - keys[k].first);
                    Values[std::size_t(t)] = keys[k].second + (keys[k + 1].second - keys[k].second) * f;
                    break;
                }
        }
    }
    void Check()
    {
        // A hundred steps are about 1.67 seconds, so the tracks shorter than that pass through a
        // wrap before the values are compared.
        for (int i = 0; i < 100; ++i) {
            RunEngine();
            RunBaseline();
        }
        for (int t = 0; t < TrackCount; ++t)
            if (!(Nodes[std::size_t(t)]->Position()->Point() == Values[std::size_t(t)]))
                throw std::runtime_error("key animation values differ at track " + std::to_string(t));
    }

    fmx::TObjectPtr<fmx::TComponent> Owner{fmx::MakeObject<fmx::TComponent>(nullptr)};
    std::unique_ptr<TModelDef> ModelDef = std::make_unique<TModelDef>();
    // Has to stay below ModelDef, whose pointer its initializer uses.
    std::unique_ptr<TAnimationDef> Animation = std::make_unique<TAnimationDef>(ModelDef.get());
    std::vector<TZorvaneSegment*> Nodes;
    std::vector<TPoint3DKeyAnimation*> Anims;
    std::vector<std::vector<std::pair<float, TPoint3D>>> Keys;
    std::vector<float> Durations;
    std::vector<float> Times;
    std::vector<TPoint3D> Values;
};

void BM_KeyAnimations_Engine(benchmark::State& state)
{
    TTrackFixture fixture;
    try {
        fixture.Check();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state)
        fixture.RunEngine();
    state.SetItemsProcessed(state.iterations() * TrackCount);
}
BENCHMARK(BM_KeyAnimations_Engine);

void BM_KeyAnimations_Baseline(benchmark::State& state)
{
    TTrackFixture fixture;
    for (auto _ : state) {
        fixture.RunBaseline();
        benchmark::DoNotOptimize(fixture.Values.data());
    }
    state.SetItemsProcessed(state.iterations() * TrackCount);
}
BENCHMARK(BM_KeyAnimations_Baseline);

} // namespace

BENCHMARK_MAIN();
