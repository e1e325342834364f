#pragma once
// The component model: the object root with its two-step life cycle, persistent objects,
// components with their owner tree and free notification, framework objects with their
// parent tree, and collections.
//
// Life cycle. C++ does not dispatch virtual calls from constructors and destructors, so
// objects are made and freed in two steps:
//   T* object = fmx::Create<T>(owner);   // constructor, then AfterConstruction()
//   object->Free();                      // BeforeDestruction(), Teardown(), then delete
// AfterConstruction is where virtual set-up belongs; BeforeDestruction is where a class does
// what needs the object whole (its children and owned components are still alive there).
// Teardown then frees the children and owned components, tells those who asked for free
// notification, and leaves the parent and the owner, all while the object is still whole.
// Deleting an object directly (or a constructor raising) still unlinks it, but without
// dispatching to the derived classes.
//
// Ownership and parenthood are separate trees: an owner frees the components it owns, a
// parent frees its children whoever owns them; each side unlinks itself from the other.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Fmx.Rtti.h"
#include "Fmx.ScopeGuard.h"

namespace fmx {

class TFiler;
class TComponent;

FMX_DECLARE_EXCEPTION(EComponentError, Exception);

namespace detail {

// One holder's link to a component it refers to but does not own: a node of the component's own
// list of references (TComponentRef below). Linking and unlinking cost the same whatever the
// number of holders of one component, so n meshes sharing a material source free in time
// linear in n. The component clears every node of its list when it is freed, before it lets go
// of its owned components, while it is still whole.
class TRefLink {
public:
    TRefLink(const TRefLink&) = delete;
    TRefLink& operator=(const TRefLink&) = delete;

protected:
    // Called once the reference was cleared, with the value it held (the component being
    // freed, still whole, seen as the holder's type).
    using TCleared = std::function<void(void*)>;

    TRefLink() = default;
    explicit TRefLink(TCleared AOnCleared) noexcept : FCleared(std::move(AOnCleared)) {}
    ~TRefLink() { Unlink(); }

    TComponent* Target() const noexcept { return FTarget; }
    void* Value() const noexcept { return FValue; }
    // Refers to ATarget (AValue is the same object seen as the holder's type). A component
    // whose references were let go already (it is being freed) is not taken: none is held.
    void Link(TComponent* ATarget, void* AValue) noexcept;
    void Unlink() noexcept;
    // Takes over AOther's link (AOther then holds none).
    void TakeLink(TRefLink& AOther) noexcept;

    TCleared FCleared;

private:
    friend class fmx::TComponent;
    TComponent* FTarget = nullptr;
    void* FValue = nullptr;
    TRefLink* FPrev = nullptr;
    TRefLink* FNext = nullptr;
};

} // namespace detail

// ---------------------------------------------------------------------------------------

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject();

    static const TMetaClass* StaticClass();
    virtual const TMetaClass* ClassType() const { return StaticClass(); }
    static void DeclareClass(TClassBuilder<TObject>& b);

    // The class's name; classes without a metaclass of their own may answer it themselves.
    virtual const char* ClassName() const noexcept { return ClassType()->ClassName().c_str(); }
    const std::string& UnitName() const { return ClassType()->UnitName(); }
    std::string QualifiedClassName() const { return ClassType()->QualifiedClassName(); }
    bool InheritsFrom(TClass aClass) const { return ClassType()->InheritsFrom(aClass); }

    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}

    // Frees the object (see the life cycle above). Calling it again while the object is being
    // freed does nothing. Errors raised on the way are logged, the object is freed anyway.
    void Free() noexcept;
    bool IsFreeing() const noexcept { return FFreeing; }

    virtual std::string ToString() const { return ClassName(); }

    // How many objects have been destroyed since the process started. Code that keeps
    // pointers to objects between uses (a kept property path) compares it: while it has not
    // moved, no object can have gone, nor another have taken the place of one.
    static std::uint64_t DestroyedCount() noexcept { return detail::DestroyedObjects.load(std::memory_order_relaxed); }

protected:
    // Releases what the object heads while it is still whole; run by Free after
    // BeforeDestruction. Overrides call the inherited one last.
    virtual void Teardown() {}

private:
    bool FFreeing = false;
};

template <class T, class... TArgs>
T* Create(TArgs&&... args)
{
    T* instance = new T(std::forward<TArgs>(args)...);
    const TOnFailure free([instance] { instance->Free(); });
    instance->AfterConstruction();
    return instance;
}

template <class T>
void FreeAndNil(T*& object) noexcept
{
    T* freed = object;
    object = nullptr;
    if (freed != nullptr)
        freed->Free();
}

// Deleter for objects without owner held by std::unique_ptr.
struct TFree {
    void operator()(TObject* object) const noexcept
    {
        if (object != nullptr)
            object->Free();
    }
};
template <class T>
using TObjectPtr = std::unique_ptr<T, TFree>;

template <class T, class... TArgs>
TObjectPtr<T> MakeObject(TArgs&&... args)
{
    return TObjectPtr<T>(Create<T>(std::forward<TArgs>(args)...));
}

// ---------------------------------------------------------------------------------------

inline constexpr std::string_view SAssignError = "Cannot assign a %s to a %s";
inline constexpr std::string_view SInvalidComponentName = "'%s' is not a valid component name";

class TPersistent : public TObject {
    FMX_CLASS(TPersistent, TObject)
public:
    // Copies the source's state. The base asks the source to assign itself (AssignTo); when
    // neither side knows the other it raises EConvertError "Cannot assign a <source class> to
    // a <this class>" ("nil" for no source).
    virtual void Assign(TPersistent* Source);
    // The dotted name that identifies the object in its tree ("Form1.ZorvaneCube1.Position").
    virtual std::string GetNamePath() const;
    // Declares values streamed by the object itself, besides its published properties.
    virtual void DefineProperties(TFiler& Filer);

protected:
    virtual void AssignTo(TPersistent* Dest);
    virtual TPersistent* GetOwner() const { return nullptr; }
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};

// ---------------------------------------------------------------------------------------

enum class TComponentStateFlag : std::uint8_t {
    Loading,
    Reading,
    Writing,
    Destroying,
    Designing,
    Ancestor,
    Updating,
    Fixups,
    FreeNotification,
    Inline,
    DesignInstance
};
FMX_ENUM(TComponentStateFlag, Loading, Reading, Writing, Destroying, Designing, Ancestor, Updating, Fixups,
         FreeNotification, Inline, DesignInstance)
using TComponentState = TEnumSet<TComponentStateFlag>;

enum class TComponentStyleFlag : std::uint8_t { Inheritable, CheckPropAvail, SubComponent, Transient };
FMX_ENUM(TComponentStyleFlag, Inheritable, CheckPropAvail, SubComponent, Transient)
using TComponentStyle = TEnumSet<TComponentStyleFlag>;

enum class TOperation : std::uint8_t { opInsert, opRemove };
FMX_ENUM(TOperation, opInsert, opRemove)

class TComponent : public TPersistent {
    FMX_CLASS(TComponent, TPersistent)
public:
    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;

    // Ownership.
    TComponent* Owner() const noexcept { return FOwner; }
    int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
    // Raises EListError for an index out of range.
    TComponent* Components(int index) const;
    const std::vector<TComponent*>& Components() const noexcept { return FComponents; }
    // Position in the owner's list (-1 without owner).
    int ComponentIndex() const noexcept;
    // An owned component by name, ignoring case; nullptr when none.
    TComponent* FindComponent(std::string_view AName) const noexcept;
    // References by name to the components it owns (a form's, a copy's): the name such a
    // reference gives APart, one of them, and the one a reference's name finds. By default a
    // component's name. A component that builds its parts anew under names that change from
    // one build to the next (a model's nodes: "Body", then "Body_Copy1") gives and finds them
    // by names that stay.
    virtual std::string PartName(const TComponent* APart) const;
    virtual TComponent* FindPart(std::string_view AName) const;
    // Takes the component over from its current owner, validating its name here.
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    // Frees every owned component, the last one first.
    void DestroyComponents();

    const std::string& Name() const noexcept { return FName; }
    // Raises EComponentError for a name that is no identifier or is taken in the owner.
    virtual void SetName(const std::string& NewName);

    std::intptr_t Tag() const noexcept { return FTag; }
    void SetTag(std::intptr_t value) noexcept { FTag = value; }

    TComponentState ComponentState() const noexcept { return FComponentState; }
    bool IsLoading() const noexcept { return FComponentState.Contains(TComponentStateFlag::Loading); }
    bool IsReading() const noexcept { return FComponentState.Contains(TComponentStateFlag::Reading); }
    bool IsDesigning() const noexcept { return FComponentState.Contains(TComponentStateFlag::Designing); }
    bool IsDestroying() const noexcept { return FComponentState.Contains(TComponentStateFlag::Destroying); }
    // Designing state of this component and, with setChildren, of everything it owns.
    void SetDesigning(bool value, bool setChildren = true);
    // Marks this component and everything it owns as being destroyed.
    void Destroying();

    TComponentStyle ComponentStyle() const noexcept { return FComponentStyle; }
    // A sub-component belongs to its owner's state: the writer streams its properties as the
    // owner's, never as an object of its own.
    void SetSubComponent(bool value) noexcept;
    bool IsSubComponent() const noexcept { return FComponentStyle.Contains(TComponentStyleFlag::SubComponent); }

    // Asks to be told (Notification with opRemove) when AComponent is freed, and the other way
    // round; RemoveFreeNotification undoes it.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);
    // Told about components inserted into and removed from the owner tree and about freed
    // components this one asked for. The base passes it on to the owned components that listen
    // (ListensToOwner).
    virtual void Notification(TComponent* AComponent, TOperation Operation);
    // Whether the owner passes on to this component what it is told of the components it holds
    // (each insertion and removal): when the component was made to listen (ListenToOwner) or
    // owns a component that listens. The others hear only of their own components and, through
    // their free-notification links, of the components they refer to.
    bool ListensToOwner() const noexcept { return FListens || !FListeners.empty(); }

    // Called once the whole tree this component was read with stands (properties set,
    // references fixed up). The base ends the loading state.
    virtual void Loaded();

    // Streaming: the object a reader nests this one in, and the ones the writer nests here.
    virtual TComponent* GetParentComponent() const { return nullptr; }
    virtual bool HasParent() const { return false; }
    virtual void SetParentComponent(TComponent* /*Value*/) {}
    // Calls proc for every component written inside this one when `root` is written.
    virtual void GetChildren(const std::function<void(TComponent*)>& proc, const TComponent* root) const;

    std::string GetNamePath() const override;

    // Used by the form reader: the loading and reading marks.
    void SetLoadingState(bool loading, bool reading) noexcept;

protected:
    TPersistent* GetOwner() const override { return FOwner; }
    virtual void ValidateRename(TComponent* AComponent, const std::string& CurName, const std::string& NewName);
    void Teardown() override;
    // Makes the component hear (or no longer hear) of every component its owner takes in or lets
    // go. A class whose Notification clears references held without a free-notification link
    // (FreeNotification), or looks at components it does not refer to, listens; a component
    // whose references all have that link needs not, and an owner of thousands of those passes
    // each insertion and removal on to none of them.
    void ListenToOwner(bool AValue);

private:
    struct TNameIndex;
    // Keeps the owner's list of listening components right once whether this one listens may
    // have changed (it was listening before when AWasListening), up the owner chain.
    void ListeningChanged(bool AWasListening);
    void ReleaseComponentLinks();
    // Clears every TComponentRef that refers to this component (and takes no new one).
    void ReleaseReferences() noexcept;
    void SetReference(bool enable);
    void CheckFieldFits(const std::string& newName) const;
    // Keep the index of the owned components' names (once there are many) up to date when a
    // component joins this owner or takes a name here, and when it leaves or drops its name.
    void NameJoined(TComponent* AComponent);
    void NameLeft(TComponent* AComponent) noexcept;

    // The owner frees this component, which leaves its list first: no reference, a link.
    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::unique_ptr<TNameIndex> FNameIndex;
    std::vector<TComponent*> FFreeNotifies;
    // The first of the references held to this component (TComponentRef), linked both ways.
    detail::TRefLink* FReferences = nullptr;
    // The owned components that listen (ListensToOwner), in the order they began to.
    std::vector<TComponent*> FListeners;
    std::string FName;
    std::intptr_t FTag = 0;
    TComponentState FComponentState;
    TComponentStyle FComponentStyle;
    bool FInsertNotified = false;
    bool FGlobal = false;
    bool FListens = false;
    bool FReferencesReleased = false;

    friend class detail::TRefLink;
    friend void RegisterGlobalComponent(TComponent*);
    friend void UnRegisterGlobalComponent(TComponent*);
};

// A reference to a component the holder does not own, in the spirit of a weak pointer: it
// links itself to the component when set and reads none once the component is freed (cleared
// while the component is still whole, before its owned components go), so no holder can be
// left with a freed address, nor has to remember a free-notification link. A holder that must
// react to the loss (repaint, rebuild) passes a callback, called after the reference was
// cleared; it may free the holder, the reference with it. A holder that must act on the
// component as it goes (give it back what it lent it, tell which of its slots held it) takes
// it as the callback's argument: the component is still whole then (its owner and the
// components it owns are there; a framework object has let go of its parent and children),
// but the reference reads none already.
//
// Copies: constructing from another reference refers to the same component and keeps the same
// callback (elements of a vector moved when it grows); assigning takes only the other's
// component, never its callback (the callback belongs to the holder). A reference moved from
// reads none.
template <class T>
class TComponentRef : public detail::TRefLink {
public:
    using element_type = T;

    TComponentRef() = default;
    explicit TComponentRef(std::function<void()> AOnCleared) : TRefLink(Cleared(std::move(AOnCleared))) {}
    explicit TComponentRef(std::function<void(T*)> AOnCleared) : TRefLink(Cleared(std::move(AOnCleared))) {}
    explicit TComponentRef(T* AValue) { Set(AValue); }
    TComponentRef(const TComponentRef& AOther) : TRefLink(AOther.FCleared) { Set(AOther.Get()); }
    TComponentRef(TComponentRef&& AOther) noexcept : TRefLink(std::move(AOther.FCleared)) { TakeLink(AOther); }
    TComponentRef& operator=(const TComponentRef& AOther)
    {
        Set(AOther.Get());
        return *this;
    }
    TComponentRef& operator=(TComponentRef&& AOther) noexcept
    {
        if (this != &AOther)
            TakeLink(AOther);
        return *this;
    }
    TComponentRef& operator=(T* AValue) noexcept
    {
        Set(AValue);
        return *this;
    }
    ~TComponentRef() = default;

    T* Get() const noexcept { return static_cast<T*>(Value()); }
    operator T*() const noexcept { return Get(); }
    T* operator->() const noexcept { return Get(); }
    void Set(T* AValue) noexcept
    {
        if (AValue == nullptr)
            Unlink();
        else
            Link(AValue, AValue);
    }
    void Reset() noexcept { Unlink(); }
    // The component referred to, which the reference lets go of.
    T* Take() noexcept
    {
        T* value = Get();
        Unlink();
        return value;
    }
    // Replaces the callback run once the referenced component was freed.
    void SetOnCleared(std::function<void()> AOnCleared) { FCleared = Cleared(std::move(AOnCleared)); }
    void SetOnCleared(std::function<void(T*)> AOnCleared) { FCleared = Cleared(std::move(AOnCleared)); }

private:
    static TCleared Cleared(std::function<void()> AOnCleared)
    {
        if (!AOnCleared)
            return {};
        return [AOnCleared = std::move(AOnCleared)](void*) { AOnCleared(); };
    }
    static TCleared Cleared(std::function<void(T*)> AOnCleared)
    {
        if (!AOnCleared)
            return {};
        return [AOnCleared = std::move(AOnCleared)](void* AValue) { AOnCleared(static_cast<T*>(AValue)); };
    }
};

// A component the holder made for itself and owns, held so that it cannot dangle: a program
// may free any component it can reach (through a getter, Components(), the children), and a
// part is no exception. Like TComponentRef it reads none once the component is freed, by
// whomever; unlike it, it frees the component when the holder lets go of it (reset, a new
// value, the holder's own end), unless the component went first or a program gave it to
// another owner since it was taken (that owner frees it then). A part that has the holder as
// its owner (or parent) as well is freed by whichever of the two comes first, once.
//
// Its surface is std::unique_ptr's, for the fields that were one: get, reset, release, a bool
// test. Where the holder needs its part for what it does (a camera to draw with), the part's
// going is its business: it makes one anew, or does without.
template <class T>
class TOwnedComponent {
public:
    using element_type = T;

    TOwnedComponent() = default;
    explicit TOwnedComponent(T* AValue) noexcept { reset(AValue); }
    // AOnCleared runs when the part is freed by anyone but the holder (as TComponentRef's).
    explicit TOwnedComponent(std::function<void()> AOnCleared) : FRef(std::move(AOnCleared)) {}
    TOwnedComponent(const TOwnedComponent&) = delete;
    TOwnedComponent& operator=(const TOwnedComponent&) = delete;
    ~TOwnedComponent() { reset(); }

    T* get() const noexcept { return FRef.Get(); }
    T* operator->() const noexcept { return FRef.Get(); }
    T& operator*() const noexcept { return *FRef.Get(); }
    explicit operator bool() const noexcept { return FRef.Get() != nullptr; }
    bool operator==(std::nullptr_t) const noexcept { return FRef.Get() == nullptr; }

    // Frees the part held (when it is still there and still has the owner it had when taken)
    // and takes AValue in its place.
    void reset(T* AValue = nullptr) noexcept
    {
        if (AValue == FRef.Get())
            return;
        const TComponent* owner = FOwner;
        T* old = FRef.Take();
        FRef.Set(AValue);
        FOwner = FRef.Get() != nullptr ? FRef.Get()->Owner() : nullptr;
        if (old != nullptr && old->Owner() == owner)
            old->Free();
    }
    TOwnedComponent& operator=(T* AValue) noexcept
    {
        reset(AValue);
        return *this;
    }
    // Lets go of the part without freeing it: the caller frees it.
    T* release() noexcept
    {
        FOwner = nullptr;
        return FRef.Take();
    }

private:
    TComponentRef<T> FRef;
    // The part's owner when it was taken.
    const TComponent* FOwner = nullptr;
};

// Makes a component of the class with the given state already set when its constructor runs
// (the form reader makes components in the loading state). Raises EInvalidOperation for a
// class that is not a component class or is abstract.
TComponent* CreateComponent(TClass aClass, TComponent* AOwner, TComponentState initialState = {});

// Top-level components (forms) that references in other trees may name.
void RegisterGlobalComponent(TComponent* AComponent);
void UnRegisterGlobalComponent(TComponent* AComponent);
TComponent* FindGlobalComponent(std::string_view AName) noexcept;
bool IsUniqueGlobalComponentName(std::string_view AName) noexcept;

// ---------------------------------------------------------------------------------------

class TFmxObject : public TComponent {
    FMX_CLASS(TFmxObject, TComponent)
public:
    explicit TFmxObject(TComponent* AOwner);
    ~TFmxObject() override;

    TFmxObject* Parent() const noexcept { return FParent; }
    virtual void SetParent(TFmxObject* Value);

    const std::vector<TFmxObject*>& Children() const noexcept { return FChildren; }
    int ChildrenCount() const noexcept { return static_cast<int>(FChildren.size()); }
    // Raises EListError for an index out of range.
    TFmxObject* Child(int index) const;
    // Position among the parent's children (-1 without parent).
    int Index() const noexcept;
    // Whether AObject is this object or lies below it in the parent tree.
    bool IsAncestorOf(const TFmxObject* AObject) const noexcept;

    // Takes the object from its current parent. Raises EInvalidOperation when the object is
    // this one or one of its ancestors (the tree would become a cycle).
    void AddObject(TFmxObject* AObject);
    void InsertObject(int Index, TFmxObject* AObject);
    void RemoveObject(TFmxObject* AObject);
    void RemoveObject(int Index);
    // Frees every child, the last one first; with AKeep, every child but those it keeps (which
    // keep their places).
    void DeleteChildren(const std::function<bool(const TFmxObject*)>& AKeep = {});

    // Objects with Stored false (internal ones) are not written with the form.
    bool Stored() const noexcept { return FStored; }
    void SetStored(bool value) noexcept { FStored = value; }

    // The name by which styles find the object.
    const std::string& StyleName() const noexcept { return FStyleName; }
    void SetStyleName(const std::string& value) { FStyleName = value; }

    TObject* TagObject() const noexcept { return FTagObject; }
    void SetTagObject(TObject* value) noexcept { FTagObject = value; }
    float TagFloat() const noexcept { return FTagFloat; }
    void SetTagFloat(float value) noexcept { FTagFloat = value; }
    const std::string& TagString() const noexcept { return FTagString; }
    void SetTagString(const std::string& value) { FTagString = value; }

    // Update bracket of this object and its children.
    void BeginUpdate();
    void EndUpdate();
    bool IsUpdating() const noexcept { return FUpdating > 0; }

    TComponent* GetParentComponent() const override { return FParent; }
    bool HasParent() const override { return FParent != nullptr; }
    void SetParentComponent(TComponent* Value) override;
    void GetChildren(const std::function<void(TComponent*)>& proc, const TComponent* root) const override;

protected:
    // The parent's side of adding, inserting and removing a child: the base links and unlinks
    // it; overrides call the inherited one first and then react.
    virtual void DoAddObject(TFmxObject* AObject);
    virtual void DoInsertObject(int Index, TFmxObject* AObject);
    virtual void DoRemoveObject(TFmxObject* AObject);
    // The child's side: its parent changed.
    virtual void ParentChanged() {}
    // The outermost EndUpdate.
    virtual void DoEndUpdate() {}
    void Teardown() override;

private:
    void LinkChild(int index, TFmxObject* AObject);
    void ReleaseParentLinks();

    // The parent and its children unlink each other whichever goes first (ReleaseParentLinks).
    TFmxObject* FParent = nullptr;
    std::vector<TFmxObject*> FChildren;
    bool FStored = true;
    std::string FStyleName;
    // The caller's to keep alive: any object, not only a component, as a plain tag.
    TObject* FTagObject = nullptr;
    float FTagFloat = 0.0f;
    std::string FTagString;
    int FUpdating = 0;
};

// ---------------------------------------------------------------------------------------

class TCollection;

enum class TCollectionItemAction : std::uint8_t { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
    FMX_CLASS(TCollectionItem, TPersistent)
public:
    explicit TCollectionItem(TCollection* ACollection);
    ~TCollectionItem() override;

    void AfterConstruction() override;

    TCollection* Collection() const noexcept { return FCollection; }
    // Moves the item to another collection (none: takes it out).
    virtual void SetCollection(TCollection* Value);
    int Index() const noexcept;
    virtual void SetIndex(int Value);
    // A number unique within the collection, from its running counter.
    int ID() const noexcept { return FID; }
    virtual std::string DisplayName() const;
    virtual void SetDisplayName(const std::string& Value);
    std::string GetNamePath() const override;

protected:
    void Changed(bool AllItems);
    TPersistent* GetOwner() const override;
    void Teardown() override;

private:
    friend class TCollection;
    // The collection owns the item and takes it out of its list as it goes.
    TCollection* FCollection = nullptr;
    int FID = 0;
};

class TCollection : public TPersistent {
    FMX_CLASS(TCollection, TPersistent)
public:
    // Items are made through their metaclass, which must derive from TCollectionItem.
    explicit TCollection(TClass ItemClass);
    ~TCollection() override;

    TClass ItemClass() const noexcept { return FItemClass; }
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    // Raises EListError for an index out of range.
    TCollectionItem* Items(int index) const;
    template <class T>
    T* ItemAs(int index) const
    {
        return dynamic_cast<T*>(Items(index));
    }

    TCollectionItem* Add();
    TCollectionItem* Insert(int Index);
    // Frees the item at the index.
    void Delete(int Index);
    void Clear();
    TCollectionItem* FindItemID(int ID) const noexcept;

    void BeginUpdate() noexcept { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const noexcept { return FUpdateCount; }

    void Assign(TPersistent* Source) override;
    TPersistent* Owner() const { return GetOwner(); }

protected:
    // An item (or, for nullptr, the whole collection) changed.
    virtual void Update(TCollectionItem* /*Item*/) {}
    virtual void Notify(TCollectionItem* /*Item*/, TCollectionItemAction /*Action*/) {}
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* Item);
    void RemoveItem(TCollectionItem* Item);

    TClass FItemClass;
    std::vector<TCollectionItem*> FItems;
    int FNextID = 0;
    int FUpdateCount = 0;
};

// A collection that names its owner (for name paths and the writer).
class TOwnedCollection : public TCollection {
    FMX_CLASS(TOwnedCollection, TCollection)
public:
    TOwnedCollection(TPersistent* AOwner, TClass ItemClass) : TCollection(ItemClass), FOwner(AOwner) {}

protected:
    TPersistent* GetOwner() const override { return FOwner; }

private:
    // The object the collection belongs to (it makes and frees the collection).
    TPersistent* FOwner;
};

} // namespace fmx
