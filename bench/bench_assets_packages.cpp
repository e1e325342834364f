// A package on disk filled with 1,000 small assets imported one by one (every import opens the
// archive, writes its descriptor and payload and closes it, so the package is complete after
// each) and then read by a fresh manager, against writing the same entries into one archive
// kept open and reading them back with one archive kept open, in the same run. Once per run the
// baseline's archive is checked to hold the entries the engine's holds, name for name and byte
// for byte.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "BenchSmoke.h"
#include "Fmx.Log.h"
#include "Fmx.Streams.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Assets.Zip.h"

using namespace zorvane;

namespace {

const int AssetCount = zvbench::FullOrSmoke(1000, 50);

using TEntries = std::vector<std::pair<std::string, std::string>>;

std::string Folder()
{
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zv-bench-packages-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return pattern + "/";
    }();
    return folder;
}

std::string Payload(int AIndex)
{
    return "asset " + std::to_string(AIndex) + " " + std::string(200, static_cast<char>('a' + AIndex % 26));
}

// Every entry of the archive file, in archive order.
TEntries ReadAll(const std::string& APath)
{
    fmx::TFileStream file(APath, fmx::TFileMode::OpenRead);
    TZipFile zip;
    zip.Open(&file, TZipMode::Read);
    TEntries entries;
    for (std::size_t i = 0; i < zip.Headers().size(); ++i) {
        fmx::TMemoryStream data;
        zip.Read(static_cast<std::int32_t>(i), data);
        entries.emplace_back(zip.Headers()[i].FileName, std::string(reinterpret_cast<const char*>(data.Memory()),
                                                                    static_cast<std::size_t>(data.Size())));
    }
    return entries;
}

std::size_t EngineImportAndReload(const std::string& APath)
{
    std::filesystem::remove(APath);
    {
        fmx::TObjectPtr<TZorvaneAssetsManager> manager(fmx::Create<TZorvaneAssetsManager>(nullptr));
        TZorvaneAssetsPackage* package = manager->AddEmptyPackage("bench");
        package->SetFilename(APath);
        for (int i = 0; i < AssetCount; ++i) {
            const std::string payload = Payload(i);
            fmx::TMemoryStream data;
            data.WriteBuffer(payload.data(), static_cast<std::int64_t>(payload.size()));
            data.SetPosition(0);
            package->GetAssetFromStream(4, "note" + std::to_string(i) + ".txt", &data);
        }
    }
    fmx::TObjectPtr<TZorvaneAssetsManager> fresh(fmx::Create<TZorvaneAssetsManager>(nullptr));
    return fresh->LoadPackageFromFile(APath)->GetGroup("MISC")->Assets().Count();
}

// The same entries written into one archive kept open, then all read with one archive open.
TEntries BaselineWriteAndRead(const std::string& APath, const TEntries& AEntries)
{
    std::filesystem::remove(APath);
    {
        fmx::TFileStream file(APath, fmx::TFileMode::Create);
        TZipFile zip;
        zip.Open(&file, TZipMode::ReadWrite);
        for (const auto& [name, bytes] : AEntries) {
            fmx::TMemoryStream data;
            data.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
            data.SetPosition(0);
            zip.Add(data, name);
        }
        zip.Close();
    }
    return ReadAll(APath);
}

const TEntries& EngineEntries()
{
    static const TEntries entries = [] {
        RegisterFormatsLayer();
        RegisterAssetsLayer();
        fmx::Log::SetSink([](std::string_view) {});
        EngineImportAndReload(Folder() + "engine.pkg");
        return ReadAll(Folder() + "engine.pkg");
    }();
    return entries;
}

void BM_PackageImport1000_Engine(benchmark::State& state)
{
    EngineEntries();
    for (auto _ : state)
        if (EngineImportAndReload(Folder() + "engine.pkg") != static_cast<std::size_t>(AssetCount))
            state.SkipWithError("the package lost assets");
}

void BM_PackageImport1000_Baseline(benchmark::State& state)
{
    const TEntries& engine = EngineEntries();
    if (BaselineWriteAndRead(Folder() + "baseline.zip", engine) != engine) {
        state.SkipWithError("the baseline's archive differs from the engine's");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(BaselineWriteAndRead(Folder() + "baseline.zip", engine));
}

BENCHMARK(BM_PackageImport1000_Engine)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(2, 1));
BENCHMARK(BM_PackageImport1000_Baseline)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(2, 1));

} // namespace

BENCHMARK_MAIN();
