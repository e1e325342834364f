// Writing and reading a mesh definition of a million vertices (two million triangles) to and
// from its JSON text, time and peak memory, against RapidJSON parsing and writing the same
// text with its own DOM in the same run.
//
// Peak memory is the largest amount of heap the phase holds at once beyond what it started
// with (sampled at the points where a phase holds most: tree and text together).
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>

#include "BenchHeapPolicy.h"
#include "Zorvane.DefTypes.Mesh.h"

using namespace zorvane;

namespace {

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

class TPeak
{
public:
    TPeak() : FBase(HeapInUse()) {}
    void Sample() { FPeak = std::max(FPeak, HeapInUse() - std::min(HeapInUse(), FBase)); }
    double Megabytes() const { return static_cast<double>(FPeak) / (1024.0 * 1024.0); }

private:
    std::size_t FBase;
    std::size_t FPeak = 0;
};

// A grid of vertices in the default format (position, normal, colour, texture coordinate,
// binormal, tangent), two triangles per cell.
std::unique_ptr<TMeshDef> MakeMesh(std::int32_t side)
{
    auto mesh = std::make_unique<TMeshDef>(nullptr);
    mesh->SetId("grid");
    fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, side * side);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x) {
            const std::int32_t i = y * side + x;
            const float u = static_cast<float>(x) / static_cast<float>(side - 1);
            const float v = static_cast<float>(y) / static_cast<float>(side - 1);
            buffer.SetVertices(i, {u * 10 - 5, noise(random), v * 10 - 5});
            buffer.SetNormals(i, fmx::TPoint3D(noise(random), 1, noise(random)).Normalize());
            buffer.SetTexCoord0(i, {u, v});
            buffer.SetBiNormals(i, {0, 0, 1});
            buffer.SetTangents(i, {1, 0, 0});
            buffer.SetColorF(0, i, {u, v, 0.5f, 1});
        }
    mesh->SetVertices(&buffer);
    std::vector<std::uint32_t> indices;
    indices.reserve(static_cast<std::size_t>(side - 1) * static_cast<std::size_t>(side - 1) * 6);
    for (std::int32_t y = 0; y + 1 < side; ++y)
        for (std::int32_t x = 0; x + 1 < side; ++x) {
            const auto i = static_cast<std::uint32_t>(y * side + x);
            const auto s = static_cast<std::uint32_t>(side);
            for (std::uint32_t index : {i, i + 1, i + s, i + 1, i + s + 1, i + s})
                indices.push_back(index);
        }
    mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
    return mesh;
}

struct TFixture
{
    std::unique_ptr<TMeshDef> Mesh;
    std::string Text;
};

const TFixture& Fixture(std::int32_t side)
{
    static std::map<std::int32_t, TFixture> fixtures;
    TFixture& fixture = fixtures[side];
    if (!fixture.Mesh) {
        fixture.Mesh = MakeMesh(side);
        fixture.Text = WriteJSON(fixture.Mesh->ToJSON().AsValue());
    }
    return fixture;
}

constexpr std::int32_t MillionSide = 1000;

void Report(benchmark::State& state, const std::string& text, const TPeak& peak)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["text_MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = peak.Megabytes();
}

void BM_MeshWrite_Ours(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    TPeak peak;
    for (auto _ : state) {
        TJSONObject json = fixture.Mesh->ToJSON();
        peak.Sample();
        std::string text = WriteJSON(json.AsValue());
        peak.Sample();
        benchmark::DoNotOptimize(text.size());
    }
    Report(state, fixture.Text, peak);
}

void BM_MeshWrite_RapidJSONDom(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(fixture.Text.data(), fixture.Text.size());
    TPeak peak;
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        peak.Sample();
        benchmark::DoNotOptimize(buffer.GetSize());
    }
    Report(state, fixture.Text, peak);
}

void BM_MeshRead_Ours(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    TPeak peak;
    for (auto _ : state) {
        TJSONObject json = TJSONObject::Parse(fixture.Text);
        peak.Sample();
        TMeshDef mesh(nullptr);
        mesh.FromJSON(nullptr, json.AsValue());
        peak.Sample();
        if (mesh.VertexSource()->Size() != fixture.Mesh->VertexSource()->Size())
            state.SkipWithError("vertex data differ");
    }
    Report(state, fixture.Text, peak);
}

void BM_MeshRead_RapidJSONDom(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    TPeak peak;
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(fixture.Text.data(), fixture.Text.size());
        peak.Sample();
        benchmark::DoNotOptimize(document.IsObject());
    }
    Report(state, fixture.Text, peak);
}

} // namespace

BENCHMARK(BM_MeshWrite_RapidJSONDom)->Arg(MillionSide)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeshWrite_Ours)->Arg(MillionSide)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeshRead_RapidJSONDom)->Arg(MillionSide)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeshRead_Ours)->Arg(MillionSide)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);


namespace {

// The two halves of writing: building the tree, then its text.
void BM_MeshToJSONOnly_Ours(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        TJSONObject json = fixture.Mesh->ToJSON();
        benchmark::DoNotOptimize(json.Count());
    }
}

void BM_MeshTextOnly_Ours(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    TJSONObject json = fixture.Mesh->ToJSON();
    for (auto _ : state) {
        std::string text = WriteJSON(json.AsValue());
        benchmark::DoNotOptimize(text.size());
    }
}

} // namespace

BENCHMARK(BM_MeshToJSONOnly_Ours)->Arg(MillionSide)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MeshTextOnly_Ours)->Arg(MillionSide)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
