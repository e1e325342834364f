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
//   ArchiveReferences     an assets manager's table of archives      packages opening archives
//   ArchiveReference      one archive's monitor (open, read, write)  package and model loaders
//   Canvas                the process-wide canvas lock               every canvas scene (a
//                                                                    bitmap's BeginScene, a
//                                                                    context's scene, a frame)
//   Viewport              a viewport's section (taken with Canvas)   a frame, a screenshot,
//                                                                    the render-pass list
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
//
// So a thread that holds a mesh definition's sources (LockSources) for an in-place edit takes
// no canvas scene meanwhile (no screenshot, no bitmap's BeginScene, no context's scene): a frame
// holds the canvas and the viewport while its meshes read their definitions' GPU copies.
//
// The locks inside the primitives themselves (the table of object monitors, an event's, the
// place where object monitors sleep) are held only inside them, where no other lock is taken:
// they stand outside the order.
//
// Checked builds (the debug and sanitized builds: NDEBUG unset, or a sanitizer for threads)
// keep a stack of the ranks each thread holds; a lock taken out of order ends the program at
// once, naming both locks, rather than freezing one run in many. A release build checks nothing
// and the calls below cost nothing.

#include <cstdint>
#include <mutex>
#include <type_traits>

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
    ArchiveReferences,
    ArchiveReference,
    Canvas,
    Viewport,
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
};

// The rank's name as the table above gives it.
const char* LockRankName(TLockRank ARank) noexcept;

namespace lockorder {

inline constexpr bool Checked = ZORVANE_LOCK_ORDER_CHECKS != 0;

#if ZORVANE_LOCK_ORDER_CHECKS
// Before a take that may wait: ends the program when the calling thread holds a lock ranked at or
// after ARank (other than ALock itself, which a recursive lock may enter again); then records the
// hold.
void Enter(TLockRank ARank, const void* ALock, bool ARecursive = true) noexcept;
// After a try that took the lock (a try waits for nothing, so it is never out of order).
void Entered(TLockRank ARank, const void* ALock) noexcept;
// After the lock was left once.
void Leave(const void* ALock) noexcept;
// How many holds of ranked locks the calling thread has (for tests).
int HeldCount() noexcept;
#else
inline void Enter(TLockRank, const void*, bool = true) noexcept {}
inline void Entered(TLockRank, const void*) noexcept {}
inline void Leave(const void*) noexcept {}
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

} // namespace fmx
