// Number text of the framework (general 15-digit form and the fixed "0.0000000" pattern) and
// number parsing, each next to the bare <charconv> call it is built on.

#include <benchmark/benchmark.h>

#include <charconv>
#include <random>
#include <string>
#include <vector>

#include "Fmx.Numbers.h"

namespace {

std::vector<float> RandomFloats()
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> u(-1000, 1000);
    std::vector<float> values(1024);
    for (auto& v : values)
        v = u(random);
    return values;
}

void BM_FloatToTextGeneral(benchmark::State& state)
{
    const auto values = RandomFloats();
    char buffer[fmx::FloatTextCapacity];
    for (auto _ : state)
        for (float v : values)
            benchmark::DoNotOptimize(fmx::FloatToText(buffer, v));
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_FloatToTextGeneral);

void BM_ToCharsGeneralReference(benchmark::State& state)
{
    const auto values = RandomFloats();
    char buffer[64];
    for (auto _ : state)
        for (float v : values)
            benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, double(v), std::chars_format::general, 15).ptr);
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_ToCharsGeneralReference);

void BM_AppendFixedSeven(benchmark::State& state)
{
    const auto values = RandomFloats();
    std::string out;
    for (auto _ : state) {
        out.clear();
        for (float v : values) {
            fmx::AppendFixed(out, v, 7);
            out += ' ';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_AppendFixedSeven);

void BM_ToCharsFixedReference(benchmark::State& state)
{
    const auto values = RandomFloats();
    std::string out;
    char buffer[64];
    for (auto _ : state) {
        out.clear();
        for (float v : values) {
            out.append(buffer, std::to_chars(buffer, buffer + sizeof buffer, double(v), std::chars_format::fixed, 7).ptr);
            out += ' ';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_ToCharsFixedReference);

std::vector<std::string> FixedTexts()
{
    std::vector<std::string> texts;
    for (float v : RandomFloats())
        texts.push_back(fmx::FloatToFixed(v, 7));
    return texts;
}

void BM_TryStrToFloat(benchmark::State& state)
{
    const auto texts = FixedTexts();
    for (auto _ : state)
        for (const auto& t : texts) {
            float v;
            benchmark::DoNotOptimize(fmx::TryStrToFloat(t, v));
            benchmark::DoNotOptimize(v);
        }
    state.SetItemsProcessed(state.iterations() * std::int64_t(texts.size()));
}
BENCHMARK(BM_TryStrToFloat);

void BM_FromCharsReference(benchmark::State& state)
{
    const auto texts = FixedTexts();
    for (auto _ : state)
        for (const auto& t : texts) {
            float v;
            benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), v).ptr);
            benchmark::DoNotOptimize(v);
        }
    state.SetItemsProcessed(state.iterations() * std::int64_t(texts.size()));
}
BENCHMARK(BM_FromCharsReference);

} // namespace

BENCHMARK_MAIN();
