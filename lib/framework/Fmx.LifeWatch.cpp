#include "Fmx.LifeWatch.h"

#include "Fmx.Classes.h"

namespace fmx {

namespace {
// The watches standing on this thread, the last made first.
thread_local TLifeWatch* tWatches = nullptr;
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
