#pragma once
// Records of vertex assembly that mesh definitions take: the importers' vertex record, a
// triangle of vertex indices, and the map from an imported vertex number to the vertices made
// from it.

#include <array>
#include <cstdint>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Colors.h"
#include "Fmx.EnumSet.h"
#include "Fmx.Types.h"
#include "Fmx.Types3D.h"

namespace zorvane {

enum class TVertexDataFlag : std::uint8_t { CalcNormals, CalcTangents, CalcTexCoords };
using TVertexDataFlags = fmx::TEnumSet<TVertexDataFlag>;

struct TVertexData
{
    fmx::TPoint3D Position;
    fmx::TPoint3D Normal;
    fmx::TPoint3D Binormal;
    fmx::TPoint3D Tangent;
    // One per texture coordinate set / colour set, in set order.
    std::vector<fmx::TPointF> TexCoords;
    std::vector<fmx::TAlphaColorF> Colors;
    std::int32_t SmoothGroup = 0;
    TVertexDataFlags Flags;
};
using PVertexData = const TVertexData*;

using TTriangleIndex = std::array<std::uint32_t, 3>;

// Imported vertex number to the vertex indices made from it, in the order first added and
// without repeats; entries keep the order they were added in.
class TVertexIndexMap : public fmx::TOrderedDictionary<std::uint32_t, std::vector<std::uint32_t>>
{
public:
    void AddIndex(std::uint32_t AOriginal, std::uint32_t ACurrent);
    // Becomes a copy of the given map (empty for none).
    void Assign(const TVertexIndexMap* AMap);
};

} // namespace zorvane
