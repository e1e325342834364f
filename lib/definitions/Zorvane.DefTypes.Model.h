#pragma once
// The model definition: the root of one model's definitions. It is a mesh definition itself
// whose child tree holds the model's meshes and transforms, and it owns everything else the
// model consists of: materials (by id), behaviours, lights, cameras, armatures, controllers,
// animations, metadata, and the registry of the texture assets its texture definitions share.
// Its JSON object is a model file's body.
//
// Reading runs a late pass: every top-level definition read is offered its object once more
// after the whole model is read, so that it can resolve ids of definitions read after it.
//
// Ownership: the model frees what its lists hold (a material when its entry goes); definitions
// in the child tree belong to their parents; the texture-asset registry frees only the
// standalone assets it holds. Package and model asset are references.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Collections.h"
#include "Fmx.Rtti.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Material.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.DefTypes.Skins.h"

namespace fmx {
class TComponent;
}

namespace zorvane {

using TMaterialDefDictionary = fmx::TOrderedDictionary<std::string, std::unique_ptr<TMaterialDef>>;
using TBehaviourDefList = std::vector<std::unique_ptr<TBehaviourDef>>;
using TLightDefList = std::vector<std::unique_ptr<TLightDef>>;
using TCameraDefList = std::vector<std::unique_ptr<TCameraDef>>;
using TArmatureDefList = std::vector<std::unique_ptr<TArmatureDef>>;
using TControllerDefList = std::vector<std::unique_ptr<TControllerDef>>;
using TAnimationDefList = std::vector<std::unique_ptr<TAnimationDef>>;

class TModelDef : public TMeshDef, public IDefinitionModel {
    ZV_DEFINITION_CLASS(TModelDef)

public:
    // The id is "Model_" and the object's address in decimal.
    explicit TModelDef(TMeshDef* AOwner = nullptr, IZorvaneAssetsPackage* APackage = nullptr);
    // Frees metadata, behaviours, materials, the standalone texture assets, controllers,
    // armatures, animations, lights and cameras, then the mesh part with the child tree.
    ~TModelDef() override;

    IDefinitionModel* AsModel() noexcept override { return this; }
    TTransformDef* ModelDef() noexcept override { return this; }

    IZorvaneAssetsPackage* Package() const noexcept override { return FPackage; }
    void SetPackage(IZorvaneAssetsPackage* AValue) noexcept { FPackage = AValue; }
    IZorvaneAsset* Asset() const noexcept override { return FAsset; }
    void SetAsset(IZorvaneAsset* AValue) noexcept { FAsset = AValue; }
    bool IsStandalone() const noexcept { return FIsStandalone; }
    void SetIsStandalone(bool AValue) noexcept { FIsStandalone = AValue; }
    const std::string& Filename() const noexcept override { return FFilename; }
    void SetFilename(std::string_view AValue) { FFilename = AValue; }
    TAnimationDef* CurrentAnimation() const noexcept { return FCurrentAnimation; }
    void SetCurrentAnimation(TAnimationDef* AValue) noexcept { FCurrentAnimation = AValue; }
    TModelMetaDef* MetaData() const noexcept { return FMetaData.get(); }

    // Materials by id (exact); the model owns them, removing an entry frees the material.
    const TMaterialDefDictionary& Materials() const noexcept { return FMaterials; }
    // An id held already fails with EListError "Duplicates not allowed".
    void AddMaterial(std::string_view AId, TMaterialDef* AMaterial) override;
    bool ExtractMaterial(TMaterialDef* AMaterial) override;
    TMaterialDef* GetMaterial(std::string_view AId) const;
    TMaterialDef* FindMaterialById(std::string_view AId) override { return GetMaterial(AId); }

    // Behaviours in list order; ids compare exactly.
    const TBehaviourDefList& Behaviours() const noexcept { return FBehaviours; }
    void AddBehaviour(std::unique_ptr<TBehaviourDef> ABehaviour);
    TMaterialBehaviourDef* AddNewMaterialBehaviour();
    // The behaviour with the reference's id; none for none.
    TBehaviourDef* GetBehaviour(const TBehaviourRefDef* ARef) const;
    TBehaviourDef* FindBehaviourById(std::string_view AUniqueId) override;
    std::int32_t IndexOfBehaviourById(std::string_view AUniqueId) const;
    // Remove and free the first behaviour with that id; nothing when absent.
    void RemoveBehaviour(const TBehaviourRefDef* ARef);
    void RemoveBehaviourById(std::string_view AUniqueId);
    void ClearBehaviours();

    // Lights and cameras (lists made by the first add; none before). The model takes them.
    const TLightDefList* Lights() const noexcept { return FLights.get(); }
    const TCameraDefList* Cameras() const noexcept { return FCameras.get(); }
    void AddLight(TLightDef* ALight) override;
    void AddCamera(TCameraDef* ACamera) override;
    bool ExtractLight(TLightDef* ALight) override;
    bool ExtractCamera(TCameraDef* ACamera) override;
    // None when the list is absent or the index out of range.
    TLightDef* GetLight(std::int32_t AIndex) const;
    TCameraDef* GetCamera(std::int32_t AIndex) const;
    TLightDef* FindLightById(std::string_view AId) const;
    TCameraDef* FindCameraById(std::string_view AId) const;

    // Armatures (also called humanoids), controllers, animations: lists made by the first add.
    const TArmatureDefList* Armatures() const noexcept { return FArmatures.get(); }
    const TArmatureDefList* Humanoids() const noexcept { return Armatures(); }
    const TControllerDefList* Controllers() const noexcept { return FControllers.get(); }
    const TAnimationDefList* Animations() const noexcept { return FAnimations.get(); }
    // Takes the armature unless the list holds it already.
    void AddArmature(TArmatureDef* AArmature);
    void AddHumanoid(TArmatureDef* AArmature) { AddArmature(AArmature); }
    // The joint's own armature, else the first armature whose root it is; none for none.
    TArmatureDef* GetArmatureBySkeleton(const TJointDef* ASkeletonJoint) const;
    TArmatureDef* GetHumanoidBySkeleton(const TJointDef* ASkeletonJoint) const
    {
        return GetArmatureBySkeleton(ASkeletonJoint);
    }
    // None for an empty id, else the first armature with that id (exact).
    TArmatureDef* FindArmatureById(std::string_view AId) const;
    TArmatureDef* FindHumanoidById(std::string_view AId) const { return FindArmatureById(AId); }
    // Appends and gives the controller its index in the list.
    TControllerDef* AddController(std::unique_ptr<TControllerDef> AController);
    TAnimationDef* AddAnimation(std::unique_ptr<TAnimationDef> AAnimation);
    TAnimationDef* AddEmptyAnimation(std::string_view AId);

    // Look-ups.
    TControllerDef* FindControllerById(std::string_view AName, bool AThrowException) override;
    // Not found: none, or with AThrowException 'controller for transform "%s" not found' (no
    // controller list at all) or 'controller for mesh "%s" not found'.
    TControllerDef* FindControllerByTransform(const TTransformDef* ATransform, bool AThrowException) const;
    // Each armature in order.
    TJointDef* FindJointById(std::string_view AName) override;
    TAnimationDef* FindAnimationById(std::string_view AName) const;
    // The model (exact id), its tree (ASCII case ignored, "#" accepted), lights, cameras,
    // animations (exact), controllers, armatures, then the armatures' joints; never raises.
    // Materials and behaviours are not searched.
    TCustomDef* FindDefById(std::string_view AId) override;

    // Texture assets. Two assets stand for the same texture when they are the same object,
    // or their original names match, or the file-name parts of their names do, names compared
    // with "/" made "\" and a doubled delimiter made one.
    const std::vector<IZorvaneAsset*>& TextureAssets() const noexcept { return FTextureAssets; }
    IZorvaneAsset* TryGetTextureAsset(IZorvaneAsset* AAsset) override;
    bool TextureAssetExists(IZorvaneAsset* AAsset) { return TryGetTextureAsset(AAsset) != nullptr; }
    // Appends the asset unless one for the same texture is held; answers whether the registry
    // now holds this very asset.
    bool RegisterTextureAsset(IZorvaneAsset* AAsset) override;
    // Frees the standalone assets; the registry stays, empty.
    void ClearTextureAssets();

    // The bitmaps of the texture assets, for the model component to keep across a reload:
    // RequestBitmapCache fills the cache with references to the registered assets' bitmaps
    // (under their original names), ApplyBitmapCache gives this model a cached standalone
    // asset per entry, holding its own copy of the entry's bitmap (so that the previous
    // model can free its assets), and leaves the entry referring to that copy.
    void RequestBitmapCache(TZorvaneBitmapCache* ACache);
    void ApplyBitmapCache(TZorvaneBitmapCache* ACache);

    // For a definition that outlives the package it came from (a model component still shows it
    // after the package's asset let it go): package and asset are forgotten, and every texture
    // definition that refers to an asset of the package gets a cached standalone copy of that
    // asset's bitmap instead (one copy per asset, registered with this model), or no asset when
    // the bitmap cannot be had. Afterwards nothing in the definition points into the package.
    void DetachFromPackage();

    // The operations of the direct children that are mesh definitions, sub-meshes included.
    using TMeshDef::CalcFaceNormals;
    using TMeshDef::CalcSmoothNormals;
    using TMeshDef::CalcTangentBinormals;
    void CalcFaceNormals(bool PropagateFaceNormalsToVertices);
    void CalcSmoothNormals(TMeshDefCalculateNormalMethod Method, float WeldEpsilon);
    void CalcTangentBinormals();

    // Bakes the animations in state None whose id is one of the string members of ASelected
    // (every animation when it is empty) through one baker, with AModel (a model component)
    // or a model component made for the bake. Logs "Caching %d animations: elapsed time %n ms".
    void CacheAnimations(const std::vector<fmx::TValue>& ASelected, TAnimationCachingFlags AFlags,
                         fmx::TComponent* AModel);

    // The mesh part's size, the file name, the materials and the armatures, controllers and
    // animations with their lists.
    std::int64_t GetSize() const override;
    // The mesh keys, "Filename" (URL-encoded), "Behaviours", "Materials", then "Lights",
    // "Cameras", "Armatures", "Controllers", "Animations" for the lists that exist, "MetaData".
    TJSONObject ToJSON() const override;
    using TMeshDef::FromJSON;
    // Reads a model's object into this model (nothing is cleared first), then runs the late
    // pass. A failed read keeps what was read before it.
    void FromJSON(TJSONValue AValue);
    void AddLateResolve(TCustomDef* ADef, TJSONValue AValue) override;

private:
    void ReadBehaviours(TJSONValue AValue);
    void ReadMaterials(TJSONValue AValue);
    void ReadLightsAndCameras(TJSONValue AValue);
    void ReadArmatures(TJSONValue AValue);
    void ReadControllers(TJSONValue AValue);
    void ReadAnimations(TJSONValue AValue);
    void RunLatePass();

    // Look-ups of the lists by id while the model reads; none otherwise.
    struct TReadIndexes;
    std::unique_ptr<TReadIndexes> FReadIndexes;
    std::unique_ptr<TLateResolveList> FLateResolveList;
    IZorvaneAssetsPackage* FPackage = nullptr;
    IZorvaneAsset* FAsset = nullptr;
    bool FIsStandalone = false;
    std::string FFilename;
    std::vector<IZorvaneAsset*> FTextureAssets;
    TMaterialDefDictionary FMaterials;
    TBehaviourDefList FBehaviours;
    std::unique_ptr<TLightDefList> FLights;
    std::unique_ptr<TCameraDefList> FCameras;
    std::unique_ptr<TArmatureDefList> FArmatures;
    std::unique_ptr<TControllerDefList> FControllers;
    std::unique_ptr<TAnimationDefList> FAnimations;
    TAnimationDef* FCurrentAnimation = nullptr;
    std::unique_ptr<TModelMetaDef> FMetaData;
};

// The shares of a model definition that model components and model assets hold.
using TModelDefShare = TDefShare<TModelDef>;

// Whether a definition handed over bare (by the entries that take no share) belongs to a
// package: its Package set, or a model asset holding it. A holder joins a package's definition
// (it stays the package's) and adopts any other (it becomes the holder's).
bool BelongsToPackage(const TModelDef& ADef) noexcept;
// A model component letting go of its share as it is destroyed: a definition marked
// IsStandalone is left to whoever marked it (it is not counted off); any other is let go as
// TDefShare::Reset lets go.
void ReleaseModelDefOnDestruction(TModelDefShare& AShare) noexcept;
// A model asset letting go of its share: the last user frees the definition; while model
// components still show it, it stays theirs and no longer points into the package (nor at
// AAsset), its package textures copied.
void ReleaseModelDefFromAsset(TModelDefShare& AShare, IZorvaneAsset* AAsset) noexcept;

} // namespace zorvane
