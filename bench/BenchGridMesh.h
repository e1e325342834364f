/*
 * Fills one vertex buffer with a nearly flat sheet, 10 units wide and centred on the origin in x
 * and z, hands it to a new mesh, then adds the triangle indices that refer to those vertices by
 * row and column.
 */
#pragma once
// The large mesh the definition and file benchmarks write and read.

#include <memory>
#include <random>
#include <vector>

#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane::bench {

// A grid of vertices in the default format (position, normal, colour, texture coordinate,
// binormal, tangent), two triangles per cell.
inline std::unique_ptr<TMeshDef> MakeGridMesh(std::int32_t side, TCustomDef* owner = nullptr)
{
    auto mesh = std::make_unique<TMeshDef>(owner);
    mesh->SetId("grid");
    fmx::TVertexBuffer buffer(DefaultMeshVertexFormat, side * side);
    // The fixed seed gives the same noise on each run, so timings compare equal data.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-0.01f, 0.01f);
    for (std::int32_t y = 0; y < side; ++y)
        for (std::int32_t x = 0; x < side; ++x) {
            const std::int32_t i = y * side + x;
            // Runs from 0 to 1 inclusive, so side must be at least 2: a side of 1 would divide 0
            // by 0.
            const float u = static_cast<float>(x) / static_cast<float>(side - 1);
            const float v = static_cast<float>(y) / static_cast<float>(side - 1);
            buffer.SetVertices(i, {u * 10 - 5, noise(random), v * 10 - 5});
            buffer.SetNormals(i, fmx::TPoint3D(noise(random), 1, noise(random)).Normalize());
            buffer.SetTexCoord0(i, {u, v});
            buffer.SetBiNormals(i, {0, 0, 1});
            buffer.SetTangents(i, {1, 0, 0});
            buffer.SetColorF(0, i, {u, v, 0.5f, 1});
        }
    mesh->SetVertices(&buffer);
    std::vector<std::uint32_t> indices;
    // Six indices per cell, widened before multiplying; side 3 gives 2 * 2 * 6 = 24.
    indices.reserve(static_cast<std::size_t>(side - 1) * static_cast<std::size_t>(side - 1) * 6);
    for (std::int32_t y = 0; y + 1 < side; ++y)
        for (std::int32_t x = 0; x + 1 < side; ++x) {
            const auto i = static_cast<std::uint32_t>(y * side + x);
            const auto s = static_cast<std::uint32_t>(side);
            // Both triangles share the diagonal and wind the same way: with side 3, i = 1 gives 1,
            // 2, 4 and 2, 5, 4.
            for (std::uint32_t index : {i, i + 1, i + s, i + 1, i + s + 1, i + s})
                indices.push_back(index);
        }
    mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
    return mesh;
}

} // namespace zorvane::bench
