// Building a model component's children from a model definition of N nodes (empty group nodes,
// or copies of a textured box of 24 vertices) through the loader's entry, next to loading the
// same nodes each on its own: one mesh per child definition, without owner or parent. The ratio
// is what the tree adds over the nodes themselves (ownership, names, the parent's node table and
// mesh list, the read-only collections) and should not grow with N. Both sides build from a
// fresh definition each iteration (made untimed, as freeing the nodes is); the nodes' names,
// qualified names and vertex counts are compared once per run, with the model's mesh list and
// mesh collection.
//
// ModelRebuild: emptying a built model (Clear) and reloading it over itself (a fresh definition
// of the same nodes loaded into it, as a reload from its bytes does), next to building the model
// from nothing. Clear frees the nodes the build made and a reload does both, so the ratios stay
// near 1 and 2 whatever N. The reloaded model is compared with a built one once per run, and
// the emptied one checked empty.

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
#include "Zorvane.Loader.h"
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

// A model built from a fresh definition, in an owner of its own.
struct TBuilt {
    fmx::TObjectPtr<fmx::TComponent> Owner{fmx::Create<fmx::TComponent>(nullptr)};
    TZorvaneModel* Model = nullptr;
};

TBuilt Build(const TMake& AMake, std::int32_t ACount)
{
    TBuilt built;
    built.Model = BuildModel(built.Owner.get(), AMake(ACount));
    return built;
}

void Reload(TZorvaneModel* AModel, std::unique_ptr<TModelDef> ADef)
{
    TZorvaneLoader::LoadExistingModelFromDef(AModel, ADef.release(), TAnimationCachingFlags());
}

void CheckRebuilds(const TMake& AMake, std::int32_t ACount)
{
    TLoneMeshes lone{AMake(ACount), {}};
    BuildLone(lone);
    TBuilt built = Build(AMake, ACount);
    Reload(built.Model, AMake(ACount));
    Compare(built.Model, lone);
    built.Model->Clear();
    if (!built.Model->Meshes().empty() || built.Model->ChildrenCount() != 0 ||
        built.Model->MeshCollection()->Count() != 0)
        throw std::runtime_error("the emptied model keeps nodes");
}

// AWork on a model built untimed; the model is freed untimed.
template <class F>
void TimeOnBuilt(benchmark::State& state, const TMake& AMake, F AWork)
{
    Register();
    const auto count = static_cast<std::int32_t>(state.range(0));
    try {
        CheckRebuilds(AMake, count);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        TBuilt built = Build(AMake, count);
        std::unique_ptr<TModelDef> def = AMake(count);
        state.ResumeTiming();
        AWork(built.Model, std::move(def));
        state.PauseTiming();
        built.Owner.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_ModelRebuild_EngineClear(benchmark::State& state, const TMake& AMake)
{
    TimeOnBuilt(state, AMake, [](TZorvaneModel* AModel, std::unique_ptr<TModelDef>) { AModel->Clear(); });
}

void BM_ModelRebuild_EngineReload(benchmark::State& state, const TMake& AMake)
{
    TimeOnBuilt(state, AMake,
                [](TZorvaneModel* AModel, std::unique_ptr<TModelDef> ADef) { Reload(AModel, std::move(ADef)); });
}

// The build the others are measured against: the model made from nothing.
void BM_ModelRebuild_Baseline(benchmark::State& state, const TMake& AMake)
{
    BM_ModelChildren_Engine(state, AMake);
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

const std::vector<std::int64_t> RebuildCounts = zvbench::FullOrSmoke<std::vector<std::int64_t>>({2000, 16000}, {200});

BENCHMARK_CAPTURE(BM_ModelRebuild_EngineClear, EmptyNodes, EmptyNodes)
    ->ArgsProduct({RebuildCounts})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelRebuild_EngineReload, EmptyNodes, EmptyNodes)
    ->ArgsProduct({RebuildCounts})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelRebuild_Baseline, EmptyNodes, EmptyNodes)
    ->ArgsProduct({RebuildCounts})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelRebuild_EngineClear, Boxes, Boxes)->ArgsProduct({BoxCounts})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelRebuild_EngineReload, Boxes, Boxes)->ArgsProduct({BoxCounts})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ModelRebuild_Baseline, Boxes, Boxes)->ArgsProduct({BoxCounts})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
