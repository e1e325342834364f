#pragma once
// What the GL driver reads from or writes into the engine's memory, told to ThreadSanitizer as
// the calling thread's own access, at the call that hands the memory over.
//
// The driver is not built with the sanitizer: the sanitizer sees its copies only through the
// memcpy it intercepts, with the driver's frame under it, and tests/tsan.supp drops every race
// with a driver frame in it (its threads synchronise in ways the sanitizer cannot follow). A
// worker writing vertices while this thread uploads them would then race only with the driver's
// copy, and no report would show. Told here, the read is the engine's, and the race reports with
// the engine's frames on both sides: a worker's write before the upload, and one after it (the
// sanitizer keeps the last access of each thread to a byte, so the driver's own copy during the
// call would take the place of the engine's telling; the call is made in a TDriverCall, during
// which the sanitizer does not watch this thread's own accesses). An image's rows are told one
// by one, as far apart as the driver reads them (the bytes between them are not read).
//
//   DriverReads(AData, ASize);                   // before glBufferData(..., ASize, AData, ...)
//   {
//       const TDriverCall call;
//       glBufferData(target, ASize, AData, usage);
//   }
//   DriverWritesRows(ABits, height, rowBytes, pitch);   // before glReadPixels(..., ABits)
//
// What stays unseen: a call the engine does not tell of (a shader's text, a program binary); what
// the driver reads beyond what it is told (its own accesses in a TDriverCall are not watched,
// and the rules drop them outside one); and the driver's threads reading memory the engine
// wrote into a mapped GL buffer. Every call that hands the driver memory a worker may touch is
// told here and stands in a TDriverCall; a new such call does both.
//
// Without the sanitizer all of them are empty.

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
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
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

// The driver reads ARows rows of ARowBytes bytes from AData, each APitch bytes after the one
// before.
inline void DriverReadsRows([[maybe_unused]] const void* AData, [[maybe_unused]] std::size_t ARows,
                            [[maybe_unused]] std::size_t ARowBytes, [[maybe_unused]] std::size_t APitch) noexcept
{
#ifdef ZORVANE_DRIVER_ACCESS_CHECKED
    for (std::size_t row = 0; AData && row < ARows; ++row)
        DriverReads(static_cast<const unsigned char*>(AData) + row * APitch, ARowBytes);
#endif
}

// The driver writes ARows rows of ARowBytes bytes into AData, each APitch bytes after the one
// before.
inline void DriverWritesRows([[maybe_unused]] void* AData, [[maybe_unused]] std::size_t ARows,
                             [[maybe_unused]] std::size_t ARowBytes, [[maybe_unused]] std::size_t APitch) noexcept
{
#ifdef ZORVANE_DRIVER_ACCESS_CHECKED
    for (std::size_t row = 0; AData && row < ARows; ++row)
        DriverWrites(static_cast<unsigned char*>(AData) + row * APitch, ARowBytes);
#endif
}

// A call into the driver that reads or writes what was told above: while it lives, the
// sanitizer does not watch this thread's own reads and writes (the driver's, through the copies
// it intercepts), so that the telling stays what the sanitizer remembers of this thread. Only
// the GL call itself stands in it; locks and the like are still followed.
class TDriverCall {
public:
    TDriverCall() noexcept
    {
#ifdef ZORVANE_DRIVER_ACCESS_CHECKED
        __tsan_ignore_thread_begin();
#endif
    }
    ~TDriverCall()
    {
#ifdef ZORVANE_DRIVER_ACCESS_CHECKED
        __tsan_ignore_thread_end();
#endif
    }
    TDriverCall(const TDriverCall&) = delete;
    TDriverCall& operator=(const TDriverCall&) = delete;
};

} // namespace zorvane
