// The program's allocator: blocks of 1.5 MB and more (the driver's render targets and textures,
// the frame's pictures) come from one heap of large blocks packed in memory that the kernel
// backs with 2 MB pages (platform::TLargeBlocks); everything smaller, and whatever that heap
// cannot take, from the allocator that serves it otherwise: the C library's, or that of a tool
// preloaded before it (a heap profiler then sees everything but the large blocks). The first
// start writes some 80 MB of such blocks, and each 4 KB page of it written for the first time
// is a fault: on a virtual machine those faults took a fifth of a second of the start.
// ZORVANE_LARGE_PAGES=off keeps every block with the next allocator.
//
// Only the program's executable has this unit: its functions take the place of the C
// library's for every library of the process (the driver's among them). Builds with a
// sanitizer that replaces the allocator itself leave it out.

#include "Platform.LargeBlocks.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZORVANE_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZORVANE_OWN_ALLOCATOR 0
#endif
#endif
#ifndef ZORVANE_OWN_ALLOCATOR
#define ZORVANE_OWN_ALLOCATOR 1
#endif

#if ZORVANE_OWN_ALLOCATOR

extern "C" {
void* __libc_malloc(std::size_t ASize);
void __libc_free(void* APointer);
void* __libc_calloc(std::size_t ACount, std::size_t ASize);
void* __libc_realloc(void* APointer, std::size_t ASize);
void* __libc_memalign(std::size_t AAlignment, std::size_t ASize);
}

namespace {

// What serves everything else: the next definitions after the executable's (a tool that
// preloads its own, such as a heap profiler, else the C library), found once the libraries are
// loaded; the C library's own entries until then (the dynamic loader and the libraries'
// start-up allocate before this unit's start-up runs).
struct TNextAllocator {
    void* (*Malloc)(std::size_t) = __libc_malloc;
    void (*Free)(void*) = __libc_free;
    void* (*Calloc)(std::size_t, std::size_t) = __libc_calloc;
    void* (*Realloc)(void*, std::size_t) = __libc_realloc;
    int (*PosixMemalign)(void**, std::size_t, std::size_t) = nullptr;
    std::size_t (*UsableSize)(void*) = nullptr;
};
TNextAllocator gNext;

template <typename T>
void TakeNext(T& AEntry, const char* AName)
{
    if (void* next = dlsym(RTLD_NEXT, AName))
        AEntry = reinterpret_cast<T>(next);
}

// Before main, with one thread: the loaded libraries' start-up has run.
__attribute__((constructor(101))) void FindNextAllocator()
{
    TNextAllocator next;
    TakeNext(next.Malloc, "malloc");
    TakeNext(next.Free, "free");
    TakeNext(next.Calloc, "calloc");
    TakeNext(next.Realloc, "realloc");
    TakeNext(next.PosixMemalign, "posix_memalign");
    TakeNext(next.UsableSize, "malloc_usable_size");
    gNext = next;
}

constexpr std::size_t LargeBlock = std::size_t(3) << 19;
// Address space only: what is never written takes no memory.
constexpr std::size_t Reserves[] = {std::size_t(16) << 30, std::size_t(1) << 30};

alignas(platform::TLargeBlocks) unsigned char gStorage[sizeof(platform::TLargeBlocks)];
std::atomic<platform::TLargeBlocks*> gBlocks{nullptr};
// 0: not asked yet; 1: being made; 2: settled (made, or not to be had).
std::atomic<int> gState{0};

// The heap, made at the first large block (never destroyed: blocks are freed to the end of
// the process, after every destructor); nullptr when it is off or no range could be reserved.
platform::TLargeBlocks* Blocks() noexcept
{
    if (gState.load(std::memory_order_acquire) == 2)
        return gBlocks.load(std::memory_order_acquire);
    int expected = 0;
    if (gState.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        const char* setting = std::getenv("ZORVANE_LARGE_PAGES");
        if (setting == nullptr || std::strcmp(setting, "off") != 0)
            for (std::size_t reserve : Reserves) {
                auto* blocks = new (gStorage) platform::TLargeBlocks(reserve);
                if (blocks->Reserved()) {
                    gBlocks.store(blocks, std::memory_order_release);
                    break;
                }
                blocks->~TLargeBlocks();
            }
        gState.store(2, std::memory_order_release);
    } else {
        while (gState.load(std::memory_order_acquire) != 2)
            std::this_thread::yield();
    }
    return gBlocks.load(std::memory_order_acquire);
}

void* AllocateLarge(std::size_t ASize, std::size_t AAlignment) noexcept
{
    platform::TLargeBlocks* blocks = ASize >= LargeBlock ? Blocks() : nullptr;
    return blocks != nullptr ? blocks->Allocate(ASize, AAlignment) : nullptr;
}

// The heap, when the pointer lies in it.
platform::TLargeBlocks* HolderOf(const void* APointer) noexcept
{
    platform::TLargeBlocks* blocks = gBlocks.load(std::memory_order_acquire);
    return blocks != nullptr && blocks->Owns(APointer) ? blocks : nullptr;
}

} // namespace

extern "C" {

void* malloc(std::size_t ASize) noexcept
{
    if (void* block = AllocateLarge(ASize, platform::TLargeBlocks::PageSize))
        return block;
    return gNext.Malloc(ASize);
}

void* calloc(std::size_t ACount, std::size_t ASize) noexcept
{
    std::size_t total = 0;
    // The heap's blocks are zero-filled already.
    if (!__builtin_mul_overflow(ACount, ASize, &total))
        if (void* block = AllocateLarge(total, platform::TLargeBlocks::PageSize))
            return block;
    return gNext.Calloc(ACount, ASize);
}

void free(void* APointer) noexcept
{
    if (platform::TLargeBlocks* blocks = HolderOf(APointer)) {
        // Inside the heap but no block's start: the C library stops the process on such a
        // pointer too.
        if (!blocks->Release(APointer))
            std::abort();
        return;
    }
    gNext.Free(APointer);
}

void* realloc(void* APointer, std::size_t ASize) noexcept
{
    platform::TLargeBlocks* blocks = HolderOf(APointer);
    if (blocks == nullptr)
        return gNext.Realloc(APointer, ASize);
    const std::size_t size = blocks->SizeOf(APointer);
    if (size == 0)
        std::abort();
    if (ASize == 0) {
        blocks->Release(APointer);
        return nullptr;
    }
    void* moved = malloc(ASize);
    if (moved == nullptr)
        return nullptr;
    std::memcpy(moved, APointer, size < ASize ? size : ASize);
    blocks->Release(APointer);
    return moved;
}

void* reallocarray(void* APointer, std::size_t ACount, std::size_t ASize) noexcept
{
    std::size_t total = 0;
    if (__builtin_mul_overflow(ACount, ASize, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(APointer, total);
}

int posix_memalign(void** AResult, std::size_t AAlignment, std::size_t ASize) noexcept
{
    if (AAlignment == 0 || (AAlignment & (AAlignment - 1)) != 0 || AAlignment % sizeof(void*) != 0)
        return EINVAL;
    // The heap refuses an alignment beyond its own (2 MB): the next allocator takes that.
    if (void* block = AllocateLarge(ASize, AAlignment)) {
        *AResult = block;
        return 0;
    }
    if (gNext.PosixMemalign != nullptr)
        return gNext.PosixMemalign(AResult, AAlignment, ASize);
    void* block = __libc_memalign(AAlignment, ASize);
    if (block == nullptr)
        return ENOMEM;
    *AResult = block;
    return 0;
}

std::size_t malloc_usable_size(void* APointer) noexcept
{
    if (platform::TLargeBlocks* blocks = HolderOf(APointer))
        return blocks->SizeOf(APointer);
    return gNext.UsableSize != nullptr ? gNext.UsableSize(APointer) : 0;
}

} // extern "C"

#endif
