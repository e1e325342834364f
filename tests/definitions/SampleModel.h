#pragma once
// A model with one of everything: a mesh with a material and a skin, a transform that owns a
// camera, a behaviour the material refers to, a light, an armature of two joints whose
// controller is listed by id, an animation of the lower joint, metadata and a file name that
// needs URL coding. The model tests, the mutation sweep and the fuzz corpus start from it.

#include <memory>
#include <string>
#include <vector>

#include "Zorvane.DefTypes.Model.h"

namespace zvtest {

inline std::unique_ptr<zorvane::TModelDef> MakeSampleModel()
{
    using namespace zorvane;
    auto model = std::make_unique<TModelDef>();
    model->SetId("Robot");
    model->SetFilename("C:\\models\\a b.z3d");

    TMaterialBehaviourDef* behaviour = model->AddNewMaterialBehaviour();
    behaviour->SetPrefabClass("TFlicker");
    behaviour->Properties().Add("Rate", fmx::TValue::From(2.5));
    auto* material = new TMaterialDef(model.get(), "Skin"); // the model's from now on
    material->AddMaterialBehaviourRef("glow", behaviour);

    auto* body = new TMeshDef(model.get());
    body->SetId("Body");
    fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal}, 3);
    for (int i = 0; i < 3; ++i)
        vertices.SetVertices(i, {float(i), float(i % 2), 0.5f});
    body->SetVertexFormat(vertices.Format());
    body->SetVertices(&vertices);
    body->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    body->SetMaterialReference(material);
    model->AddMesh(body);
    auto* pivot = new TTransformDef(model.get());
    pivot->SetId("Pivot");
    pivot->SetTransform(fmx::TMatrix3D::CreateTranslation({0, -2, 0}));
    model->AddChild(pivot);

    auto* light = new TLightDef(model.get()); // enters the model's lights
    light->SetId("Sun");
    auto* camera = new TCameraDef(pivot); // enters the model's cameras, owned by Pivot
    camera->SetId("Eye");

    auto* armature = new TArmatureDef(model.get());
    armature->SetId("Skeleton");
    auto hip = std::make_unique<TJointDef>(armature);
    hip->SetId("Hip");
    TJointDef* hipJoint = hip.get();
    armature->SetRoot(std::move(hip));
    auto knee = std::make_unique<TJointDef>(armature);
    knee->SetId("Knee");
    knee->SetParent(hipJoint);
    knee->SetTransform(fmx::TMatrix3D::CreateTranslation({0, 1, 0}));
    TJointDef* kneeJoint = hipJoint->AddJoint(std::move(knee));
    model->AddArmature(armature);

    auto controller = std::make_unique<TControllerDef>(body);
    controller->SetId("SkinCtrl");
    controller->SetSkin(std::make_unique<TSkinDef>(controller.get()));
    controller->Skin()->SetId("BodySkin");
    TJointRefDef* link = controller->Skin()->LinkJoint(kneeJoint);
    link->Indices() = {1, 2};
    link->Weights() = {1, 0.5f};
    controller->Skin()->LinkJoint(hipJoint)->Indices() = {0};
    controller->Skin()->GetJointRef("Hip")->Weights() = {1};
    controller->Skin()->Skeletons().push_back(new TJointRefDef(hipJoint, controller.get(), true));
    armature->AddController(model->AddController(std::move(controller)));

    TAnimationDef* walk = model->AddEmptyAnimation("Walk");
    auto stage = std::make_unique<TAnimationStageDef>(walk);
    stage->SetId("KneeStage");
    stage->SetReference(kneeJoint);
    auto position = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
    position->SetId("KneeMove");
    position->SetPath("Position.Point");
    position->AddKey(0, {0, 1, 0}, fmx::TInterpolationType::Linear);
    position->AddKey(1, {0, 1, 1}, fmx::TInterpolationType::Linear);
    stage->AddInterpolator(std::move(position));
    walk->AddStage(std::move(stage));

    model->MetaData()->SetTitle("Robot");
    model->MetaData()->SetPolygons(1);
    return model;
}

inline std::string SampleModelDocument()
{
    return zorvane::WriteJSON(MakeSampleModel()->ToJSON().AsValue());
}

} // namespace zvtest
