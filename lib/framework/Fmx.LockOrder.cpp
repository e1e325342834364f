#include "Fmx.LockOrder.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace fmx {

const char* LockRankName(TLockRank ARank) noexcept
{
    switch (ARank) {
    case TLockRank::ArchiveReferences: return "ArchiveReferences";
    case TLockRank::ArchiveReference: return "ArchiveReference";
    case TLockRank::Canvas: return "Canvas";
    case TLockRank::Viewport: return "Viewport";
    case TLockRank::FrameTimer: return "FrameTimer";
    case TLockRank::AnimationDefinition: return "AnimationDefinition";
    case TLockRank::AnimationBuffer: return "AnimationBuffer";
    case TLockRank::MeshSources: return "MeshSources";
    case TLockRank::MeshBufferObject: return "MeshBufferObject";
    case TLockRank::UniformBuffers: return "UniformBuffers";
    case TLockRank::TextureBitmap: return "TextureBitmap";
    case TLockRank::ContextList: return "ContextList";
    case TLockRank::ThreadState: return "ThreadState";
    case TLockRank::MainQueue: return "MainQueue";
    case TLockRank::Messages: return "Messages";
    case TLockRank::FileDialogs: return "FileDialogs";
    case TLockRank::Fonts: return "Fonts";
    case TLockRank::Registry: return "Registry";
    case TLockRank::Folders: return "Folders";
    case TLockRank::Display: return "Display";
    case TLockRank::Log: return "Log";
    case TLockRank::OnceCall: return "OnceCall";
    }
    return "?";
}

const char* WaitName(TWait AWait) noexcept
{
    switch (AWait) {
    case TWait::Synchronize: return "TThread.Synchronize";
    case TWait::ThreadWaitFor: return "TThread.WaitFor";
    case TWait::EventWaitFor: return "TEvent.WaitFor";
    case TWait::FileLock: return "flock";
    }
    return "?";
}

bool MayHoldAcross(TWait AWait, TLockRank ARank) noexcept
{
    switch (AWait) {
    case TWait::Synchronize: return ARank <= TLockRank::AnimationDefinition;
    case TWait::ThreadWaitFor:
    case TWait::EventWaitFor: return false;
    case TWait::FileLock: return ARank <= TLockRank::ArchiveReference;
    }
    return false;
}

#if ZORVANE_LOCK_ORDER_CHECKS

namespace lockorder {

namespace {

struct THold {
    const void* Lock;
    TLockRank Rank;
};

// Plain thread-local storage (no destructor): locks taken while a thread's other thread-local
// objects are destroyed are still counted.
constexpr int MaxHolds = 128;
thread_local THold GHolds[MaxHolds];
thread_local int GHoldCount = 0;
// The first rank the thread may take (TakeLocksFrom).
thread_local TLockRank GFirstRank = TLockRank::AnimationDefinition;

// The program's loading thread: static initialisation runs there.
const std::thread::id GMainThreadID = std::this_thread::get_id();

// Ends the program with the message, a line of its own on standard error.
[[noreturn]] __attribute__((format(printf, 1, 2))) void Abort(const char* AFormat, ...)
{
    std::va_list arguments;
    va_start(arguments, AFormat);
    std::vfprintf(stderr, AFormat, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::abort();
}

// Why a rank comes before later ones, where a program's code meets it: said after the message
// of a take out of order.
const char* WhyFirst(TLockRank ARank) noexcept
{
    switch (ARank) {
    case TLockRank::AnimationDefinition: return ": a bake's handlers run while it is held and may take any later lock";
    case TLockRank::ArchiveReferences:
    case TLockRank::ArchiveReference:
        return ": a package's handlers run while its archive is held and may draw, open a window or read another "
               "package, so no package is read or saved inside a frame, a canvas scene or such a handler";
    default: return "";
    }
}

[[noreturn]] void Fail(TLockRank ATaken, const THold& AHeld, bool ASameLock)
{
    if (ASameLock)
        Abort("Lock order: taking \"%s\" again while its thread holds it (Fmx.LockOrder.h)", LockRankName(ATaken));
    Abort("Lock order: taking \"%s\" while holding %s\"%s\" (Fmx.LockOrder.h)%s", LockRankName(ATaken),
          AHeld.Rank == ATaken ? "another " : "", LockRankName(AHeld.Rank), WhyFirst(ATaken));
}

// Whether the thread holds a lock of the rank.
bool Holds(TLockRank ARank) noexcept
{
    for (int i = 0; i < GHoldCount; ++i)
        if (GHolds[i].Rank == ARank)
            return true;
    return false;
}

// Locks of a rank that are only ever taken holding one process-wide lock (a viewport's section,
// taken inside the canvas lock): while the thread holds that lock no other holds any of them, so
// it may take several of them, in any order (a screenshot of one viewport in another's frame).
bool HeldOnlyUnderOneLock(TLockRank ARank) noexcept
{
    return ARank == TLockRank::Viewport && Holds(TLockRank::Canvas);
}

void Push(TLockRank ARank, const void* ALock)
{
    if (GHoldCount == MaxHolds)
        Abort("Lock order: a thread holds more than %d locks at once, taking \"%s\"", MaxHolds, LockRankName(ARank));
    GHolds[GHoldCount++] = {ALock, ARank};
}

} // namespace

void Enter(TLockRank ARank, const void* ALock, bool ARecursive) noexcept
{
    const THold* later = nullptr;
    for (int i = 0; i < GHoldCount; ++i) {
        const THold& hold = GHolds[i];
        if (hold.Lock == ALock) {
            if (!ARecursive)
                Fail(ARank, hold, true);
            // Entered again: no wait, whatever was taken since.
            Push(ARank, ALock);
            return;
        }
        if (hold.Rank >= ARank && (!later || hold.Rank > later->Rank))
            later = &hold;
    }
    if (later && later->Rank == ARank && HeldOnlyUnderOneLock(ARank))
        later = nullptr;
    // A lock a worker may hold while it synchronises: the main thread waiting for it would keep
    // the worker's call from running.
    if (MayHoldAcross(TWait::Synchronize, ARank) && std::this_thread::get_id() == GMainThreadID)
        Abort("Lock order: the main thread waits for \"%s\", which a thread may hold while it synchronises "
              "(Fmx.LockOrder.h)",
              LockRankName(ARank));
    if (later)
        Fail(ARank, *later, false);
    if (ARank < GFirstRank)
        Abort("Lock order: taking \"%s\" on a thread that takes locks from \"%s\" on, which others wait for "
              "holding earlier ones (Fmx.LockOrder.h)",
              LockRankName(ARank), LockRankName(GFirstRank));
    Push(ARank, ALock);
}

void Entered(TLockRank ARank, const void* ALock) noexcept
{
    Push(ARank, ALock);
}

void Leave(const void* ALock) noexcept
{
    // The latest hold of the lock: locks are mostly left in reverse order, not always.
    for (int i = GHoldCount - 1; i >= 0; --i) {
        if (GHolds[i].Lock != ALock)
            continue;
        for (int j = i; j + 1 < GHoldCount; ++j)
            GHolds[j] = GHolds[j + 1];
        --GHoldCount;
        return;
    }
}

void Wait(TWait AWait, TLockRank AOtherSideFrom) noexcept
{
    // The latest hold that may not be held across it: a thread mostly holds few locks.
    for (int i = GHoldCount - 1; i >= 0; --i)
        if (GHolds[i].Rank >= AOtherSideFrom && !MayHoldAcross(AWait, GHolds[i].Rank))
            Abort("Lock order: waiting in \"%s\" while holding \"%s\" (Fmx.LockOrder.h)", WaitName(AWait),
                  LockRankName(GHolds[i].Rank));
}

void TakeLocksFrom(TLockRank ARank) noexcept
{
    GFirstRank = ARank;
}

int HeldCount() noexcept
{
    return GHoldCount;
}

} // namespace lockorder

#endif

} // namespace fmx
