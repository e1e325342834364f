// JSON reading and writing of a large definition tree, against RapidJSON's own DOM parse and
// write of the same text in the same run (our layer parses through RapidJSON's reader, but
// keeps number kinds and converts numbers exactly; the writers write the same bytes).
#include <benchmark/benchmark.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

#include "BenchHeapPolicy.h"
#include "BenchSmoke.h"
#include "FifteenDigitWriter.h"
#include "Zorvane.DefTypes.Json.h"
#include "Zorvane.DefTypes.Transform.h"
#include "Fmx.Numbers.h"
#include "Zorvane.DefTypes.Utils.h"

using namespace zorvane;

namespace {

// A transform tree as definitions write it: every node with its base keys, three typed
// properties, a matrix text and children; Fanout^Depth leaves.
TJSONObject MakeNode(int depth, int fanout, int& counter)
{
    TJSONObject node;
    const int id = counter++;
    node.AddPair("Type", "Zorvane.DefTypes.TTransformDef");
    node.AddPair("Id", "node" + std::to_string(id));
    node.AddPair("Owner", "node" + std::to_string(id / fanout));
    TJSONArrayRef properties = node.AddArray("Properties");
    properties.AddObject().AddPair("Name", "Opacity").AddPair("Value", 0.75 + id * 1e-3);
    properties.AddObject().AddPair("Name", "Visible").AddPair("Value", true);
    TJSONObjectRef position = properties.AddObject();
    position.AddPair("Name", "Position");
    TJSONObjectRef record = position.AddObject("Value");
    record.AddPair("RecordType", "TPoint3D");
    record.AddArray("Value").Add(0.1f * id).Add(-2.5f).Add(1.0f / 3);
    fmx::TMatrix3D m = fmx::TMatrix3D::CreateRotationZ(0.01f * id);
    m.m41 = static_cast<float>(id);
    node.AddPair("Transform", Matrix3DToString(m));
    if (depth > 0) {
        TJSONArray children;
        for (int i = 0; i < fanout; ++i)
            children.Add(MakeNode(depth - 1, fanout, counter));
        node.AddPair("Children", std::move(children));
    }
    return node;
}

// Five levels of seven children: 19,608 nodes (400 in the smoke run).
const int TreeDepth = zvbench::FullOrSmoke(5, 3);

const std::string& TreeText()
{
    static const std::string text = [] {
        int counter = 0;
        TJSONObject root = MakeNode(TreeDepth, 7, counter);
        return WriteJSON(root.AsValue());
    }();
    return text;
}

// Both readers' trees of the text, written as the same bytes (RapidJSON's DOM through the
// 15-digit writer, ours through its own writer): the parses agree, key for key and number for
// number.
bool SameTrees(const std::string& AText)
{
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(AText.data(), AText.size());
    rapidjson::StringBuffer buffer;
    zvbench::TFifteenDigitWriter writer(buffer);
    document.Accept(writer);
    return std::string_view(buffer.GetString(), buffer.GetSize()) == WriteJSON(ParseJSON(AText).Root());
}

void BM_Parse_Baseline(benchmark::State& state)
{
    const std::string& text = TreeText();
    // Same tree both ways, once per run.
    if (!SameTrees(text)) {
        state.SkipWithError("the readers disagree");
        return;
    }
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        benchmark::DoNotOptimize(document.IsObject());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse_Baseline)->Unit(benchmark::kMillisecond);

void BM_Parse_Engine(benchmark::State& state)
{
    const std::string& text = TreeText();
    for (auto _ : state) {
        TJSONTree tree = ParseJSON(text);
        benchmark::DoNotOptimize(tree.Root().Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse_Engine)->Unit(benchmark::kMillisecond);

// Numbers alone, as mesh arrays hold them: our reader converts each number from its text with
// std::from_chars (exact for every text), RapidJSON with its own full-precision conversion.
const std::string& NumbersText()
{
    static const std::string text = [] {
        std::string out = "[";
        std::uint32_t seed = 12345;
        for (int i = 0, count = zvbench::FullOrSmoke(200000, 5000); i < count; ++i) {
            seed = seed * 1664525u + 1013904223u;
            if (i)
                out += ',';
            if (i % 8 == 7)
                out += std::to_string(static_cast<int>(seed >> 12) - 500000);
            else
                out += fmx::FloatToStr(static_cast<float>(seed) / 4294967296.0f * 200.0f - 100.0f);
        }
        return out + "]";
    }();
    return text;
}

void BM_ParseNumbers_Baseline(benchmark::State& state)
{
    const std::string& text = NumbersText();
    {
        // Same values both ways, once per run.
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        TJSONTree tree = ParseJSON(text);
        for (rapidjson::SizeType i = 0; i < document.Size(); ++i)
            if (document[i].GetDouble() != tree.Root().Item(i).AsDouble()) {
                state.SkipWithError("the readers disagree on a number");
                return;
            }
    }
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
        benchmark::DoNotOptimize(document.Size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNumbers_Baseline)->Unit(benchmark::kMillisecond);

void BM_ParseNumbers_Engine(benchmark::State& state)
{
    const std::string& text = NumbersText();
    for (auto _ : state) {
        TJSONTree tree = ParseJSON(text);
        benchmark::DoNotOptimize(tree.Root().Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNumbers_Engine)->Unit(benchmark::kMillisecond);

// RapidJSON's writer over its DOM of the same text, floats in the same 15-digit text: the same
// bytes, checked once.
void BM_Write_Baseline(benchmark::State& state)
{
    const std::string& text = TreeText();
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (!SameTrees(text)) {
        state.SkipWithError("the writers disagree");
        return;
    }
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        zvbench::TFifteenDigitWriter writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetSize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Write_Baseline)->Unit(benchmark::kMillisecond);

void BM_Write_Engine(benchmark::State& state)
{
    const std::string& text = TreeText();
    TJSONTree tree = ParseJSON(text);
    for (auto _ : state) {
        std::string out = WriteJSON(tree.Root());
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Write_Engine)->Unit(benchmark::kMillisecond);

// RapidJSON's own float text (the shortest digits that read back, not the definitions' text),
// for reference.
void BM_WriteShortestFloats(benchmark::State& state)
{
    const std::string& text = TreeText();
    rapidjson::Document document;
    document.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetSize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteShortestFloats)->Unit(benchmark::kMillisecond);

// Building the tree the way definitions do (one tree per node, joined into the parent).
void BM_Build(benchmark::State& state)
{
    for (auto _ : state) {
        int counter = 0;
        TJSONObject root = MakeNode(TreeDepth, 7, counter);
        benchmark::DoNotOptimize(root.Count());
    }
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

// The same tree as definitions: read from the text into transform nodes, and written back.
void BM_DefinitionsRead(benchmark::State& state)
{
    const std::string& text = TreeText();
    for (auto _ : state) {
        TJSONObject json = TJSONObject::Parse(text);
        TTransformDef root(nullptr);
        root.FromJSON(nullptr, json.AsValue());
        benchmark::DoNotOptimize(root.Children()->size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DefinitionsRead)->Unit(benchmark::kMillisecond);

void BM_DefinitionsWrite(benchmark::State& state)
{
    const std::string& text = TreeText();
    TTransformDef root(nullptr);
    root.FromJSON(nullptr, TJSONObject::Parse(text).AsValue());
    for (auto _ : state) {
        std::string out = WriteJSON(root.ToJSON().AsValue());
        benchmark::DoNotOptimize(out.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DefinitionsWrite)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
