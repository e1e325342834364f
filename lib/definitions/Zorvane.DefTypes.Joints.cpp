/*
 * Keeps an armature's tree of joints, works out their global transforms and reads and writes them
 * as JSON. The armature owns the root joint and each joint owns its children, while parent links
 * point back up and are what the global transform climbs. Joint references add a skin's weights,
 * vertex indices and inverse bind matrix to a joint. Loading takes two passes: FromJSON builds the
 * joint tree, and LateResolveFromJSON then attaches controllers by id, which needs them to be in
 * the model already.
 */
#include "Zorvane.DefTypes.Joints.h"

#include "Fmx.Format.h"
#include "Fmx.Log.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

// ---------------------------------------------------------------------------------------------
// TJointDef

TJointDef::TJointDef(TArmatureDef* AArmature) : TTransformDef(AArmature)
{
    // The counter is raised before it is read, so the first joint gets 1. The number is taken at
    // construction, even if AddJoint later refuses the joint as a duplicate.
    if (AArmature)
        FArmatureIndex = ++AArmature->FJointsCount;
}

// Takes no number, so joints made through CreateChild leave the armature's count alone.
TJointDef::TJointDef(TTransformDef* AOwner, TUncounted) : TTransformDef(AOwner) {}

std::unique_ptr<TTransformDef> TJointDef::CreateChild(TTransformDef* AOwner)
{
    return std::unique_ptr<TTransformDef>(new TJointDef(AOwner, TUncounted{}));
}

TArmatureDef* TJointDef::Armature() const noexcept
{
    // Gives null both without an owner and when the owner is some other kind of transform;
    // GetModel then returns null as well.
    return dynamic_cast<TArmatureDef*>(GetOwnerRef());
}

void TJointDef::SetArmature(TArmatureDef* AValue)
{
    SetOwner(AValue);
}

// Null comes back for an empty argument and for an id already used by a direct child; deeper
// levels are not searched. The parent link is not set here: ReadJointFromJSON sets it before
// adding, and without it EvaluateGlobalTransformation would stop at the new joint.
TJointDef* TJointDef::AddJoint(std::unique_ptr<TJointDef> AJoint)
{
    if (!AJoint)
        return nullptr;
    if (!FJoints)
        FJoints = std::make_unique<TJointDefDictionary>();
    if (FJoints->ContainsKey(AJoint->Id()))
        return nullptr; // the duplicate is freed here
    // Taken before the move, and used for the id below, because the arguments of Add may be
    // evaluated in either order and AJoint could already be empty.
    TJointDef* joint = AJoint.get();
    FJoints->Add(joint->Id(), std::move(AJoint));
    return joint;
}

TJointDef* TJointDef::FindJointById(std::string_view AId) const
{
    if (!FJoints)
        return nullptr;
    // Depth first, returning the first match. It compares the child's current id rather than the
    // dictionary key, and does not test this joint itself; the armature's FindJointById does that
    // for the root.
    for (const auto& [id, child] : *FJoints) {
        if (child->Id() == AId)
            return child.get();
        if (TJointDef* found = child->FindJointById(AId))
            return found;
    }
    return nullptr;
}

// Counts descendants without the joint itself: two children, one of which has a child of its own,
// give (1 + 1) + (1 + 0) = 3.
std::int32_t TJointDef::JointsCount() const
{
    if (!FJoints)
        return 0;
    std::int32_t count = 0;
    for (const auto& [id, child] : *FJoints)
        count += 1 + child->JointsCount();
    return count;
}

fmx::TMatrix3D TJointDef::EvaluateGlobalTransformation()
{
    fmx::TMatrix3D result = Transform();
    // With row vectors the local transform comes first and each ancestor is multiplied on the
    // right, up to the root joint. The armature's own transform is not part of the result. Nothing
    // is cached, so each call costs one product per ancestor.
    for (const TJointDef* parent = FParent; parent; parent = parent->FParent)
        result = result * parent->Transform();
    return result;
}

IDefinitionModel* TJointDef::GetModel() const
{
    TArmatureDef* armature = Armature();
    return armature ? armature->GetModel() : nullptr;
}

std::int64_t TJointDef::GetSize() const
{
    std::int64_t size = TCustomDef::GetSize();
    if (FJoints)
        size +=
            static_cast<std::int64_t>(sizeof(TJointDefDictionary)) + 8 * static_cast<std::int64_t>(FJoints->Count());
    return size;
}

TJSONObject TJointDef::ToJSON() const
{
    TJSONObject object = TTransformDef::ToJSON();
    if (FParent)
        object.AddPair("Parent", FParent->Id());
    else
        object.AddNull("Parent");
    if (FJoints) {
        TJSONArrayRef joints = object.AddArray("Joints", static_cast<std::uint32_t>(FJoints->Count()));
        for (const auto& [id, child] : *FJoints)
            joints.Add(child->ToJSON());
    }
    return object;
}

void TJointDef::ReadJointFromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    const TJSONValue joints = AValue.Get("Joints");
    if (!joints)
        return;
    for (const TJSONNode& node : joints.AsArray().Elements()) {
        const TJSONValue element = TJSONValue(&node).AsObject();
        // The order matters: the parent link is set first, then the child is read with its whole
        // subtree, and only then added, since AddJoint files it under the id that reading
        // supplies. A duplicate id among siblings drops the later joint together with its subtree.
        auto child = std::make_unique<TJointDef>(Armature());
        child->FParent = this;
        child->ReadJointFromJSON(AModel, element);
        AddJoint(std::move(child));
    }
}

// ---------------------------------------------------------------------------------------------
// TJointRefDef

TJointRefDef::TJointRefDef(TJointDef* AJoint, TControllerDef* AController, bool AIsStandalone)
    : FIsStandalone(AIsStandalone), FJoint(AJoint), FController(AController)
{
    // ApplyBindPose looks the joint up in the skin by this id, so it has to match the joint's.
    if (AJoint)
        SetId(AJoint->Id());
}

TTransformDef* TJointRefDef::Target() const noexcept
{
    return FController ? FController->Target() : nullptr;
}

bool TJointRefDef::IsSkeletonRoot(const TSkinDef* ASkin) const
{
    if (!ASkin)
        throw fmx::Exception("armature parameter expected - parameter is empty");
    // Roots are matched by the joint they point to, so different reference objects for the same
    // joint count as equal.
    for (const TJointRefDef* root : ASkin->Skeletons())
        if (root && root->FJoint == FJoint)
            return true;
    return false;
}

fmx::TMatrix3D TJointRefDef::EvaluateGlobalTransformation() const
{
    return FJoint ? FJoint->EvaluateGlobalTransformation() : fmx::TMatrix3D::Identity;
}

// Starts over with ALength zero entries and no limits. Weights and indices are paired by position
// and must keep equal lengths; a negative length gives empty arrays.
void TJointRefDef::ClearWeightsAndIndices(std::int32_t ALength)
{
    const std::size_t length = static_cast<std::size_t>(std::max(ALength, 0));
    FWeights.assign(length, 0.0f);
    FIndices.assign(length, 0);
    FLowerLimit.clear();
    FUpperLimit.clear();
}

// Unlike ClearWeightsAndIndices this keeps what is there: going from 3 to 5 entries appends two
// zeros, going to 2 drops the last. The limits are left alone.
void TJointRefDef::AdjustLengthOfWeightsAndIndices(std::int32_t ALength)
{
    const std::size_t length = static_cast<std::size_t>(std::max(ALength, 0));
    FWeights.resize(length, 0.0f);
    FIndices.resize(length, 0);
}

// Without a skin the matrix goes back to the identity and is marked unavailable. A joint the skin
// does not list, or one whose index has no bind pose, keeps the matrix it had; only the former is
// logged.
void TJointRefDef::ApplyBindPose(const TSkinDef* ASkin)
{
    if (!ASkin) {
        FInvBindMatrix = fmx::TMatrix3D::Identity;
        FInvBindMatAvail = false;
        return;
    }
    const std::int32_t index = ASkin->GetJointIndex(Id());
    if (index < 0) {
        fmx::Log::d("failed to apply bind pose - joint %s in linked list not found", Id());
        return;
    }
    if (static_cast<std::size_t>(index) < ASkin->BindPoses().size())
        SetInvBindMatrix(ASkin->BindPoses()[static_cast<std::size_t>(index)]);
}

std::int64_t TJointRefDef::GetSize() const
{
    return TCustomDef::GetSize() +
           4 * static_cast<std::int64_t>(FWeights.size() + FIndices.size() + FLowerLimit.size() + FUpperLimit.size());
}

TJSONObject TJointRefDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    object.AddPair("Joint", FJoint ? FJoint->Id() : std::string());
    object.AddPair("Controller", FController ? FController->Id() : std::string());
    object.AddPair("Weights", SingleArrayToString(FWeights));
    object.AddPair("Indices", IntegerArrayToString(FIndices));
    object.AddPair("LowerLimit", SingleArrayToString(FLowerLimit));
    object.AddPair("UpperLimit", SingleArrayToString(FUpperLimit));
    object.AddPair("InvBindMatrix", Matrix3DToString(FInvBindMatrix));
    object.AddPair("InvBindMatAvail", FInvBindMatAvail);
    return object;
}

void TJointRefDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    // An absent array or matrix keeps its present value, whereas an absent "InvBindMatAvail"
    // becomes false.
    if (HasJSONKey(AValue, "Weights"))
        FWeights = StringToSingleArray(ReadJSONText(AValue, "Weights", ""));
    if (HasJSONKey(AValue, "Indices"))
        FIndices = StringToIntegerArray(ReadJSONText(AValue, "Indices", ""));
    if (HasJSONKey(AValue, "LowerLimit"))
        FLowerLimit = StringToSingleArray(ReadJSONText(AValue, "LowerLimit", ""));
    if (HasJSONKey(AValue, "UpperLimit"))
        FUpperLimit = StringToSingleArray(ReadJSONText(AValue, "UpperLimit", ""));
    FInvBindMatrix = ReadJSONMatrix3D(AValue, "InvBindMatrix", FInvBindMatrix);
    FInvBindMatAvail = ReadJSONBoolean(AValue, "InvBindMatAvail", false);
    // Checked after both arrays are read, because either may come from the file while the other
    // keeps its earlier contents.
    if (FWeights.size() != FIndices.size())
        throw fmx::Exception(fmx::Format("joint reference %s holds %d weights for %d vertex indices", Id(),
                                         static_cast<std::int64_t>(FWeights.size()),
                                         static_cast<std::int64_t>(FIndices.size())));
}

// ---------------------------------------------------------------------------------------------
// TArmatureDef

TArmatureDef::TArmatureDef(TCustomDef* AModel) : TTransformDef(nullptr)
{
    SetModel(AModel);
    SetId("default");
}

IDefinitionModel* TArmatureDef::GetModel() const
{
    TCustomDef* owner = GetOwnerRef();
    if (!owner)
        return nullptr;
    // No owner is a normal state and gives null above; an owner that is not a model raises.
    IDefinitionModel* model = owner->AsModel();
    if (!model)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    return model;
}

void TArmatureDef::SetRoot(std::unique_ptr<TJointDef> AValue)
{
    // The previous root is destroyed with all its joints, so pointers obtained from FindJointById
    // before this call must not be used afterwards.
    FRoot = std::move(AValue);
}

TJointDef* TArmatureDef::FindJointById(std::string_view AId) const
{
    if (!FRoot)
        return nullptr;
    if (FRoot->Id() == AId)
        return FRoot.get();
    return FRoot->FindJointById(AId);
}

void TArmatureDef::AddController(TControllerDef* ACtrl)
{
    // The set rejects repeats while the vector keeps the order of adding, which ToJSON writes and
    // FindControllerByTransform searches. Null is ignored.
    if (ACtrl && FControllerSet.insert(ACtrl).second)
        FControllers.push_back(ACtrl);
}

TControllerDef* TArmatureDef::FindControllerByTransform(const TTransformDef* ATransform) const
{
    for (TControllerDef* controller : FControllers)
        if (controller->Target() == ATransform)
            return controller;
    return nullptr;
}

TJSONObject TArmatureDef::ToJSON() const
{
    TJSONObject object = TTransformDef::ToJSON();
    if (FRoot)
        object.AddPair("Root", FRoot->ToJSON());
    else
        object.AddNull("Root");
    // Only ids are written; LateResolveFromJSON turns them back into controllers.
    TJSONArrayRef controllers = object.AddArray("Controllers", static_cast<std::uint32_t>(FControllers.size()));
    for (const TControllerDef* controller : FControllers)
        controllers.Add(controller->Id());
    return object;
}

void TArmatureDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    const TJSONValue root = AValue.Get("Root");
    // ToJSON writes null for an armature without a root; reading that, or no "Root" at all, leaves
    // the present root in place.
    if (!root.IsObject())
        return;
    // The tree is read completely before SetRoot, so an exception on the way leaves the earlier
    // root untouched.
    auto joint = std::make_unique<TJointDef>(this);
    joint->ReadJointFromJSON(AModel, root);
    SetRoot(std::move(joint));
}

bool TArmatureDef::LateResolveFromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    const TJSONValue controllers = AValue.Get("Controllers");
    if (!controllers.IsArray() || !AModel)
        return true;
    for (const TJSONNode& node : controllers.Elements()) {
        const TJSONValue element(&node);
        // Entries that are not strings are skipped, and an id for which the lookup gives null is
        // dropped by AddController.
        if (element.IsStringValue())
            AddController(AModel->FindControllerById(element.StringValue(), true));
    }
    return true;
}

} // namespace zorvane
