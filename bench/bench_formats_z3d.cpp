// Reading a model of a million vertices (two million triangles) from Z3D files, as compact
// JSON text, as BSON and as zipped BSON, against the engine's JSON reader parsing the same
// JSON text into a model definition in the same run (no header, no stream, no BSON). Once per
// run every form is checked to read back the model the baseline reads, text for text.
//
// Peak memory is the process's resident high-water mark during one read beyond what it held
// before (the kernel's mark is reset before each read); with no way to reset it the counter is
// left out.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "BenchGridMesh.h"
#include "BenchHeapPolicy.h"
#include "BenchSmoke.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Z3D.Exporter.h"
#include "Zorvane.Z3D.Loader.h"

using namespace zorvane;

namespace {

// A million vertices; a small grid in the smoke run.
const std::int32_t MillionSide = zvbench::FullOrSmoke(1000, 20);

double FixedClock()
{
    return 45678.25;
}

struct TFixture {
    std::string Text; // the model's compact JSON text
    fmx::TMemoryStream Json, Bson, ZippedBson;
};

void WriteFile(TModelDef& AModel, TZorvaneZ3DFormat AFormat, TZorvaneZ3DOptions AOptions, fmx::TMemoryStream& AOut)
{
    TZorvaneZ3DExporter writer(&FixedClock);
    writer.SetFormat(AFormat);
    writer.SetOptions(AOptions);
    writer.SaveToStream(&AModel, AOut);
}

const TFixture& Fixture()
{
    static std::unique_ptr<TFixture> fixture;
    if (!fixture) {
        RegisterFormatsLayer();
        fixture = std::make_unique<TFixture>();
        TModelDef model;
        model.SetId("grid-model");
        model.AddMesh(bench::MakeGridMesh(MillionSide, &model).release());
        fixture->Text = WriteJSON(model.ToJSON().AsValue());
        WriteFile(model, TZorvaneZ3DFormat::JSONFormat, {}, fixture->Json);
        WriteFile(model, TZorvaneZ3DFormat::BSONFormat, {}, fixture->Bson);
        WriteFile(model, TZorvaneZ3DFormat::BSONFormat, {TZorvaneZ3DOption::Zipped}, fixture->ZippedBson);
    }
    return *fixture;
}

// The resident high-water mark, reset before a read and read after it.
class TPeakMemory {
public:
    TPeakMemory() { FAvailable = Reset(); }
    bool Available() const noexcept { return FAvailable; }
    void Start()
    {
        malloc_trim(0);
        FAvailable = FAvailable && Reset();
        FBefore = Field("VmRSS:");
    }
    void Stop() { FPeak = std::max(FPeak, Field("VmHWM:") - FBefore); }
    double Megabytes() const { return static_cast<double>(FPeak) / 1024.0; }

private:
    static bool Reset()
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        return static_cast<bool>(clear);
    }
    // A "VmXXX:" line of the process's status, in KiB.
    static long Field(const char* AName)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(AName, 0) == 0)
                return std::stol(line.substr(std::strlen(AName)));
        return 0;
    }
    bool FAvailable = false;
    long FBefore = 0;
    long FPeak = 0;
};

TModelDefShare EngineRead(const fmx::TMemoryStream& AFile)
{
    auto& stream = const_cast<fmx::TMemoryStream&>(AFile);
    stream.SetPosition(0);
    return TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&stream, nullptr, "grid.z3d");
}

std::unique_ptr<TModelDef> BaselineRead(const std::string& AText)
{
    const TJSONTree document = ParseJSON(AText);
    auto model = std::make_unique<TModelDef>();
    model->FromJSON(document.Root());
    return model;
}

void Report(benchmark::State& state, std::int64_t ABytes, const TPeakMemory& APeak)
{
    state.SetBytesProcessed(state.iterations() * ABytes);
    state.counters["file_MB"] = static_cast<double>(ABytes) / (1024.0 * 1024.0);
    if (APeak.Available())
        state.counters["peak_MB"] = APeak.Megabytes();
}

void Read(benchmark::State& state, const fmx::TMemoryStream& AFile)
{
    TPeakMemory peak;
    for (auto _ : state) {
        peak.Start();
        TModelDefShare model = EngineRead(AFile);
        peak.Stop();
        benchmark::DoNotOptimize(model.Get());
    }
    Report(state, AFile.Size(), peak);
}

void BM_Z3DRead_EngineJSON(benchmark::State& state)
{
    Read(state, Fixture().Json);
}

void BM_Z3DRead_EngineBSON(benchmark::State& state)
{
    Read(state, Fixture().Bson);
}

void BM_Z3DRead_EngineZippedBSON(benchmark::State& state)
{
    Read(state, Fixture().ZippedBson);
}

void BM_Z3DRead_Baseline(benchmark::State& state)
{
    const TFixture& fixture = Fixture();
    {
        // Same output, once per run: every file form reads the model the text gives.
        const std::unique_ptr<TModelDef> expected = BaselineRead(fixture.Text);
        const std::string text = WriteJSON(expected->ToJSON().AsValue());
        for (const fmx::TMemoryStream* file : {&fixture.Json, &fixture.Bson, &fixture.ZippedBson}) {
            const TModelDefShare read = EngineRead(*file);
            read->SetId(expected->Id());
            read->SetFilename(expected->Filename());
            if (WriteJSON(read->ToJSON().AsValue()) != text) {
                state.SkipWithError("a Z3D form reads another model than the JSON text gives");
                return;
            }
        }
    }
    TPeakMemory peak;
    for (auto _ : state) {
        peak.Start();
        std::unique_ptr<TModelDef> model = BaselineRead(fixture.Text);
        peak.Stop();
        benchmark::DoNotOptimize(model.get());
    }
    Report(state, static_cast<std::int64_t>(fixture.Text.size()), peak);
}

} // namespace

BENCHMARK(BM_Z3DRead_EngineJSON)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));
BENCHMARK(BM_Z3DRead_EngineBSON)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));
BENCHMARK(BM_Z3DRead_EngineZippedBSON)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));
BENCHMARK(BM_Z3DRead_Baseline)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));

BENCHMARK_MAIN();
