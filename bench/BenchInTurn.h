// Runs the engine's and the baseline's work in turn within each iteration, so that a machine
// whose load changes while it measures changes both, and puts the medians of each and their
// ratio in the benchmark's label ("engine_ms=... <baseline>_ms=... ratio=..."). A label, not
// counters: counters that only one benchmark of a program sets stop the CSV output once the
// benchmarks run interleaved.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace zvbench {

template <class TEngine, class TBaseline>
void RunInTurn(benchmark::State& AState, TEngine&& AEngine, TBaseline&& ABaseline, const char* ABaselineName)
{
    std::vector<double> engine, baseline;
    using TClock = std::chrono::steady_clock;
    for (auto _ : AState) {
        const TClock::time_point start = TClock::now();
        AEngine();
        const TClock::time_point middle = TClock::now();
        ABaseline();
        const TClock::time_point end = TClock::now();
        engine.push_back(std::chrono::duration<double, std::milli>(middle - start).count());
        baseline.push_back(std::chrono::duration<double, std::milli>(end - middle).count());
    }
    const auto median = [](std::vector<double>& AValues) {
        std::nth_element(AValues.begin(), AValues.begin() + std::ptrdiff_t(AValues.size() / 2), AValues.end());
        return AValues[AValues.size() / 2];
    };
    const double engineMs = median(engine), baselineMs = median(baseline);
    char label[96];
    std::snprintf(label, sizeof label, "engine_ms=%.3f %s_ms=%.3f ratio=%.3f", engineMs, ABaselineName, baselineMs,
                  engineMs / baselineMs);
    AState.SetLabel(label);
}

} // namespace zvbench
