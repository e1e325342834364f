// The smoke run (scripts/bench-smoke, part of CI) runs every program once with
// ZORVANE_BENCH_SMOKE set, to show that each one runs to the end and that every baseline still
// gives the engine's output. Programs read it here for sizes and fixed counts small enough for
// all of them to finish within two minutes on two cores; their figures then mean nothing.
#pragma once

#include <cstdlib>
#include <string_view>

namespace zvbench {

inline bool SmokeRun()
{
    static const bool smoke = [] {
        const char* value = std::getenv("ZORVANE_BENCH_SMOKE");
        return value && *value && std::string_view(value) != "0";
    }();
    return smoke;
}

// AFull in a measuring run, ASmoke in the smoke run.
template <class T>
T FullOrSmoke(T AFull, T ASmoke)
{
    return SmokeRun() ? ASmoke : AFull;
}

} // namespace zvbench
