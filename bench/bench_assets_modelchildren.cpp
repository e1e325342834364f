// Building a model component's children from a model definition of N nodes (empty group nodes,
// or copies of a textured box of 24 vertices) through the loader's entry, next to loading the
// same nodes each on its own: one mesh per child definition, without owner or parent. The ratio
// is what the tree adds over the nodes themselves (ownership, names, the parent's node table and
// mesh list, the read-only collections) and should not grow with N. Both sides build from a
// fresh definition each iteration (made untimed, as freeing the nodes is); the nodes' names,
// qualified names and vertex counts are compared once per run, with the model's mesh list and
// mesh collection.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/definitions/CompressibleModels.h"
#include "BenchSmoke.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Model.h"
#include "Zorvane.Scene.Startup.h"

using namespace zorvane;

namespace {

using TMake = std::function<std::unique_ptr<TModelDef>(std::int32_t)>;

const TMake EmptyNodes = [](std::int32_t ACount) { return zvtest::EmptyNodes(ACount, true); };
const TMake Boxes = [](std::int32_t ACount) { return zvtest::Boxes(ACount); };

void Register()
{
    RegisterSceneLayer();
    RegisterMaterialsLayer();
    RegisterFormatsLayer();
    RegisterAssetsLayer();
}

TZorvaneModel* BuildModel(fmx::TComponent* AOwner, std::unique_ptr<TModelDef> ADef)
{
    return TZorvaneModel::LoadNewModelFromDef(AOwner, ADef.release(), TAnimationCachingFlags());
}

// The meshes hold the definition's nodes: it goes after them.
struct TLoneMeshes {
    std::unique_ptr<TModelDef> Def;
    std::vector<fmx::TObjectPtr<TZorvaneMesh>> Meshes;
};

void BuildLone(TLoneMeshes& AResult)
{
    AResult.Meshes.reserve(AResult.Def->Children()->size());
    for (const auto& child : *AResult.Def->Children()) {
        AResult.Meshes.emplace_back(fmx::Create<TZorvaneMesh>(nullptr));
        AResult.Meshes.back()->LoadFromDefinition(child.get());
    }
}

void Compare(TZorvaneModel* AModel, const TLoneMeshes& ALone)
{
    const std::vector<TZorvaneMesh*>& meshes = AModel->Meshes();
    if (meshes.size() != ALone.Meshes.size() || AModel->MeshCollection()->Count() != static_cast<int>(meshes.size()))
        throw std::runtime_error("node counts differ");
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const TZorvaneMesh* a = meshes[i];
        const TZorvaneMesh* b = ALone.Meshes[i].get();
        if (a->Name() != b->Name() || a->QualifiedName() != b->QualifiedName() ||
            a->MeshData()->VertexBuffer().Length() != b->MeshData()->VertexBuffer().Length())
            throw std::runtime_error("node " + b->Name() + " differs");
    }
}

void BM_ModelChildren_Engine(benchmark::State& state, const TMake& AMake)
{
    Register();
    const auto count = static_cast<std::int32_t>(state.range(0));
    try {
        fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
        TLoneMeshes lone{AMake(count), {}};
        BuildLone(lone);
        Compare(BuildModel(owner.get(), AMake(count)), lone);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        fmx::TObjectPtr<fmx::TComponent> owner(fmx::Create<fmx::TComponent>(nullptr));
        std::unique_ptr<TModelDef> def = AMake(count);
        state.ResumeTiming();
        benchmark::DoNotOptimize(BuildModel(owner.get(), std::move(def)));
        state.PauseTiming();
        owner.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_ModelChildren_Baseline(benchmark::State& state, const TMake& AMake)
{
    Register();
    const auto count = static_cast<std::int32_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TLoneMeshes lone{AMake(count), {}};
        state.ResumeTiming();
        BuildLone(lone);
        benchmark::DoNotOptimize(lone.Meshes.data());
        state.PauseTiming();
        lone = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

const std::vector<std::int64_t> NodeCounts =
    zvbench::FullOrSmoke<std::vector<std::int64_t>>({1000, 5000, 20000}, {200});
const std::vector<std::int64_t> BoxCounts = zvbench::FullOrSmoke<std::vector<std::int64_t>>({1000, 5000}, {200});

BENCHMARK_CAPTURE(BM_ModelChildren_Engine, EmptyNodes, EmptyNodes)
    ->ArgsProduct({NodeCounts})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelChildren_Baseline, EmptyNodes, EmptyNodes)
    ->ArgsProduct({NodeCounts})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelChildren_Engine, Boxes, Boxes)->ArgsProduct({BoxCounts})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelChildren_Baseline, Boxes, Boxes)->ArgsProduct({BoxCounts})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
