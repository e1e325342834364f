// Definition JSON from model files: parsed, read into the definition of the class its "Type"
// names inside a stand-in model (so owners and references resolve against earlier nodes),
// walked (meshes through their geometry operations) and written back; also read as a vertex
// record, and an "Armature", "Controller" or "Animation" in it is read by its own reader, as
// the model reads those lists; and read whole as a model (late pass, look-ups, stages merged,
// written back).
#include <cstdlib>
#include <memory>
#include <string_view>

#include "FakeModel.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.DefTypes.Model.h"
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

// A target mesh for controllers, then each list's reader on its key.
void ReadSkeleton(zvtest::TFakeModel& model, TJSONValue object)
{
    auto* body = new TMeshDef(&model);
    body->SetId("Body");
    model.AddChild(body);
    const auto read = [&](auto&& body) {
        try {
            body();
        } catch (const fmx::Exception&) {
        }
    };
    TArmatureDef armature(&model);
    read([&] {
        armature.FromJSON(&model, object.Get("Armature"));
        armature.LateResolveFromJSON(&model, object.Get("Armature"));
        WriteJSON(armature.ToJSON().AsValue());
    });
    model.Armatures = {&armature};
    TControllerDef controller(body);
    model.Controllers = {&controller};
    read([&] {
        controller.FromJSON(&model, object.Get("Controller"));
        WriteJSON(controller.ToJSON().AsValue());
        if (TSkinDef* skin = controller.Skin()) {
            auto table = skin->GenerateVertexJoints(fmx::TMatrix3D::Identity, nullptr);
            skin->ApplyVertexJointsRelation(table.get());
            skin->NormalizeJointVertexWeights(0.001);
        }
    });
    read([&] {
        TAnimationDef animation(&model);
        animation.FromJSON(&model, object.Get("Animation"));
        WriteJSON(animation.ToJSON().AsValue());
        animation.PrepareAnimationData();
    });
    model.Controllers.clear();
    model.Armatures.clear();
}

// What a loader does with a model it read; a model that failed keeps what it read before and
// is freed with it.
void ReadModel(TJSONValue object)
{
    TModelDef model;
    try {
        model.FromJSON(object);
    } catch (const fmx::Exception&) {
    }
    try {
        for (const char* id : {"Body", "#body", "Knee", "Walk", "SkinCtrl", "Skeleton"})
            model.FindDefById(id);
        model.GetSize();
        if (model.Animations())
            for (const auto& animation : *model.Animations())
                animation->UnifyInterpolators({}, nullptr);
        WriteJSON(model.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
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
            std::unique_ptr<TTransformDef> def =
                CreateChildDef(TCustomDef::ReadJSONString(object.AsValue(), "Type", ""), nullptr);
            TTransformDef* node = def.get();
            model.AddChild(def.release());
            node->FromJSON(&model, object.AsValue());
        }
        model.RunLatePass();
        Walk(model);
        WriteJSON(model.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    model.Pending.Clear();
    ReadSkeleton(model, object.AsValue());
    try {
        TVertexData vertex;
        vertex.FromJSON(object.AsValue());
        vertex.GetHash();
        WriteJSON(vertex.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    ReadModel(object.AsValue());
    try {
        TModelMetaDef meta;
        meta.FromJSON(&model, object.AsValue());
        WriteJSON(meta.ToJSON().AsValue());
    } catch (const fmx::Exception&) {
    }
    return 0;
}
