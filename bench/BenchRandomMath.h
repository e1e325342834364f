#pragma once
// Random inputs shared by the math benchmarks: fixed seeds, so every run measures the same data.

#include <random>
#include <vector>

#include "Fmx.Types3D.h"

namespace zvbench {

// Scaled, rotated and translated matrices: the shape of a scene node's transform.
inline std::vector<fmx::TMatrix3D> RandomAffineMatrices(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> angle(-3.1f, 3.1f), scale(0.5f, 2.0f), shift(-10, 10);
    std::vector<fmx::TMatrix3D> result;
    for (int i = 0; i < count; ++i)
        result.push_back(fmx::TMatrix3D::CreateScaling({scale(random), scale(random), scale(random)}) *
                         fmx::TMatrix3D::CreateRotation({angle(random), angle(random), 1}, angle(random)) *
                         fmx::TMatrix3D::CreateTranslation({shift(random), shift(random), shift(random)}));
    return result;
}

} // namespace zvbench
