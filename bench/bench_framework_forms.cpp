// Reading a form whose root owns N plain components (TDummy objects, each with a name and a tag)
// and freeing it, next to reading the same N components as forms of 100 each. Both sides make
// and free the same components from the same text lines; the one form's owner holds N of them,
// the small forms' owners 100. The ratio is what an owner of many adds (its name index, its
// lists, what it tells its components of each new and each freed one) and should not grow
// with N. The components' classes, names and tags are compared once per run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "BenchSmoke.h"
#include "Fmx.Controls3D.h"
#include "Fmx.Streaming.h"

using namespace fmx;

namespace {

constexpr int kChunk = 100;

// The form text of the components numbered AFirst to ALast - 1 under a root of that name.
std::string FormText(const std::string& ARoot, std::int64_t AFirst, std::int64_t ALast)
{
    std::string text = "object " + ARoot + ": TDummy\n";
    for (std::int64_t i = AFirst; i < ALast; ++i)
        text += "  object Dummy" + std::to_string(i) + ": TDummy\n    Tag = " + std::to_string(i) + "\n  end\n";
    return text + "end\n";
}

std::vector<std::string> Forms(std::int64_t ACount, std::int64_t AChunk)
{
    std::vector<std::string> forms;
    for (std::int64_t first = 0; first < ACount; first += AChunk)
        forms.push_back(FormText("Root" + std::to_string(first), first, std::min(ACount, first + AChunk)));
    return forms;
}

using TSeen = std::vector<std::tuple<std::string, std::string, std::intptr_t>>;

// Reads the forms and frees them; ASeen, when given, takes what each root owned.
void ReadAll(const std::vector<std::string>& AForms, TSeen* ASeen = nullptr)
{
    for (const std::string& text : AForms) {
        TObjectPtr<TComponent> root(ReadComponentFromText(text));
        if (ASeen != nullptr)
            for (TComponent* component : root->Components())
                ASeen->emplace_back(component->ClassName(), component->Name(), component->Tag());
    }
}

void Check(std::int64_t ACount)
{
    TSeen one;
    TSeen chunked;
    ReadAll(Forms(ACount, ACount), &one);
    ReadAll(Forms(ACount, kChunk), &chunked);
    if (one.size() != static_cast<std::size_t>(ACount) || one != chunked)
        throw std::runtime_error("the forms read differ");
}

void Run(benchmark::State& state, std::int64_t AChunk)
{
    RegisterClasses({TDummy::StaticClass()});
    const std::int64_t count = state.range(0);
    try {
        Check(count);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const std::vector<std::string> forms = Forms(count, AChunk);
    for (auto _ : state)
        ReadAll(forms);
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_FormOfMany_Engine(benchmark::State& state)
{
    Run(state, state.range(0));
}

void BM_FormOfMany_Baseline(benchmark::State& state)
{
    Run(state, kChunk);
}

const std::vector<std::int64_t> Counts = zvbench::FullOrSmoke<std::vector<std::int64_t>>({2000, 20000}, {200});

BENCHMARK(BM_FormOfMany_Engine)->ArgsProduct({Counts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FormOfMany_Baseline)->ArgsProduct({Counts})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
