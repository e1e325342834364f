#pragma once
// The node that draws geometry. A mesh keeps its geometry as framework mesh data and as a mesh
// definition (Def); a static definition holds it in a GPU buffer object, the mesh data is then
// empty and every draw binds the definition's buffer through the context's current cache.
// Child meshes are listed in Meshes, through which most settings propagate down the tree. A
// mesh draws all its instances in one call: the instance cache is an array of model matrices
// whose element 0 is the mesh itself (rewritten before every draw) and whose other elements
// are world matrices of the copies.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Fmx.Materials.h"
#include "Fmx.MeshData.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.DefTypes.Vertices.h"
#include "Zorvane.Transform.h"

namespace zorvane {

class TMeshBufferObject;
class TMeshDef;
class TMaterialRefDef;
class IDefinitionModel;
class TZorvaneMesh;

// What a mesh asks of the model component it belongs to (the model component implements it).
class IZorvaneModelNode {
public:
    virtual ~IZorvaneModelNode() = default;
    // The running animation's cached frame of a definition of the model; none without one.
    virtual TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* ADef) = 0;
    virtual bool Wireframe() const = 0;
    virtual fmx::TMaterialSource* WireframeMaterial() const = 0;
    virtual bool ShowNormals() const = 0;
    virtual fmx::TAlphaColor NormalsColor() const = 0;
};

// The settings a mesh hands to its default material source (the materials implement it).
class IZorvaneDefaultMaterialSource {
public:
    virtual ~IZorvaneDefaultMaterialSource() = default;
    virtual fmx::TComponent* EnvironmentPass() const = 0;
    virtual void SetEnvironmentPass(fmx::TComponent* AValue) = 0;
    virtual void SetEnvironment(bool AValue) = 0;
    virtual void SetReflectionPower(float AValue) = 0;
    virtual void SetReflections(bool AValue) = 0;
    virtual void SetRefractionPower(float AValue) = 0;
    virtual void SetRefractions(bool AValue) = 0;
    virtual void SetAOBias(float AValue) = 0;
    virtual void SetRoughnessBias(float AValue) = 0;
    virtual void SetMetallicBias(float AValue) = 0;
    virtual void AttachMaterialBehaviour(fmx::TComponent* ABehaviour) = 0;
    virtual void DetachMaterialBehaviour(fmx::TComponent* ABehaviour) = 0;
    virtual bool MaterialBehaviourAttached(fmx::TComponent* ABehaviour) const = 0;
    // The behaviours of the source's behaviour collection, in order (none left out).
    virtual std::vector<fmx::TComponent*> MaterialBehaviours() const = 0;
};

// Makes the material source of a mesh loaded from a definition (the materials register it).
using TMaterialSourceFactory = fmx::TMaterialSource* (*)(fmx::TComponent* AOwner, IDefinitionModel* AModel,
                                                         TMaterialRefDef* AReference);
void RegisterMaterialSourceFactory(TMaterialSourceFactory AFactory) noexcept;

// While designing, a model (or a mesh of no model) draws its bounds in these colours: the first
// when it has the focus.
inline constexpr fmx::TAlphaColor DesignFocusedBoundsColor = 0xFFFFFF00u;
inline constexpr fmx::TAlphaColor DesignBoundsColor = 0xFF6495EDu;

// --- Instances --------------------------------------------------------------------------------

class TZorvaneMeshInstance : public fmx::TCollectionItem {
    FMX_CLASS(TZorvaneMeshInstance, fmx::TCollectionItem)
public:
    explicit TZorvaneMeshInstance(fmx::TCollection* ACollection);
    ~TZorvaneMeshInstance() override;
    void AfterConstruction() override;

    std::string DisplayName() const override { return FName; }
    void SetDisplayName(const std::string& AValue) override { FName = AValue; }
    const fmx::TMatrix3D& Transform() const noexcept { return FTransform; }
    fmx::TPosition3D* Position() const noexcept { return FPosition.get(); }
    fmx::TPosition3D* RotationAngle() const noexcept { return FRotationAngle.get(); }
    fmx::TPosition3D* Scale() const noexcept { return FScale.get(); }
    fmx::TPosition3D* RotationCenter() const noexcept { return FRotationCenter.get(); }
    const fmx::TQuaternion3D& Quaternion() const noexcept { return FQuaternion; }

    // Takes position, scale and orientation from the matrix; the angles shown become the
    // angles of the last step.
    void SetTransform(const fmx::TMatrix3D& ATransform);
    void AssignTo(fmx::TPersistent* Dest) override;

    virtual void AngleChanged(fmx::TObject* Sender);
    virtual void AngleXChanged(fmx::TObject* Sender);
    virtual void AngleYChanged(fmx::TObject* Sender);
    virtual void AngleZChanged(fmx::TObject* Sender);
    virtual void ResetRotationAngle();
    virtual void MatrixChanged(fmx::TObject* Sender);

private:
    bool RotateAxis(int AAxis);
    void NotifyCollection();

    std::string FName;
    fmx::TMatrix3D FTransform = fmx::TMatrix3D::Identity;
    fmx::TObjectPtr<fmx::TPosition3D> FPosition;
    fmx::TQuaternion3D FQuaternion = fmx::TQuaternion3D::Identity();
    fmx::TObjectPtr<fmx::TPosition3D> FRotationAngle;
    fmx::TPoint3D FSavedRotationAngle;
    fmx::TObjectPtr<fmx::TPosition3D> FScale;
    fmx::TObjectPtr<fmx::TPosition3D> FRotationCenter;
    std::int32_t FUpdating = 0;
};

class TZorvaneMeshInstances : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneMeshInstances, fmx::TOwnedCollection)
public:
    explicit TZorvaneMeshInstances(fmx::TPersistent* AOwner);

    bool CacheUpdated() const noexcept { return FCacheUpdated; }
    void SetCacheUpdated(bool AValue) noexcept { FCacheUpdated = AValue; }
    // Both first give an empty cache its identity element.
    fmx::TMatrix3D* CachedInstancesPtr();
    std::int32_t CachedInstancesCount();
    const std::vector<fmx::TMatrix3D>& ToArray() const noexcept { return FCachedInstances; }

    // Rebuilds the cache from the items at once.
    void Changed();
    void UpdateInstanceCache();
    // The cache becomes AInstances[i] x ABaseTransform (a child drawing at its parent's
    // instances).
    void UpdateInstanceCache(const fmx::TMatrix3D& ABaseTransform, const std::vector<fmx::TMatrix3D>& AInstances);

    // With an item: its index. Without: the matrix is appended to the cache (until the next
    // rebuild) and its index in the cache is answered.
    std::int32_t AddInstance(const fmx::TMatrix3D& ATransform, bool ACreateItem, const std::string& AName);
    bool DeleteInstance(std::int32_t AIndex);
    void ClearInstances();
    // Raise "failed to get/set instance transformation - invalid instance index".
    fmx::TMatrix3D GetInstance(std::int32_t AIndex) const;
    void SetInstance(std::int32_t AIndex, const fmx::TMatrix3D& AValue);

protected:
    void Update(fmx::TCollectionItem* Item) override;

private:
    void EnsureIdentity();

    std::vector<fmx::TMatrix3D> FCachedInstances;
    bool FCacheUpdated = false;
};

// --- Read-only collections of what a mesh tree uses ------------------------------------------

class TZorvaneReadOnlyCollection : public fmx::TOwnedCollection {
    FMX_CLASS(TZorvaneReadOnlyCollection, fmx::TOwnedCollection)
public:
    using TOwnedCollection::TOwnedCollection;
    // Items drop what AComponent names when it goes away.
    virtual void Notification(fmx::TComponent* AComponent, fmx::TOperation AOperation);

protected:
    using TListed = std::unordered_set<const fmx::TComponent*>;
    // What the items refer to: a rebuild adds only what is not listed yet.
    TListed Listed() const;

    std::int32_t FUpdating = 0;
};

class TZorvaneReadOnlyCollectionItem : public fmx::TCollectionItem {
    FMX_CLASS(TZorvaneReadOnlyCollectionItem, fmx::TCollectionItem)
public:
    using TCollectionItem::TCollectionItem;
    void SetDisplayName(const std::string&) override {}
    // The item's reference (none when cleared). Items refer to components of any owner (a
    // child mesh of another owner, a shared material source) through references that clear
    // themselves when the component is freed; the mesh then lists its tree anew.
    virtual fmx::TComponent* Reference() const = 0;
    virtual void ClearReference() = 0;
    void AssignTo(fmx::TPersistent* Dest) override;

protected:
    // The callback of an item's reference: the mesh that owns the collection rebuilds its lists.
    void ReferenceCleared();
};

class TZorvaneMeshMaterialCollectionItem : public TZorvaneReadOnlyCollectionItem {
    FMX_CLASS(TZorvaneMeshMaterialCollectionItem, TZorvaneReadOnlyCollectionItem)
public:
    using TZorvaneReadOnlyCollectionItem::TZorvaneReadOnlyCollectionItem;
    fmx::TMaterialSource* Material() const noexcept { return FMaterial; }
    void SetMaterial(fmx::TMaterialSource* AValue) noexcept { FMaterial = AValue; }
    std::string DisplayName() const override;
    fmx::TComponent* Reference() const override { return FMaterial; }
    void ClearReference() override { FMaterial = nullptr; }

private:
    fmx::TComponentRef<fmx::TMaterialSource> FMaterial{[this] { ReferenceCleared(); }};
};

class TZorvaneMeshCollectionItem : public TZorvaneReadOnlyCollectionItem {
    FMX_CLASS(TZorvaneMeshCollectionItem, TZorvaneReadOnlyCollectionItem)
public:
    using TZorvaneReadOnlyCollectionItem::TZorvaneReadOnlyCollectionItem;
    TZorvaneMesh* Mesh() const noexcept { return FMesh; }
    void SetMesh(TZorvaneMesh* AValue);
    std::string DisplayName() const override;
    fmx::TComponent* Reference() const override;
    void ClearReference() override { FMesh = nullptr; }

private:
    fmx::TComponentRef<TZorvaneMesh> FMesh{[this] { ReferenceCleared(); }};
};

class TZorvaneMeshBehaviourCollectionItem : public TZorvaneReadOnlyCollectionItem {
    FMX_CLASS(TZorvaneMeshBehaviourCollectionItem, TZorvaneReadOnlyCollectionItem)
public:
    using TZorvaneReadOnlyCollectionItem::TZorvaneReadOnlyCollectionItem;
    fmx::TComponent* Behaviour() const noexcept { return FBehaviour; }
    // Detaches the old behaviour from the mesh tree and attaches the new one.
    void SetBehaviour(fmx::TComponent* AValue);
    // Stores without attaching (the mesh lists what is attached already).
    void StoreBehaviour(fmx::TComponent* AValue) noexcept { FBehaviour = AValue; }
    std::string DisplayName() const override;
    fmx::TComponent* Reference() const override { return FBehaviour; }
    void ClearReference() override { FBehaviour = nullptr; }

private:
    fmx::TComponentRef<fmx::TComponent> FBehaviour{[this] { ReferenceCleared(); }};
};

class TZorvaneMeshMaterialCollection : public TZorvaneReadOnlyCollection {
    FMX_CLASS(TZorvaneMeshMaterialCollection, TZorvaneReadOnlyCollection)
public:
    explicit TZorvaneMeshMaterialCollection(fmx::TPersistent* AOwner);
    // False (no rebuild) while an update is running already.
    bool BeginUpdate();
    void EndUpdate();
    bool MaterialExists(const fmx::TMaterialSource* AMaterial) const;
    static void Update(TZorvaneMeshMaterialCollection* ACollection, TZorvaneMesh* AMesh);
};

class TZorvaneMeshBehaviourCollection : public TZorvaneReadOnlyCollection {
    FMX_CLASS(TZorvaneMeshBehaviourCollection, TZorvaneReadOnlyCollection)
public:
    explicit TZorvaneMeshBehaviourCollection(fmx::TPersistent* AOwner);
    bool BeginUpdate();
    void EndUpdate();
    bool BehaviourExists(const fmx::TComponent* ABehaviour) const;
    static void Update(TZorvaneMeshBehaviourCollection* ACollection, TZorvaneMesh* AMesh);
};

class TZorvaneMeshCollection : public TZorvaneReadOnlyCollection {
    FMX_CLASS(TZorvaneMeshCollection, TZorvaneReadOnlyCollection)
public:
    explicit TZorvaneMeshCollection(fmx::TPersistent* AOwner);
    void BeginUpdate();
    void EndUpdate();
    bool MeshExists(const TZorvaneMesh* AMesh) const;
    static void Update(TZorvaneMeshCollection* ACollection, TZorvaneMesh* AMesh);
};

// --- The mesh node ---------------------------------------------------------------------------

FMX_DEFINE_ENUM(TMeshWrapMode, Original, Fit, Stretch, Resize)

class TZorvaneMesh : public TZorvaneTransform, public IZorvaneMeshNode {
    FMX_CLASS(TZorvaneMesh, TZorvaneTransform)
public:
    explicit TZorvaneMesh(fmx::TComponent* AOwner);
    ~TZorvaneMesh() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    TMeshDef* MeshDef() const;
    // A mesh definition standing alone (of no model and no owner) becomes the mesh's: it holds a
    // share of it, so that the last of the mesh, its copies and the other meshes it was given to
    // frees it.
    void SetDef(TCustomDef* AValue) override;
    fmx::TMeshData* MeshData() const override { return GetMeshData(); }
    virtual fmx::TMeshData* GetMeshData() const { return FData.get(); }
    // The model component above the mesh (cached once found, forgotten when it is freed); none
    // outside a model.
    virtual TZorvaneControl* Model();
    void SetModel(TZorvaneControl* AValue) noexcept { FModel = AValue; }
    TZorvaneMeshInstances* Instances() const noexcept { return FInstances.get(); }
    void SetInstances(TZorvaneMeshInstances* AValue);
    TMeshWrapMode WrapMode() const noexcept { return FWrapMode; }
    virtual void SetWrapMode(TMeshWrapMode AValue);
    bool ShowNormals() const noexcept { return FShowNormals; }
    void SetShowNormals(bool AValue) noexcept { FShowNormals = AValue; }
    fmx::TAlphaColor NormalsColor() const noexcept { return FNormalsColor; }
    void SetNormalsColor(fmx::TAlphaColor AValue) noexcept { FNormalsColor = AValue; }
    fmx::TMaterialSource* MaterialSource() const { return GetMaterialSource(); }
    virtual fmx::TMaterialSource* GetMaterialSource() const { return FMaterialSource; }
    virtual void SetMaterialSource(fmx::TMaterialSource* AValue);
    const std::string& ReferencedName() const noexcept { return FReferencedName; }
    void SetReferencedName(const std::string& AValue) { FReferencedName = AValue; }
    bool MatchesReferencedName(const std::string& AName) const override { return FReferencedName == AName; }
    const std::vector<TZorvaneMesh*>& Meshes() const noexcept { return FMeshes; }
    // The mesh as the animation baker walks a model: its definition, child meshes in order.
    TCustomDef* Def() const noexcept override { return TZorvaneControl::Def(); }
    std::size_t MeshNodeCount() const noexcept override { return FMeshes.size(); }
    IZorvaneMeshNode* MeshNode(std::size_t AIndex) const override { return FMeshes.at(AIndex); }
    bool FlatShading() const noexcept { return FFlatShading; }
    void SetFlatShading(bool AValue);
    TZorvaneMeshMaterialCollection* Materials() const noexcept { return FMaterials.get(); }
    TZorvaneMeshBehaviourCollection* Behaviours() const noexcept { return FBehaviours.get(); }
    TZorvaneMeshCollection* MeshCollection() const noexcept { return FMeshCollection.get(); }

    // Positions of the mesh data's vertices, in buffer order.
    virtual std::vector<fmx::TPoint3D> Coordinates() const;
    // Positions in the order of the source vertices (before vertex assembly), written to every
    // vertex made from each. Indices beyond the vertex buffer are left out.
    virtual void SetCoordinates(const std::vector<fmx::TPoint3D>& AValue);
    // Writes the positions of the vertices the dictionary names; raises "failed to set
    // vertices in mesh - invalid index" for one beyond the vertex buffer.
    virtual void SetVertices(const fmx::TOrderedDictionary<std::uint32_t, TVertexData>& AValue);

    virtual bool IsStatic() const;
    virtual void SetIsStatic(bool AValue);

    // The joints of each vertex for CPU skinning; none until generated.
    TVertexJointsList* VertexJoints() const noexcept { return FVertexJoints.get(); }
    // Nothing when the joints exist; else built from the controller's skin, with the
    // bind-shape matrix, for the mesh's definition.
    void GenerateVertexJoints(TControllerDef* AController, const fmx::TMatrix3D& ABindShapeMatrix);
    bool VertexJointsExist() const noexcept { return FVertexJoints != nullptr; }
    void ClearVertexJoints() noexcept { FVertexJoints.reset(); }

    void SetFrustumCullingCheck(bool AValue) override;
    void NotifyParent(fmx::TFmxObject* AParent) override {}

    virtual void PropagateInstances(const fmx::TMatrix3D& ABaseTransform,
                                    const std::vector<fmx::TMatrix3D>& AInstances);
    virtual void RenderDebugLines(fmx::TObject* Sender, fmx::TContext3D* AContext);
    virtual void RegisterWithParentMesh();
    virtual void UnregisterFromParentMesh();
    virtual void ApplyDefinitionToMeshData(TMeshDef* ADef, fmx::TMeshData* AData);
    // The matrix that maps the geometry onto the node's size as WrapMode says.
    virtual fmx::TMatrix3D GetMeshMatrix();
    virtual fmx::TBoundingBox GetUnwrappedBoundingBox();
    fmx::TBoundingBox GetBoundingBox() override;
    // A ray in the node's local space against its geometry and its child meshes that take
    // hits (each in its own space): the nearest hit and its normal, in absolute space.
    virtual bool RayCastIntersect(const fmx::TPoint3D& ARayPos, const fmx::TPoint3D& ARayDir,
                                  fmx::TPoint3D& AIntersection, fmx::TPoint3D& ANormal);
    // The same with the hit carried back into local space, as the framework's pick expects.
    bool RayCastIntersect(const fmx::TPoint3D& RayPos, const fmx::TPoint3D& RayDir,
                          fmx::TPoint3D& Intersection) override;

    // Setters that the whole tree follows.
    virtual void SetTwoSide(bool AValue);
    // Above 1: opaque with opacity 1; 1 and below: translucent with that opacity.
    virtual void SetOpacityValue(float AValue);
    virtual void SetVisibility(bool AValue);
    virtual void SetHitTestValue(bool AValue);
    void ApplyMaterialSource(fmx::TMaterialSource* ASource);
    void ApplyMaterialToAll(fmx::TMaterialSource* AMaterial) { ApplyMaterialSource(AMaterial); }
    void ComputeTangentsAndBinormals();
    void ComputeAllNormalsAndTangents();
    void SetBrimlox(fmx::TComponent* ARenderPass, float AReflections, float ARefractions);
    void UnsetBrimlox(fmx::TComponent* ARenderPass);
    void UnsetAllBrimloxs();
    void SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness, float AMetalness);
    void AttachMaterialBehaviour(fmx::TComponent* ABehaviour);
    void DetachMaterialBehaviour(fmx::TComponent* ABehaviour);
    bool MaterialBehaviourAttached(fmx::TComponent* ABehaviour) const;
    static void SolveTangents(fmx::TMeshData* AData);

    // Instances.
    std::int32_t AddInstance(const fmx::TMatrix3D& ATransform);
    std::int32_t AddInstanceItem(const std::string& AName, const fmx::TMatrix3D& ATransform);
    TZorvaneMeshInstance* AddInstanceItem(const std::string& AName);
    bool DeleteInstance(std::int32_t AIndex);
    fmx::TMatrix3D GetInstance(std::int32_t AIndex) const { return FInstances->GetInstance(AIndex); }
    void SetInstance(std::int32_t AIndex, const fmx::TMatrix3D& AValue) { FInstances->SetInstance(AIndex, AValue); }
    void ClearInstances();

    // Definitions.
    void LoadFromDefinition(TCustomDef* ADef) override;
    void LoadPropertiesFromDefinition(TTransformDef* ADef) override;
    void LoadChildrenFromDefinition(TTransformDef* ADef) override;
    void StoreToDefinition(TCustomDef* ADef) override;

    void Loaded() override;
    void Notification(fmx::TComponent* AComponent, fmx::TOperation Operation) override;
    // The clone enters its parent mesh's (or, without parent, its owner mesh's) Meshes and takes
    // the source's mesh data.
    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override;
    // Rebuilds Materials, Behaviours and MeshCollection from the tree.
    void UpdateCollections();
    // The tree below changed (a child mesh came or went, a material source was set or freed):
    // this mesh and the meshes above it rebuild their collections, which list their trees.
    void TreeChanged();

protected:
    void Render() override;
    void DoAddObject(fmx::TFmxObject* AObject) override;
    void DoInsertObject(int Index, fmx::TFmxObject* AObject) override;
    void DoRemoveObject(fmx::TFmxObject* AObject) override;
    void Resize3D() override;
    // Lets go of the mesh's share of its definition; the last user clears Def below it first.
    void ReleaseDefinition();
    virtual void CreateVertexBuffer(fmx::TVertexBuffer*& AResult);
    // Forgets the child meshes and the collection that lists them (a model emptying itself
    // frees them next); with AKeep, every child mesh but those it keeps.
    void ClearMeshList(const std::function<bool(const fmx::TComponent*)>& AKeep = {});
    // Runs AWork, the building of the node's children from a definition, with the rebuilds of
    // the collections held back to one when the outermost build ends (also when it fails). The
    // insertion of each new component is not passed on to the other components the node owns:
    // it enters none of their trees, and the node's own collections follow at the end.
    void BuildChildren(const std::function<void()>& AWork);

    fmx::TComponentRef<TZorvaneControl> FModel;
    // The share of a definition standing alone that Def shows.
    TDefShare<TMeshDef> FOwnDef;
    std::unique_ptr<fmx::TMeshData> FData;

private:
    void ChildAdded();
    template <class F>
    void ForEachChildMesh(F AFunc)
    {
        for (TZorvaneMesh* mesh : std::vector<TZorvaneMesh*>(FMeshes))
            AFunc(mesh);
    }
    IZorvaneDefaultMaterialSource* DefaultMaterialSource() const;
    // Meshes: appends a mesh not listed yet; takes a listed one out.
    void ListMesh(TZorvaneMesh* AMesh);
    void UnlistMesh(const fmx::TFmxObject* AObject);
    fmx::TBoundingBox BaseBoundingBox(bool ANormalize);

    fmx::TObjectPtr<TZorvaneMeshInstances> FInstances;
    TMeshWrapMode FWrapMode = TMeshWrapMode::Original;
    bool FShowNormals = false;
    fmx::TAlphaColor FNormalsColor = 0xFFFF0000u;
    // The source may be another tree's (a copy shares its original's).
    fmx::TComponentRef<fmx::TMaterialSource> FMaterialSource{[this] { TreeChanged(); }};
    std::string FReferencedName;
    // The child meshes: each leaves the list when it leaves this node (DoRemoveObject), or, a
    // copy listed by its owner mesh, when it leaves the owner (Notification).
    std::vector<TZorvaneMesh*> FMeshes;
    // What FMeshes holds, for the test of a mesh joining a list of thousands.
    std::unordered_set<const fmx::TFmxObject*> FListed;
    bool FFlatShading = false;
    fmx::TObjectPtr<TZorvaneMeshMaterialCollection> FMaterials;
    fmx::TObjectPtr<TZorvaneMeshBehaviourCollection> FBehaviours;
    fmx::TObjectPtr<TZorvaneMeshCollection> FMeshCollection;
    std::unique_ptr<TVertexJointsList> FVertexJoints;
    std::int32_t FBuilding = 0;
};

// A mesh that draws with its parent mesh's vertices and owns only indices.
class TZorvaneVertexGroup : public TZorvaneMesh {
    FMX_CLASS(TZorvaneVertexGroup, TZorvaneMesh)
public:
    explicit TZorvaneVertexGroup(fmx::TComponent* AOwner);
    void BeforeDestruction() override;
    void ApplyDefinitionToMeshData(TMeshDef* ADef, fmx::TMeshData* AData) override;
};

// Makes the node for a child definition below a mesh or a segment (a vertex group, mesh,
// segment or, below a mesh, group), owned by and parented to AParent, kept out of the form
// stream, and loads it. Anything else raises "todo: %s type not supported yet in hierarchy".
TZorvaneControl* CreateChildNodeFromDefinition(TZorvaneControl* AParent, TTransformDef* AChild, bool AAllowGroups);

} // namespace zorvane
