#pragma once
// The order of the engine's locks, and the check that keeps it.
//
// Every lock the engine takes has a rank, and a thread that holds some of them takes another
// only when it comes later in this list (outermost first). A thread never waits for a lock
// ranked at or before one it holds, so no two threads can wait on each other in a cycle.
// Entering a lock again that the thread holds already (every ranked lock but the leaves is
// recursive) is no wait and always allowed; so is a try that does not wait (a failed try holds
// nothing).
//
//   rank                  the lock                                  taken by
//   --------------------  ----------------------------------------  -------------------------
//   AnimationDefinition   an animation definition's monitor          bakes (whose handlers may
//                                                                    free anything, a viewport
//                                                                    and the canvas scene it
//                                                                    takes among it), edits of
//                                                                    the frames; a frame only
//                                                                    tries it
//   Canvas                the process-wide canvas lock               every canvas scene (a
//                                                                    bitmap's BeginScene, a
//                                                                    context's scene, a frame)
//   Viewport              a viewport's section (taken inside Canvas  a frame, a screenshot,
//                         only, so several may be held at once)      the render-pass list
//   ArchiveReference      one archive's monitor (open, read, write)  package and model loaders
//                                                                    (whose handlers, run
//                                                                    while it is held, may
//                                                                    draw or open a window)
//   ArchiveReferences     an assets manager's table of archives      packages taking and
//                         (held for a look-up or a change of the     releasing archives
//                         table alone)
//   FrameTimer            a frame timer's monitor                    the viewport's paint
//   AnimationBuffer       a mesh's frames in an animation            bakes
//   MeshSources           a mesh definition's sources and GPU copy   in-place edits
//                         (LockSources)                              (LockSources), the queued
//                                                                    GPU steps, the frame
//   MeshBufferObject      a mesh buffer object's monitor             uploads and draws
//   UniformBuffers        a program's uniform buffers                draws
//   TextureBitmap         a texture bitmap's monitor                 uploads, read-backs
//   ContextList           the holders of the shared GL context       the context's start
//   ThreadState           a thread's start, suspension and end       threads, the frame timer
//   MainQueue             the main thread's queue                    Queue, Synchronize
//   Messages              the message manager's subscriptions        messages
//   FileDialogs           the file dialogs' handlers                 the dialogs
//   Fonts                 the font faces                             text on a canvas
//   Registry              the registries of classes, properties,     start-up, streaming
//                         shaders, contexts and services; the
//                         resources; the notes said once
//   Folders               the user folders' resolver                 the folders
//   Display               the X connections and the EGL display      windows, the context
//   Log                   the log's sink                             every log line
//   OnceCall              a one-time set-up (std::call_once through  the signal and X error
//                         CallOnce below): a thread that finds       handlers
//                         another running it waits for its end
//
// So a thread that holds a mesh definition's sources (LockSources) for an in-place edit takes
// no canvas scene meanwhile (no screenshot, no bitmap's BeginScene, no context's scene): a frame
// holds the canvas and the viewport while its meshes read their definitions' GPU copies.
//
// Packages. The main thread reads or saves a package (takes its archive) inside a frame or a
// canvas scene (a bitmap's scene, a screenshot), and any thread releases one, or frees it with
// its manager or its form, anywhere: the archives come after the canvas and the viewports, and
// the table of a manager's archives is held for a look-up or a change of the table alone, with
// no other lock taken inside it (an archive is freed once it is out of the table, and its
// monitor, which no other thread can reach then, is only tried). A package's handlers run while
// its archive is held (its modify handlers during a load) and may draw, take a screenshot or open
// a window; two rules keep that from a cycle:
// - On the main thread the canvas and the viewports' sections may be taken holding an archive
//   (a package's handler draws), for no other thread takes an archive inside a canvas scene:
//   a checked build ends such a take at once. A thread other than the main one holding an
//   archive draws nothing (taking the canvas is out of order there): a frame on the main
//   thread may be waiting for that archive.
// - A thread holds one archive at a time: two packages whose handlers read each other's, on
//   two threads, would wait for each other. So no package is read or saved inside a handler a
//   package runs while it holds its archive.
// What a checked build ends in those places says what was being done, to which package, and
// what to do instead: read or save it outside, or hand it to a later round of the loop
// (TThread::ForceQueue, TThread::Queue from another thread).
//
// Waits. A thread that blocks until another one acts holds across the wait only locks that the
// other one never waits for on its way; else neither goes on. Each wait has its place in the
// order: the locks ranked up to its place may be held across it, the later ones may not.
//
//   wait                  the other side          may be held across it, and why
//   --------------------  ----------------------  ----------------------------------------------
//   TThread.Synchronize   the main thread, which  AnimationDefinition: the main thread takes an
//                         runs the call           animation definition only by trying it and
//                                                 serving its queue between tries
//                                                 (TThread::LockServingQueue), so a bake's frame
//                                                 made under it (TAnimationDef::CacheFrame) runs;
//                                                 checked builds refuse any other take of it
//                                                 there. Nothing else: the main thread takes
//                                                 every other lock with a wait.
//   TThread.WaitFor       the thread, up to its   the locks ranked before the first its thread
//                         end                     takes (TThread::LocksFrom). By default none:
//                                                 the thread may take any lock, and synchronise,
//                                                 before it ends. The frame timer's thread takes
//                                                 its own monitor (FrameTimer) and later locks
//                                                 only, so a frame (Canvas, Viewport), a bake
//                                                 (AnimationDefinition) or a package's handler
//                                                 (ArchiveReference) may free a viewport and its
//                                                 timer with it; the progress window's
//                                                 worker takes its own state and the main queue
//                                                 only (ThreadState), so the window may be
//                                                 opened, and its worker waited for, inside a
//                                                 frame, a canvas scene, a bake's or a package's
//                                                 handler. Checked builds hold a thread to it.
//   TEvent.WaitFor        whoever sets the event  nothing (a wait with a time limit is a try and
//                                                 may hold anything)
//   flock                 another process, or     the locks up to ArchiveReference (a frame
//                         another archive of the  reading a package): an archive holds its
//                         same file here          file's lock only while it holds its own
//                                                 monitor (TArchiveHold), and meanwhile takes
//                                                 later locks only (and on the main thread the
//                                                 canvas, inside which no other thread takes
//                                                 an archive)
//   std::call_once        the thread running the  everything: it is the lock OnceCall, ranked
//                         function                last, so the function takes no ranked lock
//
// So a worker that holds a mesh definition's sources does not synchronise, and nothing that
// holds a lock a thread may take frees that thread or waits for it to end.
//
// The locks inside the primitives themselves (the table of object monitors, an event's, the
// place where object monitors sleep) are held only inside them, where no other lock is taken:
// they stand outside the order.
//
// Checked builds (the debug and sanitized builds: NDEBUG unset, or a sanitizer for threads)
// keep a stack of the ranks each thread holds; a lock taken out of order, or a wait taken while
// holding a lock that may not be held across it, ends the program at once, naming both (and
// what each take was for, where its taker said: TLockUse), rather than freezing one run in many. A wait is checked whenever it may block, whether or not it
// does this time. A release build checks nothing and the calls below cost nothing.

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#ifndef ZORVANE_LOCK_ORDER_CHECKS
#if !defined(NDEBUG) || defined(__SANITIZE_THREAD__)
#define ZORVANE_LOCK_ORDER_CHECKS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVANE_LOCK_ORDER_CHECKS 1
#else
#define ZORVANE_LOCK_ORDER_CHECKS 0
#endif
#else
#define ZORVANE_LOCK_ORDER_CHECKS 0
#endif
#endif

namespace fmx {

// Outermost first; the table above says what each one is.
enum class TLockRank : std::uint8_t {
    AnimationDefinition,
    Canvas,
    Viewport,
    ArchiveReference,
    ArchiveReferences,
    FrameTimer,
    AnimationBuffer,
    MeshSources,
    MeshBufferObject,
    UniformBuffers,
    TextureBitmap,
    ContextList,
    ThreadState,
    MainQueue,
    Messages,
    FileDialogs,
    Fonts,
    Registry,
    Folders,
    Display,
    Log,
    OnceCall,
};

// The rank's name as the table above gives it.
const char* LockRankName(TLockRank ARank) noexcept;

// The waits of the second table.
enum class TWait : std::uint8_t {
    Synchronize,   // TThread::Synchronize off the main thread
    ThreadWaitFor, // TThread::WaitFor, and the end of a thread's object
    EventWaitFor,  // TEvent::WaitFor without a time limit
    FileLock,      // flock on a package file
};

// The wait's name as the table above gives it.
const char* WaitName(TWait AWait) noexcept;
// Whether a lock of the rank may be held across the wait (the table above).
bool MayHoldAcross(TWait AWait, TLockRank ARank) noexcept;

// What a take is for, said by the messages of the order's ends about it: the act and its object
// ("reading the package" and "/data/models.pkg"), for the take refused or for a lock held when a
// later take or a wait is refused. Both outlive the hold (a literal, a member of the lock's
// owner).
struct TLockUse {
    const char* Act = nullptr;
    const std::string* Object = nullptr;
};

namespace lockorder {

inline constexpr bool Checked = ZORVANE_LOCK_ORDER_CHECKS != 0;

#if ZORVANE_LOCK_ORDER_CHECKS
// Before a take that may wait: ends the program when the calling thread holds a lock ranked at or
// after ARank (other than ALock itself, which a recursive lock may enter again), or where the
// order's rules on packages refuse it (above); then records the hold.
void Enter(TLockRank ARank, const void* ALock, bool ARecursive = true, TLockUse AUse = {}) noexcept;
// After a try that took the lock (a try waits for nothing, so it is never out of order).
void Entered(TLockRank ARank, const void* ALock, TLockUse AUse = {}) noexcept;
// After the lock was left once.
void Leave(const void* ALock) noexcept;
// Before a wait that may block: ends the program when the calling thread holds a lock that may
// not be held across it. AOtherSideFrom: the first rank the other side takes (a thread's, for
// TThread.WaitFor), which makes the locks ranked before it safe to hold as well.
void Wait(TWait AWait, TLockRank AOtherSideFrom = TLockRank::AnimationDefinition) noexcept;
// The calling thread takes no lock ranked before ARank from now on: taking one ends the
// program. For a thread whose end others wait for while they hold such locks.
void TakeLocksFrom(TLockRank ARank) noexcept;
// How many holds of ranked locks the calling thread has (for tests).
int HeldCount() noexcept;
#else
inline void Enter(TLockRank, const void*, bool = true, TLockUse = {}) noexcept {}
inline void Entered(TLockRank, const void*, TLockUse = {}) noexcept {}
inline void Leave(const void*) noexcept {}
inline void Wait(TWait, TLockRank = TLockRank::AnimationDefinition) noexcept {}
inline void TakeLocksFrom(TLockRank) noexcept {}
inline int HeldCount() noexcept
{
    return 0;
}
#endif

} // namespace lockorder

// A mutex with a rank: a Lockable type (std::lock_guard, std::unique_lock and
// std::condition_variable_any take it) whose takes are checked against the order.
template <typename TMutex>
class TRankedLock {
public:
    explicit TRankedLock(TLockRank ARank) noexcept : FRank(ARank) {}
    TRankedLock(const TRankedLock&) = delete;
    TRankedLock& operator=(const TRankedLock&) = delete;

    void lock()
    {
        lockorder::Enter(FRank, this, !std::is_same_v<TMutex, std::mutex>);
        try {
            FMutex.lock();
        } catch (...) {
            lockorder::Leave(this);
            throw;
        }
    }
    bool try_lock()
    {
        if (!FMutex.try_lock())
            return false;
        lockorder::Entered(FRank, this);
        return true;
    }
    // Takes a lock that is only taken inside another lock the thread holds (a viewport's
    // section inside the canvas lock), so that no other thread holds it meanwhile: checked as a
    // take, made as a try first. ThreadSanitizer, which does not know of the guarding lock,
    // orders a try after no lock held, so that several such locks taken one inside another, in
    // any order, make no cycle there.
    void lock_guarded()
    {
        lockorder::Enter(FRank, this, !std::is_same_v<TMutex, std::mutex>);
        if (FMutex.try_lock())
            return;
        try {
            FMutex.lock();
        } catch (...) {
            lockorder::Leave(this);
            throw;
        }
    }
    void unlock()
    {
        FMutex.unlock();
        lockorder::Leave(this);
    }
    TLockRank Rank() const noexcept { return FRank; }

private:
    TMutex FMutex;
    TLockRank FRank;
};

using TRankedMutex = TRankedLock<std::mutex>;
using TRankedRecursiveMutex = TRankedLock<std::recursive_mutex>;

// std::call_once as a lock of the rank: the thread that runs the function holds it meanwhile
// (so the function takes only later locks), and a thread that finds another running it waits
// as for a lock (so it holds only earlier ones). Called from within its own function, it ends
// the program as a lock taken again does, where std::call_once would wait for ever.
template <class TFunction>
void CallOnce(std::once_flag& AFlag, TLockRank ARank, TFunction&& AFunction)
{
    lockorder::Enter(ARank, &AFlag, false);
    try {
        std::call_once(AFlag, std::forward<TFunction>(AFunction));
    } catch (...) {
        lockorder::Leave(&AFlag);
        throw;
    }
    lockorder::Leave(&AFlag);
}

} // namespace fmx
