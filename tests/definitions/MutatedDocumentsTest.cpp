// A definition tree's text, mutated at random with a fixed seed: every text that still parses
// either reads or raises a framework error, never anything else, and nothing crashes (the
// sanitizers watch every read, write and copy into mesh data).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "DocumentMutation.h"
#include "FakeModel.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Meta.h"

using namespace zorvane;

namespace {

// A group with typed properties, a mesh of every vertex component with an index map, an instance
// and a vertex group, and a segment.
std::string Document()
{
    TGroupDef root(nullptr);
    root.SetId("root");
    root.Properties().Add("Position", fmx::TValue::From(fmx::TPoint3D(1, 2, 3)));
    root.Properties().Add("Uniform", fmx::TValue::From(TUBOUniformDef{"light", 3, 1, 4, "1 2"}));
    root.Properties().Add("Colour", fmx::TValue::From(fmx::TAlphaColor(0xFF102030)));
    auto* mesh = new TMeshDef(&root);
    mesh->SetId("mesh");
    const auto everything = fmx::TVertexFormats::FromBits(0xFFFF);
    mesh->SetVertexFormat(everything);
    fmx::TVertexBuffer vertices(everything, 3);
    vertices.SetVertices(1, {1, 0, 0});
    mesh->SetVertices(&vertices);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh->VertexIndexMap().Add(9, {2, 0});
    mesh->Instances().push_back(std::make_unique<TMeshInstanceDef>(mesh));
    root.AddChild(mesh);
    auto* group = new TVertexGroupDef(mesh);
    group->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh->AddMesh(group);
    auto* segment = new TSegmentDef(&root);
    segment->SetReferenceId("mesh");
    root.AddChild(segment);
    return WriteJSON(root.ToJSON().AsValue());
}

// Values of the wrong kind, out of range or at the limits of the number forms.
constexpr const char* Values[] = {"-1",   "1e30", "\"x\"", "[]",   "{}",   "null", "70000", "4294967296", "2.5",
                                  "true", "NaN",  "18446744073709551615",  "-2147483649",  "\"0 0 128 63\"",
                                  "\"Values\"", "\"Zorvane.DefTypes.TVertexGroupDef\"", "\"Zorvane.DefTypes.TSegmentDef\""};

} // namespace

TEST(MutatedDocumentsTest, ReadOrRaiseFrameworkErrors)
{
    const auto readAll = [](TJSONValue object, const auto& read) {
        zvtest::TFakeModel model;
        read([&] {
            TGroupDef def(nullptr);
            def.FromJSON(&model, object);
            WriteJSON(def.ToJSON().AsValue());
        });
        read([&] {
            TMeshDef def(&model);
            def.FromJSON(&model, object);
            WriteJSON(def.ToJSON().AsValue());
            def.GetCombinedBoundingBox();
            fmx::TMeshData data;
            def.ApplyToMeshData(&data);
        });
        read([&] {
            TModelMetaDef def;
            def.FromJSON(&model, object);
            WriteJSON(def.ToJSON().AsValue());
        });
        model.Pending.clear();  // references of definitions read here, gone now
    };
    const int parsed = zvtest::SweepMutatedDocuments(Document(), Values, 20240229, 4000, readAll);
    EXPECT_GT(parsed, 500);  // the sweep reaches the readers, not only the parser
}
