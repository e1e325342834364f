/*
 * Keeps two linked lists per thread, one of single watches and one of watch sets, which
 * constructors join and destructors leave. Destroyed walks both lists of the calling thread,
 * clearing matching watches and telling sets. A watch must therefore end on the thread that made
 * it, because leaving may rewrite that thread's list head.
 */
#include "Fmx.LifeWatch.h"

#include "Fmx.Classes.h"

namespace fmx {

namespace {
// The watches standing on this thread, the last made first.
thread_local TLifeWatch* tWatches = nullptr;
// The sets of watches of this thread, the last made first.
thread_local TLifeWatchSet* tWatchSets = nullptr;
} // namespace

namespace detail {

struct TWatchLists {
    template <class T>
    static void Enter(T* AWatch, T*& AFirst) noexcept
    {
        AWatch->FNext = AFirst;
        if (AFirst != nullptr)
            AFirst->FPrevious = AWatch;
        AFirst = AWatch;
    }
    template <class T>
    static void Leave(T* AWatch, T*& AFirst) noexcept
    {
        // No previous entry means the watch is the head. Unlinking works from any position, so
        // sets may end in any order.
        if (AWatch->FPrevious != nullptr)
            AWatch->FPrevious->FNext = AWatch->FNext;
        else
            AFirst = AWatch->FNext;
        if (AWatch->FNext != nullptr)
            AWatch->FNext->FPrevious = AWatch->FPrevious;
    }
};

} // namespace detail

TLifeWatch::TLifeWatch(const TObject* AObject) noexcept : FObject(AObject)
{
    detail::TWatchLists::Enter(this, tWatches);
}

TLifeWatch::~TLifeWatch()
{
    detail::TWatchLists::Leave(this, tWatches);
}

void TLifeWatch::Destroyed(const TObject* AObject) noexcept
{
    for (TLifeWatch* watch = tWatches; watch != nullptr; watch = watch->FNext)
        if (watch->FObject == AObject)
            watch->FObject = nullptr;
    // The object is erased before the callback runs, so Watches already answers false inside it.
    // The callback must not destroy this set, whose FNext is read afterwards.
    for (TLifeWatchSet* set = tWatchSets; set != nullptr; set = set->FNext)
        if (set->FObjects.erase(AObject) > 0 && set->FDestroyed)
            set->FDestroyed(AObject);
}

TLifeWatchSet::TLifeWatchSet(TDestroyedProc ADestroyed) : FDestroyed(std::move(ADestroyed))
{
    detail::TWatchLists::Enter(this, tWatchSets);
}

TLifeWatchSet::~TLifeWatchSet()
{
    detail::TWatchLists::Leave(this, tWatchSets);
}

void TLifeWatchSet::Watch(const TObject* AObject)
{
    if (AObject != nullptr)
        FObjects.insert(AObject);
}

namespace {

// An object outside the TFmxObject classes counts as its own root, and none stays none.
const TObject* RootOf(const TObject* AObject) noexcept
{
    auto* object = dynamic_cast<const TFmxObject*>(AObject);
    if (object == nullptr)
        return AObject;
    while (object->Parent() != nullptr)
        object = object->Parent();
    return object;
}

} // namespace

TEventWatch::TEventWatch(const TObject* AObject) noexcept : FObject(AObject), FRoot(RootOf(AObject)) {}

} // namespace fmx
