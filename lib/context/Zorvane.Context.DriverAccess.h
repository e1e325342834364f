#pragma once
// What the GL driver reads from or writes into the engine's memory, told to ThreadSanitizer as
// the calling thread's own access, at the call that hands the memory over.
//
// The driver is not built with the sanitizer: the sanitizer sees its copies only through the
// memcpy it intercepts, with the driver's frame under it, and tests/tsan.supp drops every race
// with a driver frame in it (its threads synchronise in ways the sanitizer cannot follow). A
// worker writing vertices while this thread uploads them would then race only with the driver's
// copy, and no report would show. Told here, the read is the engine's, and the race reports with
// the engine's frames on both sides.
//
//   DriverReads(AData, ASize);                   // before glBufferData(..., ASize, AData, ...)
//   glBufferData(target, ASize, AData, usage);
//   DriverWrites(ABits, rowBytes * rows);         // before glReadPixels(..., ABits)
//
// Without the sanitizer both are empty.

#include <cstddef>

#if defined(__SANITIZE_THREAD__)
#define ZORVANE_DRIVER_ACCESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVANE_DRIVER_ACCESS_CHECKED 1
#endif
#endif

#ifdef ZORVANE_DRIVER_ACCESS_CHECKED
extern "C" void __tsan_read_range(void* AAddress, unsigned long ASize);
extern "C" void __tsan_write_range(void* AAddress, unsigned long ASize);
#endif

namespace zorvane {

// The driver reads ASize bytes at AData during the call that follows (null or no bytes: nothing).
inline void DriverReads([[maybe_unused]] const void* AData, [[maybe_unused]] std::size_t ASize) noexcept
{
#ifdef ZORVANE_DRIVER_ACCESS_CHECKED
    if (AData && ASize > 0)
        __tsan_read_range(const_cast<void*>(AData), ASize);
#endif
}

// The driver writes ASize bytes at AData during the call that follows.
inline void DriverWrites([[maybe_unused]] void* AData, [[maybe_unused]] std::size_t ASize) noexcept
{
#ifdef ZORVANE_DRIVER_ACCESS_CHECKED
    if (AData && ASize > 0)
        __tsan_write_range(AData, ASize);
#endif
}

} // namespace zorvane
