#include "Zorvane.DefTypes.Transform.h"

#include <algorithm>
#include <cmath>

#include "Fmx.Collections.h"
#include "Fmx.Format.h"
#include "Zorvane.DefTypes.Joints.h"
#include "Zorvane.DefTypes.LightCamera.h"
#include "Zorvane.DefTypes.Mesh.h"
#include "Zorvane.DefTypes.Skins.h"
#include "Zorvane.DefTypes.Utils.h"

namespace zorvane {

// ---------------------------------------------------------------------------------------------
// Owner chains
//
// Owners come from ids in files, so a chain can loop (a node named as its own owner) or be as
// long as a file is big: walks along it are loops, not recursion, and end before a node they
// met already.

namespace {

// The timestamp of no time: what is written for a time out of range and read when none is given.
constexpr std::string_view NoTimestamp = "0000-00-00 00:00:00";

const TTransformDef* TransformOwner(const TTransformDef* ANode)
{
    return dynamic_cast<const TTransformDef*>(ANode->GetOwnerRef());
}

// The number of distinct nodes on the chain from AStart (itself included) that ANext walks:
// up to its end, or up to the node before the first repeated one. Brent's cycle search: no
// memory, a few steps per node.
template <typename TNext>
std::size_t OwnerChainLength(const TTransformDef* AStart, TNext ANext)
{
    std::size_t count = 1, power = 1, cycle = 1;
    const TTransformDef* tortoise = AStart;
    const TTransformDef* hare = ANext(AStart);
    while (hare && hare != tortoise) {
        ++count;
        if (power == cycle) {
            tortoise = hare;
            power *= 2;
            cycle = 0;
        }
        hare = ANext(hare);
        ++cycle;
    }
    if (!hare)
        return count;
    // A loop of `cycle` nodes: the first of them is where two walks `cycle` apart meet.
    const TTransformDef* first = AStart;
    const TTransformDef* ahead = AStart;
    for (std::size_t i = 0; i < cycle; ++i)
        ahead = ANext(ahead);
    std::size_t before = 0;
    while (first != ahead) {
        first = ANext(first);
        ahead = ANext(ahead);
        ++before;
    }
    return before + cycle;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TTransformDef

TTransformDef::TTransformDef(TCustomDef* AOwner)
{
    AssignOwner(AOwner);
}

TTransformDef::~TTransformDef() = default;

void TTransformDef::AssignOwner(TCustomDef* AOwner)
{
    FOwner = AOwner;
    FOwnerId = AOwner ? AOwner->Id() : std::string();
}

TTransformDef* TTransformDef::GetOwner() const
{
    if (!FOwner)
        return nullptr;
    auto* owner = dynamic_cast<TTransformDef*>(FOwner);
    if (!owner)
        throw fmx::EInvalidCast(fmx::SInvalidCast);
    return owner;
}

void TTransformDef::SetOwner(TTransformDef* AValue)
{
    AssignOwner(AValue);
}

TCustomDef* TTransformDef::GetOwnerRef() const
{
    return FOwner;
}

void TTransformDef::SetOwnerRef(TCustomDef* AValue)
{
    AssignOwner(AValue);
}

std::string TTransformDef::GetQualifiedComponentName() const
{
    std::string name = MakeUniqueComponentName(nullptr, Id());
    if (const std::int32_t copies = CopyCount(); copies > 0)
        name += "_Copy" + std::to_string(copies);
    return name;
}

IDefinitionModel* TTransformDef::GetModel() const
{
    const std::size_t length = OwnerChainLength(this, TransformOwner);
    const TTransformDef* node = this;
    for (std::size_t i = 0; i < length && node; ++i, node = TransformOwner(node)) {
        TCustomDef* owner = node->GetOwnerRef();
        if (!owner)
            return nullptr;
        if (IDefinitionModel* model = owner->AsModel())
            return model;
    }
    return nullptr;
}

void TTransformDef::CheckOwner(const TCustomDef* AOwner) const
{
    const auto* owner = dynamic_cast<const TTransformDef*>(AOwner);
    if (!owner)
        return;
    const std::size_t length = OwnerChainLength(owner, TransformOwner);
    const TTransformDef* node = owner;
    for (std::size_t i = 0; i < length; ++i, node = TransformOwner(node))
        if (node == this)
            throw fmx::Exception(fmx::Format("definition \"%s\" cannot be owned by \"%s\": the owner chain would loop",
                                             Id(), AOwner->Id()));
}

TProperties& TTransformDef::Properties()
{
    if (!FProperties)
        FProperties = std::make_unique<TProperties>();
    return *FProperties;
}

const TProperties& TTransformDef::Properties() const noexcept
{
    static const TProperties none;
    return FProperties ? *FProperties : none;
}

std::int32_t TTransformDef::AddChild(TTransformDef* ATransform)
{
    if (!FChildren)
        FChildren = std::make_unique<TTransformDefList>();
    for (const auto& child : *FChildren) {
        ++LookupSteps();
        if (child.get() == ATransform)
            return -1;
    }
    FChildren->emplace_back(ATransform);
    TTreeReadIndex::NodeAppended(this, ATransform);
    return static_cast<std::int32_t>(FChildren->size() - 1);
}

void TTransformDef::AppendNewChild(std::unique_ptr<TTransformDef> AChild)
{
    if (!FChildren)
        FChildren = std::make_unique<TTransformDefList>();
    TTransformDef* child = FChildren->emplace_back(std::move(AChild)).get();
    ++LookupSteps();
    TTreeReadIndex::NodeAppended(this, child);
}

void TTransformDef::RemoveChild(TTransformDef* ATransform)
{
    std::unique_ptr<TTransformDef> child = ExtractChild(ATransform);
}

std::unique_ptr<TTransformDef> TTransformDef::ExtractChild(TTransformDef* ATransform)
{
    if (!FChildren)
        return nullptr;
    TTreeReadIndex::NodeChanging(this);
    auto it = std::find_if(FChildren->begin(), FChildren->end(),
                           [&](const std::unique_ptr<TTransformDef>& child) { return child.get() == ATransform; });
    if (it == FChildren->end())
        return nullptr;
    std::unique_ptr<TTransformDef> child = std::move(*it);
    FChildren->erase(it);
    return child;
}

void TTransformDef::ClearChildren()
{
    if (!FChildren)
        return;
    TTreeReadIndex::NodeChanging(this);
    // Children are freed after they left the list, so that nothing sees a half-freed list.
    TTransformDefList children = std::move(*FChildren);
    FChildren->clear();
}

std::int32_t TTransformDef::AddMesh(TMeshDef* AMesh)
{
    return AddChild(AMesh);
}

void TTransformDef::Traverse(bool ADeepTraverse, const TTransformTraverseProc& AProc)
{
    if (!FChildren || !AProc)
        return;
    const std::size_t count = FChildren->size();
    for (std::size_t i = 0; i < count && i < FChildren->size(); ++i) {
        TTransformDef* child = (*FChildren)[i].get();
        if (!AProc(this, static_cast<std::int32_t>(i), child))
            return;
        if (ADeepTraverse)
            child->Traverse(true, AProc);
    }
}

TTransformDef* TTransformDef::FindChildById(std::string_view AId, bool AThrowException)
{
    TTransformDef* found = nullptr;
    if (TTreeReadIndex* index = TTreeReadIndex::For(this))
        found = index->Find(AId);
    else
        Traverse(true, [&](TTransformDef*, std::int32_t, TTransformDef* child) {
            ++LookupSteps();
            const std::string& id = child->Id();
            const bool match =
                fmx::SameText(id, AId) || (!AId.empty() && AId.front() == '#' && fmx::SameText(id, AId.substr(1)));
            if (match) {
                found = child;
                return false;
            }
            return true;
        });
    if (!found && AThrowException)
        throw fmx::Exception(fmx::Format(STransformNotFound, AId));
    return found;
}

fmx::TMatrix3D TTransformDef::GetAbsoluteTransformation() const
{
    if (!GetOwner())
        return FTransform;
    auto owner = [](const TTransformDef* ANode) -> const TTransformDef* { return ANode->GetOwner(); };
    std::vector<const TTransformDef*> chain(OwnerChainLength(this, owner));
    chain[0] = this;
    for (std::size_t i = 1; i < chain.size(); ++i)
        chain[i] = owner(chain[i - 1]);
    // From the root down, each level's local matrix times its owner's absolute one.
    fmx::TMatrix3D result = chain.back()->FTransform;
    for (std::size_t i = chain.size() - 1; i-- > 0;)
        result = chain[i]->FTransform * result;
    return result;
}

fmx::TMatrix3D TTransformDef::EvaluateGlobalTransformation()
{
    return FTransform;
}

TJSONObject TTransformDef::ToJSON() const
{
    TJSONObject object = TCustomDef::ToJSON();
    if (FOwner)
        object.AddPair("Owner", FOwner->Id());
    else
        object.AddNull("Owner");
    Properties().ToJSON(object);
    object.AddPair("Transform", Matrix3DToString(FTransform));
    if (FChildren) {
        TJSONArrayRef children = object.AddArray("Children", static_cast<std::uint32_t>(FChildren->size()));
        for (const auto& child : *FChildren)
            children.Add(child->ToJSON());
    }
    return object;
}

void TTransformDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TCustomDef::FromJSON(AModel, AValue);
    if (!FOwner) {
        FOwnerId = ReadJSONString(AValue, "Owner", "");
        if (!FOwnerId.empty() && AModel) {
            TCustomDef* owner = AModel->FindDefById(FOwnerId);
            CheckOwner(owner);
            FOwner = owner;
        }
    } else if (FOwnerId.empty()) {
        FOwnerId = FOwner->Id();
    }
    if (FProperties || AValue.Get("Properties").IsArray())
        Properties().FromJSON(AValue);
    FTransform = ReadJSONMatrix3D(AValue, "Transform", FTransform);
    TransformChanged();
    const TJSONValue children = AValue.Get("Children");
    if (children.IsArray())
        ReadChildren(AModel, children);
}

void TTransformDef::ReadChildren(IDefinitionModel* AModel, TJSONValue AArray)
{
    for (const TJSONNode& node : AArray.AsArray().Elements()) {
        const TJSONValue element = TJSONValue(&node).AsObject();
        std::unique_ptr<TTransformDef> child = CreateChildDef(ReadJSONString(element, "Type", ""), this);
        child->FromJSON(AModel, element);
        AppendNewChild(std::move(child));
    }
}

// ---------------------------------------------------------------------------------------------
// TTreeReadIndex
//
// A walk of FindChildById meets the nodes in document order; at a match it keeps the node and
// leaves the match's parent (its later siblings and its descendants are not looked at), and the
// last match it keeps is the answer. So at each level from the root down the answer is the
// first child that matches, and where none does, the answer below the last child with a match
// among its descendants. Put the other way: take the last candidate in the walk; the answer is
// the first candidate in the walk whose parent is one of its ancestors. Every candidate passed
// over for one look-up stays passed over for later ones, as nodes join only after the last one
// (a parent that is not an ancestor of the last candidate is complete and comes before it), so
// each look-up goes on from where the last one of the same text stopped.

namespace {

thread_local TTreeReadIndex* tInnermostReadIndex = nullptr;

} // namespace

TTreeReadIndex::TTreeReadIndex(TTransformDef* ARoot) : FRoot(ARoot), FOuter(tInnermostReadIndex)
{
    FNodes.emplace(ARoot, TNode{FNext++, 0, 0, nullptr});
    FSpine.push_back(ARoot);
    if (const TTransformDefList* children = ARoot->Children())
        for (const auto& child : *children)
            if (FActive)
                Appended(ARoot, child.get());
    tInnermostReadIndex = this;
}

TTreeReadIndex::~TTreeReadIndex()
{
    for (TTreeReadIndex** link = &tInnermostReadIndex; *link; link = &(*link)->FOuter)
        if (*link == this) {
            *link = FOuter;
            break;
        }
}

TTreeReadIndex* TTreeReadIndex::For(const TTransformDef* ARoot) noexcept
{
    for (TTreeReadIndex* index = tInnermostReadIndex; index; index = index->FOuter)
        if (index->FRoot == ARoot)
            return index->FActive ? index : nullptr;
    return nullptr;
}

void TTreeReadIndex::NodeAppended(const TTransformDef* AParent, TTransformDef* AChild)
{
    for (TTreeReadIndex* index = tInnermostReadIndex; index; index = index->FOuter)
        if (index->FActive)
            index->Appended(AParent, AChild);
}

void TTreeReadIndex::NodeChanging(const TTransformDef* ANode) noexcept
{
    for (TTreeReadIndex* index = tInnermostReadIndex; index; index = index->FOuter)
        if (index->FActive && index->FNodes.contains(ANode))
            index->Stop();
}

void TTreeReadIndex::Stop() noexcept
{
    FActive = false;
    FNodes.clear();
    FSpine.clear();
    FById.clear();
    FCursors.clear();
}

bool TTreeReadIndex::OnSpine(const TTransformDef* ANode, const TNode& AInfo) const noexcept
{
    return AInfo.Depth < FSpine.size() && FSpine[AInfo.Depth] == ANode;
}

bool TTreeReadIndex::IsAncestor(const TTransformDef* ANode, std::uint32_t AOrder) const
{
    const TNode& info = FNodes.at(ANode);
    return info.Order < AOrder && (OnSpine(ANode, info) || AOrder < info.End);
}

void TTreeReadIndex::Appended(const TTransformDef* AParent, TTransformDef* AChild)
{
    const auto parent = FNodes.find(AParent);
    // A parent outside the tree: its own node brings its children along when it joins.
    if (parent == FNodes.end())
        return;
    const std::uint32_t depth = parent->second.Depth;
    if (!OnSpine(AParent, parent->second) || FNodes.contains(AChild)) {
        Stop();
        return;
    }
    // The nodes below the parent on the spine are complete.
    for (std::size_t i = depth + 1; i < FSpine.size(); ++i)
        FNodes.at(FSpine[i]).End = FNext;
    FSpine.resize(depth + 1);
    Add(AChild, AParent, depth + 1);
    if (!FActive)
        return;
    for (const TTransformDef* node = AChild;;) {
        FSpine.push_back(node);
        const TTransformDefList* children = node->Children();
        if (!children || children->empty())
            break;
        node = children->back().get();
    }
}

void TTreeReadIndex::Add(TTransformDef* ANode, const TTransformDef* AParent, std::uint32_t ADepth)
{
    struct TFrame {
        TTransformDef* Node;
        std::size_t Next;
    };
    std::vector<TFrame> stack;
    const auto enter = [&](TTransformDef* ANew, const TTransformDef* AOwner) {
        const auto depth = static_cast<std::uint32_t>(ADepth + stack.size());
        // A node twice in the tree: no walk order to keep.
        if (!FNodes.emplace(ANew, TNode{FNext++, 0, depth, AOwner}).second) {
            Stop();
            return false;
        }
        FById[fmx::LowerCase(ANew->Id())].push_back(ANew);
        stack.push_back({ANew, 0});
        return true;
    };
    if (!enter(ANode, AParent))
        return;
    while (!stack.empty()) {
        TFrame& top = stack.back();
        const TTransformDefList* children = top.Node->Children();
        if (children && top.Next < children->size()) {
            TTransformDef* node = top.Node;
            if (!enter((*children)[top.Next++].get(), node))
                return;
        } else {
            FNodes.at(top.Node).End = FNext;
            stack.pop_back();
        }
    }
}

TTransformDef* TTreeReadIndex::FirstWhoseParentHolds(const std::vector<TTransformDef*>* ACandidates,
                                                     std::size_t& ACursor, std::uint32_t ALast) const
{
    if (!ACandidates)
        return nullptr;
    while (ACursor < ACandidates->size() && !IsAncestor(FNodes.at((*ACandidates)[ACursor]).Parent, ALast)) {
        ++LookupSteps();
        ++ACursor;
    }
    return ACursor < ACandidates->size() ? (*ACandidates)[ACursor] : nullptr;
}

TTransformDef* TTreeReadIndex::Find(std::string_view AId)
{
    ++LookupSteps();
    const std::string key = fmx::LowerCase(AId);
    const auto listOf = [&](std::string_view AKey) -> const std::vector<TTransformDef*>* {
        const auto found = FById.find(std::string(AKey));
        return found == FById.end() ? nullptr : &found->second;
    };
    const std::vector<TTransformDef*>* same = listOf(key);
    const std::vector<TTransformDef*>* bare = key.starts_with('#') ? listOf(std::string_view(key).substr(1)) : nullptr;
    if (!same && !bare)
        return nullptr;
    std::uint32_t last = 0;
    for (const std::vector<TTransformDef*>* list : {same, bare})
        if (list)
            last = std::max(last, FNodes.at(list->back()).Order);
    TCursor& cursor = FCursors[key];
    TTransformDef* first = FirstWhoseParentHolds(same, cursor.Same, last);
    TTransformDef* second = FirstWhoseParentHolds(bare, cursor.Bare, last);
    if (!first || !second)
        return first ? first : second;
    return FNodes.at(first).Order < FNodes.at(second).Order ? first : second;
}

// ---------------------------------------------------------------------------------------------
// Child classes by the "Type" of their object

namespace {

template <typename T>
std::unique_ptr<TTransformDef> MakeChild(TTransformDef* AOwner)
{
    return std::make_unique<T>(AOwner);
}

struct TChildClass {
    std::string_view Type;
    std::unique_ptr<TTransformDef> (*Create)(TTransformDef* AOwner);
};

// Armatures, joints and skins made here have empty lists and register nowhere: the parent node
// is their owner, so a joint counts for no armature and a skin has no controller.
constexpr TChildClass ChildClasses[] = {
    {"Zorvane.DefTypes.TTransformDef", &MakeChild<TTransformDef>},
    {"Zorvane.DefTypes.TSegmentDef", &MakeChild<TSegmentDef>},
    {"Zorvane.DefTypes.TArmatureDef", &MakeChild<TArmatureDef>},
    {"Zorvane.DefTypes.TJointDef", &TJointDef::CreateChild},
    {"Zorvane.DefTypes.TSkinDef", &MakeChild<TSkinDef>},
    {"Zorvane.DefTypes.TMeshDef", &MakeChild<TMeshDef>},
    {"Zorvane.DefTypes.TVertexGroupDef", &MakeChild<TVertexGroupDef>},
    {"Zorvane.DefTypes.TLightDef", &TLightDef::CreateChild},
    {"Zorvane.DefTypes.TCameraDef", &TCameraDef::CreateChild},
};

// Any other name (groups and models too), and none at all.
constexpr auto DefaultChildClass = &MakeChild<TMeshDef>;

} // namespace

std::unique_ptr<TTransformDef> CreateChildDef(std::string_view AQualifiedType, TTransformDef* AOwner)
{
    for (const TChildClass& entry : ChildClasses)
        if (entry.Type == AQualifiedType)
            return entry.Create(AOwner);
    return DefaultChildClass(AOwner);
}

// ---------------------------------------------------------------------------------------------
// TSegmentDef

TJSONObject TSegmentDef::ToJSON() const
{
    TJSONObject object = TTransformDef::ToJSON();
    object.AddPair("Reference", FReferenceId);
    return object;
}

void TSegmentDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    FReferenceId = ReadJSONString(AValue, "Reference", "");
    FReference = nullptr;
    if (!FReferenceId.empty() && AModel && AModel->ModelDef())
        FReference = AModel->ModelDef()->FindChildById(FReferenceId, false);
}

// ---------------------------------------------------------------------------------------------
// Date and time of groups

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) noexcept
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// 30 December 1899 counted from 1 January 1970.
constexpr std::int64_t DateTimeEpoch = -25569;

bool ReadDigits(std::string_view text, std::size_t at, std::size_t count, unsigned& value) noexcept
{
    if (at + count > text.size())
        return false;
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

} // namespace

std::string DateTimeToText(double ADateTime)
{
    if (!std::isfinite(ADateTime) || std::fabs(ADateTime) > 2958466.0)
        return std::string(NoTimestamp);
    // The day is the whole part and the time of day the fraction's magnitude, before the
    // epoch too; the time is taken to the millisecond, as a clock shows it, then cut to seconds.
    const double days = std::trunc(ADateTime);
    std::int64_t ms = static_cast<std::int64_t>(std::llround(std::fabs(ADateTime - days) * 86400000.0));
    std::int64_t day = static_cast<std::int64_t>(days);
    if (ms >= 86400000) {
        ms -= 86400000;
        day += ADateTime < 0 ? -1 : 1;
    }
    std::int64_t year = 0;
    unsigned month = 0, dayOfMonth = 0;
    CivilFromDays(day + DateTimeEpoch, year, month, dayOfMonth);
    const std::int64_t seconds = ms / 1000;
    return fmx::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", year, static_cast<int>(month), static_cast<int>(dayOfMonth),
                       seconds / 3600, seconds / 60 % 60, seconds % 60);
}

bool TryTextToDateTime(std::string_view AText, double& ADateTime)
{
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (AText.size() < 10 || !ReadDigits(AText, 0, 4, year) || AText[4] != '-' || !ReadDigits(AText, 5, 2, month) ||
        AText[7] != '-' || !ReadDigits(AText, 8, 2, day))
        return false;
    if (AText.size() > 10) {
        if (AText[10] != ' ' || !ReadDigits(AText, 11, 2, hour) || AText.size() < 16 || AText[13] != ':' ||
            !ReadDigits(AText, 14, 2, minute))
            return false;
        if (AText.size() > 16 && (AText.size() != 19 || AText[16] != ':' || !ReadDigits(AText, 17, 2, second)))
            return false;
    }
    static constexpr unsigned MonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > MonthDays[month - 1] + (month == 2 && leap ? 1u : 0u) ||
        hour > 23 || minute > 59 || second > 59)
        return false;
    const std::int64_t days = DaysFromCivil(year, month, day) - DateTimeEpoch;
    const double time = (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
    // Before the epoch the fraction still counts forward within the day, as the day count's
    // sign does not apply to it.
    ADateTime = days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
    return true;
}

// ---------------------------------------------------------------------------------------------
// TGroupDef

TJSONObject TGroupDef::ToJSON() const
{
    TJSONObject object = TTransformDef::ToJSON();
    if (!FAuthor.empty())
        object.AddPair("Author", FAuthor);
    if (FTimestamp > 0)
        object.AddPair("Timestamp", DateTimeToText(FTimestamp));
    if (!FVersion.empty())
        object.AddPair("Version", FVersion);
    if (!FLicense.empty())
        object.AddPair("License", FLicense);
    if (!FLink.empty())
        object.AddPair("Link", FLink);
    if (!FDescr.empty())
        object.AddPair("Descr", FDescr);
    return object;
}

void TGroupDef::FromJSON(IDefinitionModel* AModel, TJSONValue AValue)
{
    TTransformDef::FromJSON(AModel, AValue);
    FAuthor = ReadJSONString(AValue, "Author", "");
    const std::string timestamp = ReadJSONString(AValue, "Timestamp", NoTimestamp);
    if (!timestamp.empty()) {
        double value = 0;
        FTimestamp = TryTextToDateTime(timestamp, value) ? value : 0;
    }
    FVersion = ReadJSONString(AValue, "Version", "");
    FLicense = ReadJSONString(AValue, "License", "");
    FLink = ReadJSONString(AValue, "Link", "");
    FDescr = ReadJSONString(AValue, "Descr", "");
}

} // namespace zorvane
