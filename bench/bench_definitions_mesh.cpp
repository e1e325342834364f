// Writing and reading a mesh definition of a million vertices (two million triangles) to and
// from its JSON text, time and peak memory, against a program written with RapidJSON alone doing
// the same in the same run: writing builds a DOM from the vertex and index buffers and writes
// it (floats in the same 15-digit text), reading parses the text and fills vertex and index
// buffers. Once per run the baseline's text, and the buffers it reads back, are checked to be
// the engine's, byte for byte.
//
// Peak memory is the largest amount of heap the phase holds at once beyond what it started
// with (sampled at the points where a phase holds most: tree and text together).
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include "BenchGridMesh.h"
#include "BenchHeapPolicy.h"
#include "BenchSmoke.h"
#include "FifteenDigitWriter.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Utils.h"

using namespace zorvane;

namespace {

std::size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

class TPeak {
public:
    TPeak() : FBase(HeapInUse()) {}
    void Sample() { FPeak = std::max(FPeak, HeapInUse() - std::min(HeapInUse(), FBase)); }
    double Megabytes() const { return static_cast<double>(FPeak) / (1024.0 * 1024.0); }

private:
    std::size_t FBase;
    std::size_t FPeak = 0;
};

struct TFixture {
    std::unique_ptr<TMeshDef> Mesh;
    std::string Text;
};

const TFixture& Fixture(std::int32_t side)
{
    static std::map<std::int32_t, TFixture> fixtures;
    TFixture& fixture = fixtures[side];
    if (!fixture.Mesh) {
        fixture.Mesh = zorvane::bench::MakeGridMesh(side);
        fixture.Text = WriteJSON(fixture.Mesh->ToJSON().AsValue());
    }
    return fixture;
}

// A million vertices; a small grid in the smoke run.
const std::int32_t MillionSide = zvbench::FullOrSmoke(1000, 20);

void Report(benchmark::State& state, const std::string& text, const TPeak& peak)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["text_MB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    state.counters["peak_MB"] = peak.Megabytes();
}

// --- the baselines: what a program written against RapidJSON alone does for the same text ---

using TDocument = rapidjson::Document;

// The vertex arrays in the order the mesh writes them (floats a vertex; 0 for the 32-bit
// colours, which are written as unsigned numbers).
struct TArrayKey {
    const char* Key;
    fmx::TVertexFormat Component;
    int Floats;
};
constexpr TArrayKey ArrayKeys[] = {
    {"Positions", fmx::TVertexFormat::Vertex, 3},    {"Normals", fmx::TVertexFormat::Normal, 3},
    {"Binormals", fmx::TVertexFormat::BiNormal, 3},  {"Tangents", fmx::TVertexFormat::Tangent, 3},
    {"TexCoord0", fmx::TVertexFormat::TexCoord0, 2}, {"TexCoord1", fmx::TVertexFormat::TexCoord1, 2},
    {"TexCoord2", fmx::TVertexFormat::TexCoord2, 2}, {"TexCoord3", fmx::TVertexFormat::TexCoord3, 2},
    {"Color0", fmx::TVertexFormat::Color0, 0},       {"Color1", fmx::TVertexFormat::Color1, 0},
    {"Color2", fmx::TVertexFormat::Color2, 0},       {"Color3", fmx::TVertexFormat::Color3, 0},
    {"ColorF0", fmx::TVertexFormat::ColorF0, 4},     {"ColorF1", fmx::TVertexFormat::ColorF1, 4},
    {"ColorF2", fmx::TVertexFormat::ColorF2, 4},     {"ColorF3", fmx::TVertexFormat::ColorF3, 4}};

// The mesh's keys around its vertex and index arrays (the same few pairs every time), taken
// from the engine's text once, with the arrays emptied.
const TDocument& Head(const TFixture& fixture)
{
    static std::map<const TFixture*, TDocument> heads;
    TDocument& head = heads[&fixture];
    if (!head.IsObject()) {
        head.Parse<rapidjson::kParseFullPrecisionFlag>(fixture.Text.data(), fixture.Text.size());
        head["Vertices"].SetObject();
        head["Indices"].SetArray();
    }
    return head;
}

// The DOM built from the vertex and index buffers, in the mesh's keys, and its text.
void BaselineWrite(const TFixture& fixture, rapidjson::StringBuffer& out, TPeak& peak)
{
    const fmx::TVertexBuffer& vertices = *fixture.Mesh->VertexSource();
    const fmx::TIndexBuffer& indices = *fixture.Mesh->IndexSource();
    TDocument document;
    auto& allocator = document.GetAllocator();
    document.CopyFrom(Head(fixture), allocator);
    rapidjson::Value& data = document["Vertices"];
    const std::size_t count = static_cast<std::size_t>(vertices.Length());
    const std::size_t stride = static_cast<std::size_t>(vertices.VertexSize());
    for (const TArrayKey& key : ArrayKeys) {
        const std::int32_t offset = vertices.ComponentOffset(key.Component);
        if (offset < 0 && key.Floats == 4)
            continue; // float colours only when the vertices hold them
        rapidjson::Value array(rapidjson::kArrayType);
        if (offset >= 0) {
            const auto* record = static_cast<const std::uint8_t*>(vertices.Buffer()) + offset;
            array.Reserve(static_cast<rapidjson::SizeType>(count * std::size_t(std::max(key.Floats, 1))), allocator);
            for (std::size_t i = 0; i < count; ++i, record += stride) {
                if (key.Floats == 0) {
                    std::uint32_t color;
                    std::memcpy(&color, record, 4);
                    array.PushBack(color, allocator);
                    continue;
                }
                float values[4];
                std::memcpy(values, record, sizeof(float) * std::size_t(key.Floats));
                for (int k = 0; k < key.Floats; ++k)
                    array.PushBack(static_cast<double>(values[k]), allocator);
            }
        }
        data.AddMember(rapidjson::StringRef(key.Key), array, allocator);
    }
    rapidjson::Value& list = document["Indices"];
    list.Reserve(static_cast<rapidjson::SizeType>(indices.Length()), allocator);
    for (std::int32_t i = 0; i < indices.Length(); ++i)
        list.PushBack(indices.Indices(i), allocator);
    peak.Sample();
    zvbench::TFifteenDigitWriter writer(out);
    document.Accept(writer);
    peak.Sample();
}

// The text parsed into a DOM and the vertex and index buffers filled from it.
struct TBaselineMesh {
    TBaselineMesh(fmx::TVertexFormats format, std::int32_t count) : Vertices(format, count) {}
    fmx::TVertexBuffer Vertices;
    fmx::TIndexBuffer Indices;
};

std::unique_ptr<TBaselineMesh> BaselineRead(const std::string& text, TPeak& peak)
{
    TDocument document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (!document.IsObject())
        throw std::runtime_error("the baseline could not parse the text");
    peak.Sample();
    const auto count = static_cast<std::int32_t>(document["VertexCount"].GetInt());
    auto mesh = std::make_unique<TBaselineMesh>(StringToVertexFormat(document["VertexFormat"].GetString()), count);
    const rapidjson::Value& data = document["Vertices"];
    const std::size_t stride = static_cast<std::size_t>(mesh->Vertices.VertexSize());
    for (const TArrayKey& key : ArrayKeys) {
        const auto member = data.FindMember(key.Key);
        const std::int32_t offset = mesh->Vertices.ComponentOffset(key.Component);
        if (member == data.MemberEnd() || member->value.Empty() || offset < 0)
            continue;
        auto* record = static_cast<std::uint8_t*>(mesh->Vertices.Buffer()) + offset;
        const rapidjson::Value& array = member->value;
        const int perVertex = std::max(key.Floats, 1);
        for (rapidjson::SizeType i = 0; i < array.Size(); i += rapidjson::SizeType(perVertex), record += stride) {
            if (key.Floats == 0) {
                const std::uint32_t color = array[i].GetUint();
                std::memcpy(record, &color, 4);
                continue;
            }
            float values[4];
            for (int k = 0; k < key.Floats; ++k)
                values[k] = static_cast<float>(array[i + rapidjson::SizeType(k)].GetDouble());
            std::memcpy(record, values, sizeof(float) * std::size_t(key.Floats));
        }
    }
    const rapidjson::Value& list = document["Indices"];
    mesh->Indices = fmx::TIndexBuffer(static_cast<std::int32_t>(list.Size()), document["IndexFormat"].GetInt() == 0
                                                                                  ? fmx::TIndexFormat::UInt16
                                                                                  : fmx::TIndexFormat::UInt32);
    for (rapidjson::SizeType i = 0; i < list.Size(); ++i)
        mesh->Indices.SetIndices(static_cast<std::int32_t>(i), list[i].GetUint());
    peak.Sample();
    return mesh;
}

bool SameBytes(const void* a, std::size_t aSize, const void* b, std::size_t bSize)
{
    return aSize == bSize && std::memcmp(a, b, aSize) == 0;
}

// --- the pairs ----------------------------------------------------------------------------

void BM_MeshWrite_Engine(benchmark::State& state)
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

void BM_MeshWrite_Baseline(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    TPeak peak;
    {
        // Same output, once per run.
        rapidjson::StringBuffer text;
        BaselineWrite(fixture, text, peak);
        if (!SameBytes(text.GetString(), text.GetSize(), fixture.Text.data(), fixture.Text.size())) {
            state.SkipWithError("the baseline writes another text");
            return;
        }
    }
    peak = TPeak();
    for (auto _ : state) {
        rapidjson::StringBuffer text;
        BaselineWrite(fixture, text, peak);
        benchmark::DoNotOptimize(text.GetSize());
    }
    Report(state, fixture.Text, peak);
}

void BM_MeshRead_Engine(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    TPeak peak;
    for (auto _ : state) {
        TJSONObject json = TJSONObject::Parse(fixture.Text);
        peak.Sample();
        TMeshDef mesh(nullptr);
        mesh.FromJSON(nullptr, json.AsValue());
        peak.Sample();
        benchmark::DoNotOptimize(mesh.VertexSource()->Buffer());
    }
    Report(state, fixture.Text, peak);
}

void BM_MeshRead_Baseline(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    TPeak peak;
    {
        // Same output, once per run: the vertex and index bytes the engine reads back.
        TMeshDef mesh(nullptr);
        mesh.FromJSON(nullptr, TJSONObject::Parse(fixture.Text).AsValue());
        const std::unique_ptr<TBaselineMesh> baseline = BaselineRead(fixture.Text, peak);
        if (!SameBytes(baseline->Vertices.Buffer(), baseline->Vertices.Size(), mesh.VertexSource()->Buffer(),
                       mesh.VertexSource()->Size()) ||
            !SameBytes(baseline->Indices.Buffer(), baseline->Indices.Size(), mesh.IndexSource()->Buffer(),
                       mesh.IndexSource()->Size())) {
            state.SkipWithError("the baseline reads other vertices");
            return;
        }
    }
    peak = TPeak();
    for (auto _ : state) {
        std::unique_ptr<TBaselineMesh> mesh = BaselineRead(fixture.Text, peak);
        benchmark::DoNotOptimize(mesh->Vertices.Buffer());
    }
    Report(state, fixture.Text, peak);
}

// Each pair at a million and at 10,000 vertices, a fixed count of iterations.
void MeshSizes(benchmark::internal::Benchmark* ABenchmark)
{
    ABenchmark->Arg(MillionSide)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(zvbench::FullOrSmoke(3, 1));
}

} // namespace

BENCHMARK(BM_MeshWrite_Engine)->Apply(MeshSizes);
BENCHMARK(BM_MeshWrite_Baseline)->Apply(MeshSizes);
BENCHMARK(BM_MeshRead_Engine)->Apply(MeshSizes);
BENCHMARK(BM_MeshRead_Baseline)->Apply(MeshSizes);

namespace {

// The two halves of the engine's writing: building the tree, then its text.
void BM_MeshWriteTreeOnly(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    TPeak peak;
    for (auto _ : state) {
        TJSONObject json = fixture.Mesh->ToJSON();
        peak.Sample();
        benchmark::DoNotOptimize(json.Count());
    }
    // Every run of a program reports the same counters (interleaved runs share one CSV header).
    Report(state, fixture.Text, peak);
}

void BM_MeshWriteTextOnly(benchmark::State& state)
{
    const TFixture& fixture = Fixture(static_cast<std::int32_t>(state.range(0)));
    TJSONObject json = fixture.Mesh->ToJSON();
    TPeak peak;
    for (auto _ : state) {
        std::string text = WriteJSON(json.AsValue());
        peak.Sample();
        benchmark::DoNotOptimize(text.size());
    }
    Report(state, fixture.Text, peak);
}

} // namespace

BENCHMARK(BM_MeshWriteTreeOnly)
    ->Arg(MillionSide)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zvbench::FullOrSmoke(3, 1));
BENCHMARK(BM_MeshWriteTextOnly)
    ->Arg(MillionSide)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(zvbench::FullOrSmoke(3, 1));

BENCHMARK_MAIN();
