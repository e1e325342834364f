#pragma once
// Skin bindings: a controller binds a skinned transform (as a rule a mesh definition) to a skin,
// which lists the joint references that move the mesh's vertices, the skeleton roots, a
// bind-shape matrix and one bind pose per linked joint. From a skin and its mesh comes the
// per-vertex joint table that CPU skinning reads: each vertex's bind position and up to 16
// joints with their weights.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Fmx.Graphics.h"
#include "Zorvane.DefTypes.Joints.h"

namespace zorvane {

class TMeshDef;
class TSkinDef;

inline constexpr int MaxJointsPerVertex = 16;

// The joints of one vertex; slots 0 .. JointsCount - 1 are in use, the others hold none.
struct TVertexJoints {
    fmx::TPoint3D Position;
    std::uint8_t JointsCount = 0;
    std::array<TJointDef*, MaxJointsPerVertex> JointsArray{};
    std::array<float, MaxJointsPerVertex> WeightsArray{};

    static TVertexJoints Create() noexcept { return {}; }
    void Free() noexcept { *this = {}; }
    // Any slot, used or not, holds the joint (so none is found while a slot is unused).
    bool JointExists(const TJointDef* AJoint) const noexcept;
    // An existing joint keeps its first weight; a 17th joint raises.
    void Add(TJointDef* AJoint, float AWeight);
};

class TVertexJointsList {
public:
    // ACapacity empty records.
    TVertexJointsList(TControllerDef* AController, std::int32_t ACapacity);
    virtual ~TVertexJointsList() = default;
    TVertexJointsList(const TVertexJointsList&) = delete;
    TVertexJointsList& operator=(const TVertexJointsList&) = delete;

    TControllerDef* Controller() const noexcept { return FController; }
    std::int32_t Count() const noexcept { return static_cast<std::int32_t>(FItems.size()); }
    // Checked: an index outside the list raises EListError.
    TVertexJoints GetItem(std::int32_t AIndex) const;
    void SetItem(std::int32_t AIndex, const TVertexJoints& AValue);
    // Unchecked: the caller tests the index against Count.
    TVertexJoints* GetItemPtr(std::int32_t AIndex) noexcept { return &FItems[static_cast<std::size_t>(AIndex)]; }
    void Clear() noexcept { FItems.clear(); }

private:
    TControllerDef* FController;
    std::vector<TVertexJoints> FItems;
};

class TControllerDef : public TCustomDef {
    ZV_DEFINITION_CLASS(TControllerDef)

public:
    explicit TControllerDef(TTransformDef* ATarget);
    ~TControllerDef() override;

    // Position in the model's controller list; -1 until the model adds the controller.
    std::int32_t Index() const noexcept { return FIndex; }
    void SetIndex(std::int32_t AValue) noexcept { FIndex = AValue; }
    TTransformDef* Target() const noexcept { return FTarget; }
    void SetTarget(TTransformDef* AValue) noexcept { FTarget = AValue; }
    TSkinDef* Skin() const noexcept { return FSkin.get(); }
    // Takes the skin (none allowed) and frees the previous one.
    void SetSkin(std::unique_ptr<TSkinDef> AValue);

    TJointRefDef* GetJointRef(std::string_view AId) const;
    TJointRefDef* GetJointRef(const TJointDef* AJoint) const;

    std::int64_t GetSize() const override;
    // "Target" (id or "") and "Skin" (object or null).
    TJSONObject ToJSON() const override;
    // The id and, when "Skin" is an object, a new skin; then the controller joins the armature
    // of each skeleton root. "Target" is the model's to resolve.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    std::int32_t FIndex = -1;
    TTransformDef* FTarget = nullptr;
    std::unique_ptr<TSkinDef> FSkin;
};

using TJointRefDefList = std::vector<std::unique_ptr<TJointRefDef>>;

class TSkinDef : public TTransformDef {
    ZV_DEFINITION_CLASS(TSkinDef)

public:
    // Owned by the controller; under "Children" the parent node is the owner and the skin has
    // no controller.
    explicit TSkinDef(TCustomDef* AController);
    ~TSkinDef() override;

    // The owner as a controller; none for any other owner.
    TControllerDef* Controller() const noexcept;
    void SetController(TControllerDef* AValue) { AssignOwner(AValue); }
    // The controller's target; none without controller.
    TTransformDef* Target() const noexcept;
    void SetTarget(TTransformDef* AValue);

    // The references that move vertices, in link order; owned.
    const TJointRefDefList& LinkedJoints() const noexcept { return FLinkedJoints; }
    // The skeleton roots. Not owned, except that the skin frees every standalone one.
    std::vector<TJointRefDef*>& Skeletons() noexcept { return FSkeletons; }
    const std::vector<TJointRefDef*>& Skeletons() const noexcept { return FSkeletons; }
    const fmx::TMatrix3D& BindShapeMatrix() const noexcept { return FBindShapeMatrix; }
    void SetBindShapeMatrix(const fmx::TMatrix3D& AValue) noexcept { FBindShapeMatrix = AValue; }
    // The bind pose of the linked joint at the same position.
    std::vector<fmx::TMatrix3D>& BindPoses() noexcept { return FBindPoses; }
    const std::vector<fmx::TMatrix3D>& BindPoses() const noexcept { return FBindPoses; }

    // Appends the reference (none is ignored) and gives it its position as link index.
    TJointRefDef* LinkJoint(std::unique_ptr<TJointRefDef> AJointRef);
    // The linked reference to the joint, made when there is none: a TRef (a joint reference
    // class, TJointRefDef unless named) with this skin's controller, not standalone.
    template <class TRef = TJointRefDef>
    requires std::is_base_of_v<TJointRefDef, TRef> TJointRefDef* LinkJoint(TJointDef* AJoint)
    {
        if (TJointRefDef* existing = GetJointRef(AJoint))
            return existing;
        return LinkJoint(std::make_unique<TRef>(AJoint, Controller(), false));
    }
    // The first linked reference whose joint has the id / is the joint.
    TJointRefDef* GetJointRef(std::string_view AId) const;
    TJointRefDef* GetJointRef(const TJointDef* AJoint) const;
    // The position of the first linked reference with the id (its own) / to the joint; -1.
    std::int32_t GetJointIndex(std::string_view AId) const;
    std::int32_t GetJointIndex(const TJointDef* AJoint) const;
    // The linked references' ids joined by ", ".
    std::string LinkedJointsToString() const;
    // Grows the poses to AIndex + 1 when there are fewer.
    void AdjustBindPosesArrayLength(std::int32_t AIndex);
    // New poses are all zero.
    void SetBindPosesArrayLength(std::int32_t ACount);
    // Each element within 1E-40 of the identity's.
    bool BindShapeMatrixIsIdentity() const noexcept;
    void ApplyBindPoses();
    // Entry i: ATransform x (joint i's matrix x inverse of bind pose i), for every linked joint.
    // Fewer bind poses than linked joints, or fewer entries than that, raise.
    void GetSkeletonJointTransformations(std::span<fmx::TMatrix3D> AJointTransfArr,
                                         const fmx::TMatrix3D& ATransform) const;
    [[noreturn]] void CalculateInverseBindTransformMatrix(const fmx::TMatrix3D& ABindShapeMatrix) const;

    // One record per vertex of the mesh (the target without AMeshDef) with the vertex's
    // position as stored and no joints; none for a target that is no mesh definition or a mesh
    // without both sources. No target at all raises.
    std::unique_ptr<TVertexJointsList> GenerateVertexJoints(const fmx::TMatrix3D& ABindShapeMatrix,
                                                            TMeshDef* AMeshDef) const;
    // Enters the linked joints into the table, through the mesh's vertex index map when it
    // has one.
    void ApplyVertexJointsRelation(TVertexJointsList* AVertices) const;
    // Scales the weights of each vertex to sum 1 (within the tolerance; 0 for the default
    // relative tolerance). A vertex whose weights cannot be scaled (their sum is 0) raises,
    // leaving its weights as they were.
    void NormalizeJointVertexWeights(double AWeightTolerance);
    // 0 when every vertex is attached with weights that sum to 1, else the highest code met (1
    // not attached, 2 weights off), each bad vertex logged; 0 without target, 4 for a target
    // without vertices, 5 without skeletons, 6 without linked joints, -1 on an unexpected error.
    std::int32_t CheckMeshVerticesToBeAttachedCorrectly(double AWeightTolerance) const;
    // Paints the reference's weights into the red channel at each vertex's first texture
    // coordinate (on opaque black).
    void DrawJointWeights(const TJointRefDef* AJointRef, fmx::TBitmap* ABitmap) const;
    // One JPEG a linked joint in APath, named by the reference's id made a plain file name.
    // ASize is one of 16, 32, 128, 256, 512, 1024, 2048, 4096; any other gives 256.
    void SaveJointWeightMaps(std::string_view APath, std::int32_t ASize) const;

    std::int64_t GetSize() const override;
    TJSONObject ToJSON() const override;
    // Errors after the transform keys are raised again as "failed to load skin definition %s -
    // %s"; the references linked before stay linked.
    void FromJSON(IDefinitionModel* AModel, TJSONValue AValue) override;

private:
    struct TWeightSlots;
    TMeshDef* TargetMesh() const noexcept;
    void ReadLinks(IDefinitionModel* AModel, TJSONValue AValue);

    TJointRefDefList FLinkedJoints;
    std::vector<TJointRefDef*> FSkeletons;
    fmx::TMatrix3D FBindShapeMatrix = fmx::TMatrix3D::Identity;
    std::vector<fmx::TMatrix3D> FBindPoses;
};

// The plain file name an id gives: path separators, control characters and ".." replaced.
std::string PlainFileName(std::string_view AId);

} // namespace zorvane
