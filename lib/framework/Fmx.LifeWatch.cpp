#include "Fmx.LifeWatch.h"

#include "Fmx.Classes.h"

namespace fmx {

namespace {
// The watches standing on this thread, the last made first.
thread_local TLifeWatch* tWatches = nullptr;
// The sets of watches of this thread, the last made first.
thread_local TLifeWatchSet* tWatchSets = nullptr;
} // namespace

TLifeWatch::TLifeWatch(const TObject* AObject) noexcept : FObject(AObject), FNext(tWatches)
{
    if (FNext != nullptr)
        FNext->FPrevious = this;
    tWatches = this;
}

TLifeWatch::~TLifeWatch()
{
    if (FPrevious != nullptr)
        FPrevious->FNext = FNext;
    else
        tWatches = FNext;
    if (FNext != nullptr)
        FNext->FPrevious = FPrevious;
}

void TLifeWatch::Destroyed(const TObject* AObject) noexcept
{
    for (TLifeWatch* watch = tWatches; watch != nullptr; watch = watch->FNext)
        if (watch->FObject == AObject)
            watch->FObject = nullptr;
    for (TLifeWatchSet* set = tWatchSets; set != nullptr; set = set->FNext)
        if (set->FObjects.erase(AObject) > 0 && set->FDestroyed)
            set->FDestroyed(AObject);
}

TLifeWatchSet::TLifeWatchSet(TDestroyedProc ADestroyed) : FDestroyed(std::move(ADestroyed)), FNext(tWatchSets)
{
    if (FNext != nullptr)
        FNext->FPrevious = this;
    tWatchSets = this;
}

TLifeWatchSet::~TLifeWatchSet()
{
    if (FPrevious != nullptr)
        FPrevious->FNext = FNext;
    else
        tWatchSets = FNext;
    if (FNext != nullptr)
        FNext->FPrevious = FPrevious;
}

void TLifeWatchSet::Watch(const TObject* AObject)
{
    if (AObject != nullptr)
        FObjects.insert(AObject);
}

namespace {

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
