#pragma once
// A stand-in for the model definition: the root of a definition tree that answers look-ups by
// id and runs the late pass, as readers of definitions expect of their model.

#include <string>
#include <utility>
#include <vector>

#include "Fmx.Collections.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.DefTypes.Transform.h"

namespace zvtest {

class TFakeModel : public zorvane::TTransformDef, public zorvane::IDefinitionModel
{
public:
    TFakeModel() : TTransformDef(nullptr) { SetId("Model"); }

    zorvane::IDefinitionModel* AsModel() noexcept override { return this; }
    zorvane::TTransformDef* ModelDef() noexcept override { return this; }
    zorvane::TCustomDef* FindDefById(std::string_view AId) override
    {
        if (Id() == AId)
            return this;
        for (zorvane::TCustomDef* def : Extra)
            if (def->Id() == AId)
                return def;
        return FindChildById(AId, false);
    }
    zorvane::TMaterialDef* FindMaterialById(std::string_view AId) override
    {
        for (zorvane::TMaterialDef* material : Materials)
            if (material->Id() == AId)
                return material;
        return nullptr;
    }
    zorvane::TJointDef* FindJointById(std::string_view AId) override
    {
        for (zorvane::TArmatureDef* armature : Armatures)
            if (zorvane::TJointDef* joint = armature->FindJointById(AId))
                return joint;
        return nullptr;
    }
    zorvane::TControllerDef* FindControllerById(std::string_view AName, bool AThrowException) override
    {
        const std::string_view bare = AName.starts_with('#') ? AName.substr(1) : AName;
        for (zorvane::TControllerDef* controller : Controllers)
            if (fmx::SameText(controller->Id(), AName) || fmx::SameText(controller->Id(), bare))
                return controller;
        return IDefinitionModel::FindControllerById(AName, AThrowException);
    }
    void AddLateResolve(zorvane::TCustomDef* ADef, zorvane::TJSONValue AValue) override
    {
        if (Reading)
            Pending.emplace_back(ADef, AValue);
    }
    // The late pass as the model runs it after a read.
    void RunLatePass()
    {
        for (auto& [def, value] : Pending)
            def->LateResolveFromJSON(this, value);
        Pending.clear();
    }

    bool Reading = true;
    std::vector<zorvane::TCustomDef*> Extra;  // definitions outside the tree (not owned)
    std::vector<zorvane::TMaterialDef*> Materials;  // not owned
    std::vector<zorvane::TArmatureDef*> Armatures;  // not owned
    std::vector<zorvane::TControllerDef*> Controllers;  // not owned
    std::vector<std::pair<zorvane::TCustomDef*, zorvane::TJSONValue>> Pending;
};

} // namespace zvtest
