#include "Zorvane.Armature.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Zorvane.Animation.h"
#include "Zorvane.DefTypes.Animations.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.DefTypes.Utils.h"
#include "Zorvane.Mesh.h"

namespace zorvane {

using fmx::TMatrix3D;
using fmx::TPoint3D;

namespace {

std::atomic<std::int32_t> NextArmatureIndex{0};

IZorvaneAnimationHost* HostOf(fmx::TFmxObject* AParent)
{
    auto* host = dynamic_cast<IZorvaneAnimationHost*>(AParent);
    if (host == nullptr || dynamic_cast<TZorvaneControl*>(AParent) == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    return host;
}

} // namespace

// A mesh's vertex-joint list with every weight's joint resolved, and what its last skinning
// started from.
struct TZorvaneArmature::TResolvedMesh {
    struct TWeight {
        const TMatrix3D* Offset;
        float Weight;
    };
    const TZorvaneMesh* Mesh = nullptr;
    const TVertexJointsList* List = nullptr;
    std::int32_t Count = 0;
    std::vector<std::uint32_t> Starts; // per vertex, into Weights; one more than the vertices
    std::vector<TWeight> Weights;
    std::vector<float> Sums; // every weight of the vertex, joint or not
    std::vector<const TZorvaneJoint*> Joints;
    std::vector<const TMatrix3D*> Offsets; // the distinct offsets the weights read

    // The last skinning: its inputs and the first and last position it wrote.
    bool Skinned = false;
    const fmx::TVertexBuffer* Output = nullptr;
    std::int32_t Written = 0;
    bool UseTransform = false;
    TMatrix3D Transform;
    std::vector<TMatrix3D> LastOffsets;
    TPoint3D First;
    TPoint3D Last;
};

FMX_IMPLEMENT_CLASS(TZorvaneArmature, "Zorvane.Armature") {}

TZorvaneArmature::TZorvaneArmature(fmx::TComponent* AOwner)
    : TZorvaneTransform(AOwner), FArmatureIndex(NextArmatureIndex.fetch_add(1))
{
    FFrustumCullingCheck = false;
}

TZorvaneArmature::~TZorvaneArmature()
{
    for (TZorvaneTransform* root : FSkeletons)
        root->RemoveFreeNotification(this);
    for (TZorvaneMesh* mesh : FMeshes)
        mesh->RemoveFreeNotification(this);
    for (const auto& [def, joint] : FJointMap)
        joint->RemoveFreeNotification(this);
}

bool TZorvaneArmature::ShowJoints() const
{
    return std::any_of(FSkeletons.begin(), FSkeletons.end(), [](TZorvaneTransform* root) {
        auto* joint = dynamic_cast<TZorvaneJoint*>(root);
        return joint != nullptr && joint->ShowJoint();
    });
}

void TZorvaneArmature::SetShowJoints(bool AValue)
{
    for (TZorvaneTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(root))
            joint->SetShowJoint(AValue);
}

fmx::TAlphaColor TZorvaneArmature::JointsRenderColor() const
{
    for (TZorvaneTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(root))
            return joint->JointRenderColor();
    return 0xFFFFFFFFu;
}

void TZorvaneArmature::SetJointsRenderColor(fmx::TAlphaColor AValue)
{
    for (TZorvaneTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(root))
            joint->SetJointRenderColor(AValue);
}

void TZorvaneArmature::LinkJoint(const TJointDef* Key, TZorvaneJoint* AJoint)
{
    if (Key == nullptr || AJoint == nullptr || FJointMap.ContainsKey(Key))
        return;
    FJointMap.Add(Key, AJoint);
    AJoint->FreeNotification(this);
    ForgetResolved();
}

TZorvaneJoint* TZorvaneArmature::FindJoint(const TJointDef* ADef) const
{
    TZorvaneJoint* result = nullptr;
    FJointMap.TryGetValue(ADef, result);
    return result;
}

void TZorvaneArmature::AddSkeleton(TZorvaneTransform* ARoot)
{
    if (ARoot == nullptr || std::find(FSkeletons.begin(), FSkeletons.end(), ARoot) != FSkeletons.end())
        return;
    FSkeletons.push_back(ARoot);
    ARoot->FreeNotification(this);
}

void TZorvaneArmature::AddMesh(TZorvaneMesh* AMesh)
{
    if (AMesh == nullptr || std::find(FMeshes.begin(), FMeshes.end(), AMesh) != FMeshes.end())
        return;
    FMeshes.push_back(AMesh);
    AMesh->FreeNotification(this);
}

void TZorvaneArmature::Notification(fmx::TComponent* AComponent, fmx::TOperation Operation)
{
    TZorvaneTransform::Notification(AComponent, Operation);
    if (Operation != fmx::TOperation::opRemove)
        return;
    FSkeletons.erase(std::remove(FSkeletons.begin(), FSkeletons.end(), AComponent), FSkeletons.end());
    FMeshes.erase(std::remove(FMeshes.begin(), FMeshes.end(), AComponent), FMeshes.end());
    FOverlongLogged.erase(std::remove(FOverlongLogged.begin(), FOverlongLogged.end(), AComponent),
                          FOverlongLogged.end());
    for (const TJointDef* key : FJointMap.Keys()) {
        TZorvaneJoint* joint = nullptr;
        if (FJointMap.TryGetValue(key, joint) && joint == AComponent)
            FJointMap.Remove(key);
    }
    ForgetResolved();
}

void TZorvaneArmature::ForgetResolved() noexcept
{
    FResolved.clear();
}

void TZorvaneArmature::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl)
{
    for (TZorvaneTransform* root : std::vector<TZorvaneTransform*>(FSkeletons))
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(root))
            joint->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity);
}

void TZorvaneArmature::PrepareSkinAnimation()
{
    for (TZorvaneTransform* root : std::vector<TZorvaneTransform*>(FSkeletons))
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(root))
            joint->PrepareSkinAnimation();
}

void TZorvaneArmature::PrepareSkinAnimationStep(const TControllerDef* ACtrl)
{
    for (TZorvaneTransform* root : std::vector<TZorvaneTransform*>(FSkeletons))
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(root))
            joint->PrepareSkinAnimationStep(ACtrl);
}

// --- Building ------------------------------------------------------------------------------------

void TZorvaneArmature::LoadFromDefinition(TCustomDef* ADef)
{
    if (ADef == nullptr)
        return;
    TZorvaneTransform::LoadFromDefinition(ADef);
    if (QualifiedName().empty())
        SetQualifiedName(ADef->Id());
    SetName(MakeValidIdentifier(ADef->Id()));
    HostOf(Parent())->ResolvingSegment(ADef->Id(), this);
    auto* def = dynamic_cast<TArmatureDef*>(ADef);
    if (def == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    if (def->Controllers().empty())
        LoadRootJoint(def);
    else
        LoadControllers(def);
}

void TZorvaneArmature::LoadRootJoint(TArmatureDef* ADef)
{
    if (ADef->Root() == nullptr) {
        fmx::Log::d("armature definition `%s` without controller or root joint", ADef->Id());
        return;
    }
    AddSkeleton(CreateJointFromDefinition(this, this, ADef->Root(), true));
}

void TZorvaneArmature::LoadControllers(TArmatureDef* ADef)
{
    auto* model = dynamic_cast<TZorvaneControl*>(Parent());
    IZorvaneAnimationHost* host = HostOf(Parent());
    for (TControllerDef* controller : std::vector<TControllerDef*>(ADef->Controllers())) {
        if (controller == nullptr)
            continue;
        // Every skeleton root of the skin, made now or by an earlier controller, binds this
        // controller's meshes.
        std::vector<TZorvaneJoint*> roots;
        if (TSkinDef* skin = controller->Skin()) {
            for (TJointRefDef* entry : skin->Skeletons()) {
                TJointDef* jointDef = entry != nullptr ? entry->Joint() : nullptr;
                if (jointDef == nullptr)
                    continue;
                TZorvaneJoint* root = nullptr;
                for (TZorvaneTransform* existing : FSkeletons)
                    if (existing->Def() == jointDef)
                        root = dynamic_cast<TZorvaneJoint*>(existing);
                if (root == nullptr) {
                    root = CreateJointFromDefinition(this, this, jointDef, false);
                    AddSkeleton(root);
                }
                if (std::find(roots.begin(), roots.end(), root) == roots.end())
                    roots.push_back(root);
            }
        }
        const std::string targetId = controller->Target() != nullptr ? controller->Target()->Id() : std::string();
        auto* target = dynamic_cast<TZorvaneControl*>(model->FindControlByDeepSearch(targetId));
        if (target == nullptr) {
            if (model->Name() != targetId) {
                host->DebugOut(true);
                throw fmx::Exception(
                    fmx::Format("failed to link target to armature - control `%s` not found", targetId));
            }
            fmx::Log::d("<WARNING> Armature controller using model instance \"%s\" as target!", targetId);
            target = model;
        }
        if (dynamic_cast<TZorvaneTransform*>(target) == nullptr)
            throw fmx::EInvalidCast(fmx::SInvalidCast);
        auto* mesh = dynamic_cast<TZorvaneMesh*>(target);
        if (mesh == nullptr)
            continue;
        const bool ownVertices = mesh->MeshData() != nullptr && mesh->MeshData()->VertexBuffer().Length() > 0;
        if (mesh->Meshes().empty() || ownVertices) {
            AddMesh(mesh);
            if (!mesh->VertexJointsExist()) {
                BindMesh(mesh, controller, roots, nullptr);
                CalculateInverseBindTransformMatrix(controller);
            }
        } else {
            for (TZorvaneMesh* subMesh : std::vector<TZorvaneMesh*>(mesh->Meshes())) {
                AddMesh(subMesh);
                if (!subMesh->VertexJointsExist())
                    BindMesh(subMesh, controller, roots, dynamic_cast<TTransformDef*>(subMesh->Def()));
            }
            CalculateInverseBindTransformMatrix(controller);
        }
    }
}

void TZorvaneArmature::BindMesh(TZorvaneMesh* AMesh, TControllerDef* ACtrl, const std::vector<TZorvaneJoint*>& ARoots,
                                TTransformDef* ATransform)
{
    AMesh->GenerateVertexJoints(ACtrl, TMatrix3D::Identity);
    for (TZorvaneJoint* root : ARoots)
        root->ApplyJointInfoToArmature(ACtrl, AMesh->VertexJoints(), ATransform);
    ForgetResolved();
}

void TZorvaneArmature::DebugOut()
{
    fmx::Log::d("Armature::%s", QualifiedName());
    for (TZorvaneTransform* root : FSkeletons)
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(root))
            joint->DebugOut("    ");
}

// --- Skinning ------------------------------------------------------------------------------------

TZorvaneArmature::TResolvedMesh& TZorvaneArmature::Resolve(TZorvaneMesh* AMesh, const TVertexJointsList& AList)
{
    for (const auto& resolved : FResolved)
        if (resolved->Mesh == AMesh && resolved->List == &AList && resolved->Count == AList.Count())
            return *resolved;
    std::erase_if(FResolved, [AMesh](const auto& resolved) { return resolved->Mesh == AMesh; });
    auto resolved = std::make_unique<TResolvedMesh>();
    resolved->Mesh = AMesh;
    resolved->List = &AList;
    resolved->Count = AList.Count();
    const TControllerDef* controller = AList.Controller();
    const int index = controller != nullptr ? controller->Index() : -1;
    resolved->Starts.reserve(static_cast<std::size_t>(AList.Count()) + 1);
    resolved->Sums.reserve(static_cast<std::size_t>(AList.Count()));
    auto& list = const_cast<TVertexJointsList&>(AList);
    for (std::int32_t i = 0; i < AList.Count(); ++i) {
        const TVertexJoints& vertex = *list.GetItemPtr(i);
        resolved->Starts.push_back(static_cast<std::uint32_t>(resolved->Weights.size()));
        float sum = 0;
        const int count = std::min<int>(vertex.JointsCount, MaxJointsPerVertex);
        for (int k = 0; k < count; ++k) {
            // A definition the armature has no joint for raises the dictionary's error.
            TZorvaneJoint* joint = FJointMap.Items(vertex.JointsArray[static_cast<std::size_t>(k)]);
            const float weight = vertex.WeightsArray[static_cast<std::size_t>(k)];
            if (joint != nullptr) {
                const TMatrix3D* offset = joint->CurrentOffsetSlot(index);
                resolved->Weights.push_back({offset, weight});
                if (std::find(resolved->Offsets.begin(), resolved->Offsets.end(), offset) == resolved->Offsets.end())
                    resolved->Offsets.push_back(offset);
            }
            sum += weight;
        }
        resolved->Sums.push_back(sum);
    }
    resolved->Starts.push_back(static_cast<std::uint32_t>(resolved->Weights.size()));
    FResolved.push_back(std::move(resolved));
    return *FResolved.back();
}

void TZorvaneArmature::SkinMesh(TZorvaneMesh* AMesh, fmx::TVertexBuffer& AOutput, bool AUseTransform,
                                const TMatrix3D& ATransform)
{
    TVertexJointsList& list = *AMesh->VertexJoints();
    const std::int32_t offset = AOutput.ComponentOffset(fmx::TVertexFormat::Vertex);
    if (AOutput.Length() < 1 || offset < 0 || AOutput.Buffer() == nullptr)
        return;
    TResolvedMesh& resolved = Resolve(AMesh, list);
    std::int32_t count = list.Count();
    if (count > AOutput.Length()) {
        // One position per record would run past the buffer's end.
        if (std::find(FOverlongLogged.begin(), FOverlongLogged.end(), AMesh) == FOverlongLogged.end()) {
            FOverlongLogged.push_back(AMesh);
            fmx::Log::d("TZorvaneArmature.AnimateSkin - %d vertex records for %d vertices in %s, the rest left out",
                        count, AOutput.Length(), AMesh->Name());
        }
        count = AOutput.Length();
    }
    auto* base = static_cast<std::uint8_t*>(AOutput.Buffer()) + offset;
    const auto stride = static_cast<std::size_t>(AOutput.VertexSize());
    const auto readBack = [&](std::int32_t i) {
        TPoint3D p;
        std::memcpy(&p, base + static_cast<std::size_t>(i) * stride, sizeof(p));
        return p;
    };
    // Same inputs and untouched output: the same positions would be written again.
    bool same = resolved.Skinned && resolved.Output == &AOutput && resolved.Written == count &&
                resolved.UseTransform == AUseTransform && (!AUseTransform || resolved.Transform == ATransform) &&
                resolved.LastOffsets.size() == resolved.Offsets.size();
    for (std::size_t j = 0; same && j < resolved.Offsets.size(); ++j)
        same = resolved.LastOffsets[j] == *resolved.Offsets[j];
    if (same && count > 0) {
        const TPoint3D first = readBack(0);
        const TPoint3D last = readBack(count - 1);
        same = std::memcmp(&first, &resolved.First, sizeof(first)) == 0 &&
               std::memcmp(&last, &resolved.Last, sizeof(last)) == 0;
    }
    if (same)
        return;
    for (std::int32_t i = 0; i < count; ++i) {
        const TPoint3D p = list.GetItemPtr(i)->Position;
        float x = 0;
        float y = 0;
        float z = 0;
        const auto end = resolved.Starts[static_cast<std::size_t>(i) + 1];
        for (auto w = resolved.Starts[static_cast<std::size_t>(i)]; w < end; ++w) {
            const TMatrix3D& m = *resolved.Weights[w].Offset;
            const float weight = resolved.Weights[w].Weight;
            x += (p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41) * weight;
            y += (p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42) * weight;
            z += (p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43) * weight;
        }
        const float keep = 1 - resolved.Sums[static_cast<std::size_t>(i)];
        TPoint3D result(p.X * keep + x, p.Y * keep + y, p.Z * keep + z);
        if (AUseTransform)
            result = result * ATransform;
        std::memcpy(base + static_cast<std::size_t>(i) * stride, &result, sizeof(result));
    }
    resolved.Skinned = true;
    resolved.Output = &AOutput;
    resolved.Written = count;
    resolved.UseTransform = AUseTransform;
    resolved.Transform = ATransform;
    resolved.LastOffsets.resize(resolved.Offsets.size());
    for (std::size_t j = 0; j < resolved.Offsets.size(); ++j)
        resolved.LastOffsets[j] = *resolved.Offsets[j];
    if (count > 0) {
        resolved.First = readBack(0);
        resolved.Last = readBack(count - 1);
    }
}

void TZorvaneArmature::AnimateSkin(TMeshPositionBuffers* AMeshBuffers)
{
    IZorvaneAnimationHost* host = HostOf(Parent());
    TZorvaneAnimationManager* manager = host->AnimationManager();
    TZorvaneAnimation* current = manager != nullptr ? manager->Current() : nullptr;
    if (current != nullptr && current->Def() != nullptr) {
        if (current->Def()->IsCacheable()) {
            // The mesh draws the baked frames then.
            if (current->Def()->BufferingState() == TAnimationBufferingState::Ready)
                return;
        } else if (!current->IsRunning()) {
            return;
        }
    }
    if (auto* def = dynamic_cast<TArmatureDef*>(FDef))
        for (const TControllerDef* controller : def->Controllers())
            PrepareSkinAnimationStep(controller);
    // Positions only (a baked animation's buffers) and whole vertices are both written at the
    // buffer's position component: a positions-only buffer is the packed form.
    const bool useTransform = current != nullptr ? current->UseTransform() : true;
    const TMatrix3D transform = current != nullptr ? current->TransformMatrix() : TMatrix3D::Identity;
    for (TZorvaneMesh* mesh : std::vector<TZorvaneMesh*>(FMeshes)) {
        if (!mesh->VertexJointsExist())
            continue;
        fmx::TVertexBuffer* output = nullptr;
        if (AMeshBuffers != nullptr)
            if (auto* entry = AMeshBuffers->Find(mesh->MeshDef()))
                output = entry->get();
        if (output == nullptr && mesh->MeshData() != nullptr)
            output = &mesh->MeshData()->VertexBuffer();
        if (output != nullptr)
            SkinMesh(mesh, *output, useTransform, transform);
    }
}

void TZorvaneArmature::Render()
{
    TZorvaneTransform::Render();
    // Outside a model there is nothing to skin, and a draw must not fail for it.
    if (dynamic_cast<IZorvaneAnimationHost*>(Parent()) != nullptr)
        AnimateSkin(nullptr);
}

} // namespace zorvane
