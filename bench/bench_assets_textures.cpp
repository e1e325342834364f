// A texture asset's first Bitmap read: a 2048 x 2048 PNG and a 2048 x 2048 BC1 DDS texture,
// each through a fresh asset (the decoder chosen by extension, the bitmap made, sized and
// filled), against libpng's own reader decoding the same PNG bytes into BGRA and a plain BC1
// loop over the same blocks, in the same run. The Package pairs read the same two textures from
// a package in memory (the payload found in the archive, inflated and decoded by content)
// against the same baselines. Once per run each baseline's pixels are compared with the asset's
// bitmap.
#include <benchmark/benchmark.h>

#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

#include "BenchHeapPolicy.h"
#include "BenchSmoke.h"
#include "Fmx.Graphics.h"
#include "Fmx.Streams.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.AssetsManager.h"

using namespace zorvane;

namespace {

// A small picture in the smoke run.
const std::int32_t Side = zvbench::FullOrSmoke(2048, 128);

// A package in memory holding both files as texture assets, their payloads the files' bytes (as
// a package made elsewhere keeps them; the store itself would write the DDS file as PNG).
struct TPackageFixture {
    fmx::TObjectPtr<TZorvaneAssetsManager> Manager{fmx::Create<TZorvaneAssetsManager>(nullptr)};
    TZorvaneAssetsPackage* Package = nullptr;
    std::string PngDescriptor, DdsDescriptor;
};

struct TFixture {
    std::filesystem::path Folder;
    std::string PngFile, DdsFile;
    std::vector<std::uint8_t> Png;    // the PNG file's bytes
    std::vector<std::uint8_t> Dds;    // the DDS file's bytes
    std::vector<std::uint8_t> Blocks; // the DDS file's BC1 blocks
    TPackageFixture Packaged;

    ~TFixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }
};

void WriteBytes(const std::string& AName, const std::vector<std::uint8_t>& ABytes)
{
    fmx::TFileStream file(AName, fmx::TFileMode::Create);
    file.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
}

void PutLittle(std::vector<std::uint8_t>& AOut, std::uint32_t AValue)
{
    for (int i = 0; i < 4; ++i)
        AOut.push_back(static_cast<std::uint8_t>(AValue >> (8 * i)));
}

void AddEntry(TZipFile& AZip, const std::string& AName, const void* AData, std::size_t ASize)
{
    fmx::TMemoryStream data;
    data.WriteBuffer(AData, static_cast<std::int64_t>(ASize));
    data.SetPosition(0);
    AZip.Add(data, AName);
}

void MakePackage(TFixture& AFixture)
{
    RegisterAssetsLayer();
    fmx::TMemoryStream bytes;
    TZipFile zip;
    zip.Open(&bytes, TZipMode::ReadWrite);
    const std::string group = R"({"Id":1,"Descr":"TEXTURE","AssetClass":"Zorvane.AssetsManager.TZorvaneTextureAsset"})";
    AddEntry(zip, "TEXTURE/group.json", group.data(), group.size());
    const auto add = [&](const char* AId, const char* AName, const std::vector<std::uint8_t>& APayload) {
        const std::string folder = std::string("TEXTURE/") + AId;
        const std::string descriptor = std::string(R"({"Type":"Zorvane.AssetsManager.TZorvaneTextureAsset","Id":")") +
                                       AId + R"(","Filename":")" + AName + R"("})";
        AddEntry(zip, folder + "/asset.json", descriptor.data(), descriptor.size());
        AddEntry(zip, folder + "/" + AName, APayload.data(), APayload.size());
        return descriptor;
    };
    AFixture.Packaged.PngDescriptor = add("{00000000-0000-0000-0000-000000000001}", "picture.png", AFixture.Png);
    AFixture.Packaged.DdsDescriptor = add("{00000000-0000-0000-0000-000000000002}", "blocks.dds", AFixture.Dds);
    zip.Close();
    AFixture.Packaged.Package = AFixture.Packaged.Manager->AddEmptyPackage("bench");
    AFixture.Packaged.Package->LoadFromStream(&bytes);
}

// A picture with smooth gradients and some noise (so that PNG has something to compress), and
// BC1 blocks of varied endpoints in both colour modes.
const TFixture& Fixture()
{
    static std::unique_ptr<TFixture> fixture;
    if (fixture)
        return *fixture;
    fixture = std::make_unique<TFixture>();
    std::string folder = (std::filesystem::temp_directory_path() / "zv-bench-textures-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        throw std::runtime_error("mkdtemp failed");
    fixture->Folder = folder;

    fmx::TBitmap picture(Side, Side);
    fmx::TBitmapData data;
    picture.Map(fmx::TMapAccess::Write, data);
    std::uint32_t noise = 12345;
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) {
            noise = noise * 1664525u + 1013904223u;
            data.SetPixel(x, y, 0xFF000000u | std::uint32_t(x / 8) << 16 | std::uint32_t(y / 8) << 8 | (noise >> 28));
        }
    picture.Unmap(data);
    fixture->Png = picture.SaveToBytes(".png");
    fixture->PngFile = (fixture->Folder / "picture.png").string();
    WriteBytes(fixture->PngFile, fixture->Png);

    std::vector<std::uint8_t> dds = {'D', 'D', 'S', ' '};
    for (std::uint32_t value : {124u, 0x1007u, std::uint32_t(Side), std::uint32_t(Side), 0u, 0u, 1u})
        PutLittle(dds, value);
    dds.resize(dds.size() + 44, 0);
    for (std::uint32_t value : {32u, 4u, 0x31545844u /* DXT1 */, 0u, 0u, 0u, 0u, 0u, 0x1000u})
        PutLittle(dds, value);
    dds.resize(4 + 124, 0);
    for (std::size_t i = 0; i < std::size_t(Side / 4) * (Side / 4); ++i) {
        noise = noise * 1664525u + 1013904223u;
        PutLittle(fixture->Blocks, noise);
        PutLittle(fixture->Blocks, noise * 2654435761u);
    }
    dds.insert(dds.end(), fixture->Blocks.begin(), fixture->Blocks.end());
    fixture->DdsFile = (fixture->Folder / "blocks.dds").string();
    WriteBytes(fixture->DdsFile, dds);
    fixture->Dds = std::move(dds);
    MakePackage(*fixture);
    return *fixture;
}

std::vector<std::uint32_t> BitmapPixels(TZorvaneTextureAsset* AAsset, bool AKeep)
{
    fmx::TBitmap* bitmap = AAsset->Bitmap();
    std::vector<std::uint32_t> pixels;
    fmx::TBitmapData data;
    if (AKeep && bitmap && bitmap->Map(fmx::TMapAccess::Read, data)) {
        for (int y = 0; y < data.Height; ++y)
            for (int x = 0; x < data.Width; ++x)
                pixels.push_back(data.GetPixel(x, y));
        bitmap->Unmap(data);
    }
    benchmark::DoNotOptimize(bitmap);
    AAsset->Free();
    return pixels;
}

// The first Bitmap read of a fresh asset imported from the file; answers its pixels when asked.
std::vector<std::uint32_t> AssetPixels(const std::string& AFile, bool AKeep)
{
    TZorvaneTextureAsset* asset = fmx::Create<TZorvaneTextureAsset>(nullptr);
    asset->ImportFromStream(AFile, nullptr, {});
    return BitmapPixels(asset, AKeep);
}

// The first Bitmap read of a fresh asset of the package's TEXTURE group, described as the
// package describes it (as reading the package makes it).
std::vector<std::uint32_t> PackagedPixels(const std::string& ADescriptor, bool AKeep)
{
    const TFixture& fixture = Fixture();
    TZorvaneTextureAsset* asset = fmx::Create<TZorvaneTextureAsset>(fixture.Packaged.Package->GetGroup("TEXTURE"));
    asset->FromJSON(TJSONObject::Parse(ADescriptor).AsValue());
    return BitmapPixels(asset, AKeep);
}

std::vector<std::uint32_t> LibpngPixels(const std::vector<std::uint8_t>& APng)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<std::uint32_t> pixels;
    if (!png_image_begin_read_from_memory(&image, APng.data(), APng.size()))
        return pixels;
    image.format = PNG_FORMAT_BGRA;
    pixels.resize(std::size_t(image.width) * image.height);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        pixels.clear();
    return pixels;
}

// Plain BC1: 565 endpoints scaled to 8 bits rounded to nearest, thirds and halves rounded, the
// three-colour mode's fourth colour transparent black.
std::vector<std::uint32_t> PlainBC1(const std::vector<std::uint8_t>& ABlocks)
{
    std::vector<std::uint32_t> pixels(std::size_t(Side) * Side);
    const std::uint8_t* block = ABlocks.data();
    for (int by = 0; by < Side / 4; ++by)
        for (int bx = 0; bx < Side / 4; ++bx, block += 8) {
            const std::uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
            std::uint32_t e[2][3];
            for (int i = 0; i < 2; ++i) {
                const std::uint32_t c = i ? c1 : c0;
                e[i][0] = ((c >> 11) * 255 + 15) / 31;
                e[i][1] = (((c >> 5) & 63) * 255 + 31) / 63;
                e[i][2] = ((c & 31) * 255 + 15) / 31;
            }
            std::uint32_t colours[4];
            for (int i = 0; i < 2; ++i)
                colours[i] = 0xFF000000u | e[i][0] << 16 | e[i][1] << 8 | e[i][2];
            if (c0 > c1) {
                std::uint32_t m[2] = {0xFF000000u, 0xFF000000u};
                for (int k = 0; k < 3; ++k) {
                    m[0] |= ((2 * e[0][k] + e[1][k] + 1) / 3) << (16 - 8 * k);
                    m[1] |= ((e[0][k] + 2 * e[1][k] + 1) / 3) << (16 - 8 * k);
                }
                colours[2] = m[0];
                colours[3] = m[1];
            } else {
                std::uint32_t m = 0xFF000000u;
                for (int k = 0; k < 3; ++k)
                    m |= ((e[0][k] + e[1][k] + 1) / 2) << (16 - 8 * k);
                colours[2] = m;
                colours[3] = 0;
            }
            const std::uint32_t indices = block[4] | block[5] << 8 | block[6] << 16 | std::uint32_t(block[7]) << 24;
            for (int i = 0; i < 16; ++i)
                pixels[std::size_t(by * 4 + i / 4) * Side + bx * 4 + i % 4] = colours[(indices >> (2 * i)) & 3];
        }
    return pixels;
}

void Check(benchmark::State& state, const std::vector<std::uint32_t>& AEngine,
           const std::vector<std::uint32_t>& ABaseline)
{
    if (AEngine.empty() || AEngine != ABaseline)
        state.SkipWithError("the baseline's pixels differ from the asset's bitmap");
}

void BM_TexturePng_Engine(benchmark::State& state)
{
    const TFixture& fixture = Fixture();
    for (auto _ : state)
        AssetPixels(fixture.PngFile, false);
}

void BM_TexturePng_Baseline(benchmark::State& state)
{
    const TFixture& fixture = Fixture();
    Check(state, AssetPixels(fixture.PngFile, true), LibpngPixels(fixture.Png));
    for (auto _ : state)
        benchmark::DoNotOptimize(LibpngPixels(fixture.Png));
}

void BM_TextureBC1_Engine(benchmark::State& state)
{
    const TFixture& fixture = Fixture();
    for (auto _ : state)
        AssetPixels(fixture.DdsFile, false);
}

void BM_TextureBC1_Baseline(benchmark::State& state)
{
    const TFixture& fixture = Fixture();
    Check(state, AssetPixels(fixture.DdsFile, true), PlainBC1(fixture.Blocks));
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainBC1(fixture.Blocks));
}

void BM_PackagePng_Engine(benchmark::State& state)
{
    const TFixture& fixture = Fixture();
    for (auto _ : state)
        PackagedPixels(fixture.Packaged.PngDescriptor, false);
}

void BM_PackagePng_Baseline(benchmark::State& state)
{
    const TFixture& fixture = Fixture();
    Check(state, PackagedPixels(fixture.Packaged.PngDescriptor, true), LibpngPixels(fixture.Png));
    for (auto _ : state)
        benchmark::DoNotOptimize(LibpngPixels(fixture.Png));
}

void BM_PackageBC1_Engine(benchmark::State& state)
{
    const TFixture& fixture = Fixture();
    for (auto _ : state)
        PackagedPixels(fixture.Packaged.DdsDescriptor, false);
}

void BM_PackageBC1_Baseline(benchmark::State& state)
{
    const TFixture& fixture = Fixture();
    Check(state, PackagedPixels(fixture.Packaged.DdsDescriptor, true), PlainBC1(fixture.Blocks));
    for (auto _ : state)
        benchmark::DoNotOptimize(PlainBC1(fixture.Blocks));
}

} // namespace

BENCHMARK(BM_TexturePng_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TexturePng_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureBC1_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextureBC1_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackagePng_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackagePng_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageBC1_Engine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageBC1_Baseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
