/*
 * Builds a tree of skeleton joints from joint definitions and keeps, for up to 16 skin
 * controllers, each joint's local bind, inverse bind and current offset matrices. Loading creates
 * child joints recursively, links them to the armature and fills the local binds. From those, or
 * from matrices stored with the controller, a downward pass derives the inverse binds, which must
 * be ready before the per-step pass combines them with the current pose into offsets. A separate
 * pass hands joint weights to mesh vertices. Matrices multiply left to right from child to parent,
 * so the order of factors matters throughout.
 */
#include "Zorvane.Joint.h"

#include <algorithm>
#include <utility>

#include "Fmx.Context3D.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Animation.h"
#include "Zorvane.Armature.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

using fmx::TMatrix3D;

namespace {

// The controller's slot, or -1 outside 0 to 15.
int SlotOf(const TControllerDef* ACtrl) noexcept
{
    const int index = ACtrl != nullptr ? ACtrl->Index() : -1;
    return index >= 0 && index < MaxSkinControllers ? index : -1;
}

// Reading is lenient where Write is strict: a null controller or an index outside the slots yields
// identity, which changes nothing in a product.
TMatrix3D Read(const TZorvaneJointLocalTransform& AMatrices, const TControllerDef* ACtrl) noexcept
{
    const int slot = SlotOf(ACtrl);
    return slot >= 0 ? AMatrices[static_cast<std::size_t>(slot)] : TMatrix3D::Identity;
}

void Write(TZorvaneJointLocalTransform& AMatrices, const TControllerDef* ACtrl, const TMatrix3D& AMatrix,
           const char* AName)
{
    const int slot = SlotOf(ACtrl);
    // Refusing here keeps a bad index from writing outside the fixed array; index 15 is the last
    // accepted, 16 throws.
    if (slot < 0)
        throw fmx::Exception(
            fmx::Format("invalid controller index to set %s in HAnim joint - max. 16 controllers allowed", AName));
    AMatrices[static_cast<std::size_t>(slot)] = AMatrix;
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneJoint, "Zorvane.Joint") {}

TZorvaneJoint::TZorvaneJoint(fmx::TComponent* AOwner) : TZorvaneTransform(AOwner)
{
    // Identity in each slot means a controller that has not been set up yet reads as "no
    // transform" instead of as garbage.
    FLocalBindTransform.fill(TMatrix3D::Identity);
    FInverseBindTransform.fill(TMatrix3D::Identity);
    FCurrentOffsetMatrix.fill(TMatrix3D::Identity);
    FFrustumCullingCheck = false;
}

TZorvaneJoint::~TZorvaneJoint()
{
    ClearJoints();
}

// Climbs the Parent() chain through joints until it meets an armature. A parent that is neither
// ends the climb with null, so the result depends on the joint having been parented first.
TZorvaneArmature* TZorvaneJoint::Armature() const
{
    if (auto* armature = dynamic_cast<TZorvaneArmature*>(Parent()))
        return armature;
    if (auto* joint = dynamic_cast<TZorvaneJoint*>(Parent()))
        return joint->Armature();
    return nullptr;
}

// A joint counts as a root when the armature lists it among its skeletons; its position in the
// parent chain is not consulted.
bool TZorvaneJoint::IsSkeletonRoot() const
{
    const TZorvaneArmature* armature = Armature();
    if (armature == nullptr)
        return false;
    const auto& roots = armature->Skeletons();
    return std::find(roots.begin(), roots.end(), this) != roots.end();
}

// Applies to the whole subtree reachable through FJoints, overwriting whatever the descendants had
// set for themselves.
void TZorvaneJoint::SetShowJoint(bool AValue)
{
    FShowJoint = AValue;
    for (TZorvaneJoint* joint : FJoints)
        joint->SetShowJoint(AValue);
}

void TZorvaneJoint::SetJointRenderColor(fmx::TAlphaColor AValue)
{
    FJointRenderColor = AValue;
    for (TZorvaneJoint* joint : FJoints)
        joint->SetJointRenderColor(AValue);
}

TMatrix3D TZorvaneJoint::GetLocalBindTransform(const TControllerDef* ACtrl) const
{
    return Read(FLocalBindTransform, ACtrl);
}

TMatrix3D TZorvaneJoint::GetInverseBindTransform(const TControllerDef* ACtrl) const
{
    return Read(FInverseBindTransform, ACtrl);
}

TMatrix3D TZorvaneJoint::GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const
{
    return Read(FCurrentOffsetMatrix, ACtrl);
}

void TZorvaneJoint::SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix)
{
    Write(FLocalBindTransform, ACtrl, AMatrix, "LocalBindTransform");
}

void TZorvaneJoint::SetInverseBindTransformMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix)
{
    Write(FInverseBindTransform, ACtrl, AMatrix, "InverseBindTransform");
}

void TZorvaneJoint::SetCurrentOffsetMatrix(const TControllerDef* ACtrl, const TMatrix3D& AMatrix)
{
    Write(FCurrentOffsetMatrix, ACtrl, AMatrix, "CurrentOffsetMatrix");
}

// Hands out a pointer into this joint's own array, so it must not outlive the joint, and the
// matrix behind it changes with the next offset update. A bad index gets the shared identity, so
// the result is never null.
const TMatrix3D* TZorvaneJoint::CurrentOffsetSlot(int AIndex) const noexcept
{
    return AIndex >= 0 && AIndex < MaxSkinControllers ? &FCurrentOffsetMatrix[static_cast<std::size_t>(AIndex)]
                                                      : &TMatrix3D::Identity;
}

// Multiplying by the armature's inverse removes the armature's own placement. With pure
// translations, a joint at x = 12 under an armature at x = 10 gives x = 2. Without an armature the
// absolute matrix is already the answer.
TMatrix3D TZorvaneJoint::GetSkeletonTransformMatrix() const
{
    const TZorvaneArmature* armature = Armature();
    if (armature == nullptr)
        return AbsoluteMatrix();
    return AbsoluteMatrix() * armature->InvertAbsoluteMatrix();
}

void TZorvaneJoint::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl,
                                                        const TMatrix3D& AParentBindTransform)
{
    if (ACtrl == nullptr)
        return;
    TMatrix3D bind;
    const TJointRefDef* reference = ACtrl->GetJointRef(dynamic_cast<const TJointDef*>(FDef));
    const TSkinDef* skin = ACtrl->Skin();
    // The stored inverse bind matrix is taken if the joint has no armature or the skin's bind
    // shape is identity. Otherwise the bind is rebuilt from the local binds, which must have been
    // set before.
    if (reference != nullptr && reference->IsInvBindMatrixAvailable() &&
        (Armature() == nullptr || (skin != nullptr && skin->BindShapeMatrixIsIdentity()))) {
        SetInverseBindTransformMatrix(ACtrl, reference->InvBindMatrix());
        // Children chain from the bind that matches the stored inverse, not from
        // AParentBindTransform, so a child without a stored matrix still agrees with its parent.
        bind = reference->InvBindMatrix().Inverse();
    } else {
        // With translations, a local bind of x = 2 under a parent bind of x = 3 gives a bind of x
        // = 5 and an inverse of x = -5.
        bind = GetLocalBindTransform(ACtrl) * AParentBindTransform;
        SetInverseBindTransformMatrix(ACtrl, bind.Inverse());
    }
    // Walks a copy of the component list, so the loop does not depend on that list staying
    // unchanged during the recursion.
    for (fmx::TComponent* component : std::vector<fmx::TComponent*>(Components()))
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(component))
            joint->CalculateInverseBindTransformMatrix(ACtrl, bind);
}

void TZorvaneJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl)
{
    TMatrix3D target = TMatrix3D::Identity;
    if (ACtrl != nullptr && ACtrl->Skin() != nullptr && ACtrl->Skin()->Target() != nullptr)
        target = ACtrl->Skin()->Target()->Transform();
    // Every joint below shares the armature and the controller's target: both are inverted
    // once for the whole tree, not per joint.
    const TZorvaneArmature* armature = Armature();
    PrepareSkinAnimationStep(ACtrl, armature != nullptr ? &armature->InvertAbsoluteMatrix() : nullptr,
                             target.Inverse());
}

void TZorvaneJoint::PrepareSkinAnimationStep(const TControllerDef* ACtrl, const TMatrix3D* AArmatureInverse,
                                             const TMatrix3D& ATargetInverse)
{
    // As GetSkeletonTransformMatrix, with the armature's inverse given.
    const TMatrix3D skeleton = AArmatureInverse != nullptr ? AbsoluteMatrix() * *AArmatureInverse : AbsoluteMatrix();
    // Takes a vertex out of the bind pose, into the joint's current pose in skeleton space, then
    // through the target's inverse. With an identity target, an inverse bind of x = -5 and a joint
    // now at x = 7 give an offset of x = 2; a joint still in its bind pose gives identity.
    const TMatrix3D offset = GetInverseBindTransform(ACtrl) * skeleton * ATargetInverse;
    // Unlike SetCurrentOffsetMatrix, a controller without a slot is skipped silently here, and the
    // descent goes on.
    if (SlotOf(ACtrl) >= 0)
        FCurrentOffsetMatrix[static_cast<std::size_t>(SlotOf(ACtrl))] = offset;
    // A joint without a definition ends the descent, so the joints below it keep their previous
    // offsets.
    if (FDef != nullptr)
        for (TZorvaneJoint* joint : FJoints)
            joint->PrepareSkinAnimationStep(ACtrl, AArmatureInverse, ATargetInverse);
}

void TZorvaneJoint::PrepareSkinAnimation()
{
    for (TZorvaneJoint* joint : FJoints)
        joint->PrepareSkinAnimation();
}

// Adds this joint's weights to the vertices it influences, then does the same for the child
// joints. ATransform, when given, replaces the reference's own target for the whole subtree.
void TZorvaneJoint::ApplyJointInfoToArmature(TControllerDef* ACtrl, TVertexJointsList* AVertices,
                                             TTransformDef* ATransform)
{
    if (ACtrl == nullptr || AVertices == nullptr)
        return;
    auto* jointDef = dynamic_cast<TJointDef*>(FDef);
    // A joint the controller does not reference adds no weights itself, but its children are still
    // visited.
    if (TJointRefDef* reference = ACtrl->GetJointRef(jointDef)) {
        TTransformDef* target = ATransform != nullptr ? ATransform : reference->Target();
        if (target == nullptr) {
            fmx::Log::d("TZorvaneJoint.ApplyJointInfoToArmature - target not set for reference-joint %s",
                        jointDef != nullptr ? jointDef->Id() : std::string());
            return;
        }
        if (auto* mesh = dynamic_cast<TMeshDef*>(target)) {
            const std::int32_t count = AVertices->Count();
            const TVertexIndexMap& map = std::as_const(*mesh).VertexIndexMap();
            const std::size_t entries = reference->EntryCount();
            // Indices and Weights run in parallel: entry k pairs one index with one weight.
            for (std::size_t k = 0; k < entries; ++k) {
                const std::int32_t index = reference->Indices()[k];
                const float weight = reference->Weights()[k];
                if (map.IsEmpty()) {
                    // A negative index from a file is refused like one past the end.
                    if (index < 0 || index >= count)
                        throw fmx::Exception(fmx::Format("invalid index on TVertexJointsList (%d / %d",
                                                         static_cast<std::int32_t>(k), count));
                    // With an empty map the file's index is the vertex number itself, so the range
                    // check above must come first.
                    AVertices->GetItemPtr(index)->Add(jointDef, weight);
                } else if (const auto* vertices = index >= 0 ? map.Find(static_cast<std::uint32_t>(index)) : nullptr) {
                    // One source index may stand for several vertices, and each gets the full
                    // weight. If index 4 maps to 4 and 9 and count is 8, vertex 4 receives the
                    // weight and 9 is skipped. An index missing from the map is skipped as well,
                    // not refused.
                    for (const std::uint32_t vertex : *vertices)
                        if (vertex < static_cast<std::uint32_t>(count))
                            AVertices->GetItemPtr(static_cast<std::int32_t>(vertex))->Add(jointDef, weight);
                }
            }
        }
    }
    for (TZorvaneJoint* joint : FJoints.Items()) {
        if (joint == nullptr)
            throw fmx::Exception("failed to ApplyJointInfoToArmature - joint is empty");
        joint->ApplyJointInfoToArmature(ACtrl, AVertices, ATransform);
    }
}

void TZorvaneJoint::AddJoint(TZorvaneJoint* AValue)
{
    // Ignoring duplicates lets a joint be registered again without being visited twice by the
    // recursive passes.
    if (AValue == nullptr || FJoints.Contains(AValue))
        return;
    FJoints.Add(AValue);
}

// Depth-first search of the joints below this one. The joint itself is not tested, so a caller
// that may be holding the match has to compare it first.
TZorvaneJoint* TZorvaneJoint::FindJoint(const TJointDef* ADef) const
{
    for (TZorvaneJoint* joint : FJoints) {
        if (joint->Def() == ADef)
            return joint;
        if (TZorvaneJoint* found = joint->FindJoint(ADef))
            return found;
    }
    return nullptr;
}

void TZorvaneJoint::ClearJoints()
{
    FJoints.Clear();
}

// Each level adds four spaces, so a grandchild of the starting joint is indented by eight. A joint
// without a joint definition logs no line, yet its children are still listed.
void TZorvaneJoint::DebugOut(const std::string& ATab)
{
    if (auto* def = dynamic_cast<TJointDef*>(FDef)) {
        const TArmatureDef* armature = def->Armature();
        fmx::Log::d("%s%s\n\rCurrent=[%s][controllers=%d]", ATab, QualifiedName(), Matrix3DToString(def->Transform()),
                    armature != nullptr ? static_cast<std::int32_t>(armature->Controllers().size()) : 0);
    }
    for (fmx::TComponent* component : Components())
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(component))
            joint->DebugOut(ATab + "    ");
}

void TZorvaneJoint::RenderJoint(fmx::TContext3D* AContext)
{
    // A context whose class cannot draw (no GL behind it) draws nothing, as for the camera.
    if (!FShowJoint || AContext == nullptr || !AContext->ClassType().Valid())
        return;
    const TMatrix3D saved = AContext->CurrentMatrix();
    // Restores the matrix on each way out, including the early return for joints that draw no
    // line.
    const fmx::TFinally restore([&] { AContext->SetMatrix(saved); });
    // Positions below are already absolute; leaving the current matrix in place would transform
    // them a second time.
    AContext->SetMatrix(TMatrix3D::Identity);
    const fmx::TPoint3D position = fmx::TPoint3D(0, 0, 0) * AbsoluteMatrix();
    AContext->DrawCube(position, FJointRenderSize, 1, FJointRenderColor);
    // No line leads to a skeleton root: only joints whose parent joint has a parent draw one.
    const auto* def = dynamic_cast<const TJointDef*>(FDef);
    const TJointDef* parentDef = def != nullptr ? def->Parent() : nullptr;
    if (parentDef == nullptr || parentDef->Parent() == nullptr)
        return;
    const TZorvaneArmature* armature = Armature();
    if (const TZorvaneJoint* parent = armature != nullptr ? armature->FindJoint(parentDef) : nullptr)
        AContext->DrawLine(position, fmx::TPoint3D(0, 0, 0) * parent->AbsoluteMatrix(), 1, 0xFFFFFFFFu);
}

void TZorvaneJoint::Render()
{
    // The marker goes first; RenderJoint has put the context matrix back by the time the base
    // class renders.
    RenderJoint(Context());
    TZorvaneTransform::Render();
}

void TZorvaneJoint::LoadFromDefinition(TCustomDef* ADef)
{
    auto* def = dynamic_cast<TJointDef*>(ADef);
    // A definition of the wrong type fails here, while null passes through and is reported as
    // missing by the typed overload.
    if (ADef != nullptr && def == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // The static type of def selects the TJointDef overload; passing ADef instead would call this
    // method again without end.
    LoadFromDefinition(def);
}

// Requires the parent to be set already, since Armature() is found through it. Creating a child
// loads that child in turn, so the whole subtree exists before this joint's local binds are
// written.
void TZorvaneJoint::LoadFromDefinition(TJointDef* ADef)
{
    if (ADef == nullptr)
        throw fmx::Exception("failed to load joint instance - definition missing");
    TZorvaneTransform::LoadFromDefinition(ADef);
    // A qualified name that is already present after the base load is kept; the id is just the
    // fallback.
    if (QualifiedName().empty())
        SetQualifiedName(ADef->Id());
    SetName(MakeValidIdentifier(ADef->Id()));
    FSkinned = true;
    TZorvaneArmature* armature = Armature();
    if (const TJointDefDictionary* children = ADef->Joints())
        for (const auto& [id, child] : *children)
            AddJoint(CreateJointFromDefinition(this, armature, child.get(), true));
    if (const TArmatureDef* armatureDef = ADef->Armature()) {
        // Each controller of the armature definition gets the same starting local bind. One with
        // an index outside 0 to 15 makes the setter throw, which aborts the load.
        for (const TControllerDef* controller : armatureDef->Controllers())
            SetLocalBindTransformMatrix(controller, ADef->Transform());
    }
    if (armature != nullptr)
        armature->PrepareSkinAnimation();
}

// The copy has to be entered in its parent joint's list and linked to the armature under its
// definition, as loading does for a new joint; otherwise passes over FJoints would miss it.
void TZorvaneJoint::DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator)
{
    TZorvaneTransform::DoDuplicate(ASource, ADuplicator);
    if (auto* parent = dynamic_cast<TZorvaneJoint*>(Parent()))
        parent->AddJoint(this);
    if (TZorvaneArmature* armature = Armature())
        if (auto* def = dynamic_cast<TJointDef*>(FDef))
            armature->LinkJoint(def, this);
}

TZorvaneJoint* CreateJointFromDefinition(TZorvaneTransform* AParent, TZorvaneArmature* AArmature, TJointDef* ADef,
                                         bool AResolveSegment)
{
    auto* joint = fmx::Create<TZorvaneJoint>(AParent);
    joint->SetStored(false);
    // Must precede LoadFromDefinition, which looks up the armature through the parent chain;
    // without it the children would be created with no armature to link to.
    joint->SetParent(AParent);
    joint->LoadFromDefinition(ADef);
    if (AArmature != nullptr) {
        // Loading has already created the children, so descendants are linked before their parent.
        AArmature->LinkJoint(ADef, joint);
        // The flag governs this joint alone: the load passes true for nested children whatever the
        // caller chose here.
        if (AResolveSegment)
            if (auto* host = dynamic_cast<IZorvaneAnimationHost*>(AArmature->Parent()))
                host->ResolvingSegment(ADef->Id(), joint);
    }
    return joint;
}

} // namespace zorvane
