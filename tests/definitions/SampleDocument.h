#pragma once
// A definition tree's text that reaches every reader: the mutation test and the fuzz corpus
// start from it.

#include <memory>
#include <string>
#include <vector>

#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Meta.h"

namespace zvtest {

// A group with typed properties, a mesh of every vertex component with an index map, an instance
// and a vertex group, and a segment.
inline std::string SampleDocument()
{
    zorvane::TGroupDef root(nullptr);
    root.SetId("root");
    root.Properties().Add("Position", fmx::TValue::From(fmx::TPoint3D(1, 2, 3)));
    root.Properties().Add("Uniform", fmx::TValue::From(zorvane::TUBOUniformDef{"light", 3, 1, 4, "1 2"}));
    root.Properties().Add("Colour", fmx::TValue::From(fmx::TAlphaColor(0xFF102030)));
    auto* mesh = new zorvane::TMeshDef(&root);
    mesh->SetId("mesh");
    const auto everything = fmx::TVertexFormats::FromBits(0xFFFF);
    mesh->SetVertexFormat(everything);
    fmx::TVertexBuffer vertices(everything, 3);
    vertices.SetVertices(1, {1, 0, 0});
    mesh->SetVertices(&vertices);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh->VertexIndexMap().Add(9, {2, 0});
    mesh->Instances().push_back(std::make_unique<zorvane::TMeshInstanceDef>(mesh));
    root.AddChild(mesh);
    auto* group = new zorvane::TVertexGroupDef(mesh);
    group->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh->AddMesh(group);
    auto* segment = new zorvane::TSegmentDef(&root);
    segment->SetReferenceId("mesh");
    root.AddChild(segment);
    return zorvane::WriteJSON(root.ToJSON().AsValue());
}

} // namespace zvtest
