// What reading back the models the engine writes counts against the read's budget: the shapes
// that compress best (scenes of empty nodes, repeated boxes, meshes of constant components), a
// noisy grid, and the shapes that count the most for each byte of their text (meshes whose
// vertex-index maps hold empty lists, nodes of short properties), each in the body forms the
// writer has, read from memory and (the indented JSON,
// the largest body) from a file. Each benchmark writes its file once and reads it once per
// iteration under a budget that refuses nothing, and reports the stored and body bytes, the
// bytes the read counted at its peak, those per body byte, and the share of its own budget the
// read took. A file the writer refuses, or a read refused, is reported as an error with its
// message. BM_PackageImport imports a large mesh's indented JSON file into a package, as a
// package's author does, writes the package and reads its model back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "../tests/definitions/CompressibleModels.h"
#include "BenchSmoke.h"
#include "Fmx.Streams.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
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
    bool FromFile = false;
};

using enum TZorvaneZ3DOption;
const TForm Forms[] = {
    {"JSON", TZorvaneZ3DFormat::JSONFormat, {Beautified}},
    {"JSONFromFile", TZorvaneZ3DFormat::JSONFormat, {Beautified}, true},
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

// A file of the bench's own, removed when it goes.
class TTempFile {
public:
    explicit TTempFile(const std::string& AName)
        : FPath((std::filesystem::temp_directory_path() / ("zv-bench-" + std::to_string(getpid()) + "-" + AName))
                    .string())
    {
    }
    ~TTempFile() { std::filesystem::remove(FPath); }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;
    const std::string& Path() const { return FPath; }
    void Write(fmx::TMemoryStream& ABytes) const
    {
        std::ofstream(FPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(ABytes.Memory()), static_cast<std::streamsize>(ABytes.Size()));
    }

private:
    std::string FPath;
};

void Counters(benchmark::State& state, std::int64_t AStored, std::int64_t ABody, bool AZipped, std::int64_t APeak)
{
    const std::int64_t budget = TReadBudget::LimitFor(AStored, AZipped ? ABody : 0);
    state.counters["stored_MB"] = static_cast<double>(AStored) / 1e6;
    state.counters["body_MB"] = static_cast<double>(ABody) / 1e6;
    state.counters["counted_MB"] = static_cast<double>(APeak) / 1e6;
    state.counters["per_body_byte"] = static_cast<double>(APeak) / static_cast<double>(ABody);
    state.counters["of_budget"] = static_cast<double>(APeak) / static_cast<double>(budget);
}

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
    const TTempFile onDisk(std::string(AShape.Name) + ".z3d");
    if (AForm.FromFile) {
        onDisk.Write(file);
        file.Clear();
    }
    std::int64_t peak = 0;
    for (auto _ : state) {
        // A budget around the read's own counts what the read counts, and refuses nothing below
        // the process's limit.
        const TReadBudget around(INT64_MAX / 2);
        try {
            std::unique_ptr<fmx::TFileStream> opened;
            if (AForm.FromFile)
                opened = std::make_unique<fmx::TFileStream>(onDisk.Path(), fmx::TFileMode::OpenRead);
            fmx::TStream& stream = opened ? static_cast<fmx::TStream&>(*opened) : file;
            stream.SetPosition(0);
            const TModelDefShare read = TZorvaneLoaderZ3D::Instance().LoadModelDefFromStream(&stream, nullptr, "a.z3d");
            benchmark::DoNotOptimize(read.Get());
        } catch (const std::exception& e) {
            state.SkipWithError((std::string("read: ") + e.what()).c_str());
            return;
        }
        peak = around.Peak();
    }
    Counters(state, stored, body, AForm.Options.Contains(Zipped), peak);
}

// A mesh's indented JSON file imported into a package (the file read as any model file is), the
// package written (its model as compact JSON) and read again. The counters are the import's.
void PackageImport(benchmark::State& state, const TShape& AShape)
{
    RegisterFormatsLayer();
    RegisterAssetsLayer();
    const TTempFile onDisk(std::string(AShape.Name) + ".z3d");
    std::int64_t body = 0;
    try {
        const std::unique_ptr<TModelDef> model = AShape.Make();
        TZorvaneZ3DExporter writer;
        writer.SetFormat(TZorvaneZ3DFormat::JSONFormat);
        writer.SetOptions({Beautified});
        fmx::TMemoryStream written;
        writer.SaveToStream(model.get(), written);
        body = written.Size() - 32;
        onDisk.Write(written);
    } catch (const std::exception& e) {
        state.SkipWithError((std::string("written: ") + e.what()).c_str());
        return;
    }
    std::int64_t peak = 0;
    for (auto _ : state) {
        try {
            fmx::TMemoryStream packageBytes;
            {
                fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
                TZorvaneAssetsPackage* package = manager->AddEmptyPackage("imported");
                {
                    const TReadBudget around(INT64_MAX / 2);
                    if (!package->GetAssetFromFile(0, onDisk.Path()))
                        throw std::runtime_error("the package took no asset");
                    peak = around.Peak();
                }
                package->SaveToStream(&packageBytes);
            }
            packageBytes.SetPosition(0);
            fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
            TZorvaneAssetsPackage* package = manager->AddEmptyPackage("read");
            package->LoadFromStream(&packageBytes);
            auto* asset = dynamic_cast<TZorvaneModelAsset*>(
                package->FindAsset(std::filesystem::path(onDisk.Path()).filename().string(), true));
            if (!asset || !asset->Model())
                throw std::runtime_error("the package lost its model");
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    Counters(state, body, body, false, peak);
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
        // The costliest kinds for each byte of text: vertex-index maps of empty lists, short properties.
        {"VertexMaps100x1000", [scale] { return zvtest::VertexMapMeshes(std::max(100 / scale, 1), 1000, 0); }},
        {"Properties400x62",
         [scale] { return zvtest::PropertyNodes(400 / scale, 62, fmx::TValue::From(std::int32_t(0))); }},
    };
    for (const TShape& shape : shapes)
        for (const TForm& form : Forms)
            benchmark::RegisterBenchmark((std::string("BM_ReadBack/") + shape.Name + "/" + form.Name).c_str(),
                                         [shape, form](benchmark::State& state) { Run(state, shape, form); })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
    const TShape imported{"NoisyMeshUV4M", [scale] { return zvtest::Mesh(4000000 / scale, true, TMeshValues::Noisy); }};
    benchmark::RegisterBenchmark((std::string("BM_PackageImport/") + imported.Name).c_str(),
                                 [imported](benchmark::State& state) { PackageImport(state, imported); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
