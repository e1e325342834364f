// Definition JSON from model files: parsed, read into the definition of the class its "Type"
// names inside a stand-in model (so owners and references resolve against earlier nodes),
// walked (meshes through their geometry operations) and written back; also read as a vertex
// record.
#include <cstdlib>
#include <memory>
#include <string_view>

#include "FakeModel.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.DefTypes.Vertices.h"

using namespace zorvane;

namespace {

void Walk(TTransformDef& root)
{
    root.Traverse(true, [](TTransformDef*, std::int32_t, TTransformDef* node) {
        node->GetModel();
        try {
            node->GetAbsoluteTransformation();
        } catch (const fmx::EInvalidCast&) {
        }
        if (auto* mesh = dynamic_cast<TMeshDef*>(node)) {
            mesh->GetCombinedBoundingBox();
            fmx::TMeshData data;
            mesh->ApplyToMeshData(&data);
            // The geometry operations over what was read: ray casts with and without the
            // octree, normals, tangents, moving to the pivot.
            fmx::TPoint3D hit, normal;
            const fmx::TPoint3D start(0, 0, -5), direction(0.1f, 0.2f, 1);
            mesh->RayCastIntersect(start, direction, fmx::TMatrix3D::Identity, fmx::TMatrix3D::Identity, hit, normal);
            mesh->AcquireBVH();
            mesh->RayCastIntersect(start, direction, fmx::TMatrix3D::Identity, fmx::TMatrix3D::Identity, hit, normal);
            mesh->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, false);
            mesh->CalcTangentBinormals(false);
            mesh->MoveVerticesToPivot();
        }
        return true;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TJSONObject object;
    try {
        object = TJSONObject::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const EJSONParseError&) {
        return 0;
    }
    zvtest::TFakeModel model;
    try {
        // Read twice into the model: the second reading meets the first one's nodes by id.
        for (int pass = 0; pass < 2; ++pass) {
            std::unique_ptr<TTransformDef> def = CreateChildDef(TCustomDef::ReadJSONString(object.AsValue(), "Type", ""), nullptr);
            TTransformDef* node = def.get();
            model.AddChild(def.release());
            node->FromJSON(&model, object.AsValue());
        }
        model.RunLatePass();
        Walk(model);
        WriteJSON(model.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    model.Pending.clear();
    try {
        TVertexData vertex;
        vertex.FromJSON(object.AsValue());
        vertex.GetHash();
        WriteJSON(vertex.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    try {
        TModelMetaDef meta;
        meta.FromJSON(&model, object.AsValue());
        WriteJSON(meta.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    return 0;
}
