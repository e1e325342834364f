// The smallest of a benchmark's repeated timings (0 for none): the run least disturbed by the
// rest of the machine.
#pragma once

#include <algorithm>
#include <vector>

namespace zvbench {

inline double Minimum(const std::vector<double>& AValues)
{
    return AValues.empty() ? 0.0 : *std::min_element(AValues.begin(), AValues.end());
}

} // namespace zvbench
