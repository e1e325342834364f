#pragma once
// The model component: a mesh node whose definition is a whole model (TModelDef), under which
// the model's cameras, lights, meshes, armatures and animations are built as child objects. It
// is what every model loader fills, and it keeps its model either inside the form (the model's
// Z3D bytes, zipped BSON, streamed as "BinaryData" beside the "TextureCache" of its bitmaps) or
// as a reference into an asset package (AssetsManager, PackageName, Source).
//
// Ownership: the model owns its animation manager, the interpolator table (not the key
// animations in it, which belong to their owners), the embedded bytes, the texture cache and the
// wireframe material. It frees its definition unless a package holds it (or, when the model is
// destroyed, the definition is marked standalone); every node built from the definition forgets
// it first. Duplicates share the definition: only the last of its users frees it.
//
// Threads: the model and its nodes are built and changed on the main thread; a definition may be
// read on any thread meanwhile. Building writes two things into the definitions it reads, both
// atomic, so that a reader sees each before or after, never in between: every node definition's
// copy count (raised once per build), and the faces of a mesh definition whose material is
// double-sided (FaceOrientation becomes TwoFace). A mesh whose definition asks for flat shading
// computes the definition's normals anew in its sources, under its sources lock: a thread that
// reads a mesh definition's sources holds that lock (LockSources), as one that edits them does.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Fmx.Ani.h"
#include "Fmx.Collections.h"
#include "Fmx.ComponentRefList.h"
#include "Fmx.Materials.h"
#include "Fmx.Streams.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.LoadOptions.h"
#include "Zorvane.DefTypes.Meta.h"
#include "Zorvane.Animation.h"
#include "Zorvane.Armature.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Model.h"
#include "Zorvane.Mesh.h"

namespace zorvane {

using TZorvaneInterpolators = fmx::TOrderedDictionary<std::string, fmx::TAnimation*>;

class TZorvaneModel : public TZorvaneMesh,
                      public IZorvaneModelNode,
                      public IZorvaneModelComponent,
                      public IZorvaneAnimationHost,
                      public IZorvaneAnimatedModel,
                      public IZorvanePackageUser {
    FMX_CLASS(TZorvaneModel, TZorvaneMesh)
public:
    explicit TZorvaneModel(fmx::TComponent* AOwner);
    ~TZorvaneModel() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    // --- IZorvaneModelComponent, IZorvaneModelNode ---
    fmx::TComponent* AsComponent() noexcept override { return this; }
    // The model's definition; none for an empty model (or a Def of another class).
    TModelDef* Def() const noexcept override;
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* ADef) override;
    bool Wireframe() const override { return FWireframe; }
    void SetWireframe(bool AValue) { FWireframe = AValue; }
    fmx::TMaterialSource* WireframeMaterial() const override { return FWireframeMat; }
    bool ShowNormals() const override { return TZorvaneMesh::ShowNormals(); }
    fmx::TAlphaColor NormalsColor() const override { return TZorvaneMesh::NormalsColor(); }

    // --- IZorvaneAnimatedModel (the baker's view) ---
    IZorvaneMeshNode* RootMeshNode() override { return this; }
    // None without manager or when no animation was made for the definition.
    IZorvaneModelAnimation* GetAnimation(TAnimationDef* ADef) override;
    std::size_t ArmatureCount() const override { return Armatures().size(); }
    IZorvaneModelArmature* Armature(std::size_t AIndex) const override { return Armatures().at(AIndex); }
    // The owned armatures, in component order.
    std::vector<TZorvaneArmature*> Armatures() const;

    // --- published ---
    fmx::TComponent* AssetsManager() const noexcept { return FAssetsManager; }
    // The component must implement IZorvaneModelAssetsManager (EInvalidCast otherwise).
    virtual void SetAssetsManager(fmx::TComponent* AValue);
    // The resolved package: the definition's, else the assets manager's package of the name.
    virtual TZorvaneAssetsPackage* Package();
    const std::string& PackageName() const noexcept { return FPackageName; }
    virtual void SetPackageName(const std::string& AValue);
    const std::string& Source() const noexcept { return FSource; }
    virtual void SetSource(const std::string& AValue);

    // --- embedded bytes ---
    // None until bytes were made or set.
    fmx::TMemoryStream* BinaryData() const noexcept { return FBinaryData.get(); }
    // Copies all of AStream's bytes (its position kept) and, with a Source, reloads from them.
    virtual void SetBinaryData(fmx::TStream* AStream);
    TZorvaneBitmapCache* TextureCache() const noexcept { return FTextureCache.get(); }
    // The model's definition written as a zipped BSON Z3D file; nothing without a model definition.
    // Bytes the writer refuses are not kept: the component keeps the bytes it had, and raises
    // what the writer raised.
    void UpdateBinaryData();
    // Why the model shown could not be stored as the component's bytes (loaded from its source,
    // its writer refused it), empty when nothing failed: a form written meanwhile would lose the
    // model, so writing the component raises "Failed to store model data in binary storage: "
    // with it instead.
    const std::string& StoreError() const noexcept { return FStoreError; }
    virtual void ReloadFromBinaryData();

    // --- contents ---
    void Clear();
    using TZorvaneMesh::LoadFromDefinition;
    // A model definition handed over bare: the one the model holds, and a package's
    // (BelongsToPackage), are shared; any other becomes the model's.
    void LoadFromDefinition(TCustomDef* ADef) override;
    void LoadFromDefinition(TModelDefShare ADef) override;
    void LoadPropertiesFromDefinition(TTransformDef* ADef) override;
    // ADef must be a model definition (EInvalidCast otherwise).
    void StoreToDefinition(TCustomDef* ADef) override;
    TModelMetaDef* MetaData() const noexcept;

    // --- loading, through the loader registry ---
    void LoadFromFile(IZorvaneAssetsPackage* APackage, const std::string& AFilename, TAnimationCachingFlags ACaching);
    void LoadFromFile(const TZorvaneLoadOptions& AOptions);
    void LoadFromStream(IZorvaneAssetsPackage* APackage, fmx::TStream* AStream, const std::string& APath,
                        TAnimationCachingFlags ACaching);
    void LoadFromStream(fmx::TStream* AStream, const TZorvaneLoadOptions& AOptions);
    static TZorvaneModel* LoadNewModelFromFile(fmx::TComponent* AOwner, IZorvaneAssetsPackage* APackage,
                                               const std::string& AFilename, TAnimationCachingFlags ACaching);
    static TZorvaneModel* LoadNewModelFromFile(fmx::TComponent* AOwner, const TZorvaneLoadOptions& AOptions);
    static TZorvaneModel* LoadNewModelFromStream(fmx::TComponent* AOwner, IZorvaneAssetsPackage* APackage,
                                                 fmx::TStream* AStream, const std::string& APath,
                                                 TAnimationCachingFlags ACaching);
    static TZorvaneModel* LoadNewModelFromStream(fmx::TComponent* AOwner, fmx::TStream* AStream,
                                                 const TZorvaneLoadOptions& AOptions);
    static TZorvaneModel* LoadNewModelFromDef(fmx::TComponent* AOwner, TModelDef* ADef,
                                              TAnimationCachingFlags ACaching);
    static TZorvaneModel* LoadNewModelFromDef(fmx::TComponent* AOwner, TModelDef* ADef,
                                              const TZorvaneLoadOptions& AOptions);

    // --- animations ---
    // The animation read from the file and added to the model (baked with ACaching when not
    // cached yet); none when the loader reads no animation.
    fmx::TFmxObject* AddAnimationFromFile(const std::string& AFilename, TAnimationCachingFlags ACaching);
    fmx::TFmxObject* AddAnimationFromStream(fmx::TStream* AStream, const std::string& AFileName,
                                            TAnimationCachingFlags ACaching);
    // The model animation made for the definition; none without definition or manager.
    virtual fmx::TFmxObject* CreateAnimationFromDef(TAnimationDef* ADef);
    // None only while the model is being destroyed.
    TZorvaneAnimationManager* AnimationManager() const override { return FAnimationManager.get(); }
    // The current animation's id; empty without one.
    virtual std::string CurrentAnimation() const;
    // Plays the animation of that id, when the manager holds any animation.
    virtual void SetCurrentAnimation(const std::string& AId);

    // --- interpolators and searches ---
    const TZorvaneInterpolators& Interpolators() const noexcept { return *FInterpolators; }
    // Raises "interpolator %s already exists in %s" for a name present.
    void AddInterpolator(const std::string& AName, fmx::TAnimation* AInterpolator);
    fmx::TAnimation* FindInterpolator(const std::string& AName) const;
    fmx::TAnimation* FindInterpolatorByDef(const TCustomDef* ADef) const;
    fmx::TFmxObject* FindControlByDeepSearch(const std::string& AName) const override;
    fmx::TFmxObject* FindControlByDefDeepSearch(const TCustomDef* ADef) override;
    void FindControlsByDeepSearch(const std::string& AName,
                                  fmx::TOrderedDictionary<fmx::TComponent*, bool>* AResult) const override;
    // Moves the children of the segment named AId + "_Seg" to AObj and disposes of the segment.
    void ResolvingSegment(const std::string& AId, TZorvaneTransform* AObj) override;

    // --- armatures ---
    // The first owned armature; none.
    TZorvaneArmature* GetFirstArmature() const;
    bool ShowJoints() const;
    void SetShowJoints(bool AValue);
    fmx::TAlphaColor JointsColor() const;
    void SetJointsColor(fmx::TAlphaColor AValue);

    // One debug-log line per object of the model's component tree (ACompHierarchy) or of its
    // children tree, indented by four blanks per level.
    void DebugOut(bool ACompHierarchy) override;

    void DefineProperties(fmx::TFiler& Filer) override;
    // Shows what the form's lines for the assets manager, package name and source asked for.
    void Loaded() override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation Operation) override;
    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override;
    // The package goes: the model forgets it (its definition, detached by the package's asset,
    // stays the model's).
    void PackageFreeing(TZorvaneAssetsPackage* APackage) noexcept override;

protected:
    void Render() override;

    // The parts of the model, each made, emptied or forgotten on its own.
    virtual void ForgetWireframeMaterial();
    virtual void ForgetInterpolators();
    virtual void ForgetAnimationManager();
    virtual void FreeAnimationManager();
    virtual void FreeInterpolators();
    virtual void FreeWireframeMaterial();
    virtual void CreateAnimationManager();
    virtual void CreateInterpolators();
    virtual void CreateWireframeMaterial();
    virtual void CreateDefaults();
    // Empties the animation manager (disposing of its animations).
    virtual void ClearAnimationManager();

    // The building steps of LoadFromDefinition, in their order.
    virtual void LoadCamerasAndLights(TModelDef* ADef);
    virtual void LoadArmatures(TModelDef* ADef);
    virtual void ReparentCamerasAndLights();
    virtual void LoadAnimations(TModelDef* ADef);

    // Whether Clear keeps an owned component (the animation manager and its animations).
    virtual bool KeptOnClear(fmx::TComponent* AComponent) const;

private:
    // The nodes and the model forget the definition (its share stays for the caller to let go);
    // false when there was none.
    bool ForgetModelDefinition();
    // Keeps the resolved package, registered with it so that it is forgotten when it goes.
    void SetCachedPackage(TZorvaneAssetsPackage* APackage);
    // The cached package, else the assets manager's package of the package name.
    TZorvaneAssetsPackage* ResolvePackage();
    void ReloadAfterPackageChange();
    // The assets manager or the package name changed: the model shows the package's model
    // again (AReload) or is emptied; while it is read, once it is loaded.
    void PackageChanged(bool AReload);
    // A component the model heard of went: a package the manager now keeps under the package
    // name in place of the cached one makes the model forget both.
    void CheckManagerPackage();
    // The assets manager went: the model forgets the package it read from it.
    void AssetsManagerFreed();
    // An interpolator went: every entry naming it goes.
    void InterpolatorFreed(const fmx::TAnimation* AGone);
    void LoadFromSource();
    // A model is shown whose bytes could not be stored.
    bool StoreFailed() const noexcept { return !FStoreError.empty() && Def() != nullptr; }
    fmx::TFmxObject* AddAnimationDef(std::unique_ptr<TAnimationDef> ADef, TAnimationCachingFlags ACaching);
    void DebugOutLine(fmx::TComponent* AObject, const std::string& AIndent, bool AWithMatrix);

    bool FWireframe = false;
    // Made and freed by the model; reads none should anything else free it.
    fmx::TComponentRef<fmx::TMaterialSource> FWireframeMat{[this] {
        ForgetWireframeMaterial();
        CheckManagerPackage();
    }};
    std::unique_ptr<TZorvaneInterpolators> FInterpolators;
    // One reference per interpolator of FInterpolators: a freed one leaves it (InterpolatorFreed).
    fmx::TComponentRefList<fmx::TAnimation> FInterpolatorLinks{
        [this](fmx::TAnimation* AGone) { InterpolatorFreed(AGone); }};
    // A sub-component the model owns: one freed reads none; one a program gives to another owner
    // the model lets go of as it hears of its removal (Notification).
    fmx::TOwnedComponent<TZorvaneAnimationManager> FAnimationManager;
    // The model forgets the package it read from the manager as the manager goes.
    fmx::TComponentRef<fmx::TComponent> FAssetsManager{[this] { AssetsManagerFreed(); }};
    // The package keeps the model among its users and tells it as it goes (PackageFreeing).
    TZorvaneAssetsPackage* FPackage = nullptr;
    std::string FPackageName;
    std::string FSource;
    // A package setting was read with the form: Loaded shows what it asks for.
    bool FPackageChanged = false;
    std::unique_ptr<fmx::TMemoryStream> FBinaryData;
    std::string FStoreError;
    fmx::TObjectPtr<TZorvaneBitmapCache> FTextureCache;
    // The cameras and lights made by the last build, for their re-parenting.
    std::vector<fmx::TControl3D*> FBuiltCameras;
    std::vector<fmx::TControl3D*> FBuiltLights;
    // The model's share of the definition Def shows.
    TModelDefShare FModelDef;
};

} // namespace zorvane
