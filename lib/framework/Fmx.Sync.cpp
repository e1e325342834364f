#include "Fmx.Sync.h"

#include <chrono>
#include <memory>
#include <thread>
#include <unordered_map>

#include "Fmx.Exceptions.h"

#if defined(__SANITIZE_THREAD__)
#define ZV_TSAN_MONITORS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZV_TSAN_MONITORS 1
#endif
#endif
#ifdef ZV_TSAN_MONITORS
#include <sanitizer/tsan_interface.h>
#endif

namespace fmx {

namespace {

constexpr std::string_view SLockNotOwned = "Object lock not owned";

// A monitor lives in the table while some thread holds or waits for it.
struct TMonitorEntry {
    std::recursive_timed_mutex Lock;
    std::atomic<std::thread::id> Owner{};
    int Depth = 0; // entries of the owner, changed only by the owner
    int Users = 0; // holders (counted per Enter) and waiters, under the table lock
};

struct TMonitorTable {
    std::mutex Lock;
    std::unordered_map<const void*, std::unique_ptr<TMonitorEntry>> Entries;
};

// Never destroyed: objects freed while the process exits (static owners) still lock their monitors,
// and a table destroyed before them would be used after its end.
TMonitorTable& Monitors()
{
    static TMonitorTable* const table = new TMonitorTable;
    return *table;
}

TMonitorEntry* Acquire(const void* object)
{
    TMonitorTable& table = Monitors();
    std::lock_guard guard(table.Lock);
    auto& entry = table.Entries[object];
    if (!entry)
        entry = std::make_unique<TMonitorEntry>();
    ++entry->Users;
    return entry.get();
}

void Release(const void* object, TMonitorEntry* entry)
{
    TMonitorTable& table = Monitors();
    std::lock_guard guard(table.Lock);
    if (--entry->Users == 0)
        table.Entries.erase(object);
}

// A wait with a time limit: the mutex's timed lock (pthread_mutex_clocklock) is one that
// GCC 12's ThreadSanitizer does not intercept, so without a word to it the sanitizer sees the
// unlock of a mutex it never saw locked, and no order between the holders. Told here, it sees
// the attempt and its outcome; the interceptors in between are ignored, so a runtime that does
// intercept the call does not count it twice.
bool TryLockFor(std::recursive_timed_mutex& lock, unsigned timeoutMs)
{
#ifdef ZV_TSAN_MONITORS
    void* const handle = lock.native_handle();
    __tsan_mutex_pre_lock(handle, __tsan_mutex_try_lock);
    const bool locked = lock.try_lock_for(std::chrono::milliseconds(timeoutMs));
    __tsan_mutex_post_lock(handle, __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
#else
    return lock.try_lock_for(std::chrono::milliseconds(timeoutMs));
#endif
}

} // namespace

void TMonitor::Enter(const void* object, TLockRank rank, TLockUse use)
{
    lockorder::Enter(rank, object, true, use);
    TMonitorEntry* entry = Acquire(object);
    entry->Lock.lock();
    entry->Owner = std::this_thread::get_id();
    ++entry->Depth;
}

bool TMonitor::TryEnter(const void* object, TLockRank rank, unsigned timeoutMs, TLockUse use)
{
    TMonitorEntry* entry = Acquire(object);
    if (TryLockFor(entry->Lock, timeoutMs)) {
        entry->Owner = std::this_thread::get_id();
        ++entry->Depth;
        lockorder::Entered(rank, object, use);
        return true;
    }
    Release(object, entry);
    return false;
}

void TMonitor::Exit(const void* object)
{
    TMonitorEntry* entry = nullptr;
    {
        TMonitorTable& table = Monitors();
        std::lock_guard guard(table.Lock);
        auto it = table.Entries.find(object);
        if (it == table.Entries.end())
            throw EInvalidOperation(SLockNotOwned);
        entry = it->second.get();
        if (entry->Owner != std::this_thread::get_id())
            throw EInvalidOperation(SLockNotOwned);
    }
    // Only the owner gets here, so the entry cannot go away in between.
    if (--entry->Depth == 0)
        entry->Owner = std::thread::id();
    entry->Lock.unlock();
    Release(object, entry);
    lockorder::Leave(object);
}

void TEvent::SetEvent()
{
    {
        std::lock_guard guard(FLock);
        FSignaled = true;
    }
    if (FManualReset)
        FChanged.notify_all();
    else
        FChanged.notify_one();
}

void TEvent::ResetEvent()
{
    std::lock_guard guard(FLock);
    FSignaled = false;
}

TWaitResult TEvent::WaitFor(std::uint32_t timeoutMs)
{
    if (timeoutMs == INFINITE)
        lockorder::Wait(TWait::EventWaitFor);
    std::unique_lock guard(FLock);
    if (timeoutMs == INFINITE)
        FChanged.wait(guard, [this] { return FSignaled; });
    else if (!FChanged.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return FSignaled; }))
        return TWaitResult::wrTimeout;
    if (!FManualReset)
        FSignaled = false;
    return TWaitResult::wrSignaled;
}

} // namespace fmx
