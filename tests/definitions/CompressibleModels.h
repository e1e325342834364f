#pragma once
// Models as the engine's writers produce them at their most compressible: scenes of empty nodes
// with identity transforms, copies of one textured box, one mesh of constant (or zero)
// components; and the shapes whose reading counts the most for each byte of their text: meshes
// whose vertex-index maps hold empty (or one-index) lists, nodes full of short properties. The
// tests that read back what the engine writes and the benchmark that measures what those reads
// count build the same models.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Model.h"

namespace zvtest {

// ACount empty mesh definitions (the group nodes a model component shows) or plain nodes, all
// with identity transforms.
inline std::unique_ptr<zorvane::TModelDef> EmptyNodes(std::int32_t ACount, bool AMeshes)
{
    auto model = std::make_unique<zorvane::TModelDef>();
    for (std::int32_t i = 0; i < ACount; ++i) {
        std::unique_ptr<zorvane::TTransformDef> node;
        if (AMeshes)
            node = std::make_unique<zorvane::TMeshDef>(model.get());
        else
            node = std::make_unique<zorvane::TTransformDef>(model.get());
        node->SetId("Node" + std::to_string(i));
        // A new node: the list need not be searched for it.
        model->AppendNewChild(std::move(node));
    }
    return model;
}

// ACount copies of one textured box (24 vertices, 36 indices), each moved along x.
inline std::unique_ptr<zorvane::TModelDef> Boxes(std::int32_t ACount)
{
    auto model = std::make_unique<zorvane::TModelDef>();
    fmx::TVertexBuffer box(
        fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal, fmx::TVertexFormat::TexCoord0}, 24);
    std::vector<std::uint32_t> indices;
    for (int face = 0; face < 6; ++face) {
        const int axis = face / 2;
        const float side = face % 2 ? 1.0f : -1.0f;
        for (int corner = 0; corner < 4; ++corner) {
            const float u = corner & 1 ? 1.0f : -1.0f, v = corner & 2 ? 1.0f : -1.0f;
            float p[3], n[3] = {0, 0, 0};
            p[axis] = side;
            p[(axis + 1) % 3] = u;
            p[(axis + 2) % 3] = v;
            n[axis] = side;
            box.SetVertices(face * 4 + corner, {p[0], p[1], p[2]});
            box.SetNormals(face * 4 + corner, {n[0], n[1], n[2]});
            box.SetTexCoord0(face * 4 + corner, {(u + 1) / 2, (v + 1) / 2});
        }
        const auto b = static_cast<std::uint32_t>(face * 4);
        for (std::uint32_t index : {b, b + 1, b + 2, b + 2, b + 1, b + 3})
            indices.push_back(index);
    }
    for (std::int32_t i = 0; i < ACount; ++i) {
        auto* mesh = new zorvane::TMeshDef(model.get());
        mesh->SetId("Box" + std::to_string(i));
        mesh->SetVertexFormat(box.Format());
        mesh->SetVertices(&box);
        mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
        mesh->SetTransform(fmx::TMatrix3D::CreateTranslation({3.0f * static_cast<float>(i), 0, 0}));
        model->AddMesh(mesh);
    }
    return model;
}

enum class TMeshValues { Constant, Noisy, Zero, Nothing };

// One mesh in the default vertex format (without texture coordinates unless asked), white
// colours and zero binormals and tangents: positions on a grid and one normal, as a mesh made in
// code holds, with a little noise in positions and normals, or every position and normal zero;
// or nothing but zeros, colours, texture coordinates and indices too (the shortest text of all:
// two bytes a number).
inline std::unique_ptr<zorvane::TModelDef> Mesh(std::int32_t AVertices, bool ATexCoords, TMeshValues AValues)
{
    const bool noisy = AValues == TMeshValues::Noisy, nothing = AValues == TMeshValues::Nothing,
               zero = AValues == TMeshValues::Zero || nothing;
    auto model = std::make_unique<zorvane::TModelDef>();
    fmx::TVertexFormats format = zorvane::DefaultMeshVertexFormat;
    if (!ATexCoords)
        format.Exclude(fmx::TVertexFormat::TexCoord0);
    fmx::TVertexBuffer buffer(format, AVertices);
    std::uint32_t seed = 7;
    const auto noise = [&seed, noisy] {
        seed = seed * 1664525u + 1013904223u;
        return noisy ? static_cast<float>(seed >> 8) / 16777216.0f * 0.02f - 0.01f : 0.0f;
    };
    for (std::int32_t i = 0; i < AVertices; ++i) {
        if (!zero) {
            buffer.SetVertices(i, {static_cast<float>(i % 1000), noise(), static_cast<float>(i / 1000)});
            buffer.SetNormals(i, {noise(), 1, noise()});
        }
        if (ATexCoords && !nothing)
            buffer.SetTexCoord0(i, {static_cast<float>(i % 1000) / 1000.0f, static_cast<float>(i / 1000) / 1000.0f});
        if (!nothing)
            buffer.SetColorF(0, i, {1, 1, 1, 1});
    }
    auto* mesh = new zorvane::TMeshDef(model.get());
    mesh->SetVertexFormat(format);
    mesh->SetVertices(&buffer);
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i + 2 < static_cast<std::uint32_t>(AVertices); i += 3)
        for (std::uint32_t index : {i, i + 1, i + 2})
            indices.push_back(nothing ? 0 : index);
    mesh->AddIndices(indices, 0, static_cast<std::int32_t>(indices.size()), 0);
    model->AddMesh(mesh);
    return model;
}

// AMeshes meshes of one vertex, each with a vertex-index map of AEntries imported vertices
// numbered from 0 (the shortest keys), each mapped to AIndices indices (0: an empty list).
inline std::unique_ptr<zorvane::TModelDef> VertexMapMeshes(std::int32_t AMeshes, std::int32_t AEntries,
                                                           std::int32_t AIndices)
{
    auto model = std::make_unique<zorvane::TModelDef>();
    fmx::TVertexBuffer vertex(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 1);
    for (std::int32_t m = 0; m < AMeshes; ++m) {
        auto* mesh = new zorvane::TMeshDef(model.get());
        mesh->SetId("M" + std::to_string(m));
        mesh->SetVertexFormat(vertex.Format());
        mesh->SetVertices(&vertex);
        for (std::int32_t i = 0; i < AEntries; ++i)
            mesh->VertexIndexMap().Add(static_cast<std::uint32_t>(i),
                                       std::vector<std::uint32_t>(static_cast<std::size_t>(AIndices), 0));
        model->AddMesh(mesh);
    }
    return model;
}

// The shortest distinct names: one character, then two, and so on.
inline std::string ShortName(std::int32_t AIndex)
{
    static constexpr std::string_view Characters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string name;
    auto rest = static_cast<std::size_t>(AIndex);
    do {
        name += Characters[rest % Characters.size()];
        rest /= Characters.size();
    } while (rest > 0);
    return name;
}

// ANodes plain nodes, each with AProperties properties of the shortest names, all of AValue.
inline std::unique_ptr<zorvane::TModelDef> PropertyNodes(std::int32_t ANodes, std::int32_t AProperties,
                                                         const fmx::TValue& AValue)
{
    auto model = std::make_unique<zorvane::TModelDef>();
    for (std::int32_t n = 0; n < ANodes; ++n) {
        auto node = std::make_unique<zorvane::TTransformDef>(model.get());
        node->SetId("N" + std::to_string(n));
        for (std::int32_t i = 0; i < AProperties; ++i)
            node->Properties().Add(ShortName(i), AValue);
        model->AppendNewChild(std::move(node));
    }
    return model;
}

} // namespace zvtest
