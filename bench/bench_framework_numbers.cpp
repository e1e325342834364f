// Number text of the framework (general 15-digit form and the fixed "0.0000000" pattern) and
// number parsing, each next to the bare <charconv> call it is built on. Once per run both sides
// are checked to agree; they may differ only where the value lies exactly halfway between two
// texts, which the framework rounds away from zero and <charconv> to the even digit.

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

// Whether `value` lies exactly halfway at `digits` digits of the format (decimals for fixed,
// significant digits for scientific): its exact text has a 5 right behind them and nothing after.
bool IsExactTie(double value, std::chars_format format, int digits)
{
    char exact[512];
    const int precision = format == std::chars_format::fixed ? digits + 40 : digits - 1 + 40;
    char* end = std::to_chars(exact, exact + sizeof exact, value, format, precision).ptr;
    std::string mantissa(exact, end);
    mantissa = mantissa.substr(0, mantissa.find('e'));
    std::string kept;
    const std::size_t point = mantissa.find('.');
    if (format == std::chars_format::fixed)
        kept = mantissa.substr(point + 1 + std::size_t(digits));
    else
        kept =
            (mantissa.substr(0, point) + mantissa.substr(point + 1)).substr(std::size_t(digits) + (mantissa[0] == '-'));
    return !kept.empty() && kept[0] == '5' && kept.find_first_not_of('0', 1) == std::string::npos;
}

// Both texts of every value agree, but at exact ties.
template <typename Engine, typename Reference>
bool SameTexts(benchmark::State& state, Engine engine, Reference reference, std::chars_format format, int digits)
{
    int ties = 0;
    for (float v : RandomFloats()) {
        if (engine(v) == reference(v))
            continue;
        if (!IsExactTie(v, format, digits)) {
            state.SkipWithError(("the texts of " + reference(v) + " differ").c_str());
            return false;
        }
        ++ties;
    }
    // A label, not a counter: the CSV output wants the same counters in every run.
    state.SetLabel(std::to_string(ties) + " ties");
    return true;
}

std::string EngineGeneral(double v)
{
    return fmx::FloatToStr(v);
}

std::string ReferenceGeneral(double v)
{
    char buffer[64];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 15).ptr);
}

void BM_FloatToTextGeneral_Engine(benchmark::State& state)
{
    const auto values = RandomFloats();
    char buffer[fmx::FloatTextCapacity];
    for (auto _ : state)
        for (float v : values)
            benchmark::DoNotOptimize(fmx::FloatToText(buffer, v));
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_FloatToTextGeneral_Engine);

void BM_FloatToTextGeneral_Baseline(benchmark::State& state)
{
    if (!SameTexts(state, EngineGeneral, ReferenceGeneral, std::chars_format::scientific, 15))
        return;
    const auto values = RandomFloats();
    char buffer[64];
    for (auto _ : state)
        for (float v : values)
            benchmark::DoNotOptimize(
                std::to_chars(buffer, buffer + sizeof buffer, double(v), std::chars_format::general, 15).ptr);
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_FloatToTextGeneral_Baseline);

void BM_AppendFixedSeven_Engine(benchmark::State& state)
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
BENCHMARK(BM_AppendFixedSeven_Engine);

void BM_AppendFixedSeven_Baseline(benchmark::State& state)
{
    const auto engine = [](double v) { return fmx::FloatToFixed(v, 7); };
    const auto reference = [](double v) {
        char buffer[64];
        return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 7).ptr);
    };
    if (!SameTexts(state, engine, reference, std::chars_format::fixed, 7))
        return;
    const auto values = RandomFloats();
    std::string out;
    char buffer[64];
    for (auto _ : state) {
        out.clear();
        for (float v : values) {
            out.append(buffer,
                       std::to_chars(buffer, buffer + sizeof buffer, double(v), std::chars_format::fixed, 7).ptr);
            out += ' ';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(values.size()));
}
BENCHMARK(BM_AppendFixedSeven_Baseline);

std::vector<std::string> FixedTexts()
{
    std::vector<std::string> texts;
    for (float v : RandomFloats())
        texts.push_back(fmx::FloatToFixed(v, 7));
    return texts;
}

void BM_ParseFloat_Engine(benchmark::State& state)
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
BENCHMARK(BM_ParseFloat_Engine);

void BM_ParseFloat_Baseline(benchmark::State& state)
{
    const auto texts = FixedTexts();
    for (const auto& t : texts) {
        float engine = 0, reference = 1;
        if (!fmx::TryStrToFloat(t, engine) ||
            std::from_chars(t.data(), t.data() + t.size(), reference).ptr != t.data() + t.size() ||
            engine != reference) {
            state.SkipWithError(("the readers disagree on " + t).c_str());
            return;
        }
    }
    for (auto _ : state)
        for (const auto& t : texts) {
            float v;
            benchmark::DoNotOptimize(std::from_chars(t.data(), t.data() + t.size(), v).ptr);
            benchmark::DoNotOptimize(v);
        }
    state.SetItemsProcessed(state.iterations() * std::int64_t(texts.size()));
}
BENCHMARK(BM_ParseFloat_Baseline);

} // namespace

BENCHMARK_MAIN();
