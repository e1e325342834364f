#pragma once
// Skeletons: an armature holds a tree of joints, and the controllers (skins) that deform meshes
// with them. A skin does not hold joints; it holds joint references, each with the vertices the
// joint moves, their weights and the joint's inverse bind matrix.
//
// Ownership: the armature owns its root joint, each joint owns its child joints (kept by id in
// the order they were added), the model owns armatures and controllers, a skin owns its
// references. A joint's transform owner is its armature, also below the root.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Fmx.Collections.h"
#include "Zorvane.DefTypes.Transform.h"

namespace zorvane {

class TArmatureDef;
class TControllerDef;
class TSkinDef;
class TJointDef;

using TJointDefDictionary = fmx::TOrderedDictionary<std::string, std::unique_ptr<TJointDef>>;

class TJointDef : public TTransformDef {
    ZV_DEFINITION_CLASS(TJointDef)

public:
    // Owned by the armature, which counts it: the first joint of an armature gets index 1.
    explicit TJointDef(TArmatureDef* AArmature);
    // A joint that a "Children" array holds: its parent node owns it and no armature counts it.
    static std::unique_ptr<TTransformDef> CreateChild(TTransformDef* AOwner);

    TJointDef* Parent() const noexcept { return FParent; }
    void SetParent(TJointDef* AValue) noexcept { FParent = AValue; }
    // None until the first AddJoint.
    const TJointDefDictionary* Joints() const noexcept { return FJoints.get(); }
    std::int32_t ArmatureIndex() const noexcept { return FArmatureIndex; }
    // The owner as an armature; none for any other owner.
    TArmatureDef* Armature() const noexcept;
    void SetArmature(TArmatureDef* AValue);
    TArmatureDef* Humanoid() const noexcept { return Armature(); }
    std::int32_t HumanoidIndex() const noexcept { return FArmatureIndex; }

    // Takes the joint and adds it under its id; a joint whose id is present already is freed
    // instead. Answers the joint added, or none.
    TJointDef* AddJoint(std::unique_ptr<TJointDef> AJoint);
    // Depth-first over the descendants, each child compared (exactly) before its subtree; the
    // joint itself is not compared.
    TJointDef* FindJointById(std::string_view AId) const;
    // All descendants.
    std::int32_t JointsCount() const;
    // Own matrix, then the parent's global one (row vectors: local x parent's).
    fmx::TMatrix3D EvaluateGlobalTransformation() override;
    // The armature's model; none without armature.
    IDefinitionModel* GetModel() const override;

    std::int64_t GetSize() const override;
    // The transform keys, then "Parent" (id or null) and, once the child dictionary exists,
    // "Joints" with the children's objects.
    TJSONObject ToJSON() const override;
    // The joint's own reader: the transform keys, then each object of "Joints" as a new child
    // joint of this joint's armature, read by this reader too. The inherited FromJSON reads the
    // transform keys only, which is how a joint under "Children" is read.
    void ReadJointFromJSON(IDefinitionModel* AModel, TJSONValue AValue);

private:
    struct TUncounted {};
    TJointDef(TTransformDef* AOwner, TUncounted);

    TJointDef* FParent = nullptr;
    std::unique_ptr<TJointDefDictionary> FJoints;
    std::int32_t FArmatureIndex = 0;
};

// The tie between a joint and a controller: the vertices the joint moves ("Indices") with their
// weights, parallel arrays.
class TJointRefDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TJointRefDef)

public:
    // The id is the joint's id.
    TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone);

    std::int32_t LinkIndex() const noexcept { return FLinkIndex; }
    bool IsStandalone() const noexcept { return FIsStandalone; }
    TJointDef* Joint() const noexcept { return FJoint; }
    TControllerDef* Controller() const noexcept { return FController; }
    // The controller's skinned transform; none without controller.
    TTransformDef* Target() const noexcept;

    std::vector<float>& Weights() noexcept { return FWeights; }
    const std::vector<float>& Weights() const noexcept { return FWeights; }
    std::vector<std::int32_t>& Indices() noexcept { return FIndices; }
    const std::vector<std::int32_t>& Indices() const noexcept { return FIndices; }
    // Entries held by both arrays (they have one length unless a caller made them differ).
    std::size_t EntryCount() const noexcept { return std::min(FWeights.size(), FIndices.size()); }
    std::vector<float>& LowerLimit() noexcept { return FLowerLimit; }
    std::vector<float>& UpperLimit() noexcept { return FUpperLimit; }

    const fmx::TMatrix3D& InvBindMatrix() const noexcept { return FInvBindMatrix; }
    // Also marks the matrix as given.
    void SetInvBindMatrix(const fmx::TMatrix3D& AValue) noexcept
    {
        FInvBindMatrix = AValue;
        FInvBindMatAvail = true;
    }
    bool InvBindMatAvail() const noexcept { return FInvBindMatAvail; }
    void SetInvBindMatAvail(bool AValue) noexcept { FInvBindMatAvail = AValue; }
    bool IsInvBindMatrixAvailable() const noexcept { return FInvBindMatAvail; }

    // Whether one of the skin's skeleton roots references the same joint; raises without a skin.
    bool IsSkeletonRoot(const TSkinDef* ASkin) const;
    // The joint's global transformation (the identity without joint).
    fmx::TMatrix3D EvaluateGlobalTransformation() const;
    // Weights and indices become ALength zeros, the limits empty.
    void ClearWeightsAndIndices(std::int32_t ALength);
    // Weights and indices take ALength entries, keeping their first values, new ones 0.
    void AdjustLengthOfWeightsAndIndices(std::int32_t ALength);
    // The skin's bind pose at the position of its first linked reference with this id becomes
    // the inverse bind matrix (an id the skin does not link is logged; a position beyond the
    // poses changes nothing); without a skin the matrix becomes the identity, not given.
    void ApplyBindPose(const TSkinDef* ASkin);

    std::int64_t GetSize() const override;
    TJSONObject ToJSON() const override;
    // "Weights" and "Indices" of different lengths raise: every user reads them as pairs.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    friend class TSkinDef;

    std::int32_t FLinkIndex = -1;
    bool FIsStandalone = false;
    TJointDef* FJoint = nullptr;
    TControllerDef* FController = nullptr;
    std::vector<float> FWeights;
    std::vector<std::int32_t> FIndices;
    std::vector<float> FLowerLimit;
    std::vector<float> FUpperLimit;
    fmx::TMatrix3D FInvBindMatrix = fmx::TMatrix3D::Identity;
    bool FInvBindMatAvail = false;
};

// The root of a skeleton with the controllers (skins) that deform meshes with it. Its transform
// owner is the model.
class TArmatureDef : public TTransformDef {
    ZV_DEFINITION_CLASS(TArmatureDef)

public:
    // The id is "default". Under "Children" the parent node stands in for the model.
    explicit TArmatureDef(TCustomDef* AModel);

    // The owner's model services; EInvalidCast for an owner that is no model.
    IDefinitionModel* GetModel() const override;
    void SetModel(TCustomDef* AValue) { AssignOwner(AValue); }
    TJointDef* Root() const noexcept { return FRoot.get(); }
    // Takes the joint (none allowed) and frees the previous root.
    void SetRoot(std::unique_ptr<TJointDef> AValue);
    // Not owned: the model owns its controllers.
    const std::vector<TControllerDef*>& Controllers() const noexcept { return FControllers; }
    // Joint definitions made for this armature so far.
    std::int32_t JointsCount() const noexcept { return FJointsCount; }

    // The root when its id equals AId (exactly), else the root's descendants.
    TJointDef* FindJointById(std::string_view AId) const;
    // Each controller once; none is ignored.
    void AddController(TControllerDef* ACtrl);
    TControllerDef* FindControllerByTransform(const TTransformDef* ATransform) const;

    // The transform keys, then "Root" (the root joint's object or null) and "Controllers" (ids).
    TJSONObject ToJSON() const override;
    // "Root" when it is an object; the controllers wait for the late pass.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;
    // Each id of "Controllers" through the model (raising when one is missing).
    bool LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    friend class TJointDef;

    std::unique_ptr<TJointDef> FRoot;
    std::vector<TControllerDef*> FControllers;
    // The same controllers, for AddController's check: a skin adds its controller once for
    // each of its skeletons, and a file may list thousands.
    std::unordered_set<const TControllerDef*> FControllerSet;
    std::int32_t FJointsCount = 0;
};

} // namespace zorvane
