/*
 * Gives scene nodes a table of named controls, FControls, beside the parent and component trees,
 * and searches, moves and duplicates controls through it. SetParent, SetQualifiedName and
 * BeforeDestruction keep the parent's table in step with the child, while a notification set in
 * the constructor counts each control's keys in FKeyCounts. The free routines that follow set a
 * control's matrix, walk the component and parent trees, and turn points, sizes, colours and
 * similar values into text and back for streaming.
 */
#include "Zorvane.Control.h"

#include <cmath>
#include <span>

#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Guid.h"
#include "Fmx.Log.h"
#include "Fmx.Numbers.h"
#include "Zorvane.Context.h"
#include "Zorvane.DefTypes.Transform.h"
#include "Zorvane.DefTypes.h"
#include "Zorvane.Utils.Geometry.h"
#include "Zorvane.Utils.Math.h"

namespace zorvane {

using fmx::TBoundingBox;
using fmx::TComponent;
using fmx::TFmxObject;
using fmx::TMatrix3D;
using fmx::TPoint3D;

namespace {

// Scene nodes take their Euler angles in the first axis order (X, Y, Z).
constexpr int SceneEulerOrder = 0;

// Gives null for a null object as well as for one that is not an engine control, so callers need a
// single test.
TZorvaneControl* AsEngineControl(TFmxObject* AObject)
{
    return dynamic_cast<TZorvaneControl*>(AObject);
}

// The name without the copy count a build puts after a definition's name ("_Copy2").
std::string_view WithoutCopyCount(std::string_view AName)
{
    // Only the last count goes, and only if digits alone follow it: "Wheel_Copy12" gives "Wheel"
    // and "A_Copy1_Copy2" gives "A_Copy1", while "Wheel_Copy" and "Wheel_Copy1a" stay whole. The 5
    // is the length of "_Copy".
    const std::size_t at = AName.rfind("_Copy");
    if (at == std::string_view::npos || at + 5 == AName.size())
        return AName;
    for (std::size_t i = at + 5; i < AName.size(); ++i)
        if (AName[i] < '0' || AName[i] > '9')
            return AName;
    return AName.substr(0, at);
}

// The name a part goes by in references: for a node built from a definition, whose name is
// its definition's with or without a copy count, the definition's; else its name.
std::string ReferenceNameOf(const TComponent* APart)
{
    const std::string& name = APart->Name();
    const auto* node = dynamic_cast<const TZorvaneControl*>(APart);
    // A stored node goes by its own name even when it has a definition.
    const auto* def = node != nullptr && !node->Stored() ? dynamic_cast<const TTransformDef*>(node->Def()) : nullptr;
    if (def == nullptr)
        return name;
    std::string base = def->GetQualifiedComponentName();
    // The definition's name may carry its latest count. With 2 copies, "Wheel_Copy2" is cut to
    // "Wheel", so that a node named "Wheel_Copy1" compares equal to it below. A node renamed to
    // something else keeps its own name.
    if (const std::int32_t copies = def->CopyCount(); copies > 0)
        if (const std::string suffix = "_Copy" + std::to_string(copies); base.ends_with(suffix))
            base.resize(base.size() - suffix.size());
    return name == base || WithoutCopyCount(name) == base ? base : name;
}

} // namespace

FMX_IMPLEMENT_CLASS(TZorvaneControl, "Zorvane.Control")
{
    b.Property("QualifiedName", &TZorvaneControl::QualifiedName, &TZorvaneControl::SetQualifiedName);
    // Engine nodes start opaque: the form always says which they are, so a translucent one
    // stays translucent when it is read back.
    b.Property("Opaque", &TZorvaneControl::Opaque, &TZorvaneControl::SetOpaque).NoDefault();
    b.Field("FQualifiedName", &TZorvaneControl::FQualifiedName);
    b.Field("FDef", &TZorvaneControl::FDef);
    b.Field("FFrustumCullingCheck", &TZorvaneControl::FFrustumCullingCheck);
}

TZorvaneControl::TZorvaneControl(TComponent* AOwner) : TControl3D(AOwner)
{
    SetOpaque(true);
    // Every entry added to or taken from FControls passes here, so FKeyCounts holds the number of
    // keys each control has in this table. A control under two keys counts 2, drops to 1 with the
    // first removal and is erased with the second. RemoveControl and NamedOnlyAs rely on a missing
    // entry meaning no key at all.
    FControls.OnValueNotify = [this](TZorvaneControl* const& AControl, fmx::TCollectionNotification AAction) {
        if (AAction == fmx::TCollectionNotification::cnAdded) {
            ++FKeyCounts[AControl];
            return;
        }
        const auto found = FKeyCounts.find(AControl);
        if (found != FKeyCounts.end() && --found->second == 0)
            FKeyCounts.erase(found);
    };
}

TZorvaneControl::~TZorvaneControl() = default;

void TZorvaneControl::BeforeDestruction()
{
    // Whatever names this control in its parent goes with it, and nothing below it may be
    // found through this one any more.
    if (auto* parent = AsEngineControl(Parent()))
        parent->RemoveControl(this);
    FControls.Clear();
    inherited::BeforeDestruction();
}

// Renames the control in its parent's table too. Without an engine parent only the field changes,
// and SetParent registers the name later.
void TZorvaneControl::SetQualifiedName(const std::string& AValue)
{
    auto* parent = AsEngineControl(Parent());
    if (parent != nullptr) {
        TZorvaneControl* holder = nullptr;
        if (!(parent->FControls.TryGetValue(AValue, holder) && holder == this)) {
            // Registering first: a taken name raises and leaves both name and entry as they were.
            parent->AddControl(AValue, this);
            // The new key is in place by now, so the control's other keys are dropped and it ends
            // up under one name. The count spares the search through the table when there are no
            // others.
            if (!parent->NamedOnlyAs(this, AValue))
                for (const std::string& key : parent->FControls.Keys())
                    if (key != AValue && parent->FControls.Items(key) == this)
                        parent->RemoveControl(key);
        }
    }
    FQualifiedName = AValue;
}

void TZorvaneControl::SetFrustumCullingCheck(bool AValue)
{
    FFrustumCullingCheck = AValue;
}

bool TZorvaneControl::IsNameTaken(const std::string& AName) const
{
    // Names compete only among the components of one owner; without an owner no name is taken.
    return Owner() != nullptr && Owner()->FindComponent(AName) != nullptr;
}

std::string TZorvaneControl::GenerateComponentName(const TComponent* AControl)
{
    // The qualification is needed: the member hides the free function of the same name, and a
    // plain call would call itself.
    return zorvane::GenerateComponentName(AControl);
}

// A taken name is replaced by a generated one instead of raising. An empty name goes straight
// through, since unnamed components don't clash. If none of the NameCandidates attempts is free,
// the old name stays and nothing is reported.
void TZorvaneControl::SetName(const std::string& NewName)
{
    if (NewName.empty() || !IsNameTaken(NewName)) {
        inherited::SetName(NewName);
        return;
    }
    for (int i = 0; i < NameCandidates; ++i) {
        const std::string candidate = GenerateComponentName(this);
        if (!IsNameTaken(candidate)) {
            inherited::SetName(candidate);
            return;
        }
    }
}

void TZorvaneControl::SetParent(TFmxObject* Value)
{
    auto* oldParent = AsEngineControl(Parent());
    inherited::SetParent(Value);
    // Parent is read again after the base call, so the tables follow the parent the control really
    // has now, not the one asked for.
    auto* newParent = AsEngineControl(Parent());
    if (oldParent != newParent) {
        if (oldParent != nullptr)
            oldParent->RemoveControl(this);
        // The registration follows the control; a name the new parent holds already stays
        // with the control it names there.
        if (newParent != nullptr && !FQualifiedName.empty()) {
            if (newParent->FControls.ContainsKey(FQualifiedName))
                fmx::Log::d(fmx::Format("<WARNING> TZorvaneControl.SetParent - control \"%s\" already exists in %s",
                                        FQualifiedName, newParent->FQualifiedName));
            else
                newParent->AddControl(FQualifiedName, this);
        }
    }
    // Runs even when the parent is the same as before.
    NotifyParent(Parent());
}

std::string TZorvaneControl::PartName(const TComponent* APart) const
{
    return ReferenceNameOf(APart);
}

// Looks a part up by the name references use, from the surest match to the loosest: a component of
// that very name whose reference name agrees, then a part whose reference name matches, then the
// component of that name after all, and last the name without its copy count. So "Wheel_Copy3" can
// still find the part that goes by "Wheel". Comparing reference names ignores case.
TComponent* TZorvaneControl::FindPart(std::string_view AName) const
{
    TComponent* named = FindComponent(AName);
    if (named != nullptr && fmx::SameText(ReferenceNameOf(named), AName))
        return named;
    const auto builtFrom = [this](std::string_view ADefName) -> TComponent* {
        // A node built from a definition is registered under its definition's id, which is
        // mostly its name in references already.
        if (TZorvaneControl* const* control = FControls.Find(std::string(ADefName)))
            if ((*control)->Owner() == this && fmx::SameText(ReferenceNameOf(*control), ADefName))
                return *control;
        for (TComponent* part : Components())
            if (fmx::SameText(ReferenceNameOf(part), ADefName))
                return part;
        return nullptr;
    };
    if (TComponent* built = builtFrom(AName))
        return built;
    // This component is named AName but goes by another name in references, so it counts only
    // after no part goes by AName.
    if (named != nullptr)
        return named;
    const std::string_view defName = WithoutCopyCount(AName);
    return defName.size() < AName.size() ? builtFrom(defName) : nullptr;
}

void TZorvaneControl::DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator)
{
    auto* source = dynamic_cast<TZorvaneControl*>(ASource);
    if (source == nullptr || ADuplicator == nullptr)
        return;
    // The copied table must point at the clones, never at the source's controls, so each entry is
    // translated through the duplicator. An entry without a clone is logged and left out.
    for (const auto& [key, control] : source->FControls) {
        if (auto* clone = dynamic_cast<TZorvaneControl*>(ADuplicator->FindClone(control)))
            FControls.AddOrSetValue(key, clone);
        else
            fmx::Log::d(fmx::Format("<WARNING> TZorvaneControl.DoDuplicate - cannot find duplicated control %s", key));
    }
}

fmx::TControl3D* TZorvaneControl::Duplicate(TComponent* AOwner, bool AAsProxy)
{
    // A proxy only refers to this control as its source, so nothing below it is copied; otherwise
    // the duplicator makes real copies, with the flag to ignore materials.
    if (AAsProxy) {
        auto* proxy = fmx::Create<fmx::TProxyObject>(AOwner);
        proxy->SetSourceObject(this);
        return proxy;
    }
    fmx::TObjectPtr<TZorvaneDuplicator> duplicator(fmx::Create<TZorvaneDuplicator>());
    return static_cast<fmx::TControl3D*>(
        duplicator->Duplicate(this, AOwner, TDuplicationFlags{TDuplicationFlag::dfIgnoreMaterials}));
}

void TZorvaneControl::LoadFromDefinition(TCustomDef*)
{
    // Descendants that are loaded from a definition have to override this; the base version
    // raises, as does StoreToDefinition.
    throw fmx::EAbstractError();
}

void TZorvaneControl::StoreToDefinition(TCustomDef*)
{
    throw fmx::EAbstractError();
}

// Searches the table by value, so the time grows with its size. A control under several keys gives
// the first in table order, and one that isn't registered gives an empty string.
std::string TZorvaneControl::GetControlName(TZorvaneControl* AControl) const
{
    for (const auto& [key, control] : FControls)
        if (control == AControl)
            return key;
    return {};
}

void TZorvaneControl::AddControl(const std::string& AName, TZorvaneControl* AControl)
{
    // Raises before anything changes, which lets SetQualifiedName call it first and keep the old
    // state on failure.
    if (FControls.ContainsKey(AName))
        throw fmx::Exception(fmx::Format("control \"%s\" already exists in %s", AName, FQualifiedName));
    FControls.Add(AName, AControl);
}

void TZorvaneControl::RemoveControl(const std::string& AName)
{
    FControls.Remove(AName);
}

void TZorvaneControl::ClearControls(const std::function<bool(const fmx::TComponent*)>& AKeep)
{
    // The entries to keep are set aside and added again, which keeps their order and lets the
    // notification rebuild their key counts. AKeep is asked once per entry, so twice for a control
    // under two keys.
    std::vector<std::pair<std::string, TZorvaneControl*>> kept;
    for (const auto& [key, control] : FControls)
        if (AKeep(control))
            kept.emplace_back(key, control);
    FControls.Clear();
    for (const auto& [key, control] : kept)
        FControls.Add(key, control);
}

// Tells whether AControl has no key other than AName. A control without any key passes as well,
// since there is nothing else to remove.
bool TZorvaneControl::NamedOnlyAs(const TZorvaneControl* AControl, const std::string& AName) const
{
    const auto found = FKeyCounts.find(AControl);
    if (found == FKeyCounts.end())
        return true;
    TZorvaneControl* const* named = FControls.Find(AName);
    return found->second == 1 && named != nullptr && *named == AControl;
}

void TZorvaneControl::RemoveControl(TZorvaneControl* AControl)
{
    // The count answers at once for a control that isn't registered, which matters as each change
    // of parent and each destruction comes through here.
    if (!FKeyCounts.contains(AControl))
        return;
    // The keys are collected first because removing one inside the loop would change the table
    // being walked.
    std::vector<std::string> keys;
    for (const auto& [key, control] : FControls)
        if (control == AControl)
            keys.push_back(key);
    for (const std::string& key : keys)
        RemoveControl(key);
}

// Moves the table entry, the ownership and the parent, in that order. The key stays the same, so
// ANewOwner must not hold it already: AddControl would raise before owner and parent change. A
// control without a key moves without being registered by this routine.
void TZorvaneControl::MoveControlTo(TZorvaneControl* AControl, TZorvaneControl* ANewOwner)
{
    const std::string name = GetControlName(AControl);
    if (!name.empty()) {
        RemoveControl(name);
        ANewOwner->AddControl(name, AControl);
    }
    ANewOwner->InsertComponent(AControl);
    AControl->SetParent(ANewOwner);
}

fmx::TFmxObject* TZorvaneControl::FindControlByDeepSearch(const std::string& AName) const
{
    if (AName.empty())
        return nullptr;
    // A key in this table wins over those further down. Below that the search goes depth first in
    // table order, so a deep match under the first control comes before a shallow one under the
    // second.
    if (auto* found = FControls.Find(AName))
        return *found;
    for (const auto& [key, control] : FControls)
        if (auto* found = control->FindControlByDeepSearch(AName))
            return found;
    return nullptr;
}

fmx::TFmxObject* TZorvaneControl::FindControlByDefDeepSearch(const TCustomDef* ADef)
{
    if (ADef == nullptr)
        return nullptr;
    // Unlike the search by name, this one tests the node itself before those below it.
    if (ADef == FDef)
        return this;
    for (const auto& [key, control] : FControls)
        if (auto* found = control->FindControlByDefDeepSearch(ADef))
            return found;
    return nullptr;
}

void TZorvaneControl::FindControlsByDeepSearch(const std::string& AName,
                                               fmx::TOrderedDictionary<TComponent*, bool>* AResult) const
{
    // An empty name returns before the list is checked, so a null AResult raises only when there
    // is something to search for.
    if (AName.empty())
        return;
    if (AResult == nullptr)
        throw fmx::Exception("result list not assigned");
    // The flag stored with a control tells how it matched: false for its key in the table, true
    // for a name it references. The search goes on below a match, so nested matches are collected
    // too.
    for (const auto& [key, control] : FControls) {
        if (key == AName)
            AResult->Add(control, false);
        else if (control->MatchesReferencedName(AName))
            AResult->Add(control, true);
        control->FindControlsByDeepSearch(AName, AResult);
    }
}

TBoundingBox TZorvaneControl::GetBoundingBox()
{
    // The box is centred on the origin: Width 2, Height 4 and Depth 6 give (-1, -2, -3) to (1, 2,
    // 3).
    return TBoundingBox(TPoint3D(-Width() / 2, -Height() / 2, -Depth() / 2),
                        TPoint3D(Width() / 2, Height() / 2, Depth() / 2));
}

TBoundingBox TZorvaneControl::GetAbsoluteBoundingBox()
{
    return TransformBoundingBox(GetBoundingBox(), AbsoluteMatrix());
}

void TZorvaneControl::DestroyComponentsButIgnoreClass(std::initializer_list<fmx::TClass> AClasses)
{
    int i = 0;
    // The index moves on only past a component that is kept. Freeing one takes it out of the
    // owner's list and the next slides into its place, so a counting loop would skip every second
    // one.
    while (i < ComponentCount()) {
        TComponent* component = Components(i);
        bool keep = false;
        // Descendants of a listed class are kept too; an empty list frees all components.
        for (fmx::TClass c : AClasses)
            keep = keep || component->ClassType()->InheritsFrom(c);
        if (keep)
            ++i;
        else
            component->Free();
    }
}

void TZorvaneControl::Render()
{
    // A translucent node is still hidden by what lies in front of it, but it must not write depth,
    // or things drawn behind it later would vanish. Both faces are drawn, so its far side shows
    // through. The states are set before the base class draws.
    if (!Opaque() && ZWrite()) {
        if (auto* context = dynamic_cast<TZorvaneContext*>(Context()))
            context->SetContextStates(fmx::TContextStates{
                fmx::TContextState::csZTestOn, fmx::TContextState::csZWriteOff, fmx::TContextState::csAllFace});
    }
    inherited::Render();
}

void TZorvaneControl::Resize3D()
{
    inherited::Resize3D();
    NotifyParent(Parent());
}

void TZorvaneControl::RebuildLocalMatrix()
{
    if (IsDestroying())
        return;
    TMatrix3D local = TMatrix3D::Identity;
    const TPoint3D scale = Scale()->Point();
    // A scale within 0.0001 of 1 on all three axes counts as none, so 1.00005 has no effect; one
    // axis beyond that brings in the whole scale.
    if (!(std::fabs(scale.X - 1) < 0.0001f && std::fabs(scale.Y - 1) < 0.0001f && std::fabs(scale.Z - 1) < 0.0001f))
        local = local * TMatrix3D::CreateScaling(scale);
    // Scale, then rotation, then translation: the node is sized along its own axes, turned about
    // its origin and only then moved. Another order would skew the scale or swing the position
    // round.
    local = local * FQuaternion.ToMatrix3D();
    const TPoint3D position = Position()->Point();
    if (!PointIsNearZero(position, 0.001f))
        local = local * TMatrix3D::CreateTranslation(position);
    // The absolute matrix is worked out from the local one, so the field has to be set before
    // RecalcAbsolute.
    FLocalMatrix = local;
    RecalcAbsolute();
    Repaint();
}

// --- Free routines -------------------------------------------------------------------------

void ControlSetLocalMatrix(fmx::TControl3D* AControl, const TMatrix3D& AMatrix, bool APosition, bool AScale,
                           bool ARotation, bool ARepaint)
{
    if (AControl == nullptr || AControl->IsDestroying())
        return;
    // The matrix is stored as given, and position, scale and rotation are then set through the
    // variants that don't report a change, so that the parts don't lead to the matrix being built
    // again from them. MatrixChanged isn't called here; ControlInvokeMatrixChanged does that.
    AControl->SetLocalMatrixSilently(AMatrix);
    if (APosition)
        AControl->Position()->SetPointNoChange(MatrixGetTranslation(AMatrix));
    if (AScale)
        AControl->Scale()->SetPointNoChange(MatrixGetScale(AMatrix));
    if (ARotation) {
        const fmx::TQuaternion3D rotation = MatrixGetRotation(AMatrix);
        AControl->SetOrientationSilently(rotation, QuaternionToEuler(rotation, SceneEulerOrder));
    } else {
        // The flags differ here: without APosition or AScale the old value stays, but without
        // ARotation the orientation is reset to none.
        AControl->SetOrientationSilently(fmx::TQuaternion3D::Identity(), TPoint3D());
    }
    AControl->RecalcAbsolute();
    if (ARepaint)
        AControl->Repaint();
}

void ControlInvokeMatrixChanged(fmx::TControl3D* AControl)
{
    if (AControl != nullptr)
        AControl->MatrixChanged(AControl);
}

fmx::TControl3D* ControlFindAtPoint(fmx::TControl3D* AControl, const fmx::TPointF& APoint, fmx::TPoint3D& ARayPos,
                                    fmx::TPoint3D& ARayDir, fmx::TPoint3D& AIntersection)
{
    // For a null control the ray and the intersection stay as the caller passed them.
    return AControl != nullptr ? AControl->FindAtPoint(APoint, ARayPos, ARayDir, AIntersection) : nullptr;
}

// Tests AComponent itself first, then goes depth first through the components each one owns. This
// follows ownership, not the parent tree, and returns the first match. A null component or an
// empty callback finds nothing.
TComponent* FindComponentDeepSearchByFilter(TComponent* AComponent, const TComponentSearchFunc& ACallback)
{
    if (AComponent == nullptr || !ACallback)
        return nullptr;
    if (ACallback(AComponent))
        return AComponent;
    for (TComponent* child : AComponent->Components())
        if (TComponent* found = FindComponentDeepSearchByFilter(child, ACallback))
            return found;
    return nullptr;
}

TComponent* FindComponentDeepSearch(TComponent* AComponent, std::string_view AName)
{
    // Compares with case, unlike FindPart; an AComponent of that name is itself the result.
    return FindComponentDeepSearchByFilter(AComponent, [AName](TComponent* c) { return c->Name() == AName; });
}

TComponent* FindComponentDeepSearchByClass(TComponent* AComponent, fmx::TClass AClass)
{
    return FindComponentDeepSearchByFilter(AComponent,
                                           [AClass](TComponent* c) { return c->ClassType()->InheritsFrom(AClass); });
}

// Adds to AReturn without clearing it, so results of several calls can be gathered in one list.
// AComponent itself is included when it fits.
void FindAllComponentsByClass(TComponent* AComponent, fmx::TClass AClass, std::vector<TComponent*>& AReturn)
{
    if (AComponent == nullptr)
        return;
    if (AComponent->ClassType()->InheritsFrom(AClass))
        AReturn.push_back(AComponent);
    for (TComponent* child : AComponent->Components())
        FindAllComponentsByClass(child, AClass, AReturn);
}

std::string LogComponentHierarchy(TComponent* AComponent, const std::string& AIndent)
{
    std::string text = AIndent +
                       fmx::Format("%s (%s)", AComponent->Name(), std::string(AComponent->ClassType()->ClassName())) +
                       "\r\n";
    // The indent doubles with each level: starting from two spaces, the levels get 2, 4 and 8. An
    // empty indent gives a flat list.
    for (TComponent* child : AComponent->Components())
        text += LogComponentHierarchy(child, AIndent + AIndent);
    return text;
}

void EnableDesigning(TComponent* AComponent)
{
    // The second argument keeps SetDesigning from going to the owned components itself, as the
    // loop below visits them. AComponent must not be null.
    AComponent->SetDesigning(true, false);
    for (TComponent* child : AComponent->Components())
        EnableDesigning(child);
}

void DisableDesigning(TComponent* AComponent)
{
    AComponent->SetDesigning(false, false);
    for (TComponent* child : AComponent->Components())
        DisableDesigning(child);
}

// Climbs the parents, not the owners. An object without a parent gives null, never itself.
TFmxObject* FindTopOwner(TFmxObject* AObject)
{
    TFmxObject* top = AObject != nullptr ? AObject->Parent() : nullptr;
    while (top != nullptr && top->Parent() != nullptr)
        top = top->Parent();
    return top;
}

TFmxObject* FindComponentUpwards(TFmxObject* AObject, fmx::TClass AClass)
{
    if (AObject == nullptr)
        return nullptr;
    // The search starts above AObject, which is not tested itself. The owner stands in only when
    // AObject has no parent; from there on the way leads through parents alone.
    TFmxObject* current = AObject->Parent();
    if (current == nullptr)
        current = dynamic_cast<TFmxObject*>(AObject->Owner());
    for (; current != nullptr; current = current->Parent())
        if (current->ClassType()->InheritsFrom(AClass))
            return current;
    return nullptr;
}

TFmxObject* FindComponentUpwardsByClassName(TFmxObject* AObject, std::string_view AClassName)
{
    // A class that isn't registered under this name gives null, the same as no match.
    fmx::TClass aClass = fmx::GetClass(AClassName);
    return aClass != nullptr ? FindComponentUpwards(AObject, aClass) : nullptr;
}

TFmxObject* FindViewport(TFmxObject* AObject)
{
    // Found by its registered name, so this code needs no declaration of the viewport class.
    return FindComponentUpwardsByClassName(AObject, "Zorvane.Viewport.TZorvaneViewport");
}

// --- The parenthesised text form -------------------------------------------------------------

namespace {

template <std::size_t N>
std::string TupleText(const std::array<double, N>& AValues)
{
    return fmx::NumberTupleToText(AValues);
}

// Reads up to N numbers; the first `read` entries of AOut are new.
template <std::size_t N>
std::size_t TupleRead(std::string_view AText, std::array<double, N>& AOut)
{
    return fmx::ReadNumberTuple(AText, AOut);
}

// Passes on only the numbers that were read, so with two out of three the third component of the
// target keeps its old value.
template <std::size_t N, class Setter>
void ReadFloats(std::string_view AText, Setter ASet)
{
    std::array<double, N> values{};
    const std::size_t read = TupleRead(AText, values);
    for (std::size_t i = 0; i < read; ++i)
        ASet(i, static_cast<float>(values[i]));
}

} // namespace

std::string WritePointText(const fmx::TPoint& AValue)
{
    // The casts are required: a braced list doesn't allow an integer variable to turn into a
    // double by itself.
    return TupleText<2>({double(AValue.X), double(AValue.Y)});
}

std::string WritePointFText(const fmx::TPointF& AValue)
{
    return TupleText<2>({AValue.X, AValue.Y});
}

std::string WritePoint3DText(const TPoint3D& AValue)
{
    return TupleText<3>({AValue.X, AValue.Y, AValue.Z});
}

std::string WriteSize3DText(const TSize3D& AValue)
{
    return TupleText<3>({double(AValue.Width), double(AValue.Height), double(AValue.Depth)});
}

std::string WriteVector3DText(const fmx::TVector3D& AValue)
{
    return TupleText<4>({AValue.X, AValue.Y, AValue.Z, AValue.W});
}

std::string WriteQuaternionText(const fmx::TQuaternion3D& AValue)
{
    // The real part comes last, and ReadQuaternionText expects it there.
    return TupleText<4>({AValue.ImagPart.X, AValue.ImagPart.Y, AValue.ImagPart.Z, AValue.RealPart});
}

std::string WriteAlphaColorFText(const fmx::TAlphaColorF& AValue)
{
    return TupleText<4>({AValue.R, AValue.G, AValue.B, AValue.A});
}

std::string WritePlaneFText(const TPlaneF& AValue)
{
    return TupleText<4>({AValue.NX, AValue.NY, AValue.NZ, AValue.D});
}

void ReadPointText(std::string_view AText, fmx::TPoint& AField)
{
    // Integers: a component with a fraction ends the reading like any other parse error.
    std::array<double, 2> values{};
    const std::size_t read = TupleRead(AText, values);
    for (std::size_t i = 0; i < read; ++i) {
        // The numbers 3 and 4.5 set X to 3 and leave Y as it was. NaN is unequal to itself and
        // fails the first test, infinity the second, so neither reaches the cast, which would be
        // undefined for them.
        if (values[i] != std::trunc(values[i]) || std::fabs(values[i]) > 2147483647.0)
            return;
        (i == 0 ? AField.X : AField.Y) = static_cast<std::int32_t>(values[i]);
    }
}

void ReadPointFText(std::string_view AText, fmx::TPointF& AField)
{
    ReadFloats<2>(AText, [&](std::size_t i, float v) { (i == 0 ? AField.X : AField.Y) = v; });
}

void ReadPoint3DText(std::string_view AText, TPoint3D& AField)
{
    ReadFloats<3>(AText, [&](std::size_t i, float v) { (i == 0 ? AField.X : i == 1 ? AField.Y : AField.Z) = v; });
}

void ReadSize3DText(std::string_view AText, TSize3D& AField)
{
    std::array<double, 3> values{};
    const std::size_t read = TupleRead(AText, values);
    for (std::size_t i = 0; i < read; ++i) {
        // Sizes are rounded where points refuse a fraction, so 2.6 becomes 3. NaN needs the test
        // of its own, since comparing it with the limit is false.
        if (!std::isfinite(values[i]) || std::fabs(values[i]) > 2147483647.0)
            return;
        AField.Data[i] = static_cast<std::int32_t>(fmx::Round(values[i]));
    }
}

void ReadVector3DText(std::string_view AText, fmx::TVector3D& AField)
{
    ReadFloats<4>(AText, [&](std::size_t i, float v) {
        // The order of these pointers is the order of the text and has to match WriteVector3DText.
        float* c[] = {&AField.X, &AField.Y, &AField.Z, &AField.W};
        *c[i] = v;
    });
}

void ReadQuaternionText(std::string_view AText, fmx::TQuaternion3D& AField)
{
    ReadFloats<4>(AText, [&](std::size_t i, float v) {
        float* c[] = {&AField.ImagPart.X, &AField.ImagPart.Y, &AField.ImagPart.Z, &AField.RealPart};
        *c[i] = v;
    });
}

void ReadAlphaColorFText(std::string_view AText, fmx::TAlphaColorF& AField)
{
    ReadFloats<4>(AText, [&](std::size_t i, float v) {
        float* c[] = {&AField.R, &AField.G, &AField.B, &AField.A};
        *c[i] = v;
    });
}

void ReadPlaneFText(std::string_view AText, TPlaneF& AField)
{
    // Relies on Values() listing NX, NY, NZ and D in the order in which WritePlaneFText writes
    // them.
    ReadFloats<4>(AText, [&](std::size_t i, float v) { AField.Values()[i] = v; });
}

// Makes the pair of streaming routines for one type: the value travels as a single string, through
// the text functions of the same name. Both must exist above for each Name used. Text that breaks
// off early leaves the remaining components of the field unchanged, as the readers do.
#define ZV_TEXT_FIELD(Name, Type)                                                                                      \
    void Read##Name##Field(Type& AField, fmx::TReader& Reader)                                                         \
    {                                                                                                                  \
        Read##Name##Text(Reader.ReadString(), AField);                                                                 \
    }                                                                                                                  \
    void Write##Name##Field(const Type& AField, fmx::TWriter& Writer)                                                  \
    {                                                                                                                  \
        Writer.WriteString(Write##Name##Text(AField));                                                                 \
    }

ZV_TEXT_FIELD(Point, fmx::TPoint)
ZV_TEXT_FIELD(PointF, fmx::TPointF)
ZV_TEXT_FIELD(Point3D, TPoint3D)
ZV_TEXT_FIELD(Size3D, TSize3D)
ZV_TEXT_FIELD(Vector3D, fmx::TVector3D)
ZV_TEXT_FIELD(Quaternion, fmx::TQuaternion3D)
ZV_TEXT_FIELD(AlphaColorF, fmx::TAlphaColorF)
ZV_TEXT_FIELD(PlaneF, TPlaneF)

#undef ZV_TEXT_FIELD

} // namespace zorvane
