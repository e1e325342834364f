/*
 * Keeps definitions and assets in plain public vectors, which a test fills directly or a reader
 * fills through the Add and Register calls. The look-ups by id scan those vectors from the front,
 * so of two entries with one id the earlier answers. Materials stand in two lists, one searched
 * and one owning, which have to change together. Late readings queue up while the reading flag is
 * set and run only when the test asks for the pass, so the tree and the lists should be filled
 * before that.
 */
#pragma once
// A stand-in for the model definition: the root of a definition tree that answers look-ups by
// id, keeps materials, lights, cameras and texture assets as a model does, and runs the late
// pass, as readers of definitions expect of their model.

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Files.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.DefTypes.Transform.h"

namespace zvtest {

class TFakeModel : public zorvane::TTransformDef, public zorvane::IDefinitionModel {
public:
    TFakeModel() : TTransformDef(nullptr) { SetId("Model"); }
    ~TFakeModel() override
    {
        // Materials go first, while the texture assets still exist. Left to ordinary member
        // destruction, they would be destroyed after the loop below had freed the standalone
        // assets.
        OwnedMaterials.clear();
        for (zorvane::IZorvaneAsset* asset : TextureAssets)
            if (asset->IsStandalone())
                asset->FreeAsset();
    }

    zorvane::IDefinitionModel* AsModel() noexcept override { return this; }
    zorvane::TTransformDef* ModelDef() noexcept override { return this; }
    zorvane::TCustomDef* FindDefById(std::string_view AId) override
    {
        // The model's own id comes first, then the extra definitions, then the tree. An extra
        // definition therefore hides a tree node of the same id.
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
        // A reference may carry a leading "#": for "#Grip" the bare name is "Grip", and a
        // controller with either id matches, letter case ignored. When none matches, the
        // interface's own implementation gets the unstripped name and the throw flag.
        const std::string_view bare = AName.starts_with('#') ? AName.substr(1) : AName;
        for (zorvane::TControllerDef* controller : Controllers)
            if (fmx::SameText(controller->Id(), AName) || fmx::SameText(controller->Id(), bare))
                return controller;
        return IDefinitionModel::FindControllerById(AName, AThrowException);
    }
    void AddMaterial(std::string_view AId, zorvane::TMaterialDef* AMaterial) override
    {
        // Checked before anything is stored, so when this raises the model has not taken the
        // material and the caller still has to free it. The check compares AId with the stored
        // materials' own ids, so a material should already bear the id it is added under.
        if (FindMaterialById(AId))
            throw fmx::EListError(fmx::SDuplicatesNotAllowed);
        Materials.push_back(AMaterial);
        OwnedMaterials.emplace_back(AMaterial);
    }
    // Hands ownership back to the caller on true. A material a test merely planted in the searched
    // list is not owned here, so it gives false and stays findable.
    bool ExtractMaterial(zorvane::TMaterialDef* AMaterial) override
    {
        auto owned = std::find_if(OwnedMaterials.begin(), OwnedMaterials.end(),
                                  [&](const auto& material) { return material.get() == AMaterial; });
        if (owned == OwnedMaterials.end())
            return false;
        // Released before the erase, which would otherwise delete the material the caller is about
        // to own.
        owned->release();
        OwnedMaterials.erase(owned);
        std::erase(Materials, AMaterial);
        return true;
    }
    zorvane::TBehaviourDef* FindBehaviourById(std::string_view AId) override
    {
        for (zorvane::TBehaviourDef* behaviour : Behaviours)
            if (behaviour->Id() == AId)
                return behaviour;
        return nullptr;
    }
    // A model's matching: the same object, the same original name, or the same file-name part,
    // names compared with "/" and doubled delimiters made one "\".
    bool RegisterTextureAsset(zorvane::IZorvaneAsset* AAsset) override
    {
        // The same object again is a success without a second entry. This has to precede the
        // matching below, which also finds the object itself and would turn the answer into false.
        if (std::find(TextureAssets.begin(), TextureAssets.end(), AAsset) != TextureAssets.end())
            return true;
        // Another object already stands for this texture: the list stays as it was, and the caller
        // keeps an asset that the destructor here will not free.
        if (TryGetTextureAsset(AAsset))
            return false;
        TextureAssets.push_back(AAsset);
        return true;
    }
    zorvane::IZorvaneAsset* TryGetTextureAsset(zorvane::IZorvaneAsset* AAsset) override
    {
        auto* texture = dynamic_cast<zorvane::IZorvaneTextureAsset*>(AAsset);
        if (!texture)
            return nullptr;
        for (zorvane::IZorvaneAsset* asset : TextureAssets) {
            auto* registered = dynamic_cast<zorvane::IZorvaneTextureAsset*>(asset);
            if (asset == AAsset ||
                Normalized(registered->OriginalFilename()) == Normalized(texture->OriginalFilename()) ||
                fmx::ExtractFileName(Normalized(registered->Filename())) ==
                    fmx::ExtractFileName(Normalized(texture->Filename())))
                return asset;
        }
        return nullptr;
    }
    zorvane::IZorvaneAssetsPackage* Package() const noexcept override { return PackageRef; }
    zorvane::IZorvaneAsset* Asset() const noexcept override { return AssetRef; }
    const std::string& Filename() const noexcept override { return FileName; }
    // Takes ownership of the raw pointer and, unlike materials, accepts a second light of the same
    // id.
    void AddLight(zorvane::TLightDef* ALight) override { Lights.emplace_back(ALight); }
    void AddCamera(zorvane::TCameraDef* ACamera) override { Cameras.emplace_back(ACamera); }

    void AddLateResolve(zorvane::TCustomDef* ADef, zorvane::TJSONValue AValue) override
    {
        // With the flag off the request is dropped silently, not kept for a later pass.
        if (Reading)
            Pending.Add(ADef, AValue);
    }
    // The late pass as the model runs it after a read.
    void RunLatePass() { Pending.Run(this); }

    bool Reading = true;
    std::vector<zorvane::TCustomDef*> Extra;                            // definitions outside the tree (not owned)
    std::vector<zorvane::TMaterialDef*> Materials;                      // registered or planted by a test
    std::vector<std::unique_ptr<zorvane::TMaterialDef>> OwnedMaterials; // the registered ones
    std::vector<zorvane::TBehaviourDef*> Behaviours;                    // not owned
    std::vector<zorvane::TArmatureDef*> Armatures;                      // not owned
    std::vector<zorvane::TControllerDef*> Controllers;                  // not owned
    std::vector<zorvane::IZorvaneAsset*> TextureAssets;                 // standalone ones are freed here
    std::vector<std::unique_ptr<zorvane::TLightDef>> Lights;
    std::vector<std::unique_ptr<zorvane::TCameraDef>> Cameras;
    zorvane::IZorvaneAssetsPackage* PackageRef = nullptr;
    zorvane::IZorvaneAsset* AssetRef = nullptr;
    std::string FileName;
    // Declared last, so it is the first member destroyed; the owned materials are cleared in the
    // destructor's body, while it is still alive.
    zorvane::TLateResolveList Pending; // what a definition freed meanwhile left of itself

private:
    static std::string Normalized(std::string_view AName)
    {
        std::string name(AName);
        // Done before pairs are collapsed, so that mixed delimiters become doubled backslashes
        // too: "tex//a.png" first gets two backslashes, then the loop leaves one.
        std::replace(name.begin(), name.end(), '/', '\\');
        for (const char* pair : {"\\\\", "//", "\\/"})
            for (std::size_t at = name.find(pair); at != std::string::npos; at = name.find(pair, at + 1))
                name.replace(at, 2, "\\");
        return name;
    }
};

} // namespace zvtest
