#pragma once
// Deep copies of components through the framework's type information: a component and the
// components it owns are copied field by field (the fields each class registers, inherited ones
// first, in declaration order). Every copied object is mapped to its copy, so that references
// inside the copied tree point to the copies; a reference to an object not copied yet waits until
// its copy appears, and one to an object outside the tree is never set (an object of an ignored
// class is its own copy, wherever it is). References are set through the properties that
// publish them, so that their setters take what a reference needs. Sub-objects the copy's
// constructor made itself take the source's values through Assign. After the copy each copy
// gets its parent and its duplication hook (IDuplicatable) runs.
//
// A field a class does not register is not copied by value; a published value no field carries
// is copied through its property after the fields: classes register the fields a copy should
// carry beyond their published values (references, owned parts, unpublished state).
//
// One duplicator serves one Duplicate call (or a few, into one copy); its map and lists grow
// over the call. What the copy runs on the way (setters, hooks) may free a copy made so far, as
// a model frees the nodes it built when it is given its assets manager and builds them anew:
// the duplicator keeps no freed object. A copy freed meanwhile leaves the map, and its source
// then finds what the copy's owner holds in its place by the freed copy's name, or none; a
// waiting reference whose holder or target went is dropped, and so is a parent still to give
// whose copy or source parent went.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Fmx.Classes.h"
#include "Fmx.Collections.h"
#include "Fmx.EnumSet.h"
#include "Fmx.LifeWatch.h"
#include "Fmx.Rtti.h"

namespace zorvane {

class TZorvaneDuplicator;

// Implemented by objects that finish their copy themselves; called on the copy once the whole
// tree is copied, with the source and the duplicator (whose map pairs every source with its copy).
class IDuplicatable {
public:
    virtual ~IDuplicatable() = default;
    virtual void DoDuplicate(fmx::TObject* ASource, TZorvaneDuplicator* ADuplicator) = 0;
};

enum class TDuplicationFlag : std::uint8_t { dfAsReference, dfIgnoreMaterials };
FMX_ENUM(TDuplicationFlag, dfAsReference, dfIgnoreMaterials)
using TDuplicationFlags = fmx::TEnumSet<TDuplicationFlag>;

// A field of Ref waiting for the copy of Source; or, for a reference held by a sub-object or a
// collection item (which register no fields), a property of Ref.
struct TZorvaneLateResolveEntry {
    fmx::TObject* Source = nullptr;
    const fmx::TFieldInfo* Field = nullptr;
    fmx::TObject* Ref = nullptr;
    const fmx::TPropInfo* Property = nullptr;
};

// A collection's items, in order, and the published values (no object or event) of each.
struct TCollectionState {
    std::vector<fmx::TCollectionItem*> Items;
    std::vector<std::vector<fmx::TValue>> Values;
    bool operator==(const TCollectionState&) const = default;
};

using TOnZorvaneDuplicate =
    fmx::TEventHandler<fmx::TComponent* /*ASource*/, fmx::TComponent* /*AClone*/, TZorvaneDuplicator*>;
using TZorvaneObjectMap = fmx::TOrderedDictionary<fmx::TObject*, fmx::TObject*>;

class TZorvaneDuplicator : public fmx::TObject {
    FMX_CLASS(TZorvaneDuplicator, fmx::TObject)
public:
    // OnDuplicate calls the copy's DoDuplicate when the copy is IDuplicatable.
    TZorvaneDuplicator();

    std::vector<fmx::TClass>& IgnoreClasses() noexcept { return FIgnoreClasses; }
    // The three hold no freed object: what went meanwhile has left them.
    TZorvaneObjectMap& ObjectMap();
    // Copy to its source's parent, for parents without a copy when the copy was made.
    TZorvaneObjectMap& ResolveParent();
    const std::vector<TZorvaneLateResolveEntry>& LateResolve();
    const TOnZorvaneDuplicate& OnDuplicate() const noexcept { return FOnDuplicate; }
    void SetOnDuplicate(const TOnZorvaneDuplicate& AValue) { FOnDuplicate = AValue; }

    // AClass is, or derives from, an ignored class.
    bool ClassIgnored(fmx::TClass AClass) const;
    // Maps the source (a source mapped already raises the dictionary's duplicate error), then
    // runs the waiting references.
    void AddObjectMap(fmx::TObject* ASource, fmx::TObject* AClone);
    void AddLateResolve(fmx::TObject* ASource, const fmx::TFieldInfo* AField, fmx::TObject* AClone);
    void AddLateResolve(fmx::TObject* ASource, const fmx::TPropInfo* AProperty, fmx::TObject* AClone);
    // Sets every waiting field whose source has a copy now and drops its entry.
    void RunLateResolve();
    // The copy of a source object; none when it has none. For a copy that was freed, the
    // component its owner holds now by that copy's name (what the owner built in its place),
    // or none.
    fmx::TObject* FindClone(fmx::TObject* ASource) const;

    // The copy of AObj and its owned tree, owned by AOwner. A copy whose name is taken in
    // AOwner gets a generated one ("<class name without T>_<32 hex digits>"). The root copy's
    // parent is left to the caller (its source parent is outside the tree; a warning says so).
    fmx::TComponent* Duplicate(fmx::TComponent* AObj, fmx::TComponent* AOwner, TDuplicationFlags AFlags);

private:
    fmx::TComponent* RawDuplicate(fmx::TComponent* ASource, fmx::TComponent* AOwner);
    void CopyFields(fmx::TObject* AClone, fmx::TObject* ASource);
    // Then the published parts and collections the form writer would store take the source's
    // through their Assign (the references they hold following to the copies), and every
    // published value (no object, event or name) the fields left unlike the source's, through
    // its setter, in the order the class declares them: a class need not register a field for
    // each value it publishes.
    void CopyPublishedValues(fmx::TObject* AClone, fmx::TObject* ASource);
    // Points AHolder's stored published references, read from ASourceHolder, to the copies of
    // their targets, now or once those are made. A part or a collection item that took its
    // source's values is its own source holder: a target never copied stays.
    void MapReferences(fmx::TPersistent* AHolder, const fmx::TPersistent* ASourceHolder);
    // Sets a reference of AInstance, held in AField or published as AProperty, through the
    // property that publishes it (whose setter takes what a reference needs, such as the
    // notification of its target's freeing); a field no property publishes is written itself.
    void SetReference(fmx::TObject* AInstance, const fmx::TFieldInfo* AField, const fmx::TPropInfo* AProperty,
                      fmx::TObject* AValue);
    // Copies the source's owned components into the clone; those the clone made for itself as
    // its source did are paired with them (MapSubComponent).
    void DuplicateChildren(fmx::TComponent* ASource, fmx::TComponent* AClone);
    // Pairs the source's owned AChild with the clone's own counterpart: the object the clone's
    // field holds where the source's holds AChild, or, for an object kept out of forms
    // (Stored false) such as a viewport's design camera or a pass's own camera, the clone's
    // first one of the same class, kept out of forms, that pairs with none yet.
    bool MapSubComponent(fmx::TComponent* AClone, fmx::TComponent* ASource, fmx::TComponent* AChild);
    void DefaultOnDuplicate(fmx::TComponent* ASource, fmx::TComponent* AClone, TZorvaneDuplicator* ADuplicator);
    // Sets each waiting reference to its target's copy (AToIgnored: to its target itself, when
    // that is of an ignored class) and drops its entry; an entry whose target has none waits on.
    void SetWaitingReferences(bool AToIgnored);
    // Watches the objects a map pair, a waiting reference or a parent to give holds.
    void Watch(const fmx::TObject* AObject) { FWatches.Watch(AObject); }
    // A copy made for ASource is being freed (it is still whole): its pair maps nothing any more,
    // and its owner and name are kept to find what stands in its place.
    void CloneFreed(fmx::TObject* ASource, fmx::TComponent* AClone);
    // An object watched was freed: every pair, waiting reference and parent to give that holds it
    // is emptied, in place (the walks over them go on), and Compact drops them later.
    void Forget(const fmx::TObject* AGone);
    void Compact();

    // A part of a copy that took its source part's values, by the property that publishes it;
    // for a collection, its items and their values as its Assign made them.
    struct TAssignedPart {
        const fmx::TPropInfo* Property;
        fmx::TPersistent* Own;
        fmx::TPersistent* Theirs;
        TCollectionState State;
    };

    std::vector<fmx::TClass> FIgnoreClasses;
    // The parts the fields of the copy at hand assigned (their properties do not assign them
    // again).
    std::unordered_set<const fmx::TPersistent*> FAssignedParts;
    // A pair whose copy or source went holds none as its copy until Compact drops it.
    TZorvaneObjectMap FObjectMap;
    // The values of FObjectMap.
    std::unordered_set<const fmx::TObject*> FClones;
    // The sources each copy that is no component stands for, to empty their pairs when it goes.
    std::unordered_multimap<const fmx::TObject*, fmx::TObject*> FSourcesOf;
    // A pair whose copy or source parent went holds none as its source parent.
    TZorvaneObjectMap FResolveParent;
    // An entry whose holder or target went is all none.
    std::vector<TZorvaneLateResolveEntry> FLateResolve;
    TOnZorvaneDuplicate FOnDuplicate;
    // By source, its copy when that is a component, heard of as it is freed.
    std::unordered_map<const fmx::TObject*, fmx::TComponentRef<fmx::TComponent>> FCloneLinks;
    // By source, where its freed copy stood: its owner (none once that went too) and its name.
    struct TFreedClone {
        fmx::TComponentRef<fmx::TComponent> Owner;
        std::string Name;
    };
    std::unordered_map<const fmx::TObject*, TFreedClone> FFreedClones;
    // Whether a pair or an entry was emptied since the last Compact.
    bool FEmptied = false;
    // Last: it stops calling Forget before the containers above go.
    fmx::TLifeWatchSet FWatches;
};

// AComponent when its class is exactly AClass, else the first such component among its owned
// components, depth first; none.
fmx::TComponent* FindComponentOfClass(fmx::TComponent* AComponent, fmx::TClass AClass);

// A name for a component whose own is taken: its class name without the leading "T", "_" and a
// new GUID in 32 lower-case hexadecimal digits. Callers try up to NameCandidates of them.
std::string GenerateComponentName(const fmx::TComponent* AComponent);
inline constexpr int NameCandidates = 11;

} // namespace zorvane
