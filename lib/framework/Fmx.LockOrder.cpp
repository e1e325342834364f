#include "Fmx.LockOrder.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace fmx {

const char* LockRankName(TLockRank ARank) noexcept
{
    switch (ARank) {
    case TLockRank::AnimationDefinition: return "AnimationDefinition";
    case TLockRank::Canvas: return "Canvas";
    case TLockRank::Viewport: return "Viewport";
    case TLockRank::ArchiveReference: return "ArchiveReference";
    case TLockRank::ArchiveReferences: return "ArchiveReferences";
    case TLockRank::FrameTimer: return "FrameTimer";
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
    TLockUse Use;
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

bool OnMainThread() noexcept
{
    return std::this_thread::get_id() == GMainThreadID;
}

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

// What a take was for, as its taker said: "reading the package \"/data/models.pkg\"", or empty.
std::string Said(const TLockUse& AUse)
{
    if (AUse.Act == nullptr)
        return {};
    std::string text = AUse.Act;
    if (AUse.Object != nullptr)
        text += " \"" + *AUse.Object + "\"";
    return text;
}

// The held lock as a message names it: its rank, and what it was taken for.
std::string HeldText(const THold& AHeld)
{
    const std::string said = Said(AHeld.Use);
    return "\"" + std::string(LockRankName(AHeld.Rank)) + "\"" + (said.empty() ? "" : " (" + said + ")");
}

bool Draws(TLockRank ARank) noexcept
{
    return ARank == TLockRank::Canvas || ARank == TLockRank::Viewport;
}

// Why a take of ATaken holding AHeld is refused, where a program's code meets it, and what to do
// instead: said after the message.
const char* Why(TLockRank ATaken, TLockRank AHeld) noexcept
{
    if (ATaken == TLockRank::AnimationDefinition)
        return ": a bake's handlers run while it is held and may take any later lock";
    if (ATaken == TLockRank::ArchiveReference && AHeld == TLockRank::ArchiveReference)
        return ": a package's handlers run while its archive is held and may read another package, and two "
               "packages whose handlers read each other's, on two threads, would wait for each other. Read or "
               "save it outside the handler, or hand it to a later round of the loop with TThread::ForceQueue";
    if (ATaken == TLockRank::ArchiveReference && Draws(AHeld))
        return ": on the main thread a package's handlers may draw while its archive is held, so no other thread "
               "reads or saves a package inside a canvas scene. Read or save it outside the scene, or hand it to "
               "the main thread with TThread::Queue";
    if (Draws(ATaken) && AHeld == TLockRank::ArchiveReference)
        return ": a frame on the main thread may be waiting for that archive, so no thread but the main one draws "
               "while it holds a package's archive. Hand the drawing to the main thread with TThread::Queue";
    return "";
}

// Why a wait holding a lock of the rank is refused, and what to do instead.
const char* WhyNotAcross(TWait AWait, TLockRank AHeld) noexcept
{
    if (AWait == TWait::Synchronize && AHeld == TLockRank::ArchiveReference)
        return ": a frame on the main thread may be waiting for that archive. Hand the call to the main thread with "
               "TThread::Queue, which does not wait";
    return "";
}

[[noreturn]] void Fail(TLockRank ATaken, const TLockUse& AUse, const THold& AHeld, bool ASameLock)
{
    const std::string said = Said(AUse);
    const std::string doing = said.empty() ? std::string() : said + ": ";
    if (ASameLock)
        Abort("Lock order: %staking \"%s\" again while its thread holds it (Fmx.LockOrder.h)", doing.c_str(),
              LockRankName(ATaken));
    Abort("Lock order: %staking \"%s\" while holding %s%s (Fmx.LockOrder.h)%s", doing.c_str(), LockRankName(ATaken),
          AHeld.Rank == ATaken ? "another " : "", HeldText(AHeld).c_str(), Why(ATaken, AHeld.Rank));
}

// The thread's latest hold of a lock of the rank, or none.
const THold* Held(TLockRank ARank) noexcept
{
    for (int i = GHoldCount - 1; i >= 0; --i)
        if (GHolds[i].Rank == ARank)
            return &GHolds[i];
    return nullptr;
}

// Locks of a rank that are only ever taken holding one process-wide lock (a viewport's section,
// taken inside the canvas lock): while the thread holds that lock no other holds any of them, so
// it may take several of them, in any order (a screenshot of one viewport in another's frame).
bool HeldOnlyUnderOneLock(TLockRank ARank) noexcept
{
    return ARank == TLockRank::Viewport && Held(TLockRank::Canvas) != nullptr;
}

// Holds a take passes over. On the main thread a package's handler, which runs holding its
// archive, may draw: no other thread takes an archive inside a canvas scene (Enter refuses it),
// so none holding the canvas or a viewport waits for the main thread's archive.
bool PassedOver(TLockRank ATaken, const THold& AHeld) noexcept
{
    return Draws(ATaken) && AHeld.Rank == TLockRank::ArchiveReference && OnMainThread();
}

void Push(TLockRank ARank, const void* ALock, const TLockUse& AUse)
{
    if (GHoldCount == MaxHolds)
        Abort("Lock order: a thread holds more than %d locks at once, taking \"%s\"", MaxHolds, LockRankName(ARank));
    GHolds[GHoldCount++] = {ALock, ARank, AUse};
}

} // namespace

void Enter(TLockRank ARank, const void* ALock, bool ARecursive, TLockUse AUse) noexcept
{
    const THold* later = nullptr;
    for (int i = 0; i < GHoldCount; ++i) {
        const THold& hold = GHolds[i];
        if (hold.Lock == ALock) {
            if (!ARecursive)
                Fail(ARank, AUse, hold, true);
            // Entered again: no wait, whatever was taken since.
            Push(ARank, ALock, AUse);
            return;
        }
        if (hold.Rank >= ARank && !PassedOver(ARank, hold) && (!later || hold.Rank > later->Rank))
            later = &hold;
    }
    if (later && later->Rank == ARank && HeldOnlyUnderOneLock(ARank))
        later = nullptr;
    // A lock a worker may hold while it synchronises: the main thread waiting for it would keep
    // the worker's call from running.
    if (MayHoldAcross(TWait::Synchronize, ARank) && OnMainThread())
        Abort("Lock order: the main thread waits for \"%s\", which a thread may hold while it synchronises "
              "(Fmx.LockOrder.h)",
              LockRankName(ARank));
    if (later)
        Fail(ARank, AUse, *later, false);
    // An archive taken inside a canvas scene elsewhere than on the main thread, where a package's
    // handlers may draw holding theirs.
    if (ARank == TLockRank::ArchiveReference && !OnMainThread())
        for (const TLockRank scene : {TLockRank::Viewport, TLockRank::Canvas})
            if (const THold* held = Held(scene))
                Fail(ARank, AUse, *held, false);
    if (ARank < GFirstRank)
        Abort("Lock order: taking \"%s\" on a thread that takes locks from \"%s\" on, which others wait for "
              "holding earlier ones (Fmx.LockOrder.h)",
              LockRankName(ARank), LockRankName(GFirstRank));
    Push(ARank, ALock, AUse);
}

void Entered(TLockRank ARank, const void* ALock, TLockUse AUse) noexcept
{
    Push(ARank, ALock, AUse);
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
            Abort("Lock order: waiting in \"%s\" while holding %s (Fmx.LockOrder.h)%s", WaitName(AWait),
                  HeldText(GHolds[i]).c_str(), WhyNotAcross(AWait, GHolds[i].Rank));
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
