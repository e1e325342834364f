// Baking 600 frames (10 s at 60 frames a second) of a 10,000-vertex mesh, positions only and
// deflated, through the model definition's baker, against a plain loop that runs the same
// skinning into one array and deflates the same bytes with zlib at the same level in the same
// run. The skinning blends two joints (one still, one turning with time) by a per-vertex
// weight; the component the baker drives is a small stand-in that runs it. Before timing, every
// frame of both is inflated and compared once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "BenchSmoke.h"
#include "Fmx.Classes.h"
#include "Fmx.MeshData.h"
#include "Zorvane.Context.Buffers.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Model.h"

using namespace zorvane;

namespace {

constexpr std::int32_t VertexCount = 10000;
// 600 frames at 60 frames a second (30 in the smoke run).
const int FrameCount = zvbench::FullOrSmoke(600, 30);
const float Duration = static_cast<float>(FrameCount) / 60;

// Linear blend skinning with two joints: the first stands still, the second turns about Y and
// rises with time; a vertex follows the second by its height.
void Skin(const fmx::TPoint3D* ARest, float ATime, fmx::TPoint3D* AOut, std::int32_t ACount)
{
    const fmx::TMatrix3D turning = fmx::TMatrix3D::CreateRotationY(ATime * 1.3f) *
                                   fmx::TMatrix3D::CreateTranslation({0, 0.2f * std::sin(ATime), 0});
    for (std::int32_t i = 0; i < ACount; ++i) {
        const fmx::TPoint3D& p = ARest[i];
        const float w = std::clamp(p.Y * 0.5f + 0.5f, 0.0f, 1.0f);
        const fmx::TPoint3D moved = p * turning;
        AOut[i] = p * (1 - w) + moved * w;
    }
}

// A cylinder of rings, heights -1 to 1: smooth data, as a real mesh's positions are.
std::vector<fmx::TPoint3D> RestPositions()
{
    std::vector<fmx::TPoint3D> rest(VertexCount);
    for (std::int32_t i = 0; i < VertexCount; ++i) {
        const float angle = static_cast<float>(i % 100) * 0.0628318f;
        rest[std::size_t(i)] = {std::cos(angle), static_cast<float>(i / 100) / 50.0f - 1, std::sin(angle)};
    }
    return rest;
}

// Buffer objects in memory: compressed frames hold their data on the CPU, and the mesh's static
// copy needs no GL context here.
class TMemoryBuffer : public TBufferObject {
public:
    using TBufferObject::TBufferObject;
    std::intptr_t Bind() override { return 0; }
    void Unbind() override {}
    void Push(const void*, std::intptr_t) override {}
    void Clear() override {}
};

class TMemoryBufferClass : public TBufferObjectClass {
public:
    std::unique_ptr<TBufferObject> Create(TBufferUsage AUsage, TBufferBindingTarget ATarget, void*) const override
    {
        return std::make_unique<TMemoryBuffer>(AUsage, ATarget, nullptr);
    }
};

struct TNode : IZorvaneMeshNode {
    TCustomDef* NodeDef = nullptr;
    fmx::TMeshData Data;
    std::vector<TNode*> Children;
    TCustomDef* Def() const noexcept override { return NodeDef; }
    std::size_t MeshNodeCount() const noexcept override { return Children.size(); }
    IZorvaneMeshNode* MeshNode(std::size_t AIndex) const override { return Children[AIndex]; }
    fmx::TMeshData* MeshData() const override { return const_cast<fmx::TMeshData*>(&Data); }
};

struct TPlayedAnimation : IZorvaneModelAnimation {
    double Time = 0;
    void Start() override {}
    void Stop() override {}
    void ResetCaching() override { Time = 0; }
    void ProcessAnimationRemote(float, float ADeltaTime) override { Time += ADeltaTime; }
};

class TBakedModel;

struct TArmature : IZorvaneModelArmature {
    TBakedModel* Model = nullptr;
    void AnimateSkin(TMeshPositionBuffers* AMeshBuffers) override;
};

// The model component: the model's node without vertices, one skinned mesh below it.
class TBakedModel : public fmx::TComponent, public IZorvaneAnimatedModel {
public:
    TBakedModel(TModelDef* AModel, TMeshDef* AMesh, const std::vector<fmx::TPoint3D>& ARest) : fmx::TComponent(nullptr)
    {
        Root.NodeDef = AModel;
        Mesh.NodeDef = AMesh;
        Root.Children.push_back(&Mesh);
        fmx::TVertexBuffer& vertices = Mesh.Data.VertexBuffer();
        vertices.SetLength(VertexCount);
        for (std::int32_t i = 0; i < VertexCount; ++i)
            vertices.SetVertices(i, ARest[std::size_t(i)]);
        Mesh.Data.IndexBuffer().SetLength(3);
        Rest = ARest;
        Skinning.Model = this;
    }
    IZorvaneMeshNode* RootMeshNode() override { return &Root; }
    IZorvaneModelAnimation* GetAnimation(TAnimationDef*) override { return &Played; }
    std::size_t ArmatureCount() const override { return 1; }
    IZorvaneModelArmature* Armature(std::size_t) const override { return const_cast<TArmature*>(&Skinning); }

    TNode Root, Mesh;
    TPlayedAnimation Played;
    TArmature Skinning;
    std::vector<fmx::TPoint3D> Rest;
};

void TArmature::AnimateSkin(TMeshPositionBuffers* AMeshBuffers)
{
    auto* mesh = static_cast<TMeshDef*>(Model->Mesh.NodeDef);
    const std::unique_ptr<fmx::TVertexBuffer>* target = AMeshBuffers ? AMeshBuffers->Find(mesh) : nullptr;
    if (!target || (*target)->VertexSize() != sizeof(fmx::TPoint3D))
        throw std::runtime_error("the bake made no packed position buffer");
    // A position-only buffer is a packed array of points.
    Skin(Model->Rest.data(), static_cast<float>(Model->Played.Time), static_cast<fmx::TPoint3D*>((*target)->Buffer()),
         VertexCount);
}

std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& ADeflated, std::size_t ASize)
{
    std::vector<std::uint8_t> bytes(ASize);
    uLongf size = static_cast<uLongf>(ASize);
    if (uncompress(bytes.data(), &size, ADeflated.data(), static_cast<uLong>(ADeflated.size())) != Z_OK ||
        size != ASize)
        throw std::runtime_error("a frame does not inflate");
    return bytes;
}

struct TFixture {
    TFixture() : Rest(RestPositions())
    {
        BufferObjectClass = &Buffers;
        auto* mesh = new TMeshDef(&Model);
        mesh->SetId("Body");
        fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, VertexCount);
        for (std::int32_t i = 0; i < VertexCount; ++i)
            vertices.SetVertices(i, Rest[std::size_t(i)]);
        mesh->SetVertices(&vertices);
        Model.AddMesh(mesh);
        Animation = Model.AddEmptyAnimation("Turn");
        auto stage = std::make_unique<TAnimationStageDef>(Animation);
        auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
        track->SetDuration(Duration);
        stage->AddInterpolator(std::move(track));
        Animation->AddStage(std::move(stage));
        Component = fmx::MakeObject<TBakedModel>(&Model, mesh, Rest);
        Mesh = mesh;
    }

    void Bake()
    {
        TAnimationCaching baker(&Model, {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed},
                                Component.get());
        Animation->Cache(&baker);
    }

    // The same frames, times as the baker steps them: 0 for the first, then one step each.
    void Plain()
    {
        const std::int32_t frames = Animation->FrameCount();
        const float step = static_cast<float>(static_cast<double>(Animation->Duration()) / (frames - 1));
        Frames.resize(std::size_t(frames));
        double time = 0;
        for (std::int32_t c = 0; c < frames; ++c) {
            if (c > 0)
                time += step;
            Skin(Rest.data(), static_cast<float>(time), Positions.data(), VertexCount);
            std::vector<std::uint8_t>& frame = Frames[std::size_t(c)];
            uLongf size = compressBound(sizeof(fmx::TPoint3D) * VertexCount);
            frame.resize(size);
            compress2(frame.data(), &size, reinterpret_cast<const Bytef*>(Positions.data()),
                      sizeof(fmx::TPoint3D) * VertexCount, Z_BEST_COMPRESSION);
            frame.resize(size);
        }
    }

    void Check()
    {
        Bake();
        Plain();
        if (Animation->FrameCount() != FrameCount || Animation->BufferingState() != TAnimationBufferingState::Ready)
            throw std::runtime_error("the bake did not make " + std::to_string(FrameCount) + " frames");
        const std::size_t size = sizeof(fmx::TPoint3D) * VertexCount;
        const auto& baked = Animation->Buffers()->Items(Mesh)->Frames();
        for (std::size_t c = 0; c < Frames.size(); ++c) {
            std::unique_ptr<fmx::TMemoryStream> inflated = baked[c]->Decompress(TMeshBufferComponent::Vertex);
            const std::vector<std::uint8_t> plain = Inflate(Frames[c], size);
            if (std::size_t(inflated->Size()) != size || std::memcmp(inflated->Memory(), plain.data(), size) != 0)
                throw std::runtime_error("frame " + std::to_string(c) + " differs between the bake and the loop");
        }
    }

    TMemoryBufferClass Buffers;
    std::vector<fmx::TPoint3D> Rest;
    TModelDef Model;
    TMeshDef* Mesh = nullptr;
    TAnimationDef* Animation = nullptr;
    fmx::TObjectPtr<TBakedModel> Component;
    std::vector<fmx::TPoint3D> Positions = std::vector<fmx::TPoint3D>(VertexCount);
    std::vector<std::vector<std::uint8_t>> Frames;
};

TFixture& Fixture()
{
    static TFixture* fixture = [] {
        auto* made = new TFixture;
        made->Check();
        return made;
    }();
    return *fixture;
}

void BM_BakeAnimation_Engine(benchmark::State& state)
{
    TFixture& fixture = Fixture();
    for (auto _ : state) {
        fixture.Bake();
        benchmark::DoNotOptimize(fixture.Animation->Buffers());
    }
    state.SetItemsProcessed(state.iterations() * fixture.Animation->FrameCount());
}
BENCHMARK(BM_BakeAnimation_Engine)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));

void BM_BakeAnimation_Baseline(benchmark::State& state)
{
    TFixture& fixture = Fixture();
    for (auto _ : state) {
        fixture.Plain();
        benchmark::DoNotOptimize(fixture.Frames.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(fixture.Frames.size()));
}
BENCHMARK(BM_BakeAnimation_Baseline)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));

} // namespace

BENCHMARK_MAIN();
