/*
 * Builds, changes, measures, hits and draws the mesh nodes of a scene. LoadFromDefinition copies
 * geometry into the mesh data, or leaves it in a static definition, creates child nodes through
 * CreateChildNodeFromDefinition and sets the material. Settings for a whole tree go down through
 * FMeshes, while changes in the tree climb through TreeChanged, which rebuilds the lists of
 * materials, behaviours and child meshes unless a build or load is still running. Instance items
 * work out their own matrices and report to their collection, whose cache is passed to the child
 * meshes and handed to the context by Render.
 */
#include "Zorvane.Mesh.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.ScopeGuard.h"
#include "Fmx.Threads.h"
#include "Zorvane.Context.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Utils.h"
#include "Zorvane.Group.h"
#include "Zorvane.Segment.h"
#include "Zorvane.Utils.Geometry.h"
#include "Zorvane.Utils.Math.h"

namespace zorvane {

using fmx::TBoundingBox;
using fmx::TComponent;
using fmx::TFmxObject;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TVector3D;

namespace {

// The mesh and its child meshes, depth first, each before its children.
template <class F>
void ForEachTreeMesh(TZorvaneMesh* AMesh, F& AFunc)
{
    // AFunc travels through the recursion by reference, so a lambda that gathers results, as the
    // collections' Update methods use, keeps one state for the whole tree.
    AFunc(AMesh);
    for (TZorvaneMesh* child : AMesh->Meshes())
        ForEachTreeMesh(child, AFunc);
}

// The outermost build of a mesh's children ended: it lists its tree anew, and so do the meshes
// above it, which list that tree too.
void BuildEnded(TZorvaneMesh& AMesh)
{
    // The mesh's own lists come first. TreeChanged on the parent stops by itself at an ancestor
    // that is still building, and the end of that ancestor's build then does the rest.
    AMesh.UpdateCollections();
    if (auto* parent = dynamic_cast<TZorvaneMesh*>(AMesh.Parent()))
        parent->TreeChanged();
}

constexpr int SceneEulerOrder = 0;
// Slope factor and units by which a surface under its model's wireframe is pushed back.
constexpr float WireframeSurfaceOffset = 1.0f;
// Stays null until RegisterMaterialSourceFactory is called. LoadFromDefinition then leaves the
// material source as it is, though it still applies opacity and sidedness from the material
// definition.
TMaterialSourceFactory GMaterialSourceFactory = nullptr;

// Runs AWork; any failure is raised again as APrefix followed by its message.
template <class F>
void Guarded(const char* AFormat, F AWork)
{
    // AFormat needs one %s for the message. Only fmx::Exception is caught, and it leaves as a
    // plain fmx::Exception, so a more specific type is lost to the caller; exceptions of other
    // kinds pass unchanged. Nested guards stack their prefixes, the outermost in front.
    try {
        AWork();
    } catch (const fmx::Exception& e) {
        throw fmx::Exception(fmx::Format(AFormat, e.Message()));
    }
}

// Returns a reference, so callers can also write to the axis. An axis other than 0 and 1 means Z.
float& Component(TPoint3D& APoint, int AAxis)
{
    return AAxis == 0 ? APoint.X : AAxis == 1 ? APoint.Y : APoint.Z;
}

bool IsUnitScale(const TPoint3D& AScale)
{
    // The tolerance lets a scale of 1.00005 count as 1 and skip a matrix product, while 1.001 is
    // applied.
    return std::fabs(AScale.X - 1) < 0.0001f && std::fabs(AScale.Y - 1) < 0.0001f && std::fabs(AScale.Z - 1) < 0.0001f;
}

bool IsEmptyBox(const TBoundingBox& ABox)
{
    // A box is empty here when it is turned inside out on some axis. A flat one, with Near equal
    // to Far, still counts as a box, so that planes can be mapped.
    return ABox.Left > ABox.Right || ABox.Top > ABox.Bottom || ABox.Near > ABox.Far;
}

TBoundingBox JoinBoxes(const TBoundingBox& ARunning, const TBoundingBox& AChild)
{
    // An empty running box is replaced instead of joined. Otherwise its zero corner would be drawn
    // into the result: a child from 5 to 6 would give a box from 0 to 6.
    return ARunning.IsEmpty(0.0001f) ? AChild : ARunning.Union(AChild);
}

} // namespace

void RegisterMaterialSourceFactory(TMaterialSourceFactory AFactory) noexcept
{
    GMaterialSourceFactory = AFactory;
}

// ---------------------------------------------------------------------------------------------
// TZorvaneMeshInstance

FMX_IMPLEMENT_CLASS(TZorvaneMeshInstance, "Zorvane.Mesh")
{
    b.Property("DisplayName", &TZorvaneMeshInstance::DisplayName, &TZorvaneMeshInstance::SetDisplayName);
    b.Property("Position", &TZorvaneMeshInstance::Position);
    b.Property("RotationAngle", &TZorvaneMeshInstance::RotationAngle);
    b.Property("Scale", &TZorvaneMeshInstance::Scale);
    b.Property("RotationCenter", &TZorvaneMeshInstance::RotationCenter);
}

TZorvaneMeshInstance::TZorvaneMeshInstance(fmx::TCollection* ACollection)
    : TCollectionItem(ACollection), FPosition(fmx::MakeObject<fmx::TPosition3D>()),
      FRotationAngle(fmx::MakeObject<fmx::TPosition3D>()), FScale(fmx::MakeObject<fmx::TPosition3D>(TPoint3D(1, 1, 1))),
      FRotationCenter(fmx::MakeObject<fmx::TPosition3D>())
{
    // Position, scale and centre simply rebuild the matrix. The angles need handlers of their own,
    // because a change of angle must first be turned into a step of FQuaternion.
    FPosition->SetOnChange(fmx::TNotifyEvent(this, &TZorvaneMeshInstance::MatrixChanged));
    FScale->SetOnChange(fmx::TNotifyEvent(this, &TZorvaneMeshInstance::MatrixChanged));
    FRotationCenter->SetOnChange(fmx::TNotifyEvent(this, &TZorvaneMeshInstance::MatrixChanged));
    FRotationAngle->SetOnChange(fmx::TNotifyEvent(this, &TZorvaneMeshInstance::AngleChanged));
    FRotationAngle->SetOnChangeX(fmx::TNotifyEvent(this, &TZorvaneMeshInstance::AngleXChanged));
    FRotationAngle->SetOnChangeY(fmx::TNotifyEvent(this, &TZorvaneMeshInstance::AngleYChanged));
    FRotationAngle->SetOnChangeZ(fmx::TNotifyEvent(this, &TZorvaneMeshInstance::AngleZChanged));
}

void TZorvaneMeshInstance::AfterConstruction()
{
    TCollectionItem::AfterConstruction();
    // Announced after the base class has finished, when the item is complete and its matrix can be
    // read into the collection's cache.
    NotifyCollection();
}

TZorvaneMeshInstance::~TZorvaneMeshInstance() = default;

void TZorvaneMeshInstance::NotifyCollection()
{
    // An item may stand in no collection, or in one of another class; then nobody has to be told.
    if (auto* instances = dynamic_cast<TZorvaneMeshInstances*>(Collection()))
        instances->Changed();
}

void TZorvaneMeshInstance::MatrixChanged(fmx::TObject*)
{
    if (FUpdating > 0)
        return;
    // Factors on the left act first: scale, then rotation, then position. With scale 2, no
    // rotation and position (5, 0, 0), the point (1, 0, 0) goes to (2, 0, 0) and ends at (7, 0,
    // 0). Parts that are practically neutral are left out of the product.
    TMatrix3D m = TMatrix3D::Identity;
    if (!IsUnitScale(FScale->Point()))
        m = m * TMatrix3D::CreateScaling(FScale->Point());
    const TPoint3D angles = FRotationAngle->Point();
    // FQuaternion is the sum of single turns, and turns about different axes do not commute, so it
    // may be off the identity although the angles are back at 0. Resetting it here makes zero
    // angles mean no rotation and also drops collected rounding errors.
    if (std::fabs(angles.X) < 0.0001f && std::fabs(angles.Y) < 0.0001f && std::fabs(angles.Z) < 0.0001f) {
        FSavedRotationAngle = TPoint3D();
        FQuaternion = fmx::TQuaternion3D::Identity();
    } else {
        const TMatrix3D rotation = FQuaternion.ToMatrix3D();
        const TPoint3D center = FRotationCenter->Point();
        // To turn about the centre, the point is moved so that the centre lies at the origin,
        // rotated, and moved back.
        if (!PointIsNearZero(center, 0.001f))
            m = m * TMatrix3D::CreateTranslation(-center) * rotation * TMatrix3D::CreateTranslation(center);
        else
            m = m * rotation;
    }
    if (!PointIsNearZero(FPosition->Point(), 0.001f))
        m = m * TMatrix3D::CreateTranslation(FPosition->Point());
    FTransform = m;
    NotifyCollection();
}

bool TZorvaneMeshInstance::RotateAxis(int AAxis)
{
    TPoint3D angles = FRotationAngle->Point();
    // Turns FQuaternion by the step from the saved angle to the present one on a single axis. On
    // false the callers stop and leave the matrix and the saved angle untouched.
    return fmx::TurnByAngleStep(FQuaternion, AAxis, Component(angles, AAxis), Component(FSavedRotationAngle, AAxis));
}

void TZorvaneMeshInstance::AngleXChanged(fmx::TObject*)
{
    TPoint3D angles = FRotationAngle->Point();
    if (!RotateAxis(0))
        return;
    // The raw angle is saved after the turn, as the starting point of the next step. The property
    // then gets the normalized angle through SetPointNoChange: raising the change event again
    // would lead back into this handler.
    MatrixChanged(this);
    FSavedRotationAngle.X = angles.X;
    angles.X = fmx::NormalizeAngle(angles.X);
    FRotationAngle->SetPointNoChange(angles);
}

void TZorvaneMeshInstance::AngleYChanged(fmx::TObject*)
{
    TPoint3D angles = FRotationAngle->Point();
    if (!RotateAxis(1))
        return;
    // Same order as for X: matrix, saved angle, then the normalized value without an event.
    MatrixChanged(this);
    FSavedRotationAngle.Y = angles.Y;
    angles.Y = fmx::NormalizeAngle(angles.Y);
    FRotationAngle->SetPointNoChange(angles);
}

void TZorvaneMeshInstance::AngleZChanged(fmx::TObject*)
{
    TPoint3D angles = FRotationAngle->Point();
    if (!RotateAxis(2))
        return;
    // Same order as for X. The saved angle has to follow the turn, since RotateAxis measures its
    // step from it.
    MatrixChanged(this);
    FSavedRotationAngle.Z = angles.Z;
    angles.Z = fmx::NormalizeAngle(angles.Z);
    FRotationAngle->SetPointNoChange(angles);
}

void TZorvaneMeshInstance::AngleChanged(fmx::TObject*)
{
    if (FUpdating > 0)
        return;
    // Handles a change of the whole point. Every axis is turned against the old saved angles, in
    // the order X, Y, Z, and these are replaced only after the loop. If no axis moved, the matrix
    // and the collection are left alone.
    const TPoint3D before = FRotationAngle->Point();
    TPoint3D adjusted = before;
    bool changed = false;
    for (int axis = 0; axis < 3; ++axis) {
        if (RotateAxis(axis)) {
            Component(adjusted, axis) = fmx::NormalizeAngle(Component(adjusted, axis));
            changed = true;
        }
    }
    if (!changed)
        return;
    FSavedRotationAngle = before;
    FRotationAngle->SetPointNoChange(adjusted);
    // Comes last, so that the test for zero angles in MatrixChanged sees the normalized values.
    MatrixChanged(this);
}

void TZorvaneMeshInstance::ResetRotationAngle()
{
    if (FUpdating > 0)
        return;
    // With the quaternion at identity the rotation adds nothing, even though MatrixChanged still
    // reads the old angles. They are cleared afterwards without an event, together with the saved
    // ones, so that the next change starts from 0.
    FQuaternion = fmx::TQuaternion3D::Identity();
    MatrixChanged(this);
    FRotationAngle->SetPointNoChange(TPoint3D());
    FSavedRotationAngle = TPoint3D();
}

void TZorvaneMeshInstance::SetTransform(const TMatrix3D& ATransform)
{
    // The matrix is taken over exactly as given and the parts are derived from it for display and
    // later edits. The next change of a part rebuilds the matrix from the parts, and whatever they
    // cannot express, such as shear, is lost then.
    FTransform = ATransform;
    FPosition->SetPointNoChange(MatrixGetTranslation(ATransform));
    FScale->SetPointNoChange(MatrixGetScale(ATransform));
    // The translation taken from the matrix already contains the effect of any rotation centre, so
    // the centre goes back to the origin.
    FRotationCenter->SetPointNoChange(TPoint3D());
    FQuaternion = MatrixGetRotation(ATransform);
    const TPoint3D angles = QuaternionToEuler(FQuaternion, SceneEulerOrder);
    FRotationAngle->SetPointNoChange(angles);
    // The angles shown are where the next angle change turns from.
    FSavedRotationAngle = angles;
    // The parts were written without events, so the collection has to be told here, once.
    NotifyCollection();
}

void TZorvaneMeshInstance::AssignTo(fmx::TPersistent* Dest)
{
    auto* dest = dynamic_cast<TZorvaneMeshInstance*>(Dest);
    if (dest == nullptr) {
        TCollectionItem::AssignTo(Dest);
        return;
    }
    ++FUpdating;
    dest->FTransform = FTransform;
    dest->FPosition->SetPointNoChange(FPosition->Point());
    // Copied along with the angles because it depends on the order in which the turns were made,
    // which the angles alone do not tell.
    dest->FQuaternion = FQuaternion;
    dest->FRotationAngle->SetPointNoChange(FRotationAngle->Point());
    dest->FSavedRotationAngle = FSavedRotationAngle;
    dest->FScale->SetPointNoChange(FScale->Point());
    dest->FRotationCenter->SetPointNoChange(FRotationCenter->Point());
    --FUpdating;
    MatrixChanged(this);
}

// ---------------------------------------------------------------------------------------------
// TZorvaneMeshInstances

FMX_IMPLEMENT_CLASS(TZorvaneMeshInstances, "Zorvane.Mesh") {}

TZorvaneMeshInstances::TZorvaneMeshInstances(fmx::TPersistent* AOwner)
    : TOwnedCollection(AOwner, TZorvaneMeshInstance::StaticClass())
{
}

void TZorvaneMeshInstances::EnsureIdentity()
{
    // Keeps the rule that entry 0 exists. It stands for the mesh itself, and Render writes the
    // current matrix into it without a check.
    if (FCachedInstances.empty())
        FCachedInstances.push_back(TMatrix3D::Identity);
}

TMatrix3D* TZorvaneMeshInstances::CachedInstancesPtr()
{
    EnsureIdentity();
    // The pointer leads into the vector and is good only until the cache is next changed. Entry 0
    // may be overwritten by the caller, as Render does.
    return FCachedInstances.data();
}

std::int32_t TZorvaneMeshInstances::CachedInstancesCount()
{
    EnsureIdentity();
    return static_cast<std::int32_t>(FCachedInstances.size());
}

void TZorvaneMeshInstances::Update(fmx::TCollectionItem*)
{
    Changed();
}

void TZorvaneMeshInstances::Changed()
{
    // The flag has to drop first, since UpdateInstanceCache returns at once while the cache counts
    // as current.
    FCacheUpdated = false;
    UpdateInstanceCache();
}

void TZorvaneMeshInstances::UpdateInstanceCache()
{
    if (FCacheUpdated)
        return;
    // Entry 0 is the mesh itself and item i sits at entry i + 1, so two items give three entries.
    // The rebuild starts from nothing: matrices that AddInstance appended without an item
    // disappear here.
    FCachedInstances.assign(1, TMatrix3D::Identity);
    for (int i = 0; i < Count(); ++i)
        FCachedInstances.push_back(ItemAs<TZorvaneMeshInstance>(i)->Transform());
    FCacheUpdated = true;
    // The child meshes are drawn at the same instances, so a new cache is handed down at once.
    if (auto* mesh = dynamic_cast<TZorvaneMesh*>(Owner()))
        mesh->PropagateInstances(TMatrix3D::Identity, FCachedInstances);
}

void TZorvaneMeshInstances::UpdateInstanceCache(const TMatrix3D& ABaseTransform,
                                                const std::vector<TMatrix3D>& AInstances)
{
    // Takes over the matrices of a mesh above, entry 0 included, in place of whatever this cache
    // held. Each instance acts before the base transform; with the identity, which
    // UpdateInstanceCache passes, the matrices are plain copies.
    FCachedInstances.resize(AInstances.size());
    for (std::size_t i = 0; i < AInstances.size(); ++i)
        FCachedInstances[i] = AInstances[i] * ABaseTransform;
    // Marked as current so that the inherited matrices stay until this collection itself reports a
    // change.
    FCacheUpdated = true;
}

std::int32_t TZorvaneMeshInstances::AddInstance(const TMatrix3D& ATransform, bool ACreateItem, const std::string& AName)
{
    // With an item, the result is the item's index; without one, it is the entry in the cache. The
    // first item therefore returns 0 although its matrix is at entry 1, while the first bare
    // matrix returns 1. DeleteInstance reads its index the same way, by item as long as there are
    // items.
    if (ACreateItem) {
        auto* item = static_cast<TZorvaneMeshInstance*>(Add());
        item->SetTransform(ATransform);
        item->SetDisplayName(AName);
        return item->Index();
    }
    // The cache is declared current because the bare matrix lives nowhere else, and a rebuild from
    // the items would drop it.
    FCacheUpdated = true;
    EnsureIdentity();
    FCachedInstances.push_back(ATransform);
    return static_cast<std::int32_t>(FCachedInstances.size()) - 1;
}

bool TZorvaneMeshInstances::DeleteInstance(std::int32_t AIndex)
{
    // As long as there are items the index counts items, and deleting one leaves the cache to the
    // collection's change notice. Otherwise it counts cache entries.
    if (Count() > 0) {
        if (AIndex < 0 || AIndex >= Count())
            return false;
        Delete(AIndex);
        return true;
    }
    const auto length = static_cast<std::int32_t>(FCachedInstances.size());
    if (AIndex < 0 || AIndex >= length)
        return false;
    // Entry 0 is reset instead of erased, since the mesh needs it. With entries 0, 1 and 2,
    // deleting 1 moves entry 2 down to 1. If entry 0 is the last one left, the call changes
    // nothing and still returns true.
    if (length > 1) {
        if (AIndex == 0)
            FCachedInstances[0] = TMatrix3D::Identity;
        else
            FCachedInstances.erase(FCachedInstances.begin() + AIndex);
    }
    return true;
}

void TZorvaneMeshInstances::ClearInstances()
{
    // Items are taken from the end, so none has to move up. What remains is the single identity
    // entry of the mesh itself, also when there were bare matrices and no items.
    while (Count() > 0)
        Delete(Count() - 1);
    FCachedInstances.assign(1, TMatrix3D::Identity);
    FCacheUpdated = true;
}

TMatrix3D TZorvaneMeshInstances::GetInstance(std::int32_t AIndex) const
{
    // The index counts cache entries, so 0 is the mesh itself and instances begin at 1. A cache
    // that was not filled yet has no valid index at all.
    if (AIndex < 0 || AIndex >= static_cast<std::int32_t>(FCachedInstances.size()))
        throw fmx::Exception("failed to get instance transformation - invalid instance index");
    return FCachedInstances[static_cast<std::size_t>(AIndex)];
}

void TZorvaneMeshInstances::SetInstance(std::int32_t AIndex, const TMatrix3D& AValue)
{
    // Entry 0 is created first, so index 0 is accepted even on a fresh collection. The new matrix
    // goes into the cache alone: an item keeps its own transform and overwrites this entry at the
    // next rebuild.
    EnsureIdentity();
    if (AIndex < 0 || AIndex >= static_cast<std::int32_t>(FCachedInstances.size()))
        throw fmx::Exception("failed to set instance transformation - invalid instance index");
    FCachedInstances[static_cast<std::size_t>(AIndex)] = AValue;
}

// ---------------------------------------------------------------------------------------------
// Read-only collections

FMX_IMPLEMENT_CLASS(TZorvaneReadOnlyCollection, "Zorvane.Mesh") {}
FMX_IMPLEMENT_CLASS(TZorvaneReadOnlyCollectionItem, "Zorvane.Mesh") {}

void TZorvaneReadOnlyCollection::Notification(TComponent* AComponent, fmx::TOperation AOperation)
{
    if (AOperation != fmx::TOperation::opRemove)
        return;
    // Items that point at the removed component let go of it but stay in the collection, so the
    // loop runs over an unchanged count. The empty items leave when the owning mesh clears and
    // refills its lists.
    for (int i = 0; i < Count(); ++i) {
        auto* item = ItemAs<TZorvaneReadOnlyCollectionItem>(i);
        if (item != nullptr && item->Reference() == AComponent)
            item->ClearReference();
    }
}

TZorvaneReadOnlyCollection::TListed TZorvaneReadOnlyCollection::Listed() const
{
    // A set made once per update. Looking up each candidate in it replaces a walk through all
    // items for every mesh of the tree.
    TListed listed;
    listed.reserve(static_cast<std::size_t>(Count()));
    for (int i = 0; i < Count(); ++i)
        if (auto* item = ItemAs<TZorvaneReadOnlyCollectionItem>(i))
            listed.insert(item->Reference());
    return listed;
}

void TZorvaneReadOnlyCollectionItem::AssignTo(fmx::TPersistent* Dest)
{
    // Equal classes are required first, which makes the casts of this item below valid once the
    // kind of the target is known. Behaviours go through StoreBehaviour, because SetBehaviour
    // would also attach them to the materials of the target's mesh.
    if (Dest != nullptr && Dest->ClassType() == ClassType()) {
        auto* dest = static_cast<TZorvaneReadOnlyCollectionItem*>(Dest);
        if (auto* m = dynamic_cast<TZorvaneMeshMaterialCollectionItem*>(dest))
            m->SetMaterial(static_cast<TZorvaneMeshMaterialCollectionItem*>(this)->Material());
        else if (auto* c = dynamic_cast<TZorvaneMeshCollectionItem*>(dest))
            c->SetMesh(static_cast<TZorvaneMeshCollectionItem*>(this)->Mesh());
        else if (auto* b = dynamic_cast<TZorvaneMeshBehaviourCollectionItem*>(dest))
            b->StoreBehaviour(static_cast<TZorvaneMeshBehaviourCollectionItem*>(this)->Behaviour());
        return;
    }
    TCollectionItem::AssignTo(Dest);
}

void TZorvaneReadOnlyCollectionItem::ReferenceCleared()
{
    // An item has lost its component, so the owning mesh and the meshes above it, whose lists
    // cover the same tree, are listed anew.
    if (auto* mesh = Collection() != nullptr ? dynamic_cast<TZorvaneMesh*>(Collection()->Owner()) : nullptr)
        mesh->TreeChanged();
}

FMX_IMPLEMENT_CLASS(TZorvaneMeshMaterialCollectionItem, "Zorvane.Mesh")
{
    b.Property("Material", &TZorvaneMeshMaterialCollectionItem::Material).Stored(false);
}

std::string TZorvaneMeshMaterialCollectionItem::DisplayName() const
{
    return FMaterial != nullptr ? FMaterial->Name() : std::string();
}

FMX_IMPLEMENT_CLASS(TZorvaneMeshCollectionItem, "Zorvane.Mesh")
{
    b.Property("Mesh", &TZorvaneMeshCollectionItem::Mesh).Stored(false);
}

std::string TZorvaneMeshCollectionItem::DisplayName() const
{
    if (FMesh == nullptr)
        return {};
    return FMesh->Name().empty() ? FMesh->QualifiedName() : FMesh->Name();
}

void TZorvaneMeshCollectionItem::SetMesh(TZorvaneMesh* AValue)
{
    FMesh = AValue;
}

TComponent* TZorvaneMeshCollectionItem::Reference() const
{
    return FMesh;
}

FMX_IMPLEMENT_CLASS(TZorvaneMeshBehaviourCollectionItem, "Zorvane.Mesh")
{
    b.Property("Behaviour", &TZorvaneMeshBehaviourCollectionItem::Behaviour,
               &TZorvaneMeshBehaviourCollectionItem::SetBehaviour);
}

std::string TZorvaneMeshBehaviourCollectionItem::DisplayName() const
{
    if (FBehaviour == nullptr)
        return {};
    if (!FBehaviour->Name().empty())
        return FBehaviour->Name();
    // The behaviour is known here just as a component, so its identifier is read through the
    // property table by name. A nameless behaviour without such a property shows an empty text.
    const fmx::TPropInfo* uniqueId = FBehaviour->ClassType()->FindProperty("UniqueID");
    return uniqueId != nullptr ? uniqueId->GetValue(FBehaviour).ToString() : std::string();
}

void TZorvaneMeshBehaviourCollectionItem::SetBehaviour(TComponent* AValue)
{
    // Setting the property acts on the materials of the owning mesh and of all meshes below it,
    // not just on the list: the old behaviour is detached before the new one is attached. Code
    // that merely lists a behaviour uses StoreBehaviour.
    auto* mesh = Collection() != nullptr ? dynamic_cast<TZorvaneMesh*>(Collection()->Owner()) : nullptr;
    if (FBehaviour != nullptr && mesh != nullptr)
        mesh->DetachMaterialBehaviour(FBehaviour);
    FBehaviour = AValue;
    if (mesh != nullptr && AValue != nullptr)
        mesh->AttachMaterialBehaviour(AValue);
}

FMX_IMPLEMENT_CLASS(TZorvaneMeshMaterialCollection, "Zorvane.Mesh") {}
FMX_IMPLEMENT_CLASS(TZorvaneMeshBehaviourCollection, "Zorvane.Mesh") {}
FMX_IMPLEMENT_CLASS(TZorvaneMeshCollection, "Zorvane.Mesh") {}

TZorvaneMeshMaterialCollection::TZorvaneMeshMaterialCollection(fmx::TPersistent* AOwner)
    : TZorvaneReadOnlyCollection(AOwner, TZorvaneMeshMaterialCollectionItem::StaticClass())
{
}

bool TZorvaneMeshMaterialCollection::BeginUpdate()
{
    // The framework's count is raised on each call, but true is returned to the outermost caller
    // alone. That caller ends with EndUpdate; one that got false must call TCollection::EndUpdate
    // instead, as UpdateCollections does, or FUpdating would drop while the outer update is still
    // running.
    TCollection::BeginUpdate();
    if (FUpdating > 0)
        return false;
    ++FUpdating;
    return true;
}

void TZorvaneMeshMaterialCollection::EndUpdate()
{
    --FUpdating;
    TCollection::EndUpdate();
}

bool TZorvaneMeshMaterialCollection::MaterialExists(const fmx::TMaterialSource* AMaterial) const
{
    for (int i = 0; i < Count(); ++i)
        if (ItemAs<TZorvaneMeshMaterialCollectionItem>(i)->Material() == AMaterial)
            return true;
    return false;
}

void TZorvaneMeshMaterialCollection::Update(TZorvaneMeshMaterialCollection* ACollection, TZorvaneMesh* AMesh)
{
    if (ACollection == nullptr || AMesh == nullptr)
        return;
    // Adds to what is already listed and removes nothing, so the caller clears the collection
    // first. The order is that of the tree walk, and a material shared by three meshes is listed
    // once.
    TListed listed = ACollection->Listed();
    auto add = [&](TZorvaneMesh* AItem) {
        fmx::TMaterialSource* source = AItem->MaterialSource();
        // A component being freed is no longer listed (its references are let go of).
        if (source != nullptr && !source->IsDestroying() && listed.insert(source).second)
            static_cast<TZorvaneMeshMaterialCollectionItem*>(ACollection->Add())->SetMaterial(source);
    };
    ForEachTreeMesh(AMesh, add);
}

TZorvaneMeshBehaviourCollection::TZorvaneMeshBehaviourCollection(fmx::TPersistent* AOwner)
    : TZorvaneReadOnlyCollection(AOwner, TZorvaneMeshBehaviourCollectionItem::StaticClass())
{
}

bool TZorvaneMeshBehaviourCollection::BeginUpdate()
{
    // Follows the same rule as the material collection: true obliges the caller to call EndUpdate,
    // false to call TCollection::EndUpdate.
    TCollection::BeginUpdate();
    if (FUpdating > 0)
        return false;
    ++FUpdating;
    return true;
}

void TZorvaneMeshBehaviourCollection::EndUpdate()
{
    --FUpdating;
    TCollection::EndUpdate();
}

bool TZorvaneMeshBehaviourCollection::BehaviourExists(const TComponent* ABehaviour) const
{
    for (int i = 0; i < Count(); ++i)
        if (ItemAs<TZorvaneMeshBehaviourCollectionItem>(i)->Behaviour() == ABehaviour)
            return true;
    return false;
}

void TZorvaneMeshBehaviourCollection::Update(TZorvaneMeshBehaviourCollection* ACollection, TZorvaneMesh* AMesh)
{
    if (ACollection == nullptr || AMesh == nullptr)
        return;
    TListed listed = ACollection->Listed();
    auto add = [&](TZorvaneMesh* AItem) {
        // A mesh whose material source does not offer the interface, or that has no source,
        // contributes nothing. StoreBehaviour records the behaviour without attaching it again to
        // the tree it was just read from.
        if (auto* source = dynamic_cast<IZorvaneDefaultMaterialSource*>(AItem->MaterialSource()))
            for (TComponent* behaviour : source->MaterialBehaviours())
                if (behaviour != nullptr && !behaviour->IsDestroying() && listed.insert(behaviour).second)
                    static_cast<TZorvaneMeshBehaviourCollectionItem*>(ACollection->Add())->StoreBehaviour(behaviour);
    };
    ForEachTreeMesh(AMesh, add);
}

TZorvaneMeshCollection::TZorvaneMeshCollection(fmx::TPersistent* AOwner)
    : TZorvaneReadOnlyCollection(AOwner, TZorvaneMeshCollectionItem::StaticClass())
{
}

void TZorvaneMeshCollection::BeginUpdate()
{
    TCollection::BeginUpdate();
    ++FUpdating;
}

void TZorvaneMeshCollection::EndUpdate()
{
    --FUpdating;
    TCollection::EndUpdate();
}

bool TZorvaneMeshCollection::MeshExists(const TZorvaneMesh* AMesh) const
{
    for (int i = 0; i < Count(); ++i)
        if (ItemAs<TZorvaneMeshCollectionItem>(i)->Mesh() == AMesh)
            return true;
    return false;
}

void TZorvaneMeshCollection::Update(TZorvaneMeshCollection* ACollection, TZorvaneMesh* AMesh)
{
    // An update that is already running blocks a second one, which would fill the same collection
    // from within.
    if (ACollection == nullptr || AMesh == nullptr || ACollection->FUpdating >= 1)
        return;
    ACollection->BeginUpdate();
    // Ends the update on every way out, also when adding an item fails; otherwise FUpdating would
    // stay raised and block all later updates.
    const fmx::TFinally endUpdate([ACollection] { ACollection->EndUpdate(); });
    TListed listed = ACollection->Listed();
    // Lists direct child meshes alone, unlike the material and behaviour collections, which cover
    // the whole tree.
    for (TZorvaneMesh* child : AMesh->Meshes())
        if (!child->IsDestroying() && listed.insert(child).second)
            static_cast<TZorvaneMeshCollectionItem*>(ACollection->Add())->SetMesh(child);
}

// ---------------------------------------------------------------------------------------------
// TZorvaneMesh

FMX_IMPLEMENT_CLASS(TZorvaneMesh, "Zorvane.Mesh")
{
    b.Property("FrustumCullingCheck", &TZorvaneMesh::FrustumCullingCheck, &TZorvaneMesh::SetFrustumCullingCheck)
        .Default(true);
    b.Property("MaterialSource", &TZorvaneMesh::MaterialSource, &TZorvaneMesh::SetMaterialSource);
    b.Property("WrapMode", &TZorvaneMesh::WrapMode, &TZorvaneMesh::SetWrapMode);
    b.Property("Instances", &TZorvaneMesh::Instances, &TZorvaneMesh::SetInstances);
    // These three collections are derived from the tree and refilled by UpdateCollections, so
    // their contents are not stored.
    b.Property("Materials", &TZorvaneMesh::Materials).Stored(false);
    b.Property("Behaviours", &TZorvaneMesh::Behaviours).Stored(false);
    b.Property("MeshCollection", &TZorvaneMesh::MeshCollection).Stored(false);
    // The positions as one array, for key animations of vertices.
    b.Property("Coordinates", &TZorvaneMesh::Coordinates, &TZorvaneMesh::SetCoordinates).Stored(false);
    b.Field("FInstances", &TZorvaneMesh::FInstances);
    b.Field("FWrapMode", &TZorvaneMesh::FWrapMode);
    b.Field("FShowNormals", &TZorvaneMesh::FShowNormals);
    b.Field("FNormalsColor", &TZorvaneMesh::FNormalsColor);
    b.Field("FMaterialSource", &TZorvaneMesh::FMaterialSource);
    b.Field("FReferencedName", &TZorvaneMesh::FReferencedName);
    b.Field("FMeshes", &TZorvaneMesh::FMeshes);
    b.Field("FFlatShading", &TZorvaneMesh::FFlatShading);
}

// The collections get this mesh as their owner. Their items find the mesh again through that owner
// when they report a change, so it must be a TZorvaneMesh for the notices to arrive.
TZorvaneMesh::TZorvaneMesh(TComponent* AOwner)
    : TZorvaneTransform(AOwner), FData(std::make_unique<fmx::TMeshData>()),
      FInstances(fmx::MakeObject<TZorvaneMeshInstances>(this)),
      FMaterials(fmx::MakeObject<TZorvaneMeshMaterialCollection>(this)),
      FBehaviours(fmx::MakeObject<TZorvaneMeshBehaviourCollection>(this)),
      FMeshCollection(fmx::MakeObject<TZorvaneMeshCollection>(this))
{
}

void TZorvaneMesh::AfterConstruction()
{
    TZorvaneTransform::AfterConstruction();
    Guarded("TZorvaneMesh.Create(): %s", [this] {
        // The mesh data starts with an empty buffer whose format is DefaultMeshVertexFormat. The
        // unique_ptr takes the raw pointer before the check below, so that the buffer is freed
        // when the check throws.
        fmx::TVertexBuffer* buffer = nullptr;
        CreateVertexBuffer(buffer);
        std::unique_ptr<fmx::TVertexBuffer> owned(buffer);
        if (MeshData() == nullptr)
            throw fmx::Exception("internal TMeshData not set");
        DirtyHackApplyMeshDataBuffers(MeshData(), owned.get(), nullptr);
        // The debug lines are drawn from the render event, apart from Render itself.
        SetOnRender(fmx::TRenderEvent(this, &TZorvaneMesh::RenderDebugLines));
    });
}

TZorvaneMesh::~TZorvaneMesh() = default;

void TZorvaneMesh::BeforeDestruction()
{
    // A null FMaterials is the sign by which Notification and UpdateCollections know that the
    // collections are gone. The definition is released before the base class is torn down, because
    // ReleaseDefinition walks the child nodes.
    FData.reset();
    FInstances.reset();
    FBehaviours.reset();
    FMeshCollection.reset();
    FMaterials.reset();
    ClearMeshList();
    ReleaseDefinition();
    TZorvaneTransform::BeforeDestruction();
}

void TZorvaneMesh::ClearMeshList(const std::function<bool(const fmx::TComponent*)>& AKeep)
{
    // Without AKeep the list is emptied; with it, the meshes it accepts remain. The nodes
    // themselves are not freed here, they are just no longer listed.
    if (AKeep)
        std::erase_if(FMeshes, [&](const TZorvaneMesh* AMesh) { return !AKeep(AMesh); });
    else
        FMeshes.clear();
    // FListed holds the same meshes as FMeshes for quick look-ups, so it is rebuilt whenever the
    // list is filtered.
    FListed.clear();
    FListed.insert(FMeshes.begin(), FMeshes.end());
    if (FMeshCollection != nullptr)
        FMeshCollection->Clear();
}

void TZorvaneMesh::SetDef(TCustomDef* AValue)
{
    TZorvaneTransform::SetDef(AValue);
    // The definition already held must not be adopted a second time, as that would wrap a shared
    // object in a new owner.
    if (FOwnDef.Get() == AValue)
        return;
    auto* def = dynamic_cast<TMeshDef*>(AValue);
    // A model's definitions belong to the model, and a definition with an owner to that owner
    // (a child mesh of a definition tree): only a definition standing alone is the mesh's, shared
    // with every other mesh it is handed to (the last to let go frees it).
    const bool standsAlone = def != nullptr && dynamic_cast<IDefinitionModel*>(def) == nullptr &&
                             def->GetModel() == nullptr && def->GetOwnerRef() == nullptr;
    FOwnDef = standsAlone ? TDefShare<TMeshDef>::Adopt(std::unique_ptr<TMeshDef>(def)) : TDefShare<TMeshDef>();
}

void TZorvaneMesh::ReleaseDefinition()
{
    // Nodes below may still point at a definition about to go (or at its children): they
    // forget it first, this one last.
    if (FOwnDef.Alone()) {
        // A std::function, because the lambda has to call itself. Children are cleared before
        // their parent, so this mesh, which owns the definition, is the last to forget it.
        const std::function<void(TFmxObject*)> clear = [&](TFmxObject* AObject) {
            for (TFmxObject* child : AObject->Children())
                clear(child);
            if (auto* control = dynamic_cast<TZorvaneControl*>(AObject))
                control->SetDef(nullptr);
        };
        clear(this);
    }
    // After the walk above the share is already empty, because SetDef(nullptr) dropped it. When
    // other meshes hold the definition too, the walk is skipped and this line gives up this mesh's
    // share alone.
    FOwnDef.Reset();
}

void TZorvaneMesh::CreateVertexBuffer(fmx::TVertexBuffer*& AResult)
{
    // The caller owns the new buffer and has to free it.
    AResult = new fmx::TVertexBuffer(DefaultMeshVertexFormat, 0);
}

TMeshDef* TZorvaneMesh::MeshDef() const
{
    return dynamic_cast<TMeshDef*>(Def());
}

TZorvaneControl* TZorvaneMesh::Model()
{
    // The model found is remembered and returned from then on. A failed search is not remembered,
    // so a mesh asked before it has a parent looks again at the next call.
    if (FModel != nullptr)
        return FModel;
    // A parent that is a model node ends the search; a parent mesh passes the question upwards and
    // remembers the answer as well. Any other kind of parent gives null.
    if (auto* parent = dynamic_cast<TZorvaneControl*>(Parent())) {
        if (dynamic_cast<IZorvaneModelNode*>(parent) != nullptr)
            FModel = parent;
        else if (auto* mesh = dynamic_cast<TZorvaneMesh*>(parent))
            FModel = mesh->Model();
    }
    return FModel;
}

void TZorvaneMesh::SetInstances(TZorvaneMeshInstances* AValue)
{
    FInstances->Assign(AValue);
}

void TZorvaneMesh::SetMaterialSource(fmx::TMaterialSource* AValue)
{
    // Setting the same source again returns early and spares the rebuild of the lists here and in
    // the meshes above.
    if (FMaterialSource == AValue)
        return;
    FMaterialSource = AValue;
    TreeChanged();
}

void TZorvaneMesh::SetWrapMode(TMeshWrapMode AValue)
{
    FWrapMode = AValue;
    // Children take the value over, so a mode set earlier on a child is replaced.
    ForEachChildMesh([AValue](TZorvaneMesh* m) { m->SetWrapMode(AValue); });
    Repaint();
}

void TZorvaneMesh::SetFrustumCullingCheck(bool AValue)
{
    TZorvaneTransform::SetFrustumCullingCheck(AValue);
    ForEachChildMesh([AValue](TZorvaneMesh* m) { m->SetFrustumCullingCheck(AValue); });
}

void TZorvaneMesh::SetFlatShading(bool AValue)
{
    FFlatShading = AValue;
    // The geometry may exist twice, in the definition and in the mesh data, and a static mesh has
    // it in the definition alone. Both copies are therefore given new normals where they exist.
    if (TMeshDef* def = MeshDef()) {
        if (AValue)
            def->CalcFaceNormals(true, true);
        else
            def->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmSlowest, 0.001f, true);
    }
    if (MeshData() != nullptr) {
        if (AValue)
            MeshData()->CalcFaceNormals(true);
        else
            MeshData()->CalcSmoothNormals(0.001f);
    }
    // Tangents and binormals depend on the normals and must follow them. The call covers the
    // meshes below too, and each of those repeats it after its own normals have changed.
    ComputeTangentsAndBinormals();
    ForEachChildMesh([AValue](TZorvaneMesh* m) { m->SetFlatShading(AValue); });
}

void TZorvaneMesh::SetTwoSide(bool AValue)
{
    TControl3D::SetTwoSide(AValue);
    ForEachChildMesh([AValue](TZorvaneMesh* m) { m->SetTwoSide(AValue); });
}

void TZorvaneMesh::SetOpacityValue(float AValue)
{
    // The limit is exclusive: 1.5 makes the mesh opaque with opacity 1, while exactly 1 gives the
    // same opacity but leaves the mesh marked as not opaque.
    if (AValue > 1) {
        SetOpaque(true);
        SetOpacity(1);
    } else {
        SetOpaque(false);
        SetOpacity(AValue);
    }
    ForEachChildMesh([AValue](TZorvaneMesh* m) { m->SetOpacityValue(AValue); });
}

void TZorvaneMesh::SetVisibility(bool AValue)
{
    SetVisible(AValue);
    ForEachChildMesh([AValue](TZorvaneMesh* m) { m->SetVisibility(AValue); });
}

void TZorvaneMesh::SetHitTestValue(bool AValue)
{
    SetHitTest(AValue);
    ForEachChildMesh([AValue](TZorvaneMesh* m) { m->SetHitTestValue(AValue); });
}

void TZorvaneMesh::ApplyMaterialSource(fmx::TMaterialSource* ASource)
{
    // Unlike SetMaterialSource alone, this replaces the source in the whole tree below as well.
    SetMaterialSource(ASource);
    ForEachChildMesh([ASource](TZorvaneMesh* m) { m->ApplyMaterialSource(ASource); });
}

void TZorvaneMesh::SolveTangents(fmx::TMeshData* AData)
{
    if (AData != nullptr)
        TMeshDef::CalcTangentBinormals(AData);
}

void TZorvaneMesh::ComputeTangentsAndBinormals()
{
    if (TMeshDef* def = MeshDef())
        def->CalcTangentBinormals(false);
    SolveTangents(MeshData());
    ForEachChildMesh([](TZorvaneMesh* m) { m->ComputeTangentsAndBinormals(); });
}

void TZorvaneMesh::ComputeAllNormalsAndTangents()
{
    // Face normals are made before the tangents, which are computed from them, in both the
    // definition and the mesh data.
    if (TMeshDef* def = MeshDef()) {
        def->CalcFaceNormals(true, true);
        def->CalcTangentBinormals(false);
    }
    if (MeshData() != nullptr)
        MeshData()->CalcFaceNormals(true);
    ComputeTangentsAndBinormals();
    ForEachChildMesh([](TZorvaneMesh* m) { m->ComputeAllNormalsAndTangents(); });
}

IZorvaneDefaultMaterialSource* TZorvaneMesh::DefaultMaterialSource() const
{
    // Null when there is no source or when it does not offer the interface; the callers test for
    // it and still go on to the children.
    return dynamic_cast<IZorvaneDefaultMaterialSource*>(MaterialSource());
}

namespace {

bool IsRenderPassController(const TComponent* AObject)
{
    // Looked up each time: a look-up made before the rendering layer's start-up would keep its
    // miss for good.
    const fmx::TClass controller = fmx::GetClass("Zorvane.Controller.TZorvaneRenderPassController");
    // Until the rendering layer has registered the class, the look-up gives null and every
    // component is refused.
    return AObject != nullptr && controller != nullptr && AObject->ClassType()->InheritsFrom(controller);
}

void ResetEnvironment(IZorvaneDefaultMaterialSource* ASource)
{
    ASource->SetEnvironmentPass(nullptr);
    ASource->SetEnvironment(false);
    ASource->SetReflectionPower(0);
    ASource->SetReflections(false);
    ASource->SetRefractionPower(0);
    ASource->SetRefractions(false);
}

} // namespace

void TZorvaneMesh::SetBrimlox(TComponent* ARenderPass, float AReflections, float ARefractions)
{
    // A component of another class is refused before anything is changed, here and in the meshes
    // below.
    if (!IsRenderPassController(ARenderPass))
        return;
    if (auto* source = DefaultMaterialSource()) {
        source->SetEnvironmentPass(ARenderPass);
        source->SetEnvironment(true);
        source->SetReflectionPower(AReflections);
        source->SetReflections(false);
        source->SetRefractionPower(ARefractions);
        source->SetRefractions(false);
    }
    ForEachChildMesh([&](TZorvaneMesh* m) { m->SetBrimlox(ARenderPass, AReflections, ARefractions); });
}

void TZorvaneMesh::UnsetBrimlox(TComponent* ARenderPass)
{
    if (!IsRenderPassController(ARenderPass))
        return;
    // Resets just those materials that still use this pass, so a mesh that was given another pass
    // in the meantime keeps it.
    if (auto* source = DefaultMaterialSource(); source != nullptr && source->EnvironmentPass() == ARenderPass)
        ResetEnvironment(source);
    ForEachChildMesh([&](TZorvaneMesh* m) { m->UnsetBrimlox(ARenderPass); });
}

void TZorvaneMesh::UnsetAllBrimloxs()
{
    // Resets the material whichever pass it uses, in contrast to UnsetBrimlox.
    if (auto* source = DefaultMaterialSource())
        ResetEnvironment(source);
    ForEachChildMesh([](TZorvaneMesh* m) { m->UnsetAllBrimloxs(); });
}

void TZorvaneMesh::SetPBRProperties(float AReflections, float ARefractions, float AAOBias, float ARoughness,
                                    float AMetalness)
{
    // The values are written to the material source, not to the mesh, so other meshes that share
    // the source change with it. A mesh without a suitable source is passed over, but its children
    // are still reached.
    if (auto* source = DefaultMaterialSource()) {
        source->SetReflectionPower(AReflections);
        source->SetReflections(false);
        source->SetRefractionPower(ARefractions);
        source->SetRefractions(false);
        source->SetAOBias(AAOBias);
        source->SetRoughnessBias(ARoughness);
        source->SetMetallicBias(AMetalness);
    }
    ForEachChildMesh(
        [&](TZorvaneMesh* m) { m->SetPBRProperties(AReflections, ARefractions, AAOBias, ARoughness, AMetalness); });
}

void TZorvaneMesh::AttachMaterialBehaviour(TComponent* ABehaviour)
{
    // A source shared by several meshes of the tree is asked once for each of them.
    if (auto* source = DefaultMaterialSource())
        source->AttachMaterialBehaviour(ABehaviour);
    ForEachChildMesh([ABehaviour](TZorvaneMesh* m) { m->AttachMaterialBehaviour(ABehaviour); });
}

void TZorvaneMesh::DetachMaterialBehaviour(TComponent* ABehaviour)
{
    if (auto* source = DefaultMaterialSource())
        source->DetachMaterialBehaviour(ABehaviour);
    ForEachChildMesh([ABehaviour](TZorvaneMesh* m) { m->DetachMaterialBehaviour(ABehaviour); });
}

bool TZorvaneMesh::MaterialBehaviourAttached(TComponent* ABehaviour) const
{
    // One match anywhere in the tree is enough, and the search stops there. False therefore means
    // that no mesh in it has the behaviour.
    if (auto* source = DefaultMaterialSource(); source != nullptr && source->MaterialBehaviourAttached(ABehaviour))
        return true;
    for (TZorvaneMesh* m : FMeshes)
        if (m->MaterialBehaviourAttached(ABehaviour))
            return true;
    return false;
}

// --- Geometry access ---------------------------------------------------------------------------

std::vector<TPoint3D> TZorvaneMesh::Coordinates() const
{
    std::vector<TPoint3D> result;
    // Without mesh data the result is empty. It is also empty for a mesh made static by
    // SetIsStatic, whose buffers were cut to length 0.
    if (MeshData() == nullptr)
        return result;
    const fmx::TVertexBuffer& buffer = MeshData()->VertexBuffer();
    result.reserve(static_cast<std::size_t>(buffer.Length()));
    for (std::int32_t i = 0; i < buffer.Length(); ++i)
        result.push_back(buffer.Vertices(i));
    return result;
}

void TZorvaneMesh::SetCoordinates(const std::vector<TPoint3D>& AValue)
{
    TMeshDef* def = MeshDef();
    if (AValue.empty() || MeshData() == nullptr || def == nullptr)
        return;
    fmx::TVertexBuffer& buffer = MeshData()->VertexBuffer();
    // A static mesh keeps no vertices here: positions beyond the buffer have nowhere to go.
    const auto write = [&](std::int64_t AIndex, const TPoint3D& APosition) {
        if (AIndex >= 0 && AIndex < buffer.Length())
            buffer.SetVertices(static_cast<std::int32_t>(AIndex), APosition);
    };
    for (std::size_t i = 0; i < AValue.size(); ++i) {
        // One position of the definition may have been split into several buffer vertices. If
        // position 3 maps to vertices 3 and 17, both are moved, so that the surface does not tear
        // there. A position that is not in the map is written to the vertex of the same number.
        if (const auto* mapped = std::as_const(*def).VertexIndexMap().Find(static_cast<std::uint32_t>(i))) {
            for (const auto index : *mapped)
                write(static_cast<std::int64_t>(index), AValue[i]);
        } else {
            write(static_cast<std::int64_t>(i), AValue[i]);
        }
    }
    Repaint();
}

void TZorvaneMesh::SetVertices(const fmx::TOrderedDictionary<std::uint32_t, TVertexData>& AValue)
{
    if (AValue.IsEmpty() || MeshData() == nullptr)
        return;
    fmx::TVertexBuffer& buffer = MeshData()->VertexBuffer();
    // The keys are buffer indices and are used as they are, without the definition's map. A key
    // past the end throws, unlike in SetCoordinates, and the entries before it have already been
    // written by then.
    for (const auto& [index, vertex] : AValue) {
        if (index >= static_cast<std::uint32_t>(buffer.Length()))
            throw fmx::Exception("failed to set vertices in mesh - invalid index");
        buffer.SetVertices(static_cast<std::int32_t>(index), vertex.Position);
    }
    Repaint();
}

bool TZorvaneMesh::IsStatic() const
{
    TMeshDef* def = MeshDef();
    return def != nullptr && def->IsStatic();
}

void TZorvaneMesh::SetIsStatic(bool AValue)
{
    TMeshDef* def = MeshDef();
    if (def == nullptr)
        return;
    // Read before the change: geometry is copied back just when the definition really was static,
    // so mesh data that was in use all along is not overwritten.
    const bool wasStatic = def->IsStatic();
    def->SetIsStatic(AValue);
    if (AValue) {
        NotifyParent(Parent());
        // A definition without geometry refuses to become static: the mesh data then keeps the
        // only copy of the geometry.
        if (def->IsStatic() && MeshData() != nullptr) {
            // A static mesh is drawn from its definition, which makes the copy in the mesh data
            // needless. Coordinates is empty from then on.
            MeshData()->VertexBuffer().SetLength(0);
            MeshData()->IndexBuffer().SetLength(0);
        }
    } else if (wasStatic) {
        ApplyDefinitionToMeshData(def, MeshData());
    }
    ForEachChildMesh([AValue](TZorvaneMesh* m) { m->SetIsStatic(AValue); });
}

void TZorvaneMesh::ApplyDefinitionToMeshData(TMeshDef* ADef, fmx::TMeshData* AData)
{
    // An overridable step: TZorvaneVertexGroup extends it to borrow the vertices of its parent.
    // With either argument missing, nothing is copied.
    if (ADef != nullptr && AData != nullptr)
        ADef->ApplyToMeshData(AData);
}

// --- Child meshes ------------------------------------------------------------------------------

void TZorvaneMesh::DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator)
{
    TZorvaneTransform::DoDuplicate(ASource, ADuplicator);
    auto* source = dynamic_cast<TZorvaneMesh*>(ASource);
    if (source == nullptr)
        return;
    // The clone shows its source's definition: it shares it, so that neither frees it while the
    // other still draws from it (a definition the clone made for itself goes).
    if (source->FOwnDef && Def() == source->FOwnDef.Get())
        FOwnDef = source->FOwnDef;
    // The clone enters the list of its parent mesh. If it has no parent at all, its owner lists
    // it, provided that is a mesh; a parent of another kind rules the owner out.
    TZorvaneMesh* holder = dynamic_cast<TZorvaneMesh*>(Parent());
    if (holder == nullptr && Parent() == nullptr)
        holder = dynamic_cast<TZorvaneMesh*>(Owner());
    if (holder != nullptr)
        holder->ListMesh(this);
    // The geometry is copied, so later edits of the vertices stay with one of the two meshes, in
    // contrast to the definition, which they may share.
    if (MeshData() != nullptr && source->MeshData() != nullptr)
        MeshData()->Assign(*source->MeshData());
}

void TZorvaneMesh::ListMesh(TZorvaneMesh* AMesh)
{
    // Adding a child, loading and duplicating may each report the same mesh. The set lets the
    // first report through and ignores the others, so FMeshes holds no duplicates.
    if (!FListed.insert(AMesh).second)
        return;
    FMeshes.push_back(AMesh);
    TreeChanged();
}

void TZorvaneMesh::UnlistMesh(const TFmxObject* AObject)
{
    if (FListed.erase(AObject) == 0)
        return;
    // The object is compared by address alone. The search runs from the end, and
    // std::next(last).base() turns the reverse iterator into the forward one for the same element.
    const auto last = std::find_if(FMeshes.rbegin(), FMeshes.rend(),
                                   [AObject](const TZorvaneMesh* AMesh) { return AMesh == AObject; });
    if (last != FMeshes.rend())
        FMeshes.erase(std::next(last).base());
    TreeChanged();
}

void TZorvaneMesh::RegisterWithParentMesh()
{
    if (auto* parent = dynamic_cast<TZorvaneMesh*>(Parent()))
        parent->ListMesh(this);
}

void TZorvaneMesh::UnregisterFromParentMesh()
{
    if (auto* parent = dynamic_cast<TZorvaneMesh*>(Parent()))
        parent->UnlistMesh(this);
}

void TZorvaneMesh::ChildAdded()
{
    // Outside a viewport there is nothing to position or repaint. The method also serves removals.
    if (FindViewport(this) != nullptr) {
        RecalcAbsolute();
        Repaint();
    }
}

void TZorvaneMesh::DoAddObject(TFmxObject* AObject)
{
    Guarded("TZorvaneMesh.DoAddObject(): %s", [&] {
        // The base class comes first, because RegisterWithParentMesh reads the child's parent,
        // which has to be set by then.
        TZorvaneTransform::DoAddObject(AObject);
        ChildAdded();
        if (auto* mesh = dynamic_cast<TZorvaneMesh*>(AObject))
            mesh->RegisterWithParentMesh();
    });
}

void TZorvaneMesh::DoInsertObject(int Index, TFmxObject* AObject)
{
    Guarded("TZorvaneMesh.DoInsertObject(): %s", [&] {
        TZorvaneTransform::DoInsertObject(Index, AObject);
        ChildAdded();
        if (auto* mesh = dynamic_cast<TZorvaneMesh*>(AObject))
            mesh->RegisterWithParentMesh();
    });
}

void TZorvaneMesh::DoRemoveObject(TFmxObject* AObject)
{
    Guarded("TZorvaneMesh.DoRemoveObject(): %s", [&] {
        // The child still has this node as parent while it leaves the list.
        UnlistMesh(AObject);
        TZorvaneTransform::DoRemoveObject(AObject);
        ChildAdded();
    });
}

void TZorvaneMesh::PropagateInstances(const TMatrix3D& ABaseTransform, const std::vector<TMatrix3D>& AInstances)
{
    for (TZorvaneMesh* child : FMeshes) {
        // Every mesh below gets the same matrices, so a whole tree repeats at each instance of its
        // top mesh. A cache that a child had filled from its own items is replaced.
        child->FInstances->UpdateInstanceCache(ABaseTransform, AInstances);
        child->PropagateInstances(ABaseTransform, AInstances);
    }
}

// --- Instances ---------------------------------------------------------------------------------

std::int32_t TZorvaneMesh::AddInstance(const TMatrix3D& ATransform)
{
    // Adds a bare matrix. StoreToDefinition does not save it, and the next rebuild of the cache
    // drops it; use AddInstanceItem for instances that have to last.
    return FInstances->AddInstance(ATransform, false, {});
}

std::int32_t TZorvaneMesh::AddInstanceItem(const std::string& AName, const TMatrix3D& ATransform)
{
    return FInstances->AddInstance(ATransform, true, AName);
}

TZorvaneMeshInstance* TZorvaneMesh::AddInstanceItem(const std::string& AName)
{
    // The new item has the identity as its matrix until the caller sets its parts; each of those
    // changes updates the cache by itself.
    auto* item = static_cast<TZorvaneMeshInstance*>(FInstances->Add());
    item->SetDisplayName(AName);
    return item;
}

bool TZorvaneMesh::DeleteInstance(std::int32_t AIndex)
{
    return FInstances->DeleteInstance(AIndex);
}

void TZorvaneMesh::ClearInstances()
{
    FInstances->ClearInstances();
}

// --- Boxes and the mesh matrix -------------------------------------------------------------------

TBoundingBox TZorvaneMesh::BaseBoundingBox(bool ANormalize)
{
    // The definition's box comes first and is returned as it is: ANormalize affects the box of the
    // mesh data alone.
    if (TMeshDef* def = MeshDef())
        return def->GetBoundingBox();
    if (MeshData() == nullptr)
        return {};
    const TBoundingBox box = MeshData()->BoundingBox();
    return ANormalize ? box.Normalize() : box;
}

TMatrix3D TZorvaneMesh::GetMeshMatrix()
{
    // Maps the geometry's box to the node's size according to the wrap mode. Any failure on the
    // way ends in the identity at the bottom, so drawing and measuring go on with unscaled
    // geometry.
    try {
        if (FWrapMode == TMeshWrapMode::Resize)
            return TMatrix3D::Identity;
        TBoundingBox box;
        TMeshDef* def = MeshDef();
        if (def != nullptr && def->IsStatic()) {
            box = def->GetBoundingBox();
            const float half = (box.Bottom - box.Top) / 2;
            box.Top += half;
            box.Bottom += half;
        } else if (MeshData() != nullptr && MeshData()->VertexBuffer().Length() > 0) {
            box = MeshData()->BoundingBox();
        } else {
            // No geometry at all: no box to map.
            return TMatrix3D::Identity;
        }
        if (IsEmptyBox(box))
            return TMatrix3D::Identity;
        const float w = Width(), h = Height(), d = Depth();
        switch (FWrapMode) {
        // The node's sizes are used directly as factors: a width of 2 doubles the geometry in X,
        // whatever its box is.
        case TMeshWrapMode::Original: return TMatrix3D::CreateScaling(TPoint3D(w, h, d));
        case TMeshWrapMode::Fit: {
            // A mesh inside another mesh uses the parent's whole box instead of its own, so the
            // parts of a tree shrink by a common factor and keep their places relative to one
            // another.
            if (auto* parent = dynamic_cast<TZorvaneMesh*>(Parent()))
                box = parent->GetUnwrappedBoundingBox();
            const TPoint3D extentB(box.Right - box.Left, box.Bottom - box.Top, box.Far - box.Near);
            float r = 1;
            // The axis that exceeds its size most decides for all three, which keeps the
            // proportions. A 4 x 2 x 2 box in a 2 x 2 x 2 node gives r = max(2, 1, 1) = 2, so it
            // becomes 2 x 1 x 1 and starts at (-1, -0.5, -0.5). With a size of 0, r stays 1 and
            // nothing is divided by it.
            if (w > 0 && h > 0 && d > 0)
                r = std::max({extentB.X / w, extentB.Y / h, extentB.Z / d});
            if (!(r > 0) || !std::isfinite(r))
                r = 1;
            // The box scaled by 1/r and centred on the node's centre.
            const TPoint3D fitMin(-extentB.X / r / 2, -extentB.Y / r / 2, -extentB.Z / r / 2);
            return TMatrix3D::CreateTranslation(TPoint3D(-box.Left, -box.Top, -box.Near)) *
                   TMatrix3D::CreateScaling(TPoint3D(1 / r, 1 / r, 1 / r)) * TMatrix3D::CreateTranslation(fitMin);
        }
        case TMeshWrapMode::Stretch: {
            // Every axis is scaled on its own, so proportions may change. A box from 1 to 5 in a
            // width of 2 is moved to 0 to 4, halved to 0 to 2 and centred to -1 to 1. An axis
            // thinner than 0.0001 keeps the factor 1, which avoids a division by almost 0 for flat
            // meshes.
            const auto scale = [](float AArea, float ABox) { return ABox > 0.0001f ? AArea / ABox : 1.0f; };
            const TPoint3D s(scale(w, box.Right - box.Left), scale(h, box.Bottom - box.Top),
                             scale(d, box.Far - box.Near));
            return TMatrix3D::CreateTranslation(TPoint3D(-box.Left, -box.Top, -box.Near)) *
                   TMatrix3D::CreateScaling(s) * TMatrix3D::CreateTranslation(TPoint3D(-w / 2, -h / 2, -d / 2));
        }
        case TMeshWrapMode::Resize: break;
        }
    } catch (...) {
    }
    return TMatrix3D::Identity;
}

TBoundingBox TZorvaneMesh::GetBoundingBox()
{
    // The mesh's own box is taken as drawn, that is, after the mesh matrix, and those of the
    // children are joined to it.
    TBoundingBox box = TransformBoundingBox(BaseBoundingBox(true), GetMeshMatrix());
    for (TZorvaneMesh* child : FMeshes)
        box = JoinBoxes(box, child->GetBoundingBox());
    return box;
}

TBoundingBox TZorvaneMesh::GetUnwrappedBoundingBox()
{
    // Measures the geometry before any wrap mode is applied. Fit asks its parent for this box; the
    // wrapped one would lead back into GetMeshMatrix.
    TBoundingBox box = BaseBoundingBox(false);
    for (TZorvaneMesh* child : FMeshes)
        box = box.Union(child->GetUnwrappedBoundingBox());
    return box;
}

bool TZorvaneMesh::RayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection,
                                    TPoint3D& ANormal)
{
    // Both results are set even when nothing is hit, so callers do not read leftovers from an
    // earlier test.
    AIntersection = TPoint3D();
    ANormal = TPoint3D(0, -1, 0);
    // Hits come back in absolute space, so distances are measured there, from the ray's start;
    // each child mesh takes the ray in its own local space.
    const TPoint3D origin = LocalToAbsolute3D(ARayPos);
    // The fourth component is 0, so the direction is rotated and scaled but not moved.
    const TVector3D direction = LocalToAbsoluteVector(TVector3D(ARayDir, 0));
    float nearest = 1000000;
    bool result = false;
    // Keeps the nearest hit so far. The test is written as a negation so that a distance that is
    // not a number is refused too. Hits at 1000000 units or farther are not reported, as that is
    // the starting limit.
    const auto take = [&](const TPoint3D& AHit, const TPoint3D& ANormalOfHit) {
        const float distance = (AHit - origin).Length();
        if (!(distance < nearest))
            return;
        nearest = distance;
        AIntersection = AHit;
        ANormal = ANormalOfHit;
        result = true;
    };
    for (TZorvaneMesh* child : FMeshes) {
        // A child that takes no hits is skipped together with everything below it.
        if (!child->HitTest())
            continue;
        TPoint3D hit, normal;
        // The recursive call returns its hit in absolute space already, so it can be compared
        // without another conversion.
        if (child->RayCastIntersect(child->AbsoluteToLocal3D(origin),
                                    child->AbsoluteToLocalVector(direction).ToPoint3D(), hit, normal))
            take(hit, normal);
    }
    if (TMeshDef* def = MeshDef()) {
        TPoint3D hit, normal;
        if (def->RayCastIntersect(ARayPos, ARayDir, GetMeshMatrix(), AbsoluteMatrix(), hit, normal))
            take(hit, normal);
    } else if (fmx::TMeshData* data = GetMeshData()) {
        // Geometry held only in the mesh data, drawn through the mesh matrix: the ray goes into
        // the positions' space. Its hit competes with the children's by distance like any other.
        const fmx::TMatrix3D meshMatrix = GetMeshMatrix();
        // A matrix without an inverse, for example from a width of 0, leaves no space to test in;
        // a hit on a child found earlier still counts.
        if (const float det = meshMatrix.Determinant(); det == 0 || !std::isfinite(det))
            return result;
        const fmx::TMatrix3D inverse = meshMatrix.Inverse();
        // The start is a point and gets 1 as its fourth component; the direction gets 0, so that
        // the translation in the inverse does not shift it.
        const fmx::TVector3D start = fmx::TVector3D(ARayPos, 1) * inverse;
        const fmx::TVector3D along = fmx::TVector3D(ARayDir, 0) * inverse;
        TPoint3D hit;
        if (data->RayCastIntersect(start.ToPoint3D(), along.ToPoint3D(), hit)) {
            // The hit goes back through the mesh matrix into local and then into absolute space.
            // As the mesh data yields no normal here, the direction from the hit to the ray's
            // start serves as one.
            const TPoint3D absoluteHit = LocalToAbsolute3D((fmx::TVector3D(hit, 1) * meshMatrix).ToPoint3D());
            take(absoluteHit, (origin - absoluteHit).Normalize());
        }
    }
    return result;
}

bool TZorvaneMesh::RayCastIntersect(const TPoint3D& RayPos, const TPoint3D& RayDir, TPoint3D& Intersection)
{
    // The framework's hook answers in local space, as it asks.
    TPoint3D hit, normal;
    if (!RayCastIntersect(RayPos, RayDir, hit, normal))
        return false;
    Intersection = AbsoluteToLocal3D(hit);
    return true;
}

// --- Drawing -----------------------------------------------------------------------------------

void TZorvaneMesh::Resize3D()
{
    // The absolute matrix is brought up to date before the base class reacts to the new size.
    RecalcAbsolute();
    TZorvaneTransform::Resize3D();
}

void TZorvaneMesh::Render()
{
    auto* context = dynamic_cast<TZorvaneContext*>(Context());
    if (context == nullptr || !context->ClassType().Valid())
        return;
    // While designing, the bounds of a model, or of a mesh that belongs to none (a model's own
    // meshes lie inside the model's box).
    if (IsDesigning() && (dynamic_cast<IZorvaneModelNode*>(this) != nullptr || Model() == nullptr)) {
        const fmx::TBoundingBox box = GetBoundingBox();
        context->DrawCube(box.CenterPoint(), TPoint3D(box.Width(), box.Height(), box.Depth()), 1,
                          IsFocused() ? DesignFocusedBoundsColor : DesignBoundsColor);
    }
    // Surfaces are drawn just when the context has its shader lights; the design bounds above do
    // not need them.
    if (context->ShaderLights() == nullptr)
        return;
    TMeshDef* def = MeshDef();
    // When the definition is drawn by vertex groups, the mesh leaves the drawing to them, or the
    // surface would appear twice.
    if (def == nullptr || def->RenderByVertexGroups())
        return;
    Guarded("TZorvaneMesh.Render(): %s", [&] {
        auto* model = dynamic_cast<IZorvaneModelNode*>(Model());
        TMeshBufferObject* frame =
            model != nullptr && def->GetModel() != nullptr ? model->GetCurrentCachedFrame(def) : nullptr;
        // A cached frame of the model, which is sought only for a definition that belongs to a
        // model, wins over the static buffer. A mesh with neither is drawn from its mesh data
        // without setting a cache.
        if (frame != nullptr)
            context->SetCurrentCache(frame);
        else if (def->IsStatic())
            context->SetCurrentCache(def->BufferObject());
        TZorvaneTransform::Render();
        // The model's own node stops after the base drawing; its surfaces come from the meshes
        // below it.
        if (model != nullptr && static_cast<TZorvaneControl*>(this) == Model())
            return;
        switch (def->FaceOrientation()) {
        case TFaceOrientation::FrontFace: context->SetContextState(fmx::TContextState::csFrontFace); break;
        case TFaceOrientation::BackFace: context->SetContextState(fmx::TContextState::csBackFace); break;
        case TFaceOrientation::TwoFace: context->SetContextState(fmx::TContextState::csAllFace); break;
        }
        if (FFlatShading)
            context->SetFlatShading();
        // Under its model's wireframe the surface lies a little deeper: the lines, drawn at the
        // surface's own depth, would otherwise lose to it at every other pixel.
        const bool wireframe = model != nullptr && model->Wireframe() && model->WireframeMaterial() != nullptr;
        if (wireframe)
            context->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOn, WireframeSurfaceOffset,
                                          WireframeSurfaceOffset);
        // The offset is context state that later objects would inherit, so it is switched off on
        // every way out, exceptions included.
        const fmx::TFinally offsetOff([&] {
            if (wireframe)
                context->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOff, 0, 0);
        });
        // The mesh matrix acts first and fits the geometry to the node, then the absolute matrix
        // places the node in the scene.
        context->SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
        fmx::TMaterial* material = fmx::TMaterialSource::ValidMaterial(MaterialSource());
        try {
            TMatrix3D* instances = FInstances->CachedInstancesPtr();
            // Entry 0 is the mesh itself and gets the matrix set above for each drawing; the
            // entries after it are the instances. The cache guarantees that entry 0 exists.
            instances[0] = context->CurrentMatrix();
            context->SetInstances(FInstances->CachedInstancesCount(), instances);
            MeshData()->Render(*context, material, AbsoluteOpacity());
        } catch (const fmx::Exception& e) {
            // Flat shading is context state as well and must be undone before the error leaves, or
            // the objects drawn next would turn flat.
            if (FFlatShading)
                context->SetSmoothShading();
            throw fmx::Exception(fmx::Format("failed to render object \"%s\" : %s", Name(), e.Message()));
        }
        if (FFlatShading)
            context->SetSmoothShading();
    });
}

void TZorvaneMesh::RenderDebugLines(fmx::TObject*, fmx::TContext3D* AContext)
{
    auto* model = dynamic_cast<IZorvaneModelNode*>(Model());
    const bool modelNormals = model != nullptr && model->ShowNormals();
    const bool wireframe = model != nullptr && model->Wireframe() && model->WireframeMaterial() != nullptr;
    // Leaves early in the common case that no lines are wanted, before any buffer is looked at.
    if (AContext == nullptr || !(FShowNormals || modelNormals || wireframe))
        return;
    TMeshDef* def = MeshDef();
    const fmx::TVertexBuffer* vertices = nullptr;
    const fmx::TIndexBuffer* indices = nullptr;
    // The lines need the vertices that are actually drawn: a static mesh has emptied its own
    // buffers, so those of the definition are used.
    if (def != nullptr && IsStatic()) {
        vertices = def->VertexSource();
        indices = def->IndexSource();
    } else if (MeshData() != nullptr) {
        vertices = &MeshData()->VertexBuffer();
        indices = &MeshData()->IndexBuffer();
    }
    if (vertices == nullptr || indices == nullptr || vertices->Length() == 0 || indices->Length() == 0)
        return;
    if (wireframe)
        AContext->DrawLines(*vertices, *indices, fmx::TMaterialSource::ValidMaterial(model->WireframeMaterial()), 1);
    // Below a model its setting decides alone, and the mesh's own FShowNormals counts just for a
    // mesh without one.
    if (!(model != nullptr ? modelNormals : FShowNormals))
        return;
    const fmx::TAlphaColor normalColor = model != nullptr ? model->NormalsColor() : FNormalsColor;
    // The tangent lines take this node's colour with red and blue exchanged.
    const fmx::TAlphaColor tangentColor =
        (FNormalsColor & 0xFF00FF00u) | ((FNormalsColor >> 16) & 0xFFu) | ((FNormalsColor & 0xFFu) << 16);
    // One draw per colour: from every vertex a line along its normal, then one along its
    // tangent when the vertices have tangents.
    const std::int32_t count = vertices->Length();
    // Two points for each vertex, the vertex and the tip of its line: vertex i uses entries 2i and
    // 2i + 1, so 3 vertices give 6 points and 3 lines. The indices simply count up and serve both
    // draws.
    fmx::TVertexBuffer lines(fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, count * 2);
    fmx::TIndexBuffer lineIndices(count * 2, fmx::TIndexFormat::UInt32);
    for (std::int32_t i = 0; i < count * 2; ++i)
        lineIndices.SetIndices(i, static_cast<std::uint32_t>(i));
    // ADirection selects which vector of a vertex is drawn, so normals and tangents share this
    // code and the point buffer, which is refilled for each draw. A vector of length 1 gives a
    // line of 0.25 units.
    const auto draw = [&](TPoint3D (fmx::TVertexBuffer::*ADirection)(std::int32_t) const, fmx::TAlphaColor AColor) {
        for (std::int32_t i = 0; i < count; ++i) {
            const TPoint3D p = vertices->Vertices(i);
            lines.SetVertices(i * 2, p);
            lines.SetVertices(i * 2 + 1, p + (vertices->*ADirection)(i)*0.25f);
        }
        AContext->DrawColorLines(lines, lineIndices, AColor, 1);
    };
    draw(&fmx::TVertexBuffer::Normals, normalColor);
    if (vertices->Format().Contains(fmx::TVertexFormat::Tangent))
        draw(&fmx::TVertexBuffer::Tangents, tangentColor);
}

// --- Definitions -------------------------------------------------------------------------------

void TZorvaneMesh::LoadFromDefinition(TCustomDef* ADef)
{
    if (ADef == nullptr)
        return;
    Guarded("TZorvaneMesh.LoadFromDefinition(): %s", [&] {
        // Creating child nodes would rebuild the lists again and again; inside BuildChildren this
        // happens once, at the end.
        BuildChildren([&] {
            TMeshDef* def = LoadNodeDefinition<TMeshDef>(ADef);
            def->IncCopyCount();
            // A static definition keeps the geometry to itself, and Render uses its buffer
            // directly.
            if (!def->IsStatic())
                ApplyDefinitionToMeshData(def, MeshData());
            ControlSetLocalMatrix(this, def->Transform(), true, true, true, false);
            LoadChildrenFromDefinition(def);
            // The material follows the children, and a mesh without a material reference keeps its
            // present source and opacity.
            if (TMaterialRefDef* reference = def->Material()) {
                fmx::TMaterialSource* source = nullptr;
                // The factory runs on the main thread, as loading may take place on another one.
                // Synchronize waits for it to finish, which is why the lambda may write to the
                // local variable.
                if (GMaterialSourceFactory != nullptr)
                    fmx::TThread::Synchronize(
                        nullptr, [&] { source = GMaterialSourceFactory(this, def->GetModel(), reference); });
                if (source != nullptr)
                    SetMaterialSource(source);
                if (TMaterialDef* material = reference->Reference()) {
                    if (material->UseOpacity()) {
                        SetOpaque(false);
                        SetOpacity(material->Opacity());
                    } else if (!Opaque()) {
                        SetOpaque(true);
                    }
                    // The face orientation is written to the definition, where Render reads it, so
                    // other meshes that show this definition become two-sided in drawing as well.
                    if (material->DoubleSided()) {
                        def->SetFaceOrientation(TFaceOrientation::TwoFace);
                        SetTwoSide(true);
                    }
                }
            }
        });
    });
}

void TZorvaneMesh::LoadPropertiesFromDefinition(TTransformDef* ADef)
{
    TZorvaneTransform::LoadPropertiesFromDefinition(ADef);
    const TProperties& p = std::as_const(*ADef).Properties();
    // A stored value outside 0 to 3, or one that is no ordinal, is ignored and the present mode
    // stays. The setters used here also pass the values on to child meshes.
    if (const fmx::TValue* v = p.Find("WrapMode");
        v != nullptr && v->IsOrdinal() && v->AsOrdinal() >= 0 && v->AsOrdinal() <= 3)
        SetWrapMode(static_cast<TMeshWrapMode>(v->AsOrdinal()));
    bool flag = false;
    if (const fmx::TValue* v = p.Find("FlatShading"); v != nullptr && v->TryAsType(flag))
        SetFlatShading(flag);
    if (const fmx::TValue* v = p.Find("ShowNormals"); v != nullptr && v->TryAsType(flag))
        FShowNormals = flag;
    fmx::TAlphaColorF color;
    if (const fmx::TValue* v = p.Find("NormalsColor"); v != nullptr && v->TryAsType(color))
        FNormalsColor = color.ToAlphaColor();
    auto* mesh = dynamic_cast<TMeshDef*>(ADef);
    // A definition without instances leaves the present ones alone. Otherwise they are cleared
    // first, so that loading twice does not double them.
    if (mesh == nullptr || mesh->Instances().empty())
        return;
    ClearInstances();
    for (const auto& instance : mesh->Instances()) {
        TZorvaneMeshInstance* item = AddInstanceItem(instance->Id());
        // Each SetPoint raises the change events, so the item's matrix and the cache follow step
        // by step and are complete after the last one.
        item->Position()->SetPoint(instance->Position());
        item->Scale()->SetPoint(instance->Scale());
        item->RotationCenter()->SetPoint(instance->RotationCenter());
        item->RotationAngle()->SetPoint(instance->RotationAngle());
    }
}

void TZorvaneMesh::LoadChildrenFromDefinition(TTransformDef* ADef)
{
    if (ADef->Children() == nullptr)
        return;
    // Groups are allowed as children here. An unsupported child type throws, which also ends the
    // loading of the children after it.
    for (const auto& child : *ADef->Children())
        CreateChildNodeFromDefinition(this, child.get(), true);
}

void TZorvaneMesh::StoreToDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TMeshDef*>(ADef);
    // Nothing can be stored without a mesh definition, so a wrong type is refused before anything
    // is written.
    if (def == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    TZorvaneTransform::StoreToDefinition(def);
    // The list is written anew from the items, so storing twice gives no duplicates. Matrices that
    // exist in the cache alone, without an item, are not saved.
    def->Instances().clear();
    for (int i = 0; i < FInstances->Count(); ++i) {
        auto* item = FInstances->ItemAs<TZorvaneMeshInstance>(i);
        auto instance = std::make_unique<TMeshInstanceDef>(def);
        instance->SetId(item->DisplayName());
        instance->SetPosition(item->Position()->Point());
        instance->SetScale(item->Scale()->Point());
        instance->SetRotationAngle(item->RotationAngle()->Point());
        instance->SetRotationCenter(item->RotationCenter()->Point());
        def->Instances().push_back(std::move(instance));
    }
    TProperties& p = def->Properties();
    // Stored as a number, which LoadPropertiesFromDefinition checks and converts back; renumbering
    // the modes would change the meaning of stored data.
    p.AddOrSetValue("WrapMode", fmx::TValue::From(static_cast<std::int32_t>(FWrapMode)));
    p.AddOrSetValue("FlatShading", fmx::TValue::From(FFlatShading));
    p.AddOrSetValue("ShowNormals", fmx::TValue::From(FShowNormals));
    p.AddOrSetValue("NormalsColor", fmx::TValue::From(fmx::TAlphaColorF::Create(FNormalsColor)));
}

void TZorvaneMesh::GenerateVertexJoints(TControllerDef* AController, const fmx::TMatrix3D& ABindShapeMatrix)
{
    // The joints are generated once; later calls return without doing anything, even with another
    // controller or matrix.
    if (FVertexJoints != nullptr || AController == nullptr || AController->Skin() == nullptr)
        return;
    FVertexJoints = AController->Skin()->GenerateVertexJoints(ABindShapeMatrix, MeshDef());
}

void TZorvaneMesh::Loaded()
{
    TZorvaneTransform::Loaded();
    // The parent ignores the registration if the mesh is already listed. The instance cache and
    // the collections follow now, since UpdateCollections does nothing while the node is still
    // loading.
    RegisterWithParentMesh();
    FInstances->Changed();
    UpdateCollections();
}

void TZorvaneMesh::Notification(TComponent* AComponent, fmx::TOperation Operation)
{
    // While children are built, the notices of new components are dropped; the lists are rebuilt
    // at the end of the build anyway.
    if (Operation == fmx::TOperation::opInsert && FBuilding > 0)
        return;
    TZorvaneTransform::Notification(AComponent, Operation);
    // The node hears only of its own components: those it refers to elsewhere clear
    // themselves (TComponentRef) and rebuild its collections then. A copy its owner mesh lists
    // without being its parent leaves the list with the owner.
    if (Operation == fmx::TOperation::opRemove)
        if (const auto* object = dynamic_cast<const TFmxObject*>(AComponent))
            UnlistMesh(object);
    if (FMaterials == nullptr)
        return;
    FMaterials->Notification(AComponent, Operation);
    FBehaviours->Notification(AComponent, Operation);
    FMeshCollection->Notification(AComponent, Operation);
    UpdateCollections();
}

void TZorvaneMesh::BuildChildren(const std::function<void()>& AWork)
{
    // A counter and not a flag, because builds can be nested: just the outermost end, when it is
    // back at 0, rebuilds the lists.
    ++FBuilding;
    try {
        AWork();
    } catch (...) {
        // A failed build also has to lower the counter, or the lists of this mesh would stay
        // frozen. The children made before the failure are listed, then the error goes on.
        if (--FBuilding == 0)
            BuildEnded(*this);
        throw;
    }
    if (--FBuilding == 0)
        BuildEnded(*this);
}

void TZorvaneMesh::UpdateCollections()
{
    // Not while the node is read either: Loaded rebuilds them once, after the form's references
    // (which the items of a form's collections may hold) were resolved.
    if (FMaterials == nullptr || IsDestroying() || IsLoading() || FBuilding > 0)
        return;
    if (FMaterials->BeginUpdate()) {
        FMaterials->Clear();
        TZorvaneMeshMaterialCollection::Update(FMaterials.get(), this);
        FMaterials->EndUpdate();
    } else {
        // An update is already running further out. BeginUpdate has raised the framework's count
        // even so, and this call takes back that part alone, leaving FUpdating to the outer
        // update.
        FMaterials->TCollection::EndUpdate();
    }
    if (FBehaviours->BeginUpdate()) {
        FBehaviours->Clear();
        TZorvaneMeshBehaviourCollection::Update(FBehaviours.get(), this);
        FBehaviours->EndUpdate();
    } else {
        FBehaviours->TCollection::EndUpdate();
    }
    FMeshCollection->Clear();
    TZorvaneMeshCollection::Update(FMeshCollection.get(), this);
}

void TZorvaneMesh::TreeChanged()
{
    // Not while the tree is being read or built: Loaded, and the end of the outermost build (for
    // the meshes above it too), rebuild once.
    if (IsDestroying() || IsLoading())
        return;
    // The lists of every mesh above cover this tree too, so the walk goes up to the first parent
    // that is no mesh. It stops at a mesh that is being built, whose end continues from there.
    for (TZorvaneMesh* mesh = this; mesh != nullptr; mesh = dynamic_cast<TZorvaneMesh*>(mesh->Parent())) {
        if (mesh->FBuilding > 0)
            return;
        mesh->UpdateCollections();
    }
}

// ---------------------------------------------------------------------------------------------
// TZorvaneVertexGroup

FMX_IMPLEMENT_CLASS(TZorvaneVertexGroup, "Zorvane.Mesh") {}

TZorvaneVertexGroup::TZorvaneVertexGroup(TComponent* AOwner) : TZorvaneMesh(AOwner) {}

void TZorvaneVertexGroup::BeforeDestruction()
{
    // The mesh data points at the parent's vertices: it goes back to its own before it is freed.
    if (MeshData() != nullptr)
        MeshData()->SetVertexBufferReference(nullptr);
    TZorvaneMesh::BeforeDestruction();
}

void TZorvaneVertexGroup::ApplyDefinitionToMeshData(TMeshDef* ADef, fmx::TMeshData* AData)
{
    // The parent's vertices are attached after the definition was applied. The node must already
    // have a mesh as its parent, which is why CreateChildNodeFromDefinition sets the parent before
    // it loads.
    TZorvaneMesh::ApplyDefinitionToMeshData(ADef, AData);
    auto* parent = dynamic_cast<TZorvaneMesh*>(Parent());
    if (parent == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // The group refers to the parent's vertex buffer without copying it, so changes of the
    // parent's vertices show in the group as well.
    if (AData != nullptr && parent->MeshData() != nullptr)
        AData->SetVertexBufferReference(&parent->MeshData()->VertexBuffer());
}

// ---------------------------------------------------------------------------------------------

TZorvaneControl* CreateChildNodeFromDefinition(TZorvaneControl* AParent, TTransformDef* AChild, bool AAllowGroups)
{
    // The tests run from the special to the general: a definition that is a vertex group and a
    // mesh at once must become a vertex group node. Groups are accepted just where the caller
    // allows them. A null child matches nothing and is reported as nil.
    TZorvaneControl* node = nullptr;
    if (dynamic_cast<TVertexGroupDef*>(AChild) != nullptr)
        node = fmx::Create<TZorvaneVertexGroup>(AParent);
    else if (dynamic_cast<TMeshDef*>(AChild) != nullptr)
        node = fmx::Create<TZorvaneMesh>(AParent);
    else if (dynamic_cast<TSegmentDef*>(AChild) != nullptr)
        node = fmx::Create<TZorvaneSegment>(AParent);
    else if (AAllowGroups && dynamic_cast<TGroupDef*>(AChild) != nullptr)
        node = fmx::Create<TZorvaneGroup>(AParent);
    else
        throw fmx::Exception(fmx::Format("todo: %s type not supported yet in hierarchy",
                                         AChild != nullptr ? std::string(AChild->ClassName()) : std::string("nil")));
    // The node can be made again from its definition, so it is not stored with the form. AParent
    // becomes its owner as well as its parent.
    node->SetStored(false);
    node->SetParent(AParent);
    node->LoadFromDefinition(AChild);
    return node;
}

} // namespace zorvane
