// What reading back the models the engine writes counts against the read's budget: the shapes
// that compress best (scenes of empty nodes, repeated boxes, meshes of constant components) and
// a noisy grid, each in the body forms the writer has. Each benchmark writes its file once and
// reads it once per iteration under a budget that refuses nothing, and reports the stored and
// body bytes, the bytes the read counted at its peak, those per body byte, and the share of its
// own budget the read took. A file the writer refuses, or a read refused, is reported as an
// error with its message.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tests/definitions/CompressibleModels.h"
#include "BenchSmoke.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;
using zvtest::TMeshValues;

namespace {

struct TForm {
    const char* Name;
    TZorvaneZ3DFormat Format;
    TZorvaneZ3DOptions Options;
};

using enum TZorvaneZ3DOption;
const TForm Forms[] = {
    {"JSON", TZorvaneZ3DFormat::JSONFormat, {Beautified}},
    {"CompactJSON", TZorvaneZ3DFormat::JSONFormat, {}},
    {"BSON", TZorvaneZ3DFormat::BSONFormat, {}},
    {"ZippedJSON", TZorvaneZ3DFormat::JSONFormat, {Beautified, Zipped, MaxCompression}},
    {"ZippedCompactJSON", TZorvaneZ3DFormat::JSONFormat, {Zipped, MaxCompression}},
    {"ZippedBSON", TZorvaneZ3DFormat::BSONFormat, {Zipped, MaxCompression}},
};

struct TShape {
    const char* Name;
    std::function<std::unique_ptr<TModelDef>()> Make;
};

void Run(benchmark::State& state, const TShape& AShape, const TForm& AForm)
{
    RegisterFormatsLayer();
    fmx::TMemoryStream file;
    std::int64_t body = 0;
    try {
        const std::unique_ptr<TModelDef> model = AShape.Make();
        TZorvaneZ3DExporter writer;
        writer.SetFormat(AForm.Format);
        TZorvaneZ3DOptions unzipped = AForm.Options;
        unzipped.Exclude(Zipped);
        writer.SetOptions(unzipped);
        fmx::TMemoryStream plain;
        writer.SaveToStream(model.get(), plain);
        body = plain.Size() - 32;
        writer.SetOptions(AForm.Options);
        writer.SaveToStream(model.get(), file);
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("written: ") + e.what()).c_str());
        return;
    }
    const std::int64_t stored = file.Size() - 32;
    std::int64_t peak = 0;
    for (auto _ : state) {
        // A budget around the read's own counts what the read counts, and refuses nothing below
        // the process's limit.
        const TReadBudget around(INT64_MAX / 2);
        try {
            file.SetPosition(0);
            const TModelDefShare read = TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&file, nullptr, "a.z3d");
            benchmark::DoNotOptimize(read.Get());
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("read: ") + e.what()).c_str());
            return;
        }
        peak = around.Peak();
    }
    const bool zipped = AForm.Options.Contains(Zipped);
    const std::int64_t budget = TReadBudget::LimitFor(stored, zipped ? body : 0);
    state.counters["stored_MB"] = static_cast<double>(stored) / 1e6;
    state.counters["body_MB"] = static_cast<double>(body) / 1e6;
    state.counters["counted_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["per_body_byte"] = static_cast<double>(peak) / static_cast<double>(body);
    state.counters["of_budget"] = static_cast<double>(peak) / static_cast<double>(budget);
}

const bool Registered = [] {
    const bool smoke = zvbench::SmokeRun();
    const std::int32_t scale = smoke ? 100 : 1;
    const std::vector<TShape> shapes = {
        {"EmptyMeshes30000", [scale] { return zvtest::EmptyNodes(30000 / scale, true); }},
        {"EmptyNodes100000", [scale] { return zvtest::EmptyNodes(100000 / scale, false); }},
        {"Boxes10000", [scale] { return zvtest::Boxes(10000 / scale); }},
        {"ConstantMesh1M", [scale] { return zvtest::Mesh(1000000 / scale, false, TMeshValues::Constant); }},
        {"ZeroMesh1M", [scale] { return zvtest::Mesh(1000000 / scale, false, TMeshValues::Zero); }},
        {"ConstantMeshUV4M", [scale] { return zvtest::Mesh(4000000 / scale, true, TMeshValues::Constant); }},
        {"NoisyMeshUV1M", [scale] { return zvtest::Mesh(1000000 / scale, true, TMeshValues::Noisy); }},
    };
    for (const TShape& shape : shapes)
        for (const TForm& form : Forms)
            benchmark::RegisterBenchmark((std::string("BM_ReadBack/") + shape.Name + "/" + form.Name).c_str(),
                                         [shape, form](benchmark::State& state) { Run(state, shape, form); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
