#include "Zorvane.Utils.Duplication.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "Fmx.Format.h"
#include "Fmx.Guid.h"
#include "Fmx.Log.h"
#include "Fmx.Materials.h"

namespace zorvane {

namespace {

bool HasReferenceAttribute(const fmx::TFieldInfo* AField)
{
    const fmx::TFieldAttributes attributes = AField->Attributes();
    return attributes.Contains(fmx::TFieldAttribute::Unsafe) || attributes.Contains(fmx::TFieldAttribute::Weak) ||
           attributes.Contains(fmx::TFieldAttribute::Ref) || attributes.Contains(fmx::TFieldAttribute::Volatile);
}

fmx::TObject* ObjectOf(const fmx::TFieldInfo* AField, const fmx::TObject* AInstance)
{
    return AField->GetValue(AInstance).AsObject();
}

// Sets a class-typed field; fields the type information cannot write (an object the instance
// owns) keep their own object.
void SetObjectField(const fmx::TFieldInfo* AField, fmx::TObject* AInstance, fmx::TObject* AValue)
{
    if (AField->IsWritable())
        AField->SetValue(AInstance, fmx::TValue::FromObject(AField->FieldType(), AValue));
}

// The writable property publishing a reference field: "FMaterialSource" is published as
// "MaterialSource" when that property answers the field's object.
const fmx::TPropInfo* PropertyOf(const fmx::TFieldInfo* AField, const fmx::TObject* AInstance)
{
    const std::string& name = AField->Name();
    if (name.size() < 2 || name.front() != 'F')
        return nullptr;
    const fmx::TPropInfo* prop = AInstance->ClassType()->FindProperty(std::string_view(name).substr(1));
    if (prop == nullptr || prop->Kind() != fmx::TTypeKind::tkClass || !prop->IsWritable() ||
        prop->GetValue(AInstance).AsObject() != ObjectOf(AField, AInstance))
        return nullptr;
    return prop;
}

// The component a stored, writable property refers to; none for a sub-component of the holder
// (a part of it, not a reference).
fmx::TComponent* ReferenceOf(const fmx::TPropInfo* AProp, const fmx::TPersistent* AHolder)
{
    if (AProp->Kind() != fmx::TTypeKind::tkClass || !AProp->IsWritable() || !AProp->IsStored(AHolder))
        return nullptr;
    auto* target = dynamic_cast<fmx::TComponent*>(AProp->GetValue(AHolder).AsObject());
    if (target == nullptr || (target->IsSubComponent() && target->Owner() == AHolder))
        return nullptr;
    return target;
}

// What a collection's Assign made: its items, in order, with their published values (no
// object, event or name); empty for another part.
TCollectionState StateOf(fmx::TPersistent* APart)
{
    TCollectionState state;
    auto* collection = dynamic_cast<fmx::TCollection*>(APart);
    if (collection == nullptr)
        return state;
    for (int i = 0; i < collection->Count(); ++i) {
        fmx::TCollectionItem* item = collection->Items(i);
        state.Items.push_back(item);
        std::vector<fmx::TValue>& values = state.Values.emplace_back();
        for (const fmx::TPropInfo* prop : item->ClassType()->Properties()) {
            if (prop->Kind() == fmx::TTypeKind::tkClass || prop->Kind() == fmx::TTypeKind::tkMethod)
                continue;
            try {
                values.push_back(prop->GetValue(item));
            } catch (const std::exception&) {
                values.emplace_back(); // a value that cannot be read is no difference
            }
        }
    }
    return state;
}

} // namespace

std::string GenerateComponentName(const fmx::TComponent* AComponent)
{
    std::string_view className = AComponent->ClassType()->ClassName();
    if (!className.empty() && className.front() == 'T')
        className.remove_prefix(1);
    std::string guid;
    for (char c : fmx::TGUID::NewGuid().ToString())
        if (std::isxdigit(static_cast<unsigned char>(c)))
            guid += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return std::string(className) + "_" + guid;
}

FMX_IMPLEMENT_CLASS(TZorvaneDuplicator, "Zorvane.Utils.Duplication") {}

TZorvaneDuplicator::TZorvaneDuplicator()
    : FOnDuplicate(TOnZorvaneDuplicate(this, &TZorvaneDuplicator::DefaultOnDuplicate)),
      FWatches([this](const fmx::TObject* AGone) { Forget(AGone); })
{
}

TZorvaneObjectMap& TZorvaneDuplicator::ObjectMap()
{
    Compact();
    return FObjectMap;
}

TZorvaneObjectMap& TZorvaneDuplicator::ResolveParent()
{
    Compact();
    return FResolveParent;
}

const std::vector<TZorvaneLateResolveEntry>& TZorvaneDuplicator::LateResolve()
{
    Compact();
    return FLateResolve;
}

void TZorvaneDuplicator::CloneFreed(fmx::TObject* ASource, fmx::TComponent* AClone)
{
    if (fmx::TObject** clone = FObjectMap.Find(ASource); clone != nullptr && *clone == AClone) {
        *clone = nullptr;
        FEmptied = true;
    }
    FClones.erase(AClone);
    FFreedClones.insert_or_assign(ASource,
                                  TFreedClone{fmx::TComponentRef<fmx::TComponent>(AClone->Owner()), AClone->Name()});
}

void TZorvaneDuplicator::Forget(const fmx::TObject* AGone)
{
    auto* gone = const_cast<fmx::TObject*>(AGone);
    const auto empty = [this](fmx::TObject*& AHeld) {
        AHeld = nullptr;
        FEmptied = true;
    };
    // As a source: nothing is its copy any more, nor stands in for one.
    if (fmx::TObject** clone = FObjectMap.Find(gone); clone != nullptr && *clone != nullptr)
        empty(*clone);
    FCloneLinks.erase(AGone);
    FFreedClones.erase(AGone);
    // As a copy.
    const auto [first, last] = FSourcesOf.equal_range(AGone);
    for (auto it = first; it != last; ++it)
        if (fmx::TObject** clone = FObjectMap.Find(it->second); clone != nullptr && *clone == AGone)
            empty(*clone);
    FSourcesOf.erase(AGone);
    FClones.erase(AGone);
    // As a copy waiting for its parent, or that parent's source.
    if (fmx::TObject** parent = FResolveParent.Find(gone); parent != nullptr && *parent != nullptr)
        empty(*parent);
    for (auto& [copy, parent] : FResolveParent)
        if (parent == AGone)
            empty(parent);
    // As the holder or the target of a waiting reference.
    for (TZorvaneLateResolveEntry& entry : FLateResolve)
        if (entry.Ref != nullptr && (entry.Ref == AGone || entry.Source == AGone)) {
            entry = {};
            FEmptied = true;
        }
}

void TZorvaneDuplicator::Compact()
{
    if (!std::exchange(FEmptied, false))
        return;
    for (TZorvaneObjectMap* map : {&FObjectMap, &FResolveParent}) {
        std::vector<TZorvaneObjectMap::TPair> kept;
        for (const auto& [key, value] : *map)
            if (value != nullptr)
                kept.emplace_back(key, value);
        map->Clear();
        map->Reserve(kept.size());
        for (const auto& [key, value] : kept)
            map->Add(key, value);
    }
    std::erase_if(FLateResolve, [](const TZorvaneLateResolveEntry& AEntry) { return AEntry.Ref == nullptr; });
}

void TZorvaneDuplicator::DefaultOnDuplicate(fmx::TComponent* ASource, fmx::TComponent* AClone,
                                            TZorvaneDuplicator* ADuplicator)
{
    if (auto* duplicatable = dynamic_cast<IDuplicatable*>(AClone))
        duplicatable->DoDuplicate(ASource, ADuplicator);
}

bool TZorvaneDuplicator::ClassIgnored(fmx::TClass AClass) const
{
    return AClass != nullptr && std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(),
                                            [AClass](fmx::TClass c) { return AClass->InheritsFrom(c); });
}

void TZorvaneDuplicator::AddObjectMap(fmx::TObject* ASource, fmx::TObject* AClone)
{
    // A pair whose copy went maps the source anew.
    if (fmx::TObject** held = FObjectMap.Find(ASource); held != nullptr && *held == nullptr)
        *held = AClone;
    else
        FObjectMap.Add(ASource, AClone);
    if (!FFreedClones.empty())
        FFreedClones.erase(ASource);
    FClones.insert(AClone);
    Watch(ASource);
    // A component copy is heard of while it is still whole, to know where it stood; another
    // object (an ignored one is its own copy, and is watched as a source) once it is gone.
    if (AClone != ASource && AClone->InheritsFrom(fmx::TComponent::StaticClass())) {
        const auto link = FCloneLinks.try_emplace(
            ASource, std::function<void(fmx::TComponent*)>(
                         [this, ASource](fmx::TComponent* AGone) { CloneFreed(ASource, AGone); }));
        link.first->second.Set(static_cast<fmx::TComponent*>(AClone));
    } else if (AClone != ASource) {
        FSourcesOf.emplace(AClone, ASource);
        Watch(AClone);
    }
    RunLateResolve();
}

void TZorvaneDuplicator::AddLateResolve(fmx::TObject* ASource, const fmx::TFieldInfo* AField, fmx::TObject* AClone)
{
    FLateResolve.push_back({ASource, AField, AClone, nullptr});
    Watch(ASource);
    Watch(AClone);
}

void TZorvaneDuplicator::AddLateResolve(fmx::TObject* ASource, const fmx::TPropInfo* AProperty, fmx::TObject* AClone)
{
    FLateResolve.push_back({ASource, nullptr, AClone, AProperty});
    Watch(ASource);
    Watch(AClone);
}

void TZorvaneDuplicator::SetReference(fmx::TObject* AInstance, const fmx::TFieldInfo* AField,
                                      const fmx::TPropInfo* AProperty, fmx::TObject* AValue)
{
    if (AField != nullptr) {
        if (ObjectOf(AField, AInstance) == AValue)
            return;
        AProperty = PropertyOf(AField, AInstance);
        if (AProperty == nullptr) {
            SetObjectField(AField, AInstance, AValue);
            return;
        }
    } else if (AProperty->GetValue(AInstance).AsObject() == AValue) {
        return;
    }
    try {
        AProperty->SetValue(AInstance, fmx::TValue::FromObject(AProperty->PropType(), AValue));
    } catch (const std::exception& error) {
        // A setter refusing the reference leaves it as it was; the rest of the copy goes on.
        fmx::Log::d(fmx::Format("<WARNING> [RawDuplicate] %s.%s not set: %s", std::string(AInstance->ClassName()),
                                AProperty->Name(), std::string(error.what())));
    }
}

fmx::TObject* TZorvaneDuplicator::FindClone(fmx::TObject* ASource) const
{
    if (fmx::TObject* const* clone = FObjectMap.Find(ASource); clone != nullptr && *clone != nullptr)
        return *clone;
    const auto freed = FFreedClones.find(ASource);
    if (freed == FFreedClones.end() || freed->second.Name.empty())
        return nullptr;
    fmx::TComponent* owner = freed->second.Owner.Get();
    if (owner == nullptr || owner->IsDestroying())
        return nullptr;
    fmx::TComponent* rebuilt = owner->FindComponent(freed->second.Name);
    return rebuilt != nullptr && !rebuilt->IsDestroying() ? rebuilt : nullptr;
}

void TZorvaneDuplicator::RunLateResolve()
{
    SetWaitingReferences(false);
}

void TZorvaneDuplicator::SetWaitingReferences(bool AToIgnored)
{
    // An entry is taken off before its reference is set: the setter may free what other entries
    // hold, which empties them in place.
    std::size_t i = 0;
    while (i < FLateResolve.size()) {
        const TZorvaneLateResolveEntry entry = FLateResolve[i];
        fmx::TObject* target = nullptr;
        if (entry.Ref != nullptr) {
            if (!AToIgnored)
                target = FindClone(entry.Source);
            else if (entry.Source != nullptr && ClassIgnored(entry.Source->ClassType()))
                target = entry.Source;
            if (target == nullptr) {
                ++i;
                continue;
            }
        }
        FLateResolve.erase(FLateResolve.begin() + static_cast<std::ptrdiff_t>(i));
        if (target != nullptr)
            SetReference(entry.Ref, entry.Field, entry.Property, target);
    }
}

fmx::TComponent* TZorvaneDuplicator::Duplicate(fmx::TComponent* AObj, fmx::TComponent* AOwner, TDuplicationFlags AFlags)
{
    if (AFlags.Contains(TDuplicationFlag::dfIgnoreMaterials) &&
        std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), fmx::TMaterialSource::StaticClass()) ==
            FIgnoreClasses.end())
        FIgnoreClasses.push_back(fmx::TMaterialSource::StaticClass());
    const fmx::TLifeWatch source(AObj);
    fmx::TComponent* result = RawDuplicate(AObj, AOwner);
    RunLateResolve();
    // An object of an ignored class is its own copy, outside the copied tree as well.
    SetWaitingReferences(true);
    // Giving a parent may free other copies: a pair emptied meanwhile is passed over.
    const std::vector<TZorvaneObjectMap::TPair> parents(FResolveParent.begin(), FResolveParent.end());
    for (const auto& [clone, sourceParent] : parents) {
        fmx::TObject* const* held = FResolveParent.Find(clone);
        if (held == nullptr || *held == nullptr)
            continue;
        auto* copy = static_cast<fmx::TFmxObject*>(clone);
        if (auto* parent = dynamic_cast<fmx::TFmxObject*>(FindClone(*held)))
            copy->SetParent(parent);
        else
            fmx::Log::d(fmx::Format("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
                                    std::string(copy->ClassName()), copy->Name()));
    }
    Compact();
    // A copy freed on the way: what its owner built in its place, or none.
    if (source.Alive() && FindClone(AObj) != result)
        result = dynamic_cast<fmx::TComponent*>(FindClone(AObj));
    return result;
}

fmx::TComponent* TZorvaneDuplicator::RawDuplicate(fmx::TComponent* ASource, fmx::TComponent* AOwner)
{
    if (ClassIgnored(ASource->ClassType())) {
        AddObjectMap(ASource, ASource);
        fmx::Log::d(fmx::Format("<WARNING> [RawDuplicate] Class ignored for duplication %s",
                                std::string(ASource->ClassName())));
        return ASource;
    }
    if (auto* copied = dynamic_cast<fmx::TComponent*>(FindClone(ASource))) {
        fmx::Log::d(fmx::Format("<WARNING> [RawDuplicate] Component already duplicated %s.%s",
                                std::string(ASource->ClassName()), ASource->Name()));
        return copied;
    }
    fmx::TComponent* clone = ASource->ClassType()->CreateComponent(AOwner);
    // What runs from here on (the references that waited for this copy, setters, hooks, the
    // copies of the children) may free the copy, or its source: the copy then ends there.
    const fmx::TLifeWatch copyAlive(clone);
    const fmx::TLifeWatch sourceAlive(ASource);
    const auto ended = [&] { return !copyAlive.Alive() || !sourceAlive.Alive(); };
    AddObjectMap(ASource, clone);
    if (ended())
        return nullptr;
    CopyFields(clone, ASource);
    if (ended())
        return nullptr;
    CopyPublishedValues(clone, ASource);
    if (ended())
        return nullptr;
    // The copy takes the source's name in its owner, or a generated one when the owner holds
    // that name already (a copy into the source's own owner): a clash must not stop the copy
    // half-way. It is named where it is: taken out of its owner, it would be forgotten by the
    // references to it set so far (the owner's other components hear of its removal).
    std::string name = ASource->Name();
    if (AOwner != nullptr) {
        for (int i = 0; !name.empty() && AOwner->FindComponent(name) != nullptr && i < NameCandidates; ++i)
            name = GenerateComponentName(clone);
        if (AOwner->FindComponent(name) != nullptr)
            name.clear();
    }
    clone->SetName(name);
    if (ended())
        return nullptr;
    if (auto* source = dynamic_cast<fmx::TFmxObject*>(ASource); source != nullptr && source->Parent() != nullptr) {
        auto* copy = dynamic_cast<fmx::TFmxObject*>(clone);
        if (auto* parent = dynamic_cast<fmx::TFmxObject*>(FindClone(source->Parent()))) {
            copy->SetParent(parent);
        } else {
            FResolveParent.AddOrSetValue(copy, source->Parent());
            Watch(copy);
            Watch(source->Parent());
        }
        if (ended())
            return nullptr;
    }
    DuplicateChildren(ASource, clone);
    if (ended())
        return nullptr;
    if (FOnDuplicate)
        FOnDuplicate(ASource, clone, this);
    return copyAlive.Alive() ? clone : nullptr;
}

void TZorvaneDuplicator::CopyFields(fmx::TObject* AClone, fmx::TObject* ASource)
{
    for (const fmx::TFieldInfo* field : AClone->ClassType()->Fields()) {
        if (field->FieldType() == nullptr)
            continue;
        switch (field->Kind()) {
        case fmx::TTypeKind::tkClass: {
            if (field->Name() == "FOwner" || field->Name() == "FParent")
                continue;
            fmx::TObject* value = ObjectOf(field, ASource);
            if (field->Name() == "FDef") {
                SetObjectField(field, AClone, value);
                continue;
            }
            if (fmx::TObject* copy = FindClone(value); copy != nullptr && value != nullptr) {
                SetReference(AClone, field, nullptr, copy);
                continue;
            }
            fmx::TObject* own = ObjectOf(field, AClone);
            fmx::TClass fieldClass = field->FieldType()->ClassType();
            // Components are no values: one the copy's constructor made is paired with the
            // source's by MapSubComponent (an Assign would only raise).
            auto* ownPersistent =
                dynamic_cast<fmx::TComponent*>(own) == nullptr ? dynamic_cast<fmx::TPersistent*>(own) : nullptr;
            auto* valuePersistent = dynamic_cast<fmx::TPersistent*>(value);
            if (!HasReferenceAttribute(field) && value != nullptr && own != nullptr && own != value &&
                !ClassIgnored(fieldClass) && field->TypeName().find('<') == std::string::npos &&
                ownPersistent != nullptr) {
                // The copy's own sub-object (made by its constructor) takes the source's values,
                // once: its property does not assign it again.
                ownPersistent->Assign(valuePersistent);
                FAssignedParts.insert(ownPersistent);
                continue;
            }
            AddLateResolve(value, field, AClone);
            break;
        }
        case fmx::TTypeKind::tkDynArray:
            fmx::Log::d(
                fmx::Format("<NOTICE> DynArray field ignored %s.%s", std::string(AClone->ClassName()), field->Name()));
            break;
        default: field->CopyValue(AClone, ASource); break;
        }
    }
}

void TZorvaneDuplicator::CopyPublishedValues(fmx::TObject* AClone, fmx::TObject* ASource)
{
    const auto warn = [AClone](const fmx::TPropInfo* AProp, const std::exception& AError) {
        fmx::Log::d(fmx::Format("<WARNING> [CopyPublishedValues] %s.%s not copied: %s",
                                std::string(AClone->ClassName()), AProp->Name(), std::string(AError.what())));
    };
    // Parts the copy owns (a position, margins, a collection), those the form writer would
    // store of the source, take the source's parts' values, each once (a part its field
    // carried took them already). What a collection's Assign made is noted, to tell whether
    // a setter below remade it.
    std::vector<TAssignedPart> parts;
    for (const fmx::TPropInfo* prop : AClone->ClassType()->Properties()) {
        if (prop->Kind() != fmx::TTypeKind::tkClass || (!prop->IsOwnedObject() && !prop->IsStored(ASource)))
            continue;
        auto* own = dynamic_cast<fmx::TPersistent*>(prop->GetValue(AClone).AsObject());
        auto* theirs = dynamic_cast<fmx::TPersistent*>(prop->GetValue(ASource).AsObject());
        if (!own || !theirs || own == theirs || dynamic_cast<fmx::TComponent*>(own) ||
            own->ClassType() != theirs->ClassType() ||
            std::any_of(parts.begin(), parts.end(), [own](const TAssignedPart& APart) { return APart.Own == own; }))
            continue;
        try {
            if (!FAssignedParts.contains(own))
                own->Assign(theirs);
            parts.push_back({prop, own, theirs, StateOf(own)});
        } catch (const std::exception& error) {
            warn(prop, error);
        }
    }
    FAssignedParts.clear();
    // Then the values, twice at most: a setter may change a value set before it (a margin the
    // size), which the second round sets again. Other objects are references, set below;
    // events and the name are no values of the copy.
    for (int round = 0; round < 2; ++round) {
        bool set = false;
        for (const fmx::TPropInfo* prop : AClone->ClassType()->Properties()) {
            if (!prop->IsWritable() || prop->Kind() == fmx::TTypeKind::tkClass ||
                prop->Kind() == fmx::TTypeKind::tkMethod || prop->Name() == "Name")
                continue;
            try {
                const fmx::TValue value = prop->GetValue(ASource);
                if (!(prop->GetValue(AClone) == value)) {
                    prop->SetValue(AClone, value);
                    set = true;
                }
            } catch (const std::exception& error) {
                if (round == 0)
                    warn(prop, error);
            }
        }
        if (!set)
            break;
    }
    // A setter may have remade a collection (the slots a material's switches give) or changed
    // its items' values: then, and only then, it takes the source's items again (what an
    // item's Assign leaves out on purpose, such as a package's file name, is no change). Then the references
    // the parts and their items hold follow to the copies, and so do the published references
    // a form would store, those no field carries too.
    for (const TAssignedPart& part : parts) {
        // A part made anew by a setter takes the source's values as well.
        auto* own = dynamic_cast<fmx::TPersistent*>(part.Property->GetValue(AClone).AsObject());
        if (own == nullptr)
            continue;
        auto* collection = dynamic_cast<fmx::TCollection*>(own);
        try {
            if (own != part.Own || (collection != nullptr && StateOf(collection) != part.State))
                own->Assign(part.Theirs);
        } catch (const std::exception&) {
            // told when the part was first assigned
        }
        std::vector<fmx::TPersistent*> holders{own};
        if (collection != nullptr)
            for (int i = 0; i < collection->Count(); ++i)
                holders.push_back(collection->Items(i));
        for (fmx::TPersistent* holder : holders)
            MapReferences(holder, holder);
    }
    if (auto* clone = dynamic_cast<fmx::TPersistent*>(AClone))
        MapReferences(clone, dynamic_cast<const fmx::TPersistent*>(ASource));
}

void TZorvaneDuplicator::MapReferences(fmx::TPersistent* AHolder, const fmx::TPersistent* ASourceHolder)
{
    for (const fmx::TPropInfo* prop : AHolder->ClassType()->Properties()) {
        fmx::TComponent* target = ReferenceOf(prop, ASourceHolder);
        if (target == nullptr)
            continue;
        if (fmx::TObject* copy = FindClone(target))
            SetReference(AHolder, nullptr, prop, copy);
        else
            AddLateResolve(target, prop, AHolder);
    }
}

void TZorvaneDuplicator::DuplicateChildren(fmx::TComponent* ASource, fmx::TComponent* AClone)
{
    if (ASource->ComponentCount() == 0)
        return;
    // Copying a child may free the clone, the source, or a child not copied yet.
    const fmx::TWatchedList<fmx::TComponent> children(ASource->Components());
    const fmx::TLifeWatch clone(AClone);
    const fmx::TLifeWatch source(ASource);
    for (std::size_t i = 0; i < children.Count() && clone.Alive() && source.Alive(); ++i) {
        fmx::TComponent* child = children[i];
        if (child == nullptr)
            continue;
        if (MapSubComponent(AClone, ASource, child)) {
            if (auto* mapped = dynamic_cast<fmx::TComponent*>(FindClone(child)))
                DuplicateChildren(child, mapped);
        } else {
            RawDuplicate(child, AClone);
        }
    }
}

bool TZorvaneDuplicator::MapSubComponent(fmx::TComponent* AClone, fmx::TComponent* ASource, fmx::TComponent* AChild)
{
    for (const fmx::TFieldInfo* field : AClone->ClassType()->Fields()) {
        if (field->FieldType() == nullptr || field->Kind() != fmx::TTypeKind::tkClass)
            continue;
        if (ObjectOf(field, ASource) != AChild)
            continue;
        fmx::TObject* own = ObjectOf(field, AClone);
        if (own == nullptr || own == AChild || FindClone(AChild) != nullptr)
            continue;
        AddObjectMap(AChild, own);
        return true;
    }
    const auto keptOut = [](const fmx::TComponent* AComponent) {
        const auto* object = dynamic_cast<const fmx::TFmxObject*>(AComponent);
        return object != nullptr && !object->Stored();
    };
    if (!keptOut(AChild) || FindClone(AChild) != nullptr)
        return false;
    for (fmx::TComponent* own : AClone->Components())
        if (own->ClassType() == AChild->ClassType() && keptOut(own) && !FClones.contains(own)) {
            AddObjectMap(AChild, own);
            return true;
        }
    return false;
}

fmx::TComponent* FindComponentOfClass(fmx::TComponent* AComponent, fmx::TClass AClass)
{
    if (AComponent == nullptr)
        return nullptr;
    if (AComponent->ClassType() == AClass)
        return AComponent;
    for (fmx::TComponent* child : AComponent->Components())
        if (fmx::TComponent* found = FindComponentOfClass(child, AClass))
            return found;
    return nullptr;
}

} // namespace zorvane
