// Z3D files whose reading grows with the square of their size unless the readers look
// definitions up through indexes (many stages of one animation, many segments naming a node that
// is not there, many children of one node), parsed and read into a model definition (what the
// Z3D loader does with a body, without the read's budget, which refuses a megabyte of empty
// children as hostile) at 10 KB, 100 KB and 1 MB; against each, the same text parsed and walked with the same
// checks done in plain hash sets (stage ids distinct, each segment's reference looked up among
// the nodes before it, children counted). Both sides count what they read; the counts are compared once per run. Times that
// grow with the size (bytes per second that stay level from 10 KB to 1 MB) show the readers
// linear up to the logarithm of the hashing.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include "../tests/definitions/HostileDocuments.h"
#include "BenchHeapPolicy.h"
#include "BenchSmoke.h"
#include "Fmx.Collections.h"
#include "Fmx.Streams.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;
using zvtest::THostileShape;

namespace {

struct TFile {
    fmx::TMemoryStream Stream;
    std::string Body;
    std::size_t Count = 0;
};

const TFile& File(THostileShape AShape, std::size_t ABytes)
{
    static std::map<std::pair<THostileShape, std::size_t>, TFile> files;
    TFile& file = files[{AShape, ABytes}];
    if (file.Body.empty()) {
        RegisterFormatsLayer();
        const std::string bytes = zvtest::HostileZ3D(AShape, ABytes, &file.Count);
        file.Stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        file.Body = bytes.substr(32);
    }
    return file;
}

// What a model read holds of the shape: stages, segments whose reference was not found (all),
// or children.
std::size_t EngineCount(THostileShape AShape, const TModelDef& AModel)
{
    switch (AShape) {
    case THostileShape::Stages: return AModel.Animations()->front()->Stages().size();
    case THostileShape::Segments: {
        std::size_t unresolved = 0;
        for (const auto& child : *AModel.Children())
            if (const auto* segment = dynamic_cast<const TSegmentDef*>(child.get()); segment && !segment->Reference())
                ++unresolved;
        return unresolved;
    }
    case THostileShape::Children: return AModel.Children()->size();
    }
    return 0;
}

std::size_t EngineRead(THostileShape AShape, const TFile& AFile)
{
    const TJSONTree document = ParseJSON(AFile.Body);
    TModelDef model;
    model.FromJSON(document.Root());
    return EngineCount(AShape, model);
}

// The same text parsed, and the same checks and look-ups in plain sets.
std::size_t BaselineRead(THostileShape AShape, const TFile& AFile)
{
    const TJSONTree document = ParseJSON(AFile.Body);
    const TJSONValue root = document.Root();
    switch (AShape) {
    case THostileShape::Stages: {
        std::unordered_set<std::string_view> ids;
        const TJSONValue stages = root.Get("Animations").Item(0).Get("Stages");
        std::unordered_set<std::string> nodes{fmx::LowerCase(root.Get("Children").Item(0).Get("Id").GetString())};
        for (const TJSONNode& node : stages.Elements()) {
            const TJSONValue stage(&node);
            if (!ids.insert(stage.Get("Id").GetString()).second ||
                !nodes.contains(fmx::LowerCase(stage.Get("Reference").GetString())))
                return 0;
        }
        return ids.size();
    }
    case THostileShape::Segments: {
        std::unordered_set<std::string> nodes;
        std::size_t unresolved = 0;
        for (const TJSONNode& node : root.Get("Children").Elements()) {
            const TJSONValue segment(&node);
            unresolved += !nodes.contains(fmx::LowerCase(segment.Get("Reference").GetString()));
            nodes.insert(fmx::LowerCase(segment.Get("Id").GetString()));
        }
        return unresolved;
    }
    case THostileShape::Children: {
        std::unordered_set<const TJSONNode*> children;
        for (const TJSONNode& node : root.Get("Children").Elements())
            children.insert(&node);
        return children.size();
    }
    }
    return 0;
}

void Run(benchmark::State& state, THostileShape AShape, bool AEngine)
{
    const TFile& file = File(AShape, static_cast<std::size_t>(state.range(0)));
    // Same counts both ways, once per run. These untimed reads also fault in the heap the timed
    // ones reuse: a megabyte of children reads into some 300 MB, whose first touch costs several
    // times the read on a loaded machine, and a size that takes seconds runs one iteration only,
    // so without them the largest size alone would be measured on a cold heap.
    if (EngineRead(AShape, file) != BaselineRead(AShape, file)) {
        state.SkipWithError("the readers disagree");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(AEngine ? EngineRead(AShape, file) : BaselineRead(AShape, file));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.Stream.Size()));
    state.counters["items"] = static_cast<double>(file.Count);
}

void Sizes(benchmark::internal::Benchmark* ABenchmark)
{
    ABenchmark->Arg(10 << 10)->Unit(benchmark::kMillisecond);
    if (zvbench::SmokeRun())
        return;
    ABenchmark->Arg(100 << 10)->Arg(1 << 20);
}

// BM_ReadStages_Engine/<bytes> against BM_ReadStages_Baseline/<bytes>, and so on.
const bool Registered = [] {
    for (const auto& [shape, pair] :
         {std::pair{THostileShape::Stages, "BM_ReadStages"}, std::pair{THostileShape::Segments, "BM_ReadSegments"},
          std::pair{THostileShape::Children, "BM_ReadChildren"}})
        for (const bool engine : {true, false})
            Sizes(
                benchmark::RegisterBenchmark((std::string(pair) + (engine ? "_Engine" : "_Baseline")).c_str(),
                                             [shape, engine](benchmark::State& state) { Run(state, shape, engine); }));
    return true;
}();

} // namespace

BENCHMARK_MAIN();
