// Reading a form whose root owns N plain components (TDummy objects, each with a name and a tag)
// and freeing it, next to reading the same N components as forms of 100 each. Both sides make
// and free the same components from the same text lines; the one form's owner holds N of them,
// the small forms' owners 100. The ratio is what an owner of many adds (its name index, its
// lists, what it tells its components of each new and each freed one) and should not grow
// with N. The components' classes, names and tags are compared once per run.
//
// The same for scene nodes: `FormOfCubes` reads and frees N cubes (which list their trees in
// collections of references), `SharedSource` N meshes that all refer to one material source of
// their form (the baseline's forms of 100 have a source each), the usual scene: freeing them
// unlinks N references from the one source.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "BenchEngineTarget.h"
#include "BenchSmoke.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Materials.h"
#include "Fmx.Streaming.h"
#include "Zorvane.Cube.h"
#include "Zorvane.Scene.Startup.h"

using namespace fmx;

namespace {

constexpr int kChunk = 100;

// What the forms hold: components of one class, and whether they all refer to one material
// source of their form.
struct TKind {
    const char* ClassName;
    bool SharedSource;
    // The class makes GPU buffers as it is made: the engine's context units start first.
    bool NeedsContext;
};
constexpr TKind Dummies{"TDummy", false, false};
constexpr TKind Cubes{"TZorvaneCube", false, true};
constexpr TKind MeshesOfOneSource{"TZorvaneMesh", true, false};

// The form text of the components numbered AFirst to ALast - 1 under a root of that name.
std::string FormText(const TKind& AKind, const std::string& ARoot, std::int64_t AFirst, std::int64_t ALast)
{
    const std::string className = AKind.ClassName;
    std::string text = "object " + ARoot + ": TDummy\n";
    if (AKind.SharedSource)
        text += "  object Source: TColorMaterialSource\n  end\n";
    for (std::int64_t i = AFirst; i < ALast; ++i) {
        text += "  object Node" + std::to_string(i) + ": " + className + "\n    Tag = " + std::to_string(i) + "\n";
        if (AKind.SharedSource)
            text += "    MaterialSource = Source\n";
        text += "  end\n";
    }
    return text + "end\n";
}

std::vector<std::string> Forms(const TKind& AKind, std::int64_t ACount, std::int64_t AChunk)
{
    std::vector<std::string> forms;
    for (std::int64_t first = 0; first < ACount; first += AChunk)
        forms.push_back(FormText(AKind, "Root" + std::to_string(first), first, std::min(ACount, first + AChunk)));
    return forms;
}

using TSeen = std::vector<std::tuple<std::string, std::string, std::intptr_t>>;

// Reads the forms and frees them; ASeen, when given, takes what each root owned.
void ReadAll(const std::vector<std::string>& AForms, TSeen* ASeen = nullptr)
{
    for (const std::string& text : AForms) {
        TObjectPtr<TComponent> root(ReadComponentFromText(text));
        if (ASeen != nullptr)
            for (TComponent* component : root->Components()) {
                // The meshes' source is one per form: seen as the name it is referred to by.
                auto* mesh = dynamic_cast<zorvane::TZorvaneMesh*>(component);
                const bool sourced = mesh != nullptr && mesh->MaterialSource() != nullptr &&
                                     mesh->MaterialSource()->Owner() == root.get();
                if (dynamic_cast<TMaterialSource*>(component) == nullptr)
                    ASeen->emplace_back(component->ClassName(), component->Name() + (sourced ? " sourced" : ""),
                                        component->Tag());
            }
    }
}

void Check(const TKind& AKind, std::int64_t ACount)
{
    TSeen one;
    TSeen chunked;
    ReadAll(Forms(AKind, ACount, ACount), &one);
    ReadAll(Forms(AKind, ACount, kChunk), &chunked);
    if (one.size() != static_cast<std::size_t>(ACount) || one != chunked)
        throw std::runtime_error("the forms read differ");
}

void Run(benchmark::State& state, const TKind& AKind, std::int64_t AChunk)
{
    RegisterClasses({TDummy::StaticClass(), TColorMaterialSource::StaticClass()});
    zorvane::RegisterSceneLayer();
    if (AKind.NeedsContext)
        static const zvbench::TEngineTarget engine(16);
    const std::int64_t count = state.range(0);
    try {
        Check(AKind, count);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::vector<std::string> forms = Forms(AKind, count, AChunk);
    for (auto _ : state)
        ReadAll(forms);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_FormOfMany_Engine(benchmark::State& state)
{
    Run(state, Dummies, state.range(0));
}

void BM_FormOfMany_Baseline(benchmark::State& state)
{
    Run(state, Dummies, kChunk);
}

void BM_FormOfCubes_Engine(benchmark::State& state)
{
    Run(state, Cubes, state.range(0));
}

void BM_FormOfCubes_Baseline(benchmark::State& state)
{
    Run(state, Cubes, kChunk);
}

void BM_SharedSource_Engine(benchmark::State& state)
{
    Run(state, MeshesOfOneSource, state.range(0));
}

void BM_SharedSource_Baseline(benchmark::State& state)
{
    Run(state, MeshesOfOneSource, kChunk);
}

const std::vector<std::int64_t> Counts = zvbench::FullOrSmoke<std::vector<std::int64_t>>({2000, 20000}, {200});
// N and 4N: the engine's time should grow about fourfold.
const std::vector<std::int64_t> CubeCounts = zvbench::FullOrSmoke<std::vector<std::int64_t>>({2000, 8000}, {200});
const std::vector<std::int64_t> SourceCounts = zvbench::FullOrSmoke<std::vector<std::int64_t>>({10000, 40000}, {200});

BENCHMARK(BM_FormOfMany_Engine)->ArgsProduct({Counts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormOfMany_Baseline)->ArgsProduct({Counts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormOfCubes_Engine)->ArgsProduct({CubeCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormOfCubes_Baseline)->ArgsProduct({CubeCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedSource_Engine)->ArgsProduct({SourceCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SharedSource_Baseline)->ArgsProduct({SourceCounts})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
