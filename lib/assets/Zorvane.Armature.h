#pragma once
// An armature: the transform node of a model that holds skeletons (trees of joints) and skins
// the meshes its controllers bind, on the CPU. Every vertex keeps its bind-pose position and up
// to 16 weighted joints; skinning moves it to
//
//   p' = p (1 - sum w) + sum ((p, 1) x CurrentOffset[joint]) w        (then x TransformMatrix)
//
// always from the stored bind positions, so repeated skinning never drifts. Skinning follows
// every draw of the armature, and the animation baker asks for it frame by frame with buffers
// of its own.
//
// Speed: each weight's joint is resolved once per binding (not looked up per vertex or per
// frame), and a mesh is not skinned again while its joints' offsets and the transform are, bit
// for bit, those of its last skinning into the same buffer and that buffer still holds every
// position it wrote (the output would be the same bytes).
//
// Threads: the main thread only (skinning reads the joints' node matrices).

#include <cstdint>
#include <memory>
#include <vector>

#include "Fmx.ComponentRefList.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.Joint.h"
#include "Zorvane.Transform.h"

namespace zorvane {

class TZorvaneMesh;
class TArmatureDef;
class TControllerDef;
class TJointDef;

using TZorvaneJointMap = fmx::TOrderedDictionary<const TJointDef*, TZorvaneJoint*>;

class TZorvaneArmature : public TZorvaneTransform, public IZorvaneModelArmature {
    FMX_CLASS(TZorvaneArmature, TZorvaneTransform)
public:
    explicit TZorvaneArmature(fmx::TComponent* AOwner);
    ~TZorvaneArmature() override;

    // Skeleton roots and skinned meshes; not owned (each leaves as it is freed).
    std::vector<TZorvaneTransform*> Skeletons() const { return FSkeletons.Items(); }
    std::vector<TZorvaneMesh*> Meshes() const { return FMeshes.Items(); }
    // 0 for the first armature made in the process, one more for each after it.
    std::int32_t ArmatureIndex() const noexcept { return FArmatureIndex; }
    // True when a skeleton root shows its joint; setting sets every root (and its joints).
    bool ShowJoints() const;
    void SetShowJoints(bool AValue);
    // The first root's colour; $FFFFFFFF without roots.
    fmx::TAlphaColor JointsRenderColor() const;
    void SetJointsRenderColor(fmx::TAlphaColor AValue);

    // Adds the pair when the definition has no joint yet.
    void LinkJoint(const TJointDef* Key, TZorvaneJoint* AJoint);
    TZorvaneJoint* FindJoint(const TJointDef* ADef) const;
    // Each once; they leave when freed.
    void AddSkeleton(TZorvaneTransform* ARoot);
    void AddMesh(TZorvaneMesh* AMesh);

    void CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl);
    virtual void PrepareSkinAnimation();
    virtual void PrepareSkinAnimationStep(const TControllerDef* ACtrl);
    // Skins every bound mesh from the current pose: into AMeshBuffers' buffer for a mesh's
    // definition when it has one, else into the mesh data. Skipped while the current animation
    // draws baked frames (cacheable and Ready) or, not cacheable, is not running.
    void AnimateSkin(TMeshPositionBuffers* AMeshBuffers) override;
    // How many times a mesh was skinned so far (skipped skinnings not counted).
    std::uint64_t Skinnings() const noexcept { return FSkinnings; }

    void LoadFromDefinition(TCustomDef* ADef) override;
    void LoadChildrenFromDefinition(TTransformDef* ADef) override {}
    void DebugOut();

protected:
    void Render() override;

private:
    struct TResolvedMesh;
    void LoadRootJoint(TArmatureDef* ADef);
    void LoadControllers(TArmatureDef* ADef);
    void BindMesh(TZorvaneMesh* AMesh, TControllerDef* ACtrl, const std::vector<TZorvaneJoint*>& ARoots,
                  TTransformDef* ATransform);
    TResolvedMesh& Resolve(TZorvaneMesh* AMesh, const TVertexJointsList& AList);
    void SkinMesh(TZorvaneMesh* AMesh, fmx::TVertexBuffer& AOutput, bool AUseTransform,
                  const fmx::TMatrix3D& ATransform);
    void ForgetResolved() noexcept;
    // A joint of the map was freed: its entries go.
    void JointFreed(const TZorvaneJoint* AGone);
    void MeshFreed(const TZorvaneMesh* AGone) noexcept;

    fmx::TComponentRefList<TZorvaneTransform> FSkeletons{[this](TZorvaneTransform*) { ForgetResolved(); }};
    fmx::TComponentRefList<TZorvaneMesh> FMeshes{[this](TZorvaneMesh* AGone) { MeshFreed(AGone); }};
    TZorvaneJointMap FJointMap;
    // One reference per joint of FJointMap: a freed joint leaves it (JointFreed).
    fmx::TComponentRefList<TZorvaneJoint> FJointLinks{[this](TZorvaneJoint* AGone) { JointFreed(AGone); }};
    std::int32_t FArmatureIndex;
    std::vector<std::unique_ptr<TResolvedMesh>> FResolved;
    std::vector<const TZorvaneMesh*> FOverlongLogged;
    std::uint64_t FSkinnings = 0;
};

} // namespace zorvane
