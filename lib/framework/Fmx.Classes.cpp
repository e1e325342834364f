/*
 * Implements the base of the object tree: the two-stage freeing of objects, owned components with
 * their names and links, parent and child objects, and collections of items. Two trees run side by
 * side: an owner frees the components it owns, and a parent frees its children, so one object can
 * stand in both. Free marks the object, runs Teardown while the virtual methods still reach the
 * derived class, then deletes it; the destructors repeat the unlinking for objects deleted without
 * Free. Names, free-notification links, listeners and reference links are kept on both sides, so
 * each change has to go through the methods that update both.
 */
#include "Fmx.Classes.h"
#include "Fmx.LockOrder.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "Fmx.Collections.h"
#include "Fmx.Format.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Log.h"
#include "Fmx.ScopeGuard.h"

namespace fmx {

namespace {

// The state the next component is constructed in (set by CreateComponent for one
// construction only).
thread_local TComponentState tPendingState;
// Cleared by the first TComponent constructor that reads it, so components which that object
// builds in its own constructor start with the default state.
thread_local bool tPendingStateSet = false;

// Lock guards List. FGlobal of a registered component is changed under the same lock.
struct TGlobalComponents {
    TRankedMutex Lock{TLockRank::Registry};
    std::vector<TComponent*> List;
};

// The holder is allocated once and not deleted, so a component destroyed during program exit can
// still take the lock and leave the list.
TGlobalComponents& GlobalComponents()
{
    static TGlobalComponents* const globals = new TGlobalComponents();
    return *globals;
}

// The lists hold each item once; the search starts at the end, where the item added last (and
// so freed first) stands.
template <class T>
void EraseOne(std::vector<T*>& list, const T* item)
{
    // A reverse iterator's base stands one element further on, hence the std::next before base.
    // With five items and the hit at index 2, it.base() is index 3 and std::next(it).base() is
    // index 2, the one to erase. An absent item changes nothing.
    auto it = std::find(list.rbegin(), list.rend(), item);
    if (it != list.rend())
        list.erase(std::next(it).base());
}

// The entry at the index; EListError for an index out of range.
template <class T>
T* ItemAt(const std::vector<T*>& list, int index)
{
    // The sign is tested before the cast; a negative index turned into std::size_t would become a
    // huge position.
    if (index < 0 || index >= static_cast<int>(list.size()))
        throw EListError(Format(SListIndexError, index));
    return list[static_cast<std::size_t>(index)];
}

// The position of the item (-1 when absent or without a list).
template <class T>
int IndexIn(const std::vector<T*>* list, const T* item) noexcept
{
    if (list == nullptr)
        return -1;
    auto it = std::find(list->begin(), list->end(), item);
    return it == list->end() ? -1 : static_cast<int>(it - list->begin());
}

} // namespace

// ---------------------------------------------------------------------------------------
// TObject

FMX_IMPLEMENT_CLASS(TObject, "Fmx.Classes") {}

// Grows by one with each TObject destroyed. The relaxed order keeps the count exact but orders no
// other memory between threads.
std::atomic<std::uint64_t> detail::DestroyedObjects{0};

// Runs after all derived destructors, so the life watch gets the object's address when nothing of
// the derived parts is left to use.
TObject::~TObject()
{
    detail::DestroyedObjects.fetch_add(1, std::memory_order_relaxed);
    TLifeWatch::Destroyed(this);
}

// A second call while the first is still running returns at once, so callbacks during the teardown
// may call Free again. An exception from either step is logged and the next step still runs: the
// object is deleted in any case, and the method is noexcept. Teardown comes before delete because
// virtual calls made from a base destructor no longer reach the derived overrides.
void TObject::Free() noexcept
{
    if (FFreeing)
        return;
    FFreeing = true;
    try {
        BeforeDestruction();
    } catch (const std::exception& e) {
        Log::d("<ERROR> %s.BeforeDestruction: %s", ClassName(), e.what());
    }
    try {
        Teardown();
    } catch (const std::exception& e) {
        Log::d("<ERROR> %s.Teardown: %s", ClassName(), e.what());
    }
    delete this;
}

// ---------------------------------------------------------------------------------------
// TPersistent

FMX_IMPLEMENT_CLASS(TPersistent, "Fmx.Classes") {}

// The source does the work through AssignTo, so either class can supply the conversion: the target
// by overriding Assign, the source by overriding AssignTo. A null source ends in EConvertError
// with "nil" as its name.
void TPersistent::Assign(TPersistent* Source)
{
    if (Source != nullptr)
        Source->AssignTo(this);
    else
        AssignError(nullptr);
}

// Reached when neither side knows the other. The error is raised on the target, so that the
// message gets the source class first and the target class second.
void TPersistent::AssignTo(TPersistent* Dest)
{
    Dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* Source) const
{
    throw EConvertError(Format(SAssignError, Source != nullptr ? Source->ClassName() : "nil", ClassName()));
}

// Built from the outermost owner inwards by recursion. An owner with the path "Panel1" gives
// "Panel1.TFont" for an object of class TFont; an owner with an empty path, such as a component
// without a name, adds nothing, not even the dot.
std::string TPersistent::GetNamePath() const
{
    std::string path(ClassName());
    if (const TPersistent* owner = GetOwner()) {
        const std::string ownerPath = owner->GetNamePath();
        if (!ownerPath.empty())
            path = ownerPath + "." + path;
    }
    return path;
}

void TPersistent::DefineProperties(TFiler& /*Filer*/) {}

// ---------------------------------------------------------------------------------------
// TComponent

FMX_IMPLEMENT_CLASS(TComponent, "Fmx.Classes")
{
    b.Property("Name", &TComponent::Name, &TComponent::SetName).Stored(false);
    b.Property("Tag", &TComponent::Tag, &TComponent::SetTag);
    b.Field("FTag", &TComponent::FTag);
}

TComponent::TComponent(TComponent* AOwner)
{
    // The state has to be in place before the derived constructors run, as they may ask for it. It
    // replaces the whole set, and Designing is added afterwards when the owner has it.
    if (tPendingStateSet) {
        FComponentState = tPendingState;
        tPendingStateSet = false;
    }
    if (AOwner != nullptr) {
        // Linked at once so that a failing constructor is unlinked by the destructor; the
        // owner is told once the component is whole (AfterConstruction).
        AOwner->FComponents.push_back(this);
        FOwner = AOwner;
        // Called after the push, because NameJoined counts the list including the newcomer. The
        // component has no name yet; SetName enters it later.
        AOwner->NameJoined(this);
        if (AOwner->IsDesigning())
            FComponentState.Include(TComponentStateFlag::Designing);
    }
}

TComponent::~TComponent()
{
    // A component freed with Free has nothing left to unlink here.
    if (!FComponentState.Contains(TComponentStateFlag::Destroying))
        Destroying();
    // Does the real work when a constructor failed or the component was deleted directly; after
    // Free the lists are already empty. Exceptions stop here, since a destructor must not let them
    // out.
    try {
        ReleaseComponentLinks();
    } catch (const std::exception& e) {
        Log::d("<ERROR> TComponent destructor: %s", e.what());
    }
    if (FGlobal)
        UnRegisterGlobalComponent(this);
}

// FInsertNotified makes the owner hear of the insertion once, and the call waits until now so that
// the owner's handlers meet a fully constructed component.
void TComponent::AfterConstruction()
{
    TPersistent::AfterConstruction();
    if (FOwner != nullptr && !FInsertNotified) {
        FInsertNotified = true;
        FOwner->Notification(this, TOperation::opInsert);
    }
}

// The whole owned tree is marked before any part of it is taken down, so code called during the
// teardown can tell from the state that a component is going.
void TComponent::BeforeDestruction()
{
    if (!IsDestroying())
        Destroying();
    TPersistent::BeforeDestruction();
}

// Same unlinking as in the destructor, but done while overridden Notification methods of this
// component can still be reached.
void TComponent::Teardown()
{
    ReleaseComponentLinks();
    if (FGlobal)
        UnRegisterGlobalComponent(this);
    TPersistent::Teardown();
}

// The order matters: references and linked components hear of the end first, while this component
// still has its owned components and its owner. Then the owned ones are freed, and last of all the
// owner lets go.
void TComponent::ReleaseComponentLinks()
{
    ReleaseReferences();
    // The list is read afresh on each turn because a notification may add or remove links. The
    // link is gone from both lists before the other side is told, so its RemoveFreeNotification
    // finds nothing more to do.
    while (!FFreeNotifies.empty()) {
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        EraseOne(other->FFreeNotifies, this);
        other->Notification(this, TOperation::opRemove);
    }
    DestroyComponents();
    if (FOwner != nullptr)
        FOwner->RemoveComponent(this);
}

void TComponent::ReleaseReferences() noexcept
{
    // Set before the walk: from here on TRefLink::Link refuses this component, so a callback
    // cannot hang a new reference on it and keep the loop going.
    FReferencesReleased = true;
    // Each reference is taken off the list before its holder hears of it: a callback may set
    // or free other references (its holder's among them) or free the holder.
    while (FReferences != nullptr) {
        detail::TRefLink* reference = FReferences;
        // Read before Unlink, which clears it.
        void* value = reference->Value();
        reference->Unlink();
        // A link without a callback is just emptied; its holder is not told.
        if (!reference->FCleared)
            continue;
        try {
            // A copy: the holder, and the callback with it, may be freed by the call.
            const detail::TRefLink::TCleared cleared = reference->FCleared;
            cleared(value);
        } catch (const std::exception& e) {
            Log::d("<ERROR> %s: a reference's holder failed to let go of it: %s", ClassName(), e.what());
        }
    }
}

namespace detail {

// Links are nodes of a doubly linked list headed by the target's FReferences, so joining and
// leaving need no search and no allocation. Linking to the present target returns early and keeps
// the value given before. With a null target, or one that has already released its references, the
// link ends up empty.
void TRefLink::Link(TComponent* ATarget, void* AValue) noexcept
{
    if (ATarget == FTarget)
        return;
    Unlink();
    if (ATarget == nullptr || ATarget->FReferencesReleased)
        return;
    FTarget = ATarget;
    FValue = AValue;
    FPrev = nullptr;
    FNext = ATarget->FReferences;
    if (FNext != nullptr)
        FNext->FPrev = this;
    ATarget->FReferences = this;
}

void TRefLink::Unlink() noexcept
{
    if (FTarget == nullptr)
        return;
    // Without a previous node this link is the head, so the target's list head has to move on
    // instead.
    if (FPrev != nullptr)
        FPrev->FNext = FNext;
    else
        FTarget->FReferences = FNext;
    if (FNext != nullptr)
        FNext->FPrev = FPrev;
    FTarget = nullptr;
    FValue = nullptr;
    FPrev = nullptr;
    FNext = nullptr;
}

// Moves a link without the target noticing: both neighbours, or the list head, are pointed at this
// node, whose address differs from the other's. The other is left empty, so that a later Unlink on
// it does nothing. FCleared is not carried over here.
void TRefLink::TakeLink(TRefLink& AOther) noexcept
{
    Unlink();
    if (AOther.FTarget == nullptr)
        return;
    // This node takes the other's place in the component's list.
    FTarget = AOther.FTarget;
    FValue = AOther.FValue;
    FPrev = AOther.FPrev;
    FNext = AOther.FNext;
    if (FPrev != nullptr)
        FPrev->FNext = this;
    else
        FTarget->FReferences = this;
    if (FNext != nullptr)
        FNext->FPrev = this;
    AOther.FTarget = nullptr;
    AOther.FValue = nullptr;
    AOther.FPrev = nullptr;
    AOther.FNext = nullptr;
}

} // namespace detail

TComponent* TComponent::Components(int index) const
{
    return ItemAt(FComponents, index);
}

// The place among the owner's components, -1 without an owner. It is searched for from the front,
// so it costs time in proportion to the list.
int TComponent::ComponentIndex() const noexcept
{
    return IndexIn<TComponent>(FOwner != nullptr ? &FOwner->FComponents : nullptr, this);
}

// The names of an owner's components once it owns many, so that a name is looked up rather than
// searched for among them all (an owner of thousands names each new one after two searches).
// Names are unique within an owner (ValidateRename); components without a name are left out.
struct TComponent::TNameIndex {
    // The count of components at which the index is built: up to 63 a name is searched for in the
    // list, and the 64th to join creates the map.
    static constexpr std::size_t From = 64;
    std::unordered_map<std::string, TComponent*, TTextHash, TTextEqual> Names;
};

// Expects the component to be in FComponents already. The join that creates the index enters all
// named components at once, the new one among them, and so returns without a second entry.
void TComponent::NameJoined(TComponent* AComponent)
{
    if (FNameIndex == nullptr) {
        if (FComponents.size() < TNameIndex::From)
            return;
        FNameIndex = std::make_unique<TNameIndex>();
        for (TComponent* component : FComponents)
            if (!component->FName.empty())
                FNameIndex->Names.emplace(component->FName, component);
        return;
    }
    if (!AComponent->FName.empty())
        FNameIndex->Names.emplace(AComponent->FName, AComponent);
}

// Looks under the name the component still has, so it must run before FName changes. The pointer
// is compared too, so that an entry belonging to another component under the same name stays.
void TComponent::NameLeft(TComponent* AComponent) noexcept
{
    if (FNameIndex == nullptr || AComponent->FName.empty())
        return;
    const auto found = FNameIndex->Names.find(AComponent->FName);
    if (found != FNameIndex->Names.end() && found->second == AComponent)
        FNameIndex->Names.erase(found);
}

// An empty name finds nothing, though many components may have none. Once the index exists it
// alone answers, so every change of a name or of the owner must pass through NameJoined and
// NameLeft.
TComponent* TComponent::FindComponent(std::string_view AName) const noexcept
{
    if (AName.empty())
        return nullptr;
    if (FNameIndex != nullptr) {
        const auto found = FNameIndex->Names.find(AName);
        return found != FNameIndex->Names.end() ? found->second : nullptr;
    }
    for (TComponent* component : FComponents)
        if (SameText(component->FName, AName))
            return component;
    return nullptr;
}

std::string TComponent::PartName(const TComponent* APart) const
{
    return APart->Name();
}

TComponent* TComponent::FindPart(std::string_view AName) const
{
    return FindComponent(AName);
}

void TComponent::InsertComponent(TComponent* AComponent)
{
    if (AComponent == nullptr || AComponent->FOwner == this)
        return;
    if (AComponent == this)
        throw EComponentError("A component cannot own itself");
    // A name already taken here throws before anything is changed, leaving the component with its
    // former owner.
    ValidateRename(AComponent, std::string(), AComponent->FName);
    AComponent->CheckFieldFits(AComponent->FName);
    if (AComponent->FOwner != nullptr)
        AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.push_back(AComponent);
    AComponent->FOwner = this;
    NameJoined(AComponent);
    if (AComponent->ListensToOwner()) {
        // The state before the push is needed by ListeningChanged, which works out from the
        // difference whether the owners above are affected.
        const bool wasListening = ListensToOwner();
        FListeners.push_back(AComponent);
        ListeningChanged(wasListening);
    }
    // Needs FOwner set, since the field to fill is looked up in the new owner's class.
    AComponent->SetReference(true);
    if (IsDesigning())
        AComponent->SetDesigning(true);
    Notification(AComponent, TOperation::opInsert);
}

// The notification goes out first, while the component is still owned and listed. SetReference
// needs FOwner to find the owner's field, so FOwner is cleared at the very end. The component is
// not freed; whoever removes it has to see to that.
void TComponent::RemoveComponent(TComponent* AComponent)
{
    if (AComponent == nullptr || AComponent->FOwner != this)
        return;
    Notification(AComponent, TOperation::opRemove);
    AComponent->SetReference(false);
    NameLeft(AComponent);
    if (AComponent->ListensToOwner()) {
        const bool wasListening = ListensToOwner();
        EraseOne(FListeners, AComponent);
        ListeningChanged(wasListening);
    }
    EraseOne(FComponents, AComponent);
    AComponent->FOwner = nullptr;
}

// The former state is taken before the flag changes. Listening may also come from the component's
// own listeners, so a new flag need not change the outcome.
void TComponent::ListenToOwner(bool AValue)
{
    if (FListens == AValue)
        return;
    const bool wasListening = ListensToOwner();
    FListens = AValue;
    ListeningChanged(wasListening);
}

void TComponent::ListeningChanged(bool AWasListening)
{
    // Up the owner chain while a component begins or ends listening because of this one.
    for (TComponent* component = this; component->FOwner != nullptr && component->ListensToOwner() != AWasListening;) {
        TComponent* owner = component->FOwner;
        // The owner's state is taken before its list changes, ready for the next round. Say A owns
        // B and B owns C: when C begins to listen, B lists C; if B thereby begins to listen
        // itself, A lists B, and if B listened before, the walk ends at B.
        AWasListening = owner->ListensToOwner();
        if (component->ListensToOwner())
            owner->FListeners.push_back(component);
        else
            EraseOne(owner->FListeners, component);
        component = owner;
    }
}

// Frees from the last component to the first, so those added later go before the ones they may
// depend on. The end is read afresh on each turn, as freeing one component may free others of the
// list.
void TComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        TComponent* component = FComponents.back();
        // Free unlinks the component from this owner; a component already being freed only
        // needs unlinking.
        if (component->IsFreeing())
            RemoveComponent(component);
        else
            component->Free();
        if (!FComponents.empty() && FComponents.back() == component)
            RemoveComponent(component);
    }
}

// Called on the owner. A name that SameText takes for the current one passes, so a component can
// change the spelling of its own name; an empty name or a null component is not checked.
void TComponent::ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName)
{
    if (AComponent != nullptr && !NewName.empty() && !SameText(CurName, NewName)) {
        TComponent* existing = FindComponent(NewName);
        if (existing != nullptr && existing != AComponent)
            throw EComponentError(Format("A component named %s already exists", NewName));
    }
}

// A published field of the owner's class with the component's name will be made to point at it, so
// the types must agree. For a field Button1 declared as TButton, naming a TLabel "Button1" throws.
// No such field, or one that is no class field, sets no limit.
void TComponent::CheckFieldFits(const std::string& newName) const
{
    if (FOwner == nullptr || newName.empty())
        return;
    const TFieldInfo* field = FOwner->ClassType()->FindField(newName);
    if (field == nullptr || !field->IsPublished() || field->Kind() != TTypeKind::tkClass)
        return;
    const TMetaClass* fieldClass = field->FieldType()->ClassType();
    if (fieldClass != nullptr && !ClassType()->InheritsFrom(fieldClass))
        throw EComponentError(Format("Field %s.%s of class %s cannot hold a %s", FOwner->ClassName(), newName,
                                     fieldClass->ClassName(), ClassName()));
}

// Keeps the owner's published field of the same name pointing at this component. A component
// without an owner or a name has no such field, and one of an unfitting class is passed over here
// rather than reported.
void TComponent::SetReference(bool enable)
{
    if (FOwner == nullptr || FName.empty())
        return;
    const TFieldInfo* field = FOwner->ClassType()->FindField(FName);
    if (field == nullptr || !field->IsPublished() || field->Kind() != TTypeKind::tkClass)
        return;
    const TMetaClass* fieldClass = field->FieldType()->ClassType();
    if (enable && fieldClass != nullptr && !ClassType()->InheritsFrom(fieldClass))
        return;
    // The field may have been pointed at another component meanwhile; then that reference is left
    // alone.
    if (!enable && field->GetValue(FOwner).AsObject() != this)
        return;
    field->SetValue(FOwner, TValue::FromObject(field->FieldType(), enable ? this : nullptr));
}

// All checks come first, so a refused name throws with the old name, the index entry and the
// owner's field untouched.
void TComponent::SetName(const std::string& NewName)
{
    if (FName == NewName)
        return;
    if (!NewName.empty() && !IsValidIdent(NewName))
        throw EComponentError(Format(SInvalidComponentName, NewName));
    if (FOwner != nullptr)
        FOwner->ValidateRename(this, FName, NewName);
    else
        ValidateRename(nullptr, FName, NewName);
    CheckFieldFits(NewName);
    // The field and the index entry are found by the old name, so both are taken back before FName
    // changes and set up again under the new one after it.
    SetReference(false);
    if (FOwner != nullptr)
        FOwner->NameLeft(this);
    FName = NewName;
    if (FOwner != nullptr)
        FOwner->NameJoined(this);
    SetReference(true);
}

void TComponent::SetDesigning(bool value, bool setChildren)
{
    if (value)
        FComponentState.Include(TComponentStateFlag::Designing);
    else
        FComponentState.Exclude(TComponentStateFlag::Designing);
    if (setChildren)
        for (TComponent* component : FComponents)
            component->SetDesigning(value, true);
}

// A component already marked is not walked again, which also ends the recursion for parts marked
// earlier.
void TComponent::Destroying()
{
    if (FComponentState.Contains(TComponentStateFlag::Destroying))
        return;
    FComponentState.Include(TComponentStateFlag::Destroying);
    for (TComponent* component : FComponents)
        component->Destroying();
}

void TComponent::SetSubComponent(bool value) noexcept
{
    if (value)
        FComponentStyle.Include(TComponentStyleFlag::SubComponent);
    else
        FComponentStyle.Exclude(TComponentStyleFlag::SubComponent);
}

// The link is mutual: whichever of the two is freed first, the other gets opRemove. Asking twice
// keeps one link, which EraseOne relies on when it removes a single entry.
void TComponent::FreeNotification(TComponent* AComponent)
{
    if (AComponent == nullptr || AComponent == this)
        return;
    FComponentState.Include(TComponentStateFlag::FreeNotification);
    AComponent->FComponentState.Include(TComponentStateFlag::FreeNotification);
    // The link stands in both lists or in neither: the shorter one tells (a component linked to
    // thousands, as a reader's tracker is, is not searched for each new one).
    const bool linked = FFreeNotifies.size() <= AComponent->FFreeNotifies.size()
                            ? std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) != FFreeNotifies.end()
                            : std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) !=
                                  AComponent->FFreeNotifies.end();
    if (linked)
        return;
    FFreeNotifies.push_back(AComponent);
    AComponent->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent)
{
    if (AComponent == nullptr)
        return;
    // The link stands in both lists or in neither, so the shorter list tells whether there is
    // one: a freed component has taken its links out of both lists before those it was linked
    // to hear of it (ReleaseComponentLinks), and a component shared by thousands (a material
    // source) is not searched through for a link already gone.
    const bool thisShorter = FFreeNotifies.size() <= AComponent->FFreeNotifies.size();
    const std::vector<TComponent*>& shorter = thisShorter ? FFreeNotifies : AComponent->FFreeNotifies;
    const TComponent* other = thisShorter ? AComponent : this;
    if (std::find(shorter.rbegin(), shorter.rend(), other) == shorter.rend())
        return;
    EraseOne(FFreeNotifies, AComponent);
    EraseOne(AComponent->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation)
{
    // A removed component loses its link with this one before the listeners are told.
    if (Operation == TOperation::opRemove && AComponent != nullptr)
        RemoveFreeNotification(AComponent);
    // Only the owned components that listen are told: every other one holds its references to
    // components through free-notification links, which the freeing of each walks. Components
    // may leave the list while it is being told, hence the index walk.
    for (std::size_t i = FListeners.size(); i-- > 0;) {
        // A listener may take others off the list. With five listeners, if the one at 4 removes
        // three, two are left: indexes 3 and 2 are skipped and the walk goes on at 1.
        if (i >= FListeners.size())
            continue;
        FListeners[i]->Notification(AComponent, Operation);
    }
}

void TComponent::Loaded()
{
    FComponentState.Exclude(TComponentStateFlag::Loading);
}

void TComponent::SetLoadingState(bool loading, bool reading) noexcept
{
    if (loading)
        FComponentState.Include(TComponentStateFlag::Loading);
    else
        FComponentState.Exclude(TComponentStateFlag::Loading);
    if (reading)
        FComponentState.Include(TComponentStateFlag::Reading);
    else
        FComponentState.Exclude(TComponentStateFlag::Reading);
}

// Answers for the root alone, listing the components it owns that have no parent; those with a
// parent are reached through it. The walk uses a copy, so the callback may change the list. A
// component that is no TFmxObject has no Stored to ask and is passed on.
void TComponent::GetChildren(const std::function<void(TComponent*)>& proc, const TComponent* root) const
{
    if (root != this)
        return;
    // An object kept out of the form (Stored false, an internal one) is not written without a
    // parent either: the reader would refuse it, as it has no name of the form's.
    for (TComponent* component : std::vector<TComponent*>(FComponents)) {
        const auto* object = dynamic_cast<const TFmxObject*>(component);
        if (!component->HasParent() && !component->IsSubComponent() && (object == nullptr || object->Stored()))
            proc(component);
    }
}

// The path starts afresh at a component, whatever owns it. Without a name it is empty, which
// TPersistent::GetNamePath allows for.
std::string TComponent::GetNamePath() const
{
    return FName;
}

TComponent* CreateComponent(TClass aClass, TComponent* AOwner, TComponentState initialState)
{
    if (aClass == nullptr || !aClass->IsComponentClass())
        throw EInvalidOperation(
            Format("Class %s is not a component class", aClass != nullptr ? aClass->ClassName() : std::string("nil")));
    // Clears the pending state on every way out. If the construction throws before a TComponent
    // constructor has taken the state, the next component built on this thread would otherwise
    // inherit it.
    struct TPendingGuard {
        ~TPendingGuard()
        {
            tPendingStateSet = false;
            tPendingState = {};
        }
    } guard;
    tPendingState = initialState;
    tPendingStateSet = true;
    return aClass->CreateComponent(AOwner);
}

// Registering twice keeps one entry. FGlobal tells Teardown and the destructor to take the
// component off the list.
void RegisterGlobalComponent(TComponent* AComponent)
{
    if (AComponent == nullptr)
        return;
    TGlobalComponents& globals = GlobalComponents();
    std::lock_guard lock(globals.Lock);
    if (std::find(globals.List.begin(), globals.List.end(), AComponent) == globals.List.end())
        globals.List.push_back(AComponent);
    AComponent->FGlobal = true;
}

void UnRegisterGlobalComponent(TComponent* AComponent)
{
    if (AComponent == nullptr)
        return;
    TGlobalComponents& globals = GlobalComponents();
    std::lock_guard lock(globals.Lock);
    EraseOne(globals.List, AComponent);
    AComponent->FGlobal = false;
}

// The lock covers the search alone; the pointer returned does not keep the component alive. Among
// equal names the one registered first is found.
TComponent* FindGlobalComponent(std::string_view AName) noexcept
{
    if (AName.empty())
        return nullptr;
    TGlobalComponents& globals = GlobalComponents();
    std::lock_guard lock(globals.Lock);
    for (TComponent* component : globals.List)
        if (SameText(component->Name(), AName))
            return component;
    return nullptr;
}

// An empty name counts as unique, since the search finds nothing for it.
bool IsUniqueGlobalComponentName(std::string_view AName) noexcept
{
    return FindGlobalComponent(AName) == nullptr;
}

// ---------------------------------------------------------------------------------------
// TFmxObject

FMX_IMPLEMENT_CLASS(TFmxObject, "Fmx.Classes")
{
    b.Property("StyleName", &TFmxObject::StyleName, &TFmxObject::SetStyleName);
    // A copy of an object its owner builds for itself (a node made from a definition) is no
    // object of the form either.
    b.Field("FStored", &TFmxObject::FStored);
}

TFmxObject::TFmxObject(TComponent* AOwner) : TComponent(AOwner) {}

TFmxObject::~TFmxObject()
{
    try {
        ReleaseParentLinks();
    } catch (const std::exception& e) {
        Log::d("<ERROR> TFmxObject destructor: %s", e.what());
    }
}

// The children and the parent go first, while this object still has its owner and its links.
void TFmxObject::Teardown()
{
    ReleaseParentLinks();
    TComponent::Teardown();
}

// The children are freed before this object leaves its parent, so they go while it is still part
// of the tree.
void TFmxObject::ReleaseParentLinks()
{
    DeleteChildren();
    if (FParent != nullptr)
        FParent->RemoveObject(this);
}

TFmxObject* TFmxObject::Child(int index) const
{
    return ItemAt(FChildren, index);
}

int TFmxObject::Index() const noexcept
{
    return IndexIn<TFmxObject>(FParent != nullptr ? &FParent->FChildren : nullptr, this);
}

// An object counts as its own ancestor here, which lets InsertObject refuse both cases, itself and
// a descendant, with one test. Null gives false.
bool TFmxObject::IsAncestorOf(const TFmxObject* AObject) const noexcept
{
    for (const TFmxObject* o = AObject; o != nullptr; o = o->FParent)
        if (o == this)
            return true;
    return false;
}

void TFmxObject::SetParent(TFmxObject* Value)
{
    if (Value == FParent)
        return;
    // A null value here means that FParent is set, as two nulls are equal and returned above.
    if (Value != nullptr)
        Value->AddObject(this);
    else
        FParent->RemoveObject(this);
}

void TFmxObject::AddObject(TFmxObject* AObject)
{
    if (AObject == nullptr || AObject->FParent == this)
        return;
    InsertObject(ChildrenCount(), AObject);
}

void TFmxObject::InsertObject(int Index, TFmxObject* AObject)
{
    if (AObject == nullptr)
        return;
    if (AObject->FParent == this) {
        // Already a child: only its position changes.
        EraseOne(FChildren, AObject);
        // Clamped after the erase, when the list is one shorter. Moving A of A, B, C to index 3
        // leaves B, C, clamps to 2 and gives B, C, A. ParentChanged is not called, since the
        // parent stays the same.
        Index = std::clamp(Index, 0, ChildrenCount());
        FChildren.insert(FChildren.begin() + Index, AObject);
        return;
    }
    // Tested before the object leaves its former parent: a refused move changes nothing, and a
    // ring of parents, on which walks up the tree would not end, cannot arise.
    if (AObject->IsAncestorOf(this))
        throw EInvalidOperation(Format("%s cannot become a child of itself or of its own descendant %s",
                                       AObject->GetNamePath(), GetNamePath()));
    if (AObject->FParent != nullptr)
        AObject->FParent->RemoveObject(AObject);
    // Computed after the former parent has let go, because the ParentChanged call made there may
    // have altered this object's children.
    Index = std::clamp(Index, 0, ChildrenCount());
    if (Index == ChildrenCount())
        DoAddObject(AObject);
    else
        DoInsertObject(Index, AObject);
}

// ParentChanged comes last, when the list and FParent agree, so an override can already walk the
// tree from the new place.
void TFmxObject::LinkChild(int index, TFmxObject* AObject)
{
    index = std::clamp(index, 0, ChildrenCount());
    FChildren.insert(FChildren.begin() + index, AObject);
    AObject->FParent = this;
    AObject->ParentChanged();
}

void TFmxObject::DoAddObject(TFmxObject* AObject)
{
    LinkChild(ChildrenCount(), AObject);
}

void TFmxObject::DoInsertObject(int Index, TFmxObject* AObject)
{
    LinkChild(Index, AObject);
}

void TFmxObject::RemoveObject(TFmxObject* AObject)
{
    if (AObject == nullptr || AObject->FParent != this)
        return;
    DoRemoveObject(AObject);
}

void TFmxObject::RemoveObject(int Index)
{
    RemoveObject(Child(Index));
}

// By the time ParentChanged runs the object has no parent; an override that needs the old one must
// have kept it.
void TFmxObject::DoRemoveObject(TFmxObject* AObject)
{
    EraseOne(FChildren, AObject);
    AObject->FParent = nullptr;
    AObject->ParentChanged();
}

// Frees the children for which AKeep does not answer true; without AKeep all of them go.
void TFmxObject::DeleteChildren(const std::function<bool(const TFmxObject*)>& AKeep)
{
    // Down from the last child. Freeing one may free others before it: the walk goes on from
    // the end of what is left before the place it reached (children kept may be asked again).
    for (std::size_t next = FChildren.size(); (next = std::min(next, FChildren.size())) > 0; --next) {
        // The position is limited to the present size on each turn. If freeing the fifth of five
        // children takes two more with it, two are left: next drops to 4, is cut to 2, and the
        // walk goes on with the second child.
        TFmxObject* child = FChildren[next - 1];
        if (AKeep && AKeep(child))
            continue;
        if (child->IsFreeing())
            RemoveObject(child);
        else
            child->Free();
        // An override of DoRemoveObject that kept the child must not make this loop endless.
        if (next <= FChildren.size() && FChildren[next - 1] == child) {
            FChildren.erase(FChildren.begin() + static_cast<std::ptrdiff_t>(next - 1));
            child->FParent = nullptr;
        }
    }
}

// A component that is no TFmxObject, or null, leaves the parent as it is.
void TFmxObject::SetParentComponent(TComponent* Value)
{
    if (auto* parent = dynamic_cast<TFmxObject*>(Value))
        SetParent(parent);
}

// Passes on the children owned by root in their order in the tree, then lets the base add root's
// components without a parent. Children with another owner are left out.
void TFmxObject::GetChildren(const std::function<void(TComponent*)>& proc, const TComponent* root) const
{
    for (TFmxObject* child : std::vector<TFmxObject*>(FChildren))
        if (child->Stored() && child->Owner() == root && !child->IsSubComponent())
            proc(child);
    TComponent::GetChildren(proc, root);
}

// The count is raised through the whole subtree, so calls may be nested.
void TFmxObject::BeginUpdate()
{
    ++FUpdating;
    for (TFmxObject* child : FChildren)
        child->BeginUpdate();
}

// The children finish first, so their DoEndUpdate has run before this object's. The copy allows
// for children that come or go meanwhile. An object whose count is already 0 ignores the call, and
// DoEndUpdate runs when the outermost update ends.
void TFmxObject::EndUpdate()
{
    if (FUpdating == 0)
        return;
    for (TFmxObject* child : std::vector<TFmxObject*>(FChildren))
        child->EndUpdate();
    if (--FUpdating == 0)
        DoEndUpdate();
}

// ---------------------------------------------------------------------------------------
// Collections

FMX_IMPLEMENT_CLASS(TCollectionItem, "Fmx.Classes") {}

// Joins the list silently: the collection is notified in AfterConstruction, when the derived parts
// of the item exist.
TCollectionItem::TCollectionItem(TCollection* ACollection)
{
    if (ACollection != nullptr)
        ACollection->InsertItem(this);
}

// Takes the item out without notifying. After Free it has left the collection already, so this
// serves items deleted directly or whose constructor failed.
TCollectionItem::~TCollectionItem()
{
    if (FCollection != nullptr) {
        EraseOne(FCollection->FItems, this);
        FCollection = nullptr;
    }
}

void TCollectionItem::AfterConstruction()
{
    TPersistent::AfterConstruction();
    if (FCollection != nullptr) {
        FCollection->Notify(this, TCollectionItemAction::cnAdded);
        FCollection->Changed();
    }
}

// Leaves through RemoveItem, so the collection gets cnExtracting while the item is still whole.
void TCollectionItem::Teardown()
{
    SetCollection(nullptr);
    TPersistent::Teardown();
}

// The former collection lets go before the new one takes the item, so it is in one list at a time.
// It goes to the end of the new list and gets a new ID there.
void TCollectionItem::SetCollection(TCollection* Value)
{
    if (Value == FCollection)
        return;
    if (FCollection != nullptr)
        FCollection->RemoveItem(this);
    if (Value != nullptr) {
        Value->InsertItem(this);
        Value->Notify(this, TCollectionItemAction::cnAdded);
        Value->Changed();
    }
}

int TCollectionItem::Index() const noexcept
{
    return IndexIn<TCollectionItem>(FCollection != nullptr ? &FCollection->FItems : nullptr, this);
}

// Value is the item's final index. In A, B, C, D, moving A to 2 gives B, C, A, D, and a Value of
// 99 is cut to 3. An item without a collection has index -1 and returns early.
void TCollectionItem::SetIndex(int Value)
{
    const int current = Index();
    if (current < 0 || current == Value || FCollection == nullptr)
        return;
    auto& list = FCollection->FItems;
    Value = std::clamp(Value, 0, static_cast<int>(list.size()) - 1);
    list.erase(list.begin() + current);
    list.insert(list.begin() + Value, this);
    Changed(true);
}

std::string TCollectionItem::DisplayName() const
{
    return std::string(ClassName());
}

// The base keeps no name of its own; it just reports this one item as changed.
void TCollectionItem::SetDisplayName(const std::string& /*Value*/)
{
    Changed(false);
}

// Names the item by its present index, so the path changes when items move. In a collection with
// the path "TKeys" the third item is "TKeys[2]".
std::string TCollectionItem::GetNamePath() const
{
    if (FCollection == nullptr)
        return std::string(ClassName());
    return Format("%s[%d]", FCollection->GetNamePath(), Index());
}

// Update gets null for a change to the whole collection, such as a new order, and the item itself
// for a change within it. During an update nothing is passed on; the closing EndUpdate reports the
// whole collection once.
void TCollectionItem::Changed(bool AllItems)
{
    if (FCollection != nullptr && FCollection->FUpdateCount == 0)
        FCollection->Update(AllItems ? nullptr : this);
}

TPersistent* TCollectionItem::GetOwner() const
{
    return FCollection;
}

FMX_IMPLEMENT_CLASS(TCollection, "Fmx.Classes") {}
FMX_IMPLEMENT_CLASS(TOwnedCollection, "Fmx.Classes") {}

TCollection::TCollection(TClass ItemClass) : FItemClass(ItemClass)
{
    if (ItemClass == nullptr || !ItemClass->InheritsFrom(TCollectionItem::StaticClass()))
        throw EInvalidOperation(Format("Class %s is not a collection item class",
                                       ItemClass != nullptr ? ItemClass->ClassName() : std::string("nil")));
}

TCollection::~TCollection()
{
    // Holds back Update for the items freed below, as the derived part of the collection is
    // already gone.
    FUpdateCount = 1;
    while (!FItems.empty()) {
        TCollectionItem* item = FItems.back();
        item->Free();
        // An item whose own Free is still running returns at once and stays in the list. It is
        // unlinked here, so that its destructor does not reach for a collection that no longer
        // exists.
        if (!FItems.empty() && FItems.back() == item) {
            FItems.pop_back();
            item->FCollection = nullptr;
        }
    }
}

TCollectionItem* TCollection::Items(int index) const
{
    return ItemAt(FItems, index);
}

// The item puts itself at the end of the list through its constructor, so nothing is inserted
// here.
TCollectionItem* TCollection::Add()
{
    return FItemClass->CreateItem(this);
}

// The item is added at the end and then moved, so handlers of cnAdded see it at the last place. An
// index beyond the end leaves it there.
TCollectionItem* TCollection::Insert(int Index)
{
    TCollectionItem* item = Add();
    item->SetIndex(Index);
    return item;
}

// An index out of range throws before anything happens. The collection is notified twice:
// cnDeleting here, then cnExtracting when the freed item leaves the list.
void TCollection::Delete(int Index)
{
    TCollectionItem* item = Items(Index);
    Notify(item, TCollectionItemAction::cnDeleting);
    item->Free();
}

void TCollection::Clear()
{
    if (FItems.empty())
        return;
    // An item's freeing may free the collection (a handler freeing its owner): the clearing ends
    // there, and the collection's destruction freed what was left.
    const TLifeWatch self(this);
    BeginUpdate();
    const TFinally endUpdate([&] {
        if (self.Alive())
            EndUpdate();
    });
    // Goes from the end, so no remaining item has to shift. The watch is asked first, because
    // FItems may not be touched once the collection is gone.
    while (self.Alive() && !FItems.empty())
        Delete(Count() - 1);
}

// Unlike an index, the ID stays the same while items are moved or others are deleted.
TCollectionItem* TCollection::FindItemID(int ID) const noexcept
{
    for (TCollectionItem* item : FItems)
        if (item->FID == ID)
            return item;
    return nullptr;
}

// A call without a matching BeginUpdate is ignored, so the count cannot fall below 0.
void TCollection::EndUpdate()
{
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        Changed();
}

void TCollection::Changed()
{
    if (FUpdateCount == 0)
        Update(nullptr);
}

void TCollection::Assign(TPersistent* Source)
{
    if (auto* source = dynamic_cast<TCollection*>(Source)) {
        if (source == this)
            return;
        // Freeing the former items or assigning the new ones may free either collection: the
        // assignment ends there.
        const TLifeWatch self(this);
        const TLifeWatch from(source);
        // Folds the assignment into one Update: the BeginUpdate and EndUpdate within Clear take
        // the count from 1 to 2 and back, so it reaches 0 only at the end. TFinally closes the
        // update even if an item's Assign throws.
        BeginUpdate();
        const TFinally endUpdate([&] {
            if (self.Alive())
                EndUpdate();
        });
        // The former items go first, so the result is a replacement and not a merge. The new ones
        // are made by Add and thus have this collection's item class, not the source's.
        Clear();
        for (std::size_t i = 0; self.Alive() && from.Alive() && i < source->FItems.size(); ++i)
            Add()->Assign(source->FItems[i]);
        return;
    }
    TPersistent::Assign(Source);
}

// Callers make sure that the item is in no other collection and send the notifications. IDs count
// upwards and are not given out again: after 4 and 5, deleting 5 makes the next one 6.
void TCollection::InsertItem(TCollectionItem* Item)
{
    FItems.push_back(Item);
    Item->FCollection = this;
    Item->FID = FNextID++;
}

// The notification goes out before the item leaves, so a handler can still read its index; Changed
// follows when the list is already shorter.
void TCollection::RemoveItem(TCollectionItem* Item)
{
    Notify(Item, TCollectionItemAction::cnExtracting);
    EraseOne(FItems, Item);
    Item->FCollection = nullptr;
    Changed();
}

} // namespace fmx
