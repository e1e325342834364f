/*
 * Builds joint skeletons from an armature definition, binds meshes to them through weighted
 * vertex-joint lists, and writes the blended vertex positions on each draw. Loading makes the root
 * joints, finds the target mesh of each controller and fills its joint list. Drawing then steps
 * the joints for each controller and skins the bound meshes into their own vertex buffers or into
 * buffers handed in. Between the two sits a cache of resolved meshes, which holds raw pointers
 * into joints and meshes. It must therefore be dropped whenever a joint, a binding or a mesh
 * changes.
 */
#include "Zorvane.Armature.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <unordered_map>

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

// Shared by all armatures; the atomic increment gives each new one its own number, and a freed
// armature's number is not handed out again.
std::atomic<std::int32_t> NextArmatureIndex{0};

// The parent must be both an animation host and a control, and no parent at all raises the same
// error. LoadControllers relies on this check when it uses its own cast of the parent without
// testing it.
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
    // Points into Current, so Current must not be resized once Resolve has set these pointers.
    struct TWeight {
        const TMatrix3D* Offset; // into Current
        float Weight;
    };
    const TZorvaneMesh* Mesh = nullptr;
    const TVertexJointsList* List = nullptr;
    // Together with Mesh and List this is the key Resolve compares; a list that changed its length
    // is resolved anew.
    std::int32_t Count = 0;
    std::vector<TPoint3D> Positions;   // the bind positions, out of the vertex records
    // With two vertices of 2 and 1 weights this holds 0, 2, 3: vertex 0 reads weights 0 and 1,
    // vertex 1 reads weight 2.
    std::vector<std::uint32_t> Starts; // per vertex, into Weights; one more than the vertices
    std::vector<TWeight> Weights;
    std::vector<float> Sums; // every weight of the vertex, joint or not
    // The distinct offset slots of the joints the weights read, and a copy of their values
    // taken at each skinning (sized once: the weights point into it). Reading the copy keeps
    // the vertex loop on one small block, and the copy is what the next skinning compares.
    std::vector<const TMatrix3D*> Offsets;
    std::vector<TMatrix3D> Current;

    // The last skinning: its inputs and every position it wrote.
    bool Skinned = false;
    // Compared by address only; whether the contents are still ours is checked against Written.
    const fmx::TVertexBuffer* Output = nullptr;
    bool UseTransform = false;
    TMatrix3D Transform;
    std::vector<TMatrix3D> LastOffsets;
    std::vector<TPoint3D> Written;
};

FMX_IMPLEMENT_CLASS(TZorvaneArmature, "Zorvane.Armature") {}

TZorvaneArmature::TZorvaneArmature(fmx::TComponent* AOwner)
    : TZorvaneTransform(AOwner), FArmatureIndex(NextArmatureIndex.fetch_add(1))
{
    FFrustumCullingCheck = false;
}

// Defined here rather than inline because destroying the cached entries needs the complete
// TResolvedMesh, which only this source defines.
TZorvaneArmature::~TZorvaneArmature() = default;

// One visible root joint is enough for true; without skeletons the answer is false. Only the roots
// are asked, and roots that are not joints are passed over.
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

// The colour of the first root that is a joint speaks for the whole armature; opaque white stands
// in when there is none.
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

// The first joint linked to a definition stays; later ones for the same definition are ignored.
// Cached weights were resolved through this map, so they are dropped.
void TZorvaneArmature::LinkJoint(const TJointDef* Key, TZorvaneJoint* AJoint)
{
    if (Key == nullptr || AJoint == nullptr || FJointMap.ContainsKey(Key))
        return;
    FJointMap.Add(Key, AJoint);
    FJointLinks.Include(AJoint);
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
    if (ARoot == nullptr || FSkeletons.Contains(ARoot))
        return;
    FSkeletons.Add(ARoot);
}

void TZorvaneArmature::AddMesh(TZorvaneMesh* AMesh)
{
    if (AMesh == nullptr || FMeshes.Contains(AMesh))
        return;
    FMeshes.Add(AMesh);
}

// A joint may be listed under several definitions, so the whole map is searched. The pointer is
// only compared, not followed, as the joint is going away. The cache goes too, since its offset
// pointers lead into joints.
void TZorvaneArmature::JointFreed(const TZorvaneJoint* AGone)
{
    for (const TJointDef* key : FJointMap.Keys()) {
        TZorvaneJoint* joint = nullptr;
        if (FJointMap.TryGetValue(key, joint) && joint == AGone)
            FJointMap.Remove(key);
    }
    ForgetResolved();
}

// Both lists know meshes by address alone. A later mesh at the same address would otherwise miss
// its own log line or match the old entry.
void TZorvaneArmature::MeshFreed(const TZorvaneMesh* AGone) noexcept
{
    FOverlongLogged.erase(std::remove(FOverlongLogged.begin(), FOverlongLogged.end(), AGone), FOverlongLogged.end());
    ForgetResolved();
}

// The record of the last skinning goes with each entry, so the next SkinMesh resolves the mesh
// again and writes its positions even if nothing else changed.
void TZorvaneArmature::ForgetResolved() noexcept
{
    FResolved.clear();
}

void TZorvaneArmature::CalculateInverseBindTransformMatrix(const TControllerDef* ACtrl)
{
    for (TZorvaneTransform* root : FSkeletons.Items())
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(root))
            joint->CalculateInverseBindTransformMatrix(ACtrl, TMatrix3D::Identity);
}

void TZorvaneArmature::PrepareSkinAnimation()
{
    for (TZorvaneTransform* root : FSkeletons.Items())
        if (auto* joint = dynamic_cast<TZorvaneJoint*>(root))
            joint->PrepareSkinAnimation();
}

// Has to run for a controller before its meshes are skinned: SkinMesh copies the joints' offsets
// as they stand at that moment. AnimateSkin keeps this order.
void TZorvaneArmature::PrepareSkinAnimationStep(const TControllerDef* ACtrl)
{
    for (TZorvaneTransform* root : FSkeletons.Items())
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
    // Needs the parent to be set already, as HostOf raises without a model above. The children
    // taken over from the segment are in place before any joint is built.
    HostOf(Parent())->ResolvingSegment(ADef->Id(), this);
    auto* def = dynamic_cast<TArmatureDef*>(ADef);
    if (def == nullptr)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    // Controllers name their skeleton roots through their skins; without controllers the
    // definition's single root joint is all there is to build from.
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
    // The loop runs over a copy, so a change to the definition's list while controls are being
    // built cannot invalidate the iteration.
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
                // Roots are matched by joint definition, so two controllers whose skins name the
                // same joint share one skeleton instead of building it twice.
                for (TZorvaneTransform* existing : FSkeletons)
                    if (existing->Def() == jointDef)
                        root = dynamic_cast<TZorvaneJoint*>(existing);
                if (root == nullptr) {
                    root = CreateJointFromDefinition(this, this, jointDef, false);
                    AddSkeleton(root);
                }
                // A skin may list the same joint twice; a root held twice would apply its weights
                // to each mesh twice in BindMesh.
                if (std::find(roots.begin(), roots.end(), root) == roots.end())
                    roots.push_back(root);
            }
        }
        const std::string targetId = controller->Target() != nullptr ? controller->Target()->Id() : std::string();
        auto* target = dynamic_cast<TZorvaneControl*>(model->FindControlByDeepSearch(targetId));
        if (target == nullptr) {
            // The search may miss the model itself, so its own name is tried before giving up. Any
            // other unknown target dumps the component tree to the log and ends loading with an
            // exception.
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
        // A transform that is not a mesh is accepted as a target but has nothing to bind; the
        // skeletons made above stay.
        if (mesh == nullptr)
            continue;
        // A mesh with vertices of its own, or without sub-meshes, is bound itself. One with 0
        // vertices and 3 sub-meshes only groups them, so the three are bound instead.
        const bool ownVertices = mesh->MeshData() != nullptr && mesh->MeshData()->VertexBuffer().Length() > 0;
        if (mesh->Meshes().empty() || ownVertices) {
            AddMesh(mesh);
            // A mesh that already has a joint list, for instance from an earlier controller, keeps
            // that binding.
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
            // Once after all sub-meshes, because the calculation depends on the controller and not
            // on a single mesh.
            CalculateInverseBindTransformMatrix(controller);
        }
    }
}

// The joint list is generated first and then handed to each root to fill. Dropping the cache at
// the end matters: a refilled list can have the same address and length as before, which Resolve
// could not tell apart.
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
    // A hit rests on addresses and length, so changed weights in a list of equal length go
    // unnoticed here. That is why the methods that change joints or bindings call ForgetResolved.
    for (const auto& resolved : FResolved)
        if (resolved->Mesh == AMesh && resolved->List == &AList && resolved->Count == AList.Count())
            return *resolved;
    // Keeps at most one entry per mesh; a stale one for another list or length goes before the new
    // one is built.
    std::erase_if(FResolved, [AMesh](const auto& resolved) { return resolved->Mesh == AMesh; });
    auto resolved = std::make_unique<TResolvedMesh>();
    resolved->Mesh = AMesh;
    resolved->List = &AList;
    resolved->Count = AList.Count();
    const TControllerDef* controller = AList.Controller();
    // Selects which of a joint's offset slots applies to this list; -1 when the list has no
    // controller.
    const int index = controller != nullptr ? controller->Index() : -1;
    resolved->Positions.reserve(static_cast<std::size_t>(AList.Count()));
    resolved->Starts.reserve(static_cast<std::size_t>(AList.Count()) + 1);
    resolved->Sums.reserve(static_cast<std::size_t>(AList.Count()));
    auto& list = const_cast<TVertexJointsList&>(AList);
    // Maps each offset slot to its place in Offsets. Weights reading slots A, B, A give Offsets
    // {A, B} and weightOffsets {0, 1, 0}, so a joint shared by many vertices is copied only once
    // per skinning.
    std::unordered_map<const TMatrix3D*, std::uint32_t> offsetIndex;
    std::vector<std::uint32_t> weightOffsets;
    for (std::int32_t i = 0; i < AList.Count(); ++i) {
        const TVertexJoints& vertex = *list.GetItemPtr(i);
        resolved->Positions.push_back(vertex.Position);
        resolved->Starts.push_back(static_cast<std::uint32_t>(resolved->Weights.size()));
        float sum = 0;
        // The stored count is capped at the size of the arrays, so a larger one cannot read past
        // them.
        const int count = std::min<int>(vertex.JointsCount, MaxJointsPerVertex);
        for (int k = 0; k < count; ++k) {
            // A definition the armature has no joint for raises the dictionary's error.
            TZorvaneJoint* joint = FJointMap.Items(vertex.JointsArray[static_cast<std::size_t>(k)]);
            const float weight = vertex.WeightsArray[static_cast<std::size_t>(k)];
            if (joint != nullptr) {
                const TMatrix3D* offset = joint->CurrentOffsetSlot(index);
                const auto [entry, added] =
                    offsetIndex.try_emplace(offset, static_cast<std::uint32_t>(resolved->Offsets.size()));
                if (added)
                    resolved->Offsets.push_back(offset);
                // The offset stays null for now; its target in Current does not exist until all
                // distinct slots are known.
                resolved->Weights.push_back({nullptr, weight});
                weightOffsets.push_back(entry->second);
            }
            sum += weight;
        }
        resolved->Sums.push_back(sum);
    }
    // The closing entry lets the last vertex find the end of its weights through starts[i + 1]
    // like the others.
    resolved->Starts.push_back(static_cast<std::uint32_t>(resolved->Weights.size()));
    // Current gets its final size before any address in it is taken; growing it afterwards would
    // leave the weights pointing at freed memory.
    resolved->Current.resize(resolved->Offsets.size());
    for (std::size_t w = 0; w < weightOffsets.size(); ++w)
        resolved->Weights[w].Offset = &resolved->Current[weightOffsets[w]];
    // Entries are held by pointer, so the returned reference survives growth of FResolved, but not
    // a call to ForgetResolved.
    FResolved.push_back(std::move(resolved));
    return *FResolved.back();
}

namespace {

// Compares bits, not numbers: 0.0 and -0.0 count as different, which costs at most one needless
// skinning, while an identical NaN counts as the same.
bool SameBits(const TMatrix3D& A, const TMatrix3D& B) noexcept
{
    return std::memcmp(&A, &B, sizeof(TMatrix3D)) == 0;
}

// Whether the buffer's first positions are, bit for bit, the ones given.
bool HoldsPositions(const std::uint8_t* ABase, std::size_t AStride, const std::vector<TPoint3D>& APositions) noexcept
{
    if (APositions.empty())
        return true;
    // A packed buffer is compared in one block. Otherwise only the position bytes of each vertex
    // are read: with a stride of 32 these start at bytes 0, 32 and 64 from ABase.
    if (AStride == sizeof(TPoint3D))
        return std::memcmp(ABase, APositions.data(), APositions.size() * sizeof(TPoint3D)) == 0;
    for (std::size_t i = 0; i < APositions.size(); ++i)
        if (std::memcmp(ABase + i * AStride, &APositions[i], sizeof(TPoint3D)) != 0)
            return false;
    return true;
}

} // namespace

// Each position becomes the weighted sum of the bind position taken through its joints' offsets,
// starting from the stored bind positions and not from the buffer, so errors do not build up over
// frames. The mesh must have its joint list, which AnimateSkin checks before calling.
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
        // With 100 records for a buffer of 80 vertices, the first 80 are skinned and the message
        // appears once per mesh. In the opposite case the vertices beyond the records stay
        // untouched.
        count = AOutput.Length();
    }
    auto* base = static_cast<std::uint8_t*>(AOutput.Buffer()) + offset;
    const auto stride = static_cast<std::size_t>(AOutput.VertexSize());
    // The same inputs bit for bit, and the buffer still holds every position the last skinning
    // wrote (nobody wrote over one since): skinning again would write the same bytes.
    bool same = resolved.Skinned && resolved.Output == &AOutput &&
                resolved.Written.size() == static_cast<std::size_t>(count) && resolved.UseTransform == AUseTransform &&
                (!AUseTransform || SameBits(resolved.Transform, ATransform)) &&
                resolved.LastOffsets.size() == resolved.Current.size();
    // Refreshed on every call, even when the check above has already failed, because the vertex
    // loop reads its matrices from this copy.
    for (std::size_t j = 0; j < resolved.Offsets.size(); ++j)
        resolved.Current[j] = *resolved.Offsets[j];
    same = same && (resolved.Current.empty() || std::memcmp(resolved.LastOffsets.data(), resolved.Current.data(),
                                                            resolved.Current.size() * sizeof(TMatrix3D)) == 0);
    // Reading the buffer back is left for last, when every cheaper comparison has already matched.
    if (same && HoldsPositions(base, stride, resolved.Written))
        return;
    resolved.Written.resize(static_cast<std::size_t>(count));
    // Plain pointers and copies: the stores below would otherwise make the compiler read every
    // vector's data pointer and the transform again for each vertex.
    const TPoint3D* positions = resolved.Positions.data();
    const std::uint32_t* starts = resolved.Starts.data();
    const TResolvedMesh::TWeight* weights = resolved.Weights.data();
    const float* sums = resolved.Sums.data();
    TPoint3D* written = resolved.Written.data();
    const TMatrix3D transform = ATransform;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        const TPoint3D p = positions[i];
        float x = 0;
        float y = 0;
        float z = 0;
        for (auto w = starts[i]; w < starts[i + 1]; ++w) {
            const TMatrix3D& m = *weights[w].Offset;
            const float weight = weights[w].Weight;
            // The point is a row vector, so the fourth row, m41 to m43, holds the translation. The
            // weight scales the whole transformed point, translation included.
            x += (p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41) * weight;
            y += (p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42) * weight;
            z += (p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43) * weight;
        }
        // Whatever the weights leave short of 1 stays with the bind position. Weights 0.5 and 0.25
        // sum to 0.75, so a quarter of the bind position is kept; a vertex without weights stays
        // where it was bound.
        const float keep = 1 - sums[i];
        TPoint3D result(p.X * keep + x, p.Y * keep + y, p.Z * keep + z);
        if (AUseTransform)
            result = result * transform;
        // Only the position bytes are written, so other components of the vertex survive. The same
        // bytes go to Written, which the next call compares with the buffer.
        std::memcpy(base + i * stride, &result, sizeof(result));
        written[i] = result;
    }
    // Counts the skinnings that wrote positions; calls that returned early are not included.
    ++FSkinnings;
    resolved.Skinned = true;
    resolved.Output = &AOutput;
    resolved.UseTransform = AUseTransform;
    resolved.Transform = ATransform;
    resolved.LastOffsets = resolved.Current;
}

// Steps the joints, then skins each bound mesh. Null buffers mean the meshes' own vertex data is
// the target. Raises when the parent is not a model.
void TZorvaneArmature::AnimateSkin(TMeshPositionBuffers* AMeshBuffers)
{
    IZorvaneAnimationHost* host = HostOf(Parent());
    TZorvaneAnimationManager* manager = host->AnimationManager();
    TZorvaneAnimation* current = manager != nullptr ? manager->Current() : nullptr;
    if (current != nullptr && current->Def() != nullptr) {
        // A cacheable animation is skinned live until its buffers are ready, running or not. One
        // that cannot be cached is skinned only while it runs, so a stopped one leaves the mesh in
        // its last pose.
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
    // Without a current animation the transform is switched on but is the identity, so the blended
    // positions come out unchanged.
    const TMatrix3D transform = current != nullptr ? current->TransformMatrix() : TMatrix3D::Identity;
    for (TZorvaneMesh* mesh : FMeshes.Items()) {
        if (!mesh->VertexJointsExist())
            continue;
        // A buffer supplied for the mesh's definition wins; a mesh without an entry falls back to
        // its own vertex buffer, and one with neither is skipped.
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

// Skinning is asked for on each draw. While joints, transform and buffer stay as they were,
// SkinMesh returns before writing, so a still model costs only the joint step and the comparisons.
void TZorvaneArmature::Render()
{
    TZorvaneTransform::Render();
    // Outside a model there is nothing to skin, and a draw must not fail for it.
    if (dynamic_cast<IZorvaneAnimationHost*>(Parent()) != nullptr)
        AnimateSkin(nullptr);
}

} // namespace zorvane
