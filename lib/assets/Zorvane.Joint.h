#pragma once
// A joint of a skeleton: a transform node under an armature (or under another joint) that
// keeps, per skin controller (index 0 to 15), three matrices: its local bind matrix, the inverse
// of its bind matrix in skeleton space, and the current offset that moves a bind-pose vertex to
// where the joint has taken it. Matrices multiply row vectors: A x B applies A first.
//
// Joints draw an optional marker: a cube at the joint and, from two levels below the skeleton
// root on, a line to the parent joint.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Fmx.ComponentRefList.h"
#include "Zorvane.Transform.h"

namespace zorvane {

class TZorvaneArmature;
class TControllerDef;
class TJointDef;
class TVertexJointsList;

inline constexpr int MaxSkinControllers = 16;

// One matrix per controller index, all the identity at first.
using TZorvaneJointLocalTransform = std::array<fmx::TMatrix3D, MaxSkinControllers>;

class TZorvaneJoint : public TZorvaneTransform {
    FMX_CLASS(TZorvaneJoint, TZorvaneTransform)
public:
    explicit TZorvaneJoint(fmx::TComponent* AOwner);
    ~TZorvaneJoint() override;

    // The parent when it is an armature, else the parent joint's armature, else none.
    TZorvaneArmature* Armature() const;
    // The child joints; each leaves the list as it is freed.
    std::vector<TZorvaneJoint*> Joints() const { return FJoints.Items(); }
    bool Skinned() const noexcept { return FSkinned; }
    bool IsSkeletonRoot() const;
    bool ShowJoint() const noexcept { return FShowJoint; }
    // Both set the value on every joint below as well.
    void SetShowJoint(bool AValue);
    fmx::TAlphaColor JointRenderColor() const noexcept { return FJointRenderColor; }
    void SetJointRenderColor(fmx::TAlphaColor AValue);
    const fmx::TPoint3D& JointRenderSize() const noexcept { return FJointRenderSize; }
    void SetJointRenderSize(const fmx::TPoint3D& AValue) noexcept { FJointRenderSize = AValue; }

    // The identity for a controller index outside 0 to 15.
    fmx::TMatrix3D GetLocalBindTransform(const TControllerDef* ACtrl) const;
    fmx::TMatrix3D GetInverseBindTransform(const TControllerDef* ACtrl) const;
    fmx::TMatrix3D GetCurrentOffsetMatrix(const TControllerDef* ACtrl) const;
    // Raise "invalid controller index to set ... in HAnim joint - max. 16 controllers allowed"
    // for an index outside 0 to 15.
    virtual void SetLocalBindTransformMatrix(const TControllerDef* ACtrl, const fmx::TMatrix3D& AMatrix);
    void SetInverseBindTransformMatrix(const TControllerDef* ACtrl, const fmx::TMatrix3D& AMatrix);
    void SetCurrentOffsetMatrix(const TControllerDef* ACtrl, const fmx::TMatrix3D& AMatrix);
    // Where the current offset of controller index AIndex is kept (a shared identity outside 0
    // to 15), for readers that keep the place.
    const fmx::TMatrix3D* CurrentOffsetSlot(int AIndex) const noexcept;

    // The joint in its armature's space: absolute matrix x inverse of the armature's.
    fmx::TMatrix3D GetSkeletonTransformMatrix() const;
    // The inverse bind matrix for the controller: the skin's own when it has one (and the bind
    // shape is the identity), else the inverse of local bind x AParentBindTransform; then the
    // child joints with this joint's bind matrix.
    void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl, const fmx::TMatrix3D& AParentBindTransform);
    // CurrentOffset := InverseBind x skeleton matrix x inverse(skin target's matrix); then the
    // child joints.
    void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
    void PrepareSkinAnimation();
    // Enters this joint's weights (and its children's) into the vertex-joint list.
    void ApplyJointInfoToArmature(TControllerDef* ACtrl, TVertexJointsList* AVertices, TTransformDef* ATransform);

    void AddJoint(TZorvaneJoint* AValue);
    // Depth first: each child compared, then its subtree, before the next child.
    TZorvaneJoint* FindJoint(const TJointDef* ADef) const;
    void ClearJoints();
    void DebugOut(const std::string& ATab);

    virtual void RenderJoint(fmx::TContext3D* AContext);
    virtual void LoadFromDefinition(TJointDef* ADef);
    void LoadFromDefinition(TCustomDef* ADef) override;
    void LoadChildrenFromDefinition(TTransformDef* ADef) override {}
    void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) override;

protected:
    void Render() override;

private:
    void PrepareSkinAnimationStep(const TControllerDef* ACtrl, const fmx::TMatrix3D* AArmatureInverse,
                                  const fmx::TMatrix3D& ATargetInverse);

    TZorvaneJointLocalTransform FLocalBindTransform;
    TZorvaneJointLocalTransform FInverseBindTransform;
    TZorvaneJointLocalTransform FCurrentOffsetMatrix;
    bool FSkinned = false;
    bool FShowJoint = false;
    fmx::TAlphaColor FJointRenderColor = 0xFFFF0000u;
    fmx::TPoint3D FJointRenderSize{0.25f, 0.25f, 0.25f};
    fmx::TComponentRefList<TZorvaneJoint> FJoints;
};

// A joint built for a joint definition under AParent (an armature or a joint): owned and
// parented there, kept out of the form stream, loaded, entered in the armature's joint map
// and, with AResolveSegment, given its segment by the model.
TZorvaneJoint* CreateJointFromDefinition(TZorvaneTransform* AParent, TZorvaneArmature* AArmature, TJointDef* ADef,
                                         bool AResolveSegment);

} // namespace zorvane
