#pragma once
// What the portability check prints: the material configurations (a kind, then one switch or a
// bundle of them, lit and unlit), the draw states whose variants each configuration prints, and
// the fixed programs of the sky, the passes and the context. New materials add their kind, new switches
// their rows, new passes their programs.

#include "Zorvane.Material.Default.GLSL.h"

#include <functional>
#include <string>
#include <vector>

namespace zorvane {
class TZorvaneDefaultMaterialSource;
}

namespace zvglsl {

// A material source class by its registered name.
std::vector<std::string> MaterialKinds();

// A change made to a new source of every kind: one switch, or a bundle of them. Each prints its
// variants for the grid's outer corners, or (Corners) for every corner.
struct TConfiguration {
    std::string Name;
    std::function<void(zorvane::TZorvaneDefaultMaterialSource&)> Apply;
    bool Corners = false;
};
std::vector<TConfiguration> Configurations();

// The draw states whose variants a configuration prints besides its full texts: the corners of
// the variant grid (no light, the most lights that can be flat, more than that, each kind of
// light, every switch of the block off and on), the outer two of them only when not AAll;
// unlit, the block's switches only.
std::vector<zorvane::TZorvaneGLSLVariantKey> VariantCorners(bool ALit, bool AAll);

// A program of fixed texts; the geometry stage between the two when not empty.
struct TFixedProgram {
    std::string Name;
    std::string Vertex;
    std::string Fragment;
    std::string Geometry = {};
};
std::vector<TFixedProgram> FixedPrograms();

} // namespace zvglsl
