/*
 * Binds mesh vertices to skeleton joints: it stores which joints move which vertices and how
 * strongly, and reads, checks, normalises, draws and writes that data. A TControllerDef owns one
 * TSkinDef, which owns an ordered list of linked joint references, each with parallel arrays of
 * indices and weights. A reference's place in that list also selects its bind pose, so both lists
 * must keep the same order. For skinning, GenerateVertexJoints makes a list with one item per
 * vertex and ApplyVertexJointsRelation then fills in the joints. Where the mesh has a vertex index
 * map, an entry's index is a key of that map and not a vertex number.
 */
#include "Zorvane.DefTypes.Skins.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Fmx.Numbers.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

// ---------------------------------------------------------------------------------------------
// TVertexJoints, TVertexJointsList

bool TVertexJoints::JointExists(const TJointDef* AJoint) const noexcept
{
    return std::find(JointsArray.begin(), JointsArray.end(), AJoint) != JointsArray.end();
}

void TVertexJoints::Add(TJointDef* AJoint, float AWeight)
{
    // A joint already on the vertex is left with its first weight; the second is neither added nor
    // put in its place. As this comes before the range check, repeating a joint on a full vertex
    // does not throw.
    if (JointExists(AJoint))
        return;
    // Both arrays are filled in step up to JointsCount, so this check keeps the writes below
    // inside them.
    if (JointsCount >= MaxJointsPerVertex)
        throw fmx::Exception("TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints "
                             "on a single vertex");
    JointsArray[JointsCount] = AJoint;
    WeightsArray[JointsCount] = AWeight;
    ++JointsCount;
}

// The items exist from the start, so GetItemPtr can be used for each index below ACapacity without
// adding anything first. A negative capacity gives an empty list.
TVertexJointsList::TVertexJointsList(TControllerDef* AController, std::int32_t ACapacity)
    : FController(AController), FItems(static_cast<std::size_t>(std::max(ACapacity, 0)))
{
}

TVertexJoints TVertexJointsList::GetItem(std::int32_t AIndex) const
{
    // Tested while still signed: cast first, an index of -1 would become a huge unsigned one. The
    // item is returned as a copy, so changing it leaves the list alone until SetItem stores it
    // back.
    if (AIndex < 0 || AIndex >= Count())
        throw fmx::EListError(fmx::Format(fmx::SListIndexError, AIndex));
    return FItems[static_cast<std::size_t>(AIndex)];
}

void TVertexJointsList::SetItem(std::int32_t AIndex, const TVertexJoints& AValue)
{
    if (AIndex < 0 || AIndex >= Count())
        throw fmx::EListError(fmx::Format(fmx::SListIndexError, AIndex));
    FItems[static_cast<std::size_t>(AIndex)] = AValue;
}

// ---------------------------------------------------------------------------------------------
// TControllerDef

TControllerDef::TControllerDef(TTransformDef* ATarget) : FTarget(ATarget) {}

// Defined here, where TSkinDef is a complete type, as deleting the owned skin requires.
TControllerDef::~TControllerDef() = default;

void TControllerDef::SetSkin(std::unique_ptr<TSkinDef> AValue)
{
    // Takes ownership and destroys the former skin, so pointers got earlier from GetJointRef or
    // Skin must not be used afterwards.
    FSkin = std::move(AValue);
}

TJointRefDef* TControllerDef::GetJointRef(std::string_view AId) const
{
    return FSkin ? FSkin->GetJointRef(AId) : nullptr;
}

TJointRefDef* TControllerDef::GetJointRef(const TJointDef* AJoint) const
{
    return FSkin ? FSkin->GetJointRef(AJoint) : nullptr;
}

std::int64_t TControllerDef::GetSize() const
{
    return TCustomDef::GetSize() + (FSkin ? FSkin->GetSize() : 0);
}

TJSONObject TControllerDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    object.AddPair("Target", FTarget ? FTarget->Id() : std::string());
    // Without a skin an explicit null is written; FromJSON takes any value that is not an object
    // as no skin and returns early.
    if (FSkin)
        object.AddPair("Skin", FSkin->ToJSON());
    else
        object.AddNull("Skin");
    return object;
}

void TControllerDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    const TJSONValue skin = AValue.Get("Skin");
    if (!skin.IsObject())
        return;
    // The skin is attached before it is read, so if reading throws the controller still owns what
    // was read so far. It is given this controller as owner because ReadLinks asks Controller()
    // when it makes joint references.
    SetSkin(std::make_unique<TSkinDef>(this));
    FSkin->FromJSON(AModel, skin);
    // Tells the armature of each skeleton root about this controller. The roots exist only once
    // the skin has been read, hence the order. Roots are not tested for null here because
    // ReadLinks adds none, but a joint may lack an armature.
    for (const TJointRefDef* root : FSkin->Skeletons())
        if (TArmatureDef* armature = root->Joint() ? root->Joint()->Armature() : nullptr)
            armature->AddController(this);
}

// ---------------------------------------------------------------------------------------------
// TSkinDef

TSkinDef::TSkinDef(TCustomDef* AController) : TTransformDef(AController) {}

// This body runs before the members are destroyed, so the linked references are still alive while
// the roots are compared with them.
TSkinDef::~TSkinDef()
{
    // Standalone skeleton roots are the skin's own; a root that is also linked goes with the
    // linked list, and a root listed twice is freed once.
    std::unordered_set<TJointRefDef*> standalone;
    for (TJointRefDef* root : FSkeletons)
        if (root && root->IsStandalone())
            standalone.insert(root);
    // Only addresses are compared here; the linked references themselves are freed with
    // FLinkedJoints after this body.
    for (const auto& linked : FLinkedJoints)
        standalone.erase(linked.get());
    for (TJointRefDef* root : standalone)
        delete root;
    FSkeletons.clear();
}

TControllerDef* TSkinDef::Controller() const noexcept
{
    // The owner is accepted as any TCustomDef, so an owner of another type gives null here, as a
    // missing one does. Callers have to expect that.
    return dynamic_cast<TControllerDef*>(GetOwnerRef());
}

TTransformDef* TSkinDef::Target() const noexcept
{
    const TControllerDef* controller = Controller();
    return controller ? controller->Target() : nullptr;
}

void TSkinDef::SetTarget(TTransformDef* AValue)
{
    // Without a controller there is nowhere to keep a target, and the call does nothing.
    if (TControllerDef* controller = Controller())
        controller->SetTarget(AValue);
}

TMeshDef* TSkinDef::TargetMesh() const noexcept
{
    // Null means either no target or a target that is not a mesh. Code that must tell the two
    // apart, as the vertex check does, asks Target() first.
    return dynamic_cast<TMeshDef*>(Target());
}

TJointRefDef* TSkinDef::LinkJoint(std::unique_ptr<TJointRefDef> AJointRef)
{
    if (!AJointRef)
        return nullptr;
    // The index is taken before the push, so it equals the position the reference gets: the third
    // one linked has 2. The returned pointer stays good while the list grows, since the list holds
    // pointers and not the references themselves.
    AJointRef->FLinkIndex = static_cast<std::int32_t>(FLinkedJoints.size());
    FLinkedJoints.push_back(std::move(AJointRef));
    return FLinkedJoints.back().get();
}

TJointRefDef* TSkinDef::GetJointRef(std::string_view AId) const
{
    // A linear search by the id of the joint behind each reference. References without a joint are
    // passed over, and the first match wins.
    for (const auto& ref : FLinkedJoints)
        if (ref->Joint() && ref->Joint()->Id() == AId)
            return ref.get();
    return nullptr;
}

TJointRefDef* TSkinDef::GetJointRef(const TJointDef* AJoint) const
{
    // Compares addresses, so a null AJoint finds the first reference that has no joint.
    for (const auto& ref : FLinkedJoints)
        if (ref->Joint() == AJoint)
            return ref.get();
    return nullptr;
}

std::int32_t TSkinDef::GetJointIndex(std::string_view AId) const
{
    // Compares the reference's own Id(), where GetJointRef above compares the id of the joint it
    // names. The result also serves as an index into the bind poses; -1 means not found.
    for (std::size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->Id() == AId)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t TSkinDef::GetJointIndex(const TJointDef* AJoint) const
{
    for (std::size_t i = 0; i < FLinkedJoints.size(); ++i)
        if (FLinkedJoints[i]->Joint() == AJoint)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::string TSkinDef::LinkedJointsToString() const
{
    std::string text;
    for (const auto& ref : FLinkedJoints) {
        if (!text.empty())
            text += ", ";
        text += ref->Id();
    }
    return text;
}

void TSkinDef::AdjustBindPosesArrayLength(std::int32_t AIndex)
{
    // Only ever grows: index 3 with 2 poses present makes 4, and index 0 then changes nothing. The
    // poses already there are kept, and a negative index is ignored.
    if (AIndex >= 0 && FBindPoses.size() < static_cast<std::size_t>(AIndex) + 1)
        FBindPoses.resize(static_cast<std::size_t>(AIndex) + 1, fmx::TMatrix3D());
}

void TSkinDef::SetBindPosesArrayLength(std::int32_t ACount)
{
    // Sets the exact length, so unlike the method above it also drops poses beyond ACount. A
    // negative count empties the array.
    FBindPoses.resize(static_cast<std::size_t>(std::max(ACount, 0)), fmx::TMatrix3D());
}

bool TSkinDef::BindShapeMatrixIsIdentity() const noexcept
{
    // The tolerance is far below the step between neighbouring floats near 1 (about 6E-8), so a
    // diagonal element has to be exactly 1, while the others may stray from 0 by 1E-40 at most.
    for (int i = 0; i < 16; ++i)
        if (std::fabs(FBindShapeMatrix.Data()[i] - fmx::TMatrix3D::Identity.Data()[i]) > 1E-40f)
            return false;
    return true;
}

void TSkinDef::ApplyBindPoses()
{
    for (const auto& ref : FLinkedJoints)
        ref->ApplyBindPose(this);
}

void TSkinDef::GetSkeletonJointTransformations(std::span<fmx::TMatrix3D> AJointTransfArr,
                                               const fmx::TMatrix3D& ATransform) const
{
    const auto count = static_cast<std::int64_t>(FLinkedJoints.size());
    // Both sizes are checked before the first write, so a throw leaves the output untouched. More
    // poses or more room than linked joints is accepted, and the surplus output elements keep
    // their values.
    if (static_cast<std::int64_t>(FBindPoses.size()) < count)
        throw fmx::Exception(
            fmx::Format("TSkinDef.GetSkeletonJointTransformations - %d bind poses for %d linked joints",
                        static_cast<std::int64_t>(FBindPoses.size()), count));
    if (static_cast<std::int64_t>(AJointTransfArr.size()) < count)
        throw fmx::Exception(fmx::Format("TSkinDef.GetSkeletonJointTransformations - room for %d of %d linked joints",
                                         static_cast<std::int64_t>(AJointTransfArr.size()), count));
    for (std::size_t i = 0; i < FLinkedJoints.size(); ++i) {
        const TJointDef* joint = FLinkedJoints[i]->Joint();
        // A reference without a joint counts as an untransformed one, so the output keeps one
        // matrix for each linked joint and the indices do not shift.
        const fmx::TMatrix3D jointMatrix = joint ? joint->Transform() : fmx::TMatrix3D::Identity;
        // The inverse bind pose cancels the pose the joint had when it was bound: a joint whose
        // transform still equals its bind pose gives the identity, and only ATransform remains.
        AJointTransfArr[i] = ATransform * (jointMatrix * FBindPoses[i].Inverse());
    }
}

void TSkinDef::CalculateInverseBindTransformMatrix(const fmx::TMatrix3D& /*ABindShapeMatrix*/) const
{
    throw fmx::Exception("TODO: not working yet!");
}

std::unique_ptr<TVertexJointsList> TSkinDef::GenerateVertexJoints(const fmx::TMatrix3D& /*ABindShapeMatrix*/,
                                                                  TMeshDef* AMeshDef) const
{
    // The positions stay the mesh's own; the skinning applies the bind shape.
    TMeshDef* mesh = AMeshDef;
    // A mesh passed in takes the place of the skin's target. Without one, a missing target throws,
    // but a target that is not a mesh gives null, so callers have to handle both.
    if (!mesh) {
        TTransformDef* target = Target();
        if (!target)
            throw fmx::Exception(fmx::Format("missing target definition in skin `%s`", Id()));
        mesh = dynamic_cast<TMeshDef*>(target);
        if (!mesh)
            return nullptr;
    }
    const fmx::TVertexBuffer* vertices = mesh->VertexSource();
    if (!vertices || !mesh->IndexSource())
        return nullptr;
    // One item per vertex, in the order of the vertex buffer. Only positions are set here; the
    // joints and weights come from ApplyVertexJointsRelation.
    auto list = std::make_unique<TVertexJointsList>(Controller(), vertices->Length());
    for (std::int32_t i = 0; i < vertices->Length(); ++i)
        list->GetItemPtr(i)->Position = vertices->Vertices(i);
    return list;
}

void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices) const
{
    if (!Controller() || !AVertices)
        return;
    const std::int32_t count = AVertices->Count();
    for (const auto& ref : FLinkedJoints) {
        TTransformDef* target = ref->Target();
        if (!target) {
            fmx::Log::d("TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s",
                        ref->Joint() ? ref->Joint()->Id() : std::string());
            return;
        }
        const auto* mesh = dynamic_cast<const TMeshDef*>(target);
        // A reference aimed at something other than a mesh has no vertices to weight, so only that
        // reference is passed over.
        if (!mesh)
            continue;
        const TVertexIndexMap& map = mesh->VertexIndexMap();
        const std::vector<float>& weights = ref->Weights();
        const std::vector<std::int32_t>& indices = ref->Indices();
        for (std::size_t n = 0; n < ref->EntryCount(); ++n) {
            const std::int32_t index = indices[n];
            // Without a map the entry's index is the vertex number itself, and one outside the
            // list is an error. With a map, unknown keys and vertices beyond the list are skipped
            // quietly instead.
            if (map.IsEmpty()) {
                if (index < 0 || index >= count)
                    throw fmx::Exception(
                        fmx::Format("TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (%d / %d",
                                    static_cast<std::int64_t>(n), count));
                // Add keeps the first weight of a joint on a vertex and throws when the vertex has
                // no place left, which ends the whole pass.
                AVertices->GetItemPtr(index)->Add(ref->Joint(), weights[n]);
                continue;
            }
            const std::vector<std::uint32_t>* listed =
                index < 0 ? nullptr : map.Find(static_cast<std::uint32_t>(index));
            if (!listed)
                continue;
            // One key can stand for several vertices, and each gets the full weight: if key 7
            // lists 12 and 30, a weight of 0.5 at index 7 goes to both.
            for (const std::uint32_t vertex : *listed)
                if (vertex < static_cast<std::uint32_t>(count))
                    AVertices->GetItemPtr(static_cast<std::int32_t>(vertex))->Add(ref->Joint(), weights[n]);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Weights per vertex
//
// Normalising and checking look at every entry that names a vertex. The weights stay where
// they are (one array per reference); each pass walks the references in order and each one's
// entries in order, adding into one slot per vertex. A vertex's entries are thus met in the
// same order by every pass (reference order, then entry order), so its sums come out the same
// however the entries are spread, and no per-vertex list of entries is built.

struct TSkinDef::TWeightSlots {
    // The vertices examined: the keys of the mesh's vertex index map in its order when it has
    // any, else every vertex index.
    const TVertexIndexMap* Map = nullptr;
    // Read from the mesh's vertex source without a test, so callers must make sure that source
    // exists before they build this struct.
    std::int32_t VertexCount = 0;
    // The length of each per-vertex array: a map with 8 keys over 24 vertices gives 8 slots, and
    // no map gives 24.
    std::size_t Slots = 0;

    explicit TWeightSlots(const TMeshDef& AMesh) : VertexCount(AMesh.VertexSource()->Length())
    {
        if (!AMesh.VertexIndexMap().IsEmpty())
            Map = &AMesh.VertexIndexMap();
        Slots = Map ? Map->Count() : static_cast<std::size_t>(VertexCount);
    }

    // Calls AVisit(slot, weight) for every entry that names an examined vertex.
    template <class F>
    void ForEachEntry(const TJointRefDefList& ALinked, F AVisit) const
    {
        for (const auto& ref : ALinked) {
            const std::int32_t* indices = ref->Indices().data();
            // The pointer is to mutable floats although the method is const, so a visitor that
            // takes its weight by reference changes the stored weight. Normalising relies on this.
            float* weights = ref->Weights().data();
            const std::size_t count = ref->EntryCount();
            if (Map) {
                for (std::size_t n = 0; n < count; ++n)
                    if (indices[n] >= 0)
                        if (const std::ptrdiff_t slot = Map->IndexOf(static_cast<std::uint32_t>(indices[n])); slot >= 0)
                            AVisit(static_cast<std::size_t>(slot), weights[n]);
                continue;
            }
            // The unsigned cast makes one comparison do for both ends: -1 becomes 4294967295,
            // which is never below the vertex count.
            for (std::size_t n = 0; n < count; ++n)
                if (static_cast<std::uint32_t>(indices[n]) < static_cast<std::uint32_t>(VertexCount))
                    AVisit(static_cast<std::size_t>(indices[n]), weights[n]);
        }
    }

    // Every slot's sum in single precision.
    std::vector<float> Sums(const TJointRefDefList& ALinked) const
    {
        std::vector<float> sums(Slots, 0.0f);
        // A slot that no entry names keeps its sum of 0.
        ForEachEntry(ALinked, [&](std::size_t ASlot, float AWeight) { sums[ASlot] += AWeight; });
        return sums;
    }
    // The vertex (or map key) a slot stands for.
    std::int64_t Vertex(std::size_t ASlot) const
    {
        return Map ? static_cast<std::int64_t>(Map->At(ASlot).first) : static_cast<std::int64_t>(ASlot);
    }
};

namespace {

constexpr std::string_view SNoModel = "model not assigned in controller-mesh";

// Whether a sum of weights is 1 (or -1) within a tolerance, as fmx::SameValue compares with 1:
// a tolerance of 0 stands for 1e-12 there. Asked once per vertex, so the tolerance is settled
// once.
class TUnitSum {
public:
    // With a tolerance of 0, only a float of exactly 1 or -1 passes, because the floats next to 1
    // are further off than 1E-12.
    explicit TUnitSum(double ATolerance) noexcept : FEpsilon(ATolerance == 0 ? 1E-12 : ATolerance) {}
    bool operator()(float ASum) const noexcept
    {
        // With a tolerance of 0.01, -0.995 passes (0.005 off) and 0.98 does not. A NaN sum fails
        // too, as comparisons with NaN are false.
        return std::fabs(std::fabs(static_cast<double>(ASum)) - 1.0) <= FEpsilon;
    }

private:
    double FEpsilon;
};

} // namespace

void TSkinDef::NormalizeJointVertexWeights(double AWeightTolerance)
{
    const TMeshDef* mesh = TargetMesh();
    // With no vertices, skeletons or linked joints there is nothing to scale and the call returns
    // quietly. The vertex source must also be known to exist before TWeightSlots is built.
    if (!mesh || !mesh->VertexSource() || mesh->VertexSource()->Length() == 0 || FSkeletons.empty() ||
        FLinkedJoints.empty())
        return;
    const TWeightSlots slots(*mesh);
    const TUnitSum sumsToOne(AWeightTolerance);
    // The divisor of each slot: 0 where the weights already sum to 1 (they stay), NaN where
    // they cannot be scaled (a sum of 0 would turn them into NaN).
    std::vector<float> divisors = slots.Sums(FLinkedJoints);
    bool scaling = false;
    for (float& sum : divisors) {
        if (sumsToOne(sum)) {
            sum = 0;
            continue;
        }
        // Dividing by the absolute sum keeps the signs of the weights: 0.5 and 1.5 become 0.25 and
        // 0.75, while a sum of -2 becomes -1, which sumsToOne accepts as well.
        const float divisor = std::fabs(sum);
        // A vertex that no entry names has a sum of 0 and gets NaN here, so it later makes the
        // call throw unless the tolerance is wide enough to accept 0.
        sum = divisor > 0 && std::isfinite(divisor) ? divisor : std::numeric_limits<float>::quiet_NaN();
        scaling = true;
    }
    // Leaves before the weights are copied when each vertex already passes.
    if (!scaling)
        return;
    // Scaled in place, keeping the weights as they were until every vertex is known to sum to
    // 1 afterwards (one copy, where a pass that only adds up the scaled weights would cost a
    // walk over the entries).
    std::size_t weightCount = 0;
    for (const auto& ref : FLinkedJoints)
        weightCount += ref->Weights().size();
    std::vector<float> before;
    before.reserve(weightCount);
    for (const auto& ref : FLinkedJoints)
        before.insert(before.end(), ref->Weights().begin(), ref->Weights().end());
    std::vector<float> scaledSums(slots.Slots, 0.0f);
    slots.ForEachEntry(FLinkedJoints, [&](std::size_t ASlot, float& AWeight) {
        // The test is false for 0 and for NaN alike, so vertices that are fine and vertices that
        // cannot be scaled both keep their weights in this pass.
        if (const float divisor = divisors[ASlot]; divisor > 0) {
            AWeight /= divisor;
            scaledSums[ASlot] += AWeight;
        }
    });
    // The slot count stands for no failure, as it is one past the last slot; the loop stops at the
    // first slot that fails.
    std::size_t failed = slots.Slots;
    for (std::size_t slot = 0; slot < slots.Slots && failed == slots.Slots; ++slot) {
        const float divisor = divisors[slot];
        if (std::isnan(divisor) || (divisor > 0 && !sumsToOne(scaledSums[slot])))
            failed = slot;
    }
    if (failed == slots.Slots)
        return;
    // The first vertex that cannot be scaled (a sum of 0 or one that misses 1 once scaled)
    // raises; the vertices before it stay scaled, the others get their weights back.
    const float* kept = before.data();
    // Walks the references in the order they were copied in, moving kept on by each one's length,
    // so each gets its own weights back.
    for (const auto& ref : FLinkedJoints) {
        std::copy_n(kept, ref->Weights().size(), ref->Weights().begin());
        kept += ref->Weights().size();
    }
    // Divides the restored weights again, but only for slots before the failed one. The divisors
    // have not changed, so the results are the same as in the first pass.
    slots.ForEachEntry(FLinkedJoints, [&](std::size_t ASlot, float& AWeight) {
        if (const float divisor = divisors[ASlot]; ASlot < failed && divisor > 0)
            AWeight /= divisor;
    });
    throw fmx::Exception(fmx::Format("TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d",
                                     slots.Vertex(failed)));
}

std::int32_t TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(double AWeightTolerance) const
{
    try {
        // The early results run from the most basic lack onwards: 0 with no target at all, 4
        // without a mesh that has vertices, 5 without skeletons and 6 without linked joints. Later
        // tests can rely on the earlier ones.
        if (!Target())
            return 0;
        const TMeshDef* mesh = TargetMesh();
        if (!mesh || !mesh->VertexSource() || mesh->VertexSource()->Length() == 0)
            return 4;
        if (FSkeletons.empty())
            return 5;
        if (FLinkedJoints.empty())
            return 6;
        const TWeightSlots slots(*mesh);
        const std::vector<float> sums = slots.Sums(FLinkedJoints);
        const TUnitSum sumsToOne(AWeightTolerance);
        std::int32_t status = 0;
        for (std::size_t slot = 0; slot < slots.Slots; ++slot) {
            // A bad sum does not end the loop, so each failing vertex is logged while the result
            // stays one status.
            if (sumsToOne(sums[slot]))
                continue;
            fmx::Log::d("vertex #%d - invalid weight = %n (error = %d)", slots.Vertex(slot), sums[slot], 2);
            status = 2;
        }
        // Slots cover only the map's keys, so a vertex that no key lists would go unseen by the
        // sums above. Without a map each vertex has a slot of its own and this step is not needed.
        if (slots.Map) {
            const std::int32_t vertexCount = slots.VertexCount;
            std::vector<bool> listed(static_cast<std::size_t>(vertexCount), false);
            for (const auto& [key, vertices] : *slots.Map)
                for (const std::uint32_t vertex : vertices)
                    if (vertex < static_cast<std::uint32_t>(vertexCount))
                        listed[vertex] = true;
            for (std::int32_t vertex = 0; vertex < vertexCount; ++vertex)
                if (!listed[static_cast<std::size_t>(vertex)]) {
                    fmx::Log::d("vertex #%d - not attached to any joint (error = %d)", vertex, 1);
                    // The larger code wins, so a bad weight sum (2) is not hidden by a vertex left
                    // out of the map (1).
                    status = std::max(status, 1);
                }
        }
        return status;
    } catch (const std::exception& e) {
        // An exception while checking becomes the result -1, so callers get a status and not a
        // throw.
        fmx::Log::d("TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s",
                    e.what());
        return -1;
    }
}

void TSkinDef::DrawJointWeights(const TJointRefDef* AJointRef, fmx::TBitmap* ABitmap) const
{
    const TMeshDef* mesh = TargetMesh();
    if (!AJointRef || !ABitmap || !mesh)
        return;
    // Opaque black, cleared before the vertices are asked for, so a mesh without a vertex source
    // still leaves a black picture.
    ABitmap->Clear(0xFF000000u);
    const fmx::TVertexBuffer* vertices = mesh->VertexSource();
    fmx::TBitmapData data;
    if (!vertices || !ABitmap->Map(fmx::TMapAccess::Write, data))
        return;
    // Unmaps the bitmap when the function is left, also by an exception. It is made only after Map
    // has succeeded, so a failed mapping is not undone.
    struct TUnmap {
        fmx::TBitmap* Bitmap;
        fmx::TBitmapData& Data;
        ~TUnmap() { Bitmap->Unmap(Data); }
    } unmap{ABitmap, data};
    // A coordinate scaled to the bitmap, rounded (ties to even) and kept inside it.
    const auto pixel = [](float ACoordinate, std::int32_t ASize) {
        const double scaled = static_cast<double>(ACoordinate) * ASize;
        // NaN is sent to 0 because clamp would pass it on and converting it to an integer is
        // undefined. On a bitmap 256 wide, 0.5 gives 128 and 1.0 gives 256, which is held at 255.
        const double inside = std::isnan(scaled) ? 0.0 : std::clamp(scaled, 0.0, static_cast<double>(ASize - 1));
        return static_cast<std::int32_t>(std::nearbyint(inside));
    };
    const std::vector<float>& weights = AJointRef->Weights();
    const std::vector<std::int32_t>& indices = AJointRef->Indices();
    for (std::size_t n = 0; n < AJointRef->EntryCount(); ++n) {
        if (indices[n] < 0 || indices[n] >= vertices->Length())
            continue;
        const fmx::TPointF uv = vertices->TexCoord0(indices[n]);
        const std::int32_t x = pixel(uv.X, data.Width);
        const std::int32_t y = pixel(uv.Y, data.Height);
        // The weight's 0..255 share, cut toward zero; several entries on one pixel add up and
        // wrap at 256.
        const double share = static_cast<double>(weights[n]) * 255.0;
        // The remainder is taken while still a double, so a huge weight cannot overflow the
        // integer cast. A weight of 1.5 gives 382, then 126; -0.5 gives -127, whose low byte adds
        // like 129.
        const auto add =
            std::isfinite(share)
                ? static_cast<std::uint32_t>(static_cast<std::int32_t>(std::fmod(std::trunc(share), 256.0)))
                : 0u;
        const std::uint32_t color = data.GetPixel(x, y);
        // Only the low byte is kept, so 200 already there plus 100 gives 44. The other channels
        // and the alpha are put back unchanged below.
        const std::uint32_t red = (((color >> 16) & 0xFFu) + add) & 0xFFu;
        data.SetPixel(x, y, (color & 0xFF00FFFFu) | (red << 16));
    }
}

std::string PlainFileName(std::string_view AId)
{
    std::string name(AId);
    for (char& c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32)
            c = '_';
    // The replacement is as long as what it replaces, so the search can go on from the same place.
    // Single dots stay: "..." becomes "__.", and "a/../b" ends as "a____b".
    for (std::size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at))
        name.replace(at, 2, "__");
    return name;
}

void TSkinDef::SaveJointWeightMaps(std::string_view APath, std::int32_t ASize) const
{
    if (FLinkedJoints.empty())
        return;
    static constexpr std::int32_t Sizes[] = {16, 32, 128, 256, 512, 1024, 2048, 4096};
    // A size outside the list, such as 100, falls back to 256.
    const std::int32_t size = std::find(std::begin(Sizes), std::end(Sizes), ASize) != std::end(Sizes) ? ASize : 256;
    std::string folder(APath);
    // An empty path gets no slash, as adding one would turn it into the root folder.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    // One bitmap serves all the joints, since DrawJointWeights clears it before drawing on the
    // target mesh.
    fmx::TBitmap bitmap(size, size);
    for (const auto& ref : FLinkedJoints) {
        DrawJointWeights(ref.get(), &bitmap);
        bitmap.SaveToFile(folder + PlainFileName(ref->Id()) + ".jpg");
    }
}

std::int64_t TSkinDef::GetSize() const
{
    // Counts 8 bytes for each linked pointer and 64 for each matrix of 16 floats, so 3 joints with
    // 3 poses add 24 + 192 = 216. What the references themselves hold is not counted.
    return TCustomDef::GetSize() + static_cast<std::int64_t>(sizeof(TJointRefDefList)) +
           8 * static_cast<std::int64_t>(FLinkedJoints.size()) + 64 * static_cast<std::int64_t>(FBindPoses.size());
}

// ---------------------------------------------------------------------------------------------
// JSON

TJSONObject TSkinDef::ToJSON() const
{
    TJSONObject object = TTransformDef::ToJSON();
    const TControllerDef* controller = Controller();
    object.AddPair("Controller", controller ? controller->Id() : std::string());
    TJSONArrayRef linked = object.AddArray("LinkedJoints", static_cast<std::uint32_t>(FLinkedJoints.size()));
    for (const auto& ref : FLinkedJoints)
        linked.Add(ref->ToJSON());
    TJSONArrayRef skeletons = object.AddArray("Skeletons", static_cast<std::uint32_t>(FSkeletons.size()));
    // Roots are written as ids only, while linked joints are written whole; ReadLinks makes new
    // root references from the ids. A null root becomes an empty string, so the array keeps its
    // length.
    for (const TJointRefDef* root : FSkeletons)
        skeletons.Add(root ? root->Id() : std::string());
    object.AddPair("BindShapeMatrix", Matrix3DToString(FBindShapeMatrix));
    TJSONArrayRef poses = object.AddArray("BindPoses", static_cast<std::uint32_t>(FBindPoses.size()));
    // One buffer is reused for the poses, which saves a new string for each matrix.
    std::string text;
    for (const fmx::TMatrix3D& pose : FBindPoses) {
        text.clear();
        AppendMatrix3D(text, pose);
        poses.Add(text);
    }
    return object;
}

void TSkinDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    try {
        ReadLinks(AModel, AValue);
    } catch (const fmx::Exception& e) {
        // Adds the skin's id to the message, and throws a plain fmx::Exception whichever kind
        // derived from it came in.
        throw fmx::Exception(fmx::Format("failed to load skin definition %s - %s", Id(), e.Message()));
    }
}

void TSkinDef::ReadLinks(IDefinitionModel* AModel, TJSONValue AValue)
{
    // Throws rather than returning null, so the callers below use the joint untested. AMissing is
    // a format string that takes the id.
    const auto findJoint = [&](const std::string& AId, std::string_view AMissing) {
        if (!AModel)
            throw fmx::EAbort(SNoModel);
        TJointDef* joint = AModel->FindJointById(AId);
        if (!joint)
            throw fmx::EAbort(fmx::Format(AMissing, AId));
        return joint;
    };
    if (const TJSONValue linked = AValue.Get("LinkedJoints")) {
        for (const TJSONNode& node : linked.AsArray().Elements()) {
            const TJSONValue element(&node);
            if (!element.IsObject())
                throw fmx::EAbort("invalid json value");
            if (!AModel)
                throw fmx::EAbort(SNoModel);
            const TJSONValue joint = element.Get("Joint");
            if (!joint.IsStringValue())
                throw fmx::EAbort("invalid json value for \"Joint\"");
            // References are linked in the order of the array, which ties the i-th one to the i-th
            // bind pose. Linking comes before reading, so the list already owns the reference if
            // its FromJSON throws.
            TJointRefDef* ref = LinkJoint(std::make_unique<TJointRefDef>(
                findJoint(joint.StringValue(), "joint %s not found in model"), Controller(), false));
            ref->FromJSON(AModel, element);
        }
    }
    const auto addSkeleton = [&](TJSONValue AId) {
        auto root = std::make_unique<TJointRefDef>(findJoint(AId.StringValue(), "skeleton joint %s not found in model"),
                                                   Controller(), true);
        // Pushed before it is released: if the push throws, the unique_ptr still frees the
        // reference.
        FSkeletons.push_back(root.get());
        root.release(); // standalone: the skin frees it
    };
    // Both a single "Skeleton" and an array "Skeletons" are read, and their roots add up. Values
    // that are not strings are skipped here, unlike bad elements of "LinkedJoints", which throw.
    if (const TJSONValue skeleton = AValue.Get("Skeleton"); skeleton.IsStringValue())
        addSkeleton(skeleton);
    if (const TJSONValue skeletons = AValue.Get("Skeletons"); skeletons.IsArray())
        for (const TJSONNode& node : skeletons.Elements())
            if (const TJSONValue element(&node); element.IsStringValue())
                addSkeleton(element);
    FBindShapeMatrix = ReadJSONMatrix3D(AValue, "BindShapeMatrix", FBindShapeMatrix);
    if (const TJSONValue poses = AValue.Get("BindPoses")) {
        const TJSONValue array = poses.AsArray();
        // Replaces the poses held before. Their number is not compared with the linked joints
        // here; GetSkeletonJointTransformations does that and throws when there are too few.
        FBindPoses.assign(array.Count(), fmx::TMatrix3D::Identity);
        for (std::uint32_t i = 0; i < array.Count(); ++i)
            FBindPoses[i] = StringToMatrix3D(array.Item(i).Text());
    }
}

} // namespace zorvane
