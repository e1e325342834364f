// An armature, a skinned controller and an animation of every interpolator type, as text,
// mutated at random with a fixed seed: every document that still parses either reads or raises a
// framework error, and so does every operation on what was read (the sanitizers watch).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DocumentMutation.h"
#include "FakeModel.h"
#include "LogCapture.h"
#include "SampleDocument.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Mesh.h"

using namespace zorvane;

namespace {

// Everything a consumer does with what was read.
template <typename T>
void Sample(const TCustomDef* def)
{
    if (const auto* typed = dynamic_cast<const TInterpolatorDef<T>*>(def))
        for (float t : {-1.0f, 0.0f, 0.3f, 0.5f, 1.0f, 2.0f}) {
            float key = 0;
            fmx::TInterpolationType interpolation{};
            T value{};
            typed->ComputeInterpolatedKey(t, key, interpolation, value);
        }
}

void UseSkin(TSkinDef& skin)
{
    auto table = skin.GenerateVertexJoints(fmx::TMatrix3D::Identity, nullptr);
    skin.ApplyVertexJointsRelation(table.get());
    skin.CheckMeshVerticesToBeAttachedCorrectly(0.001);
    fmx::TBitmap bitmap(8, 8);
    for (const auto& ref : skin.LinkedJoints())
        skin.DrawJointWeights(ref.get(), &bitmap);
    skin.ApplyBindPoses();
    std::vector<fmx::TMatrix3D> transforms(skin.LinkedJoints().size());
    skin.GetSkeletonJointTransformations(transforms, fmx::TMatrix3D::Identity);
    skin.NormalizeJointVertexWeights(0.001);
}

} // namespace

TEST(MutatedSkeletonDocumentsTest, ReadOrRaiseFrameworkErrors)
{
    // The model the documents refer to: the body mesh, and a skeleton with the joints named.
    zvtest::TFakeModel model;
    auto* body = new TMeshDef(&model);
    body->SetId("Body");
    fmx::TVertexBuffer vertices(DefaultMeshVertexFormat, 3);
    vertices.SetTexCoord0(1, {0.5f, 1});
    body->SetVertices(&vertices);
    body->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    model.AddChild(body);
    const TJSONObject original = TJSONObject::Parse(zvtest::SkeletonDocument);

    zvtest::TLogCapture log; // the skin's checks log; keep the output quiet
    const auto readAll = [&](TJSONValue object, const auto& read) {
        // Skins join the skeleton's armature, so each document gets a skeleton of its own.
        TArmatureDef skeleton(&model);
        skeleton.FromJSON(&model, original.AsValue().Get("Armature"));
        model.Armatures = {&skeleton};
        TControllerDef controller(body);
        model.Controllers = {&controller};
        read([&] {
            TArmatureDef armature(&model);
            armature.FromJSON(&model, object.Get("Armature"));
            armature.LateResolveFromJSON(&model, object.Get("Armature"));
            WriteJSON(armature.ToJSON().AsValue());
        });
        read([&] {
            controller.FromJSON(&model, object.Get("Controller"));
            WriteJSON(controller.ToJSON().AsValue());
            if (controller.Skin())
                UseSkin(*controller.Skin());
        });
        read([&] {
            TAnimationDef animation(&model);
            animation.FromJSON(&model, object.Get("Animation"));
            WriteJSON(animation.ToJSON().AsValue());
            for (const auto& stage : animation.Stages())
                for (const auto& inter : stage->Interpolators()) {
                    Sample<fmx::TPoint3D>(inter.get());
                    Sample<fmx::TVector3D>(inter.get());
                    Sample<fmx::TQuaternion3D>(inter.get());
                    Sample<fmx::TMatrix3D>(inter.get());
                    Sample<TPoint3DArray>(inter.get());
                }
            animation.PrepareAnimationData();
        });
        model.Controllers.clear();
        model.Armatures.clear();
    };
    const int parsed =
        zvtest::SweepMutatedDocuments(zvtest::SkeletonDocument, zvtest::HostileValues, 20240612, 3000, readAll);
    EXPECT_GT(parsed, 300); // the sweep reaches the readers, not only the parser
}
