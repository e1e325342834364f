#pragma once
// Watching an object across code that may free it. A handler (an event, a callback) may free
// the object it was called for, the form it stands on or anything else; code that goes on after
// such a call takes a TLifeWatch first and asks it before it touches the object again:
//
//   const fmx::TLifeWatch self(this);
//   control->Click();                 // its OnClick may free this
//   if (!self.Alive())
//       return;
//
// Code that runs an event of its own object and goes on watches the object and its form at once
// (TEventWatch, RunEvent below). A watch learns of the object's destruction on its own thread
// (handlers run on the main thread, and what they free is freed there). Watches stand on the
// stack, cost no allocation and nest freely.

#include <cstddef>
#include <deque>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fmx {

class TObject;

namespace detail {
// Enters a watch into the list of its kind on its thread, and takes it out again.
struct TWatchLists;
} // namespace detail

class TLifeWatch {
public:
    explicit TLifeWatch(const TObject* AObject) noexcept;
    ~TLifeWatch();
    TLifeWatch(const TLifeWatch&) = delete;
    TLifeWatch& operator=(const TLifeWatch&) = delete;

    // Whether the object is still there; false for none.
    bool Alive() const noexcept { return FObject != nullptr; }
    // Watches another object from now on (none for none).
    void Watch(const TObject* AObject) noexcept { FObject = AObject; }

    // Every object's destructor tells the watches of its thread.
    static void Destroyed(const TObject* AObject) noexcept;

private:
    friend struct detail::TWatchLists;
    const TObject* FObject;
    TLifeWatch* FPrevious = nullptr;
    TLifeWatch* FNext = nullptr;
};

// Watching an object that may be none, which counts as there: what a call may or may not have
// (the viewport a frame is for, the package a change reports to) goes on being asked the same way.
class TOptionalLifeWatch {
public:
    explicit TOptionalLifeWatch(const TObject* AObject) noexcept : FObject(AObject), FWatched(AObject != nullptr) {}

    // Whether the object is still there; true for none.
    bool Alive() const noexcept { return !FWatched || FObject.Alive(); }

private:
    TLifeWatch FObject;
    bool FWatched;
};

// Watching many objects for as long as one holds them, past any one call: a holder of pointers
// kept until some later step (the form reader's pending references, kept until its last line)
// hears of each object's destruction as it happens, before another object can be made at the
// freed one's address, and drops what it kept for it:
//
//   TLifeWatchSet holders([&](const TObject* AGone) { pending.erase(AGone); });
//   holders.Watch(holder);
//
// The set stands where its holder keeps it (no need to be on the stack); a destruction costs one
// look-up whatever the number of objects watched. Like TLifeWatch, it learns of destructions on
// its own thread. The callback runs inside the object's destructor: it forgets, it frees nothing
// and raises nothing.
class TLifeWatchSet {
public:
    using TDestroyedProc = std::function<void(const TObject*)>;

    explicit TLifeWatchSet(TDestroyedProc ADestroyed = {});
    ~TLifeWatchSet();
    TLifeWatchSet(const TLifeWatchSet&) = delete;
    TLifeWatchSet& operator=(const TLifeWatchSet&) = delete;

    // Watches the object (once however often it is asked; none: nothing) until it is destroyed
    // or forgotten.
    void Watch(const TObject* AObject);
    void Forget(const TObject* AObject) noexcept { FObjects.erase(AObject); }
    void Clear() noexcept { FObjects.clear(); }
    // Whether the object is watched: asked for and not destroyed since.
    bool Watches(const TObject* AObject) const noexcept { return FObjects.contains(AObject); }

private:
    friend class TLifeWatch;
    friend struct detail::TWatchLists;
    std::unordered_set<const TObject*> FObjects;
    TDestroyedProc FDestroyed;
    TLifeWatchSet* FPrevious = nullptr;
    TLifeWatchSet* FNext = nullptr;
};

// Running an event: a handler may free the object it was called for, the form (the top of the
// object's parents) it stands on, or both. Code that goes on after an event runs it through
// RunEvent, or holds a TEventWatch across it, and touches neither once they are gone:
//
//   if (!RunEvent(this, FOnResize, this))
//       return;
//   FOnResized(this);
class TEventWatch {
public:
    explicit TEventWatch(const TObject* AObject) noexcept;
    TEventWatch(const TEventWatch&) = delete;
    TEventWatch& operator=(const TEventWatch&) = delete;

    // Whether the object and its form are both still there.
    bool Survived() const noexcept { return FObject.Alive() && FRoot.Alive(); }
    bool ObjectAlive() const noexcept { return FObject.Alive(); }
    // Whether the top of the object's parents as it was before the event is still there.
    bool RootAlive() const noexcept { return FRoot.Alive(); }

private:
    TLifeWatch FObject;
    TLifeWatch FRoot;
};

// Runs an event of an object (a published handler, or a method that runs one) and answers
// whether the object and its form survived it.
template <class TEvent, class... TArgs>
bool RunEvent(const TObject* AObject, const TEvent& AEvent, TArgs&&... AArgs)
{
    const TEventWatch watch(AObject);
    AEvent(std::forward<TArgs>(AArgs)...);
    return watch.Survived();
}

// A copy of a list of objects (children, say) that the handlers run while going through it may
// free: each entry reads as none once its object is gone.
template <class T>
class TWatchedList {
public:
    explicit TWatchedList(const std::vector<T*>& AObjects) : FObjects(AObjects)
    {
        for (T* object : FObjects)
            FWatches.emplace_back(object);
    }
    std::size_t Count() const noexcept { return FObjects.size(); }
    T* operator[](std::size_t AIndex) const noexcept { return FWatches[AIndex].Alive() ? FObjects[AIndex] : nullptr; }

private:
    std::vector<T*> FObjects;
    std::deque<TLifeWatch> FWatches;
};

} // namespace fmx
