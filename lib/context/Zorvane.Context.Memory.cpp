/*
 * Forwards GPU memory queries to the class object a global pointer designates, at first one whose
 * queries throw.
 */
#include "Zorvane.Context.Memory.h"

#include "Fmx.Exceptions.h"

namespace zorvane {

namespace {

const TZorvaneMemoryManagerClass BaseClass;

} // namespace

const TZorvaneMemoryManagerClass* MemoryManagerBaseClass() noexcept
{
    return &BaseClass;
}

// Owns nothing: an object installed here must outlive the queries made through it.
const TZorvaneMemoryManagerClass* MemoryManagerClass = &BaseClass;

std::int64_t TZorvaneMemoryManagerClass::GetPlatformTotalMemory() const
{
    throw fmx::EAbstractError();
}

std::int64_t TZorvaneMemoryManagerClass::GetPlatformCurrentMemory() const
{
    throw fmx::EAbstractError();
}

std::int64_t TZorvaneMemoryManager::GetTotalMemory()
{
    // The pointer is read per call, so a newly installed class answers the next query.
    return MemoryManagerClass->GetPlatformTotalMemory();
}

std::int64_t TZorvaneMemoryManager::GetCurrentMemory()
{
    return MemoryManagerClass->GetPlatformCurrentMemory();
}

} // namespace zorvane
