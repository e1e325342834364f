#pragma once
// Locks and atomics: critical sections, per-object monitors, events and interlocked
// arithmetic on plain integers. Every lock here is recursive: the thread that holds it may
// enter again and must leave as often as it entered. Each lock has its rank in the engine's
// lock order (Fmx.LockOrder.h), which checked builds hold its takes to.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Fmx.LockOrder.h"

namespace fmx {

class TCriticalSection {
public:
    explicit TCriticalSection(TLockRank ARank) noexcept : FLock(ARank) {}
    void Enter() { FLock.lock(); }
    void Leave() { FLock.unlock(); }
    bool TryEnter() { return FLock.try_lock(); }
    // Enters a section that is only entered inside another lock the thread holds
    // (TRankedLock::lock_guarded).
    void EnterGuarded() { FLock.lock_guarded(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }
    // For std::lock_guard / std::scoped_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    TRankedRecursiveMutex FLock;
};

// A per-object recursive lock that needs no member in the object: TMonitor::Enter(this, rank).
// Monitors of different objects never block each other. A monitor's rank is its object's kind in
// the lock order, named by every Enter (the Exit finds the hold by the object), with what the take
// is for where the messages of the order should say it.
class TMonitor {
public:
    static void Enter(const void* object, TLockRank rank, TLockUse use = {});
    // Gives up after `timeoutMs` milliseconds; true when the monitor was entered. A try waits
    // a bounded time, so it is never out of order.
    static bool TryEnter(const void* object, TLockRank rank, unsigned timeoutMs = 0, TLockUse use = {});
    static void Exit(const void* object);
};

// Holds an object's monitor for a scope.
class TMonitorGuard {
public:
    TMonitorGuard(const void* object, TLockRank rank, TLockUse use = {}) : FObject(object)
    {
        TMonitor::Enter(object, rank, use);
    }
    ~TMonitorGuard() { TMonitor::Exit(FObject); }
    TMonitorGuard(const TMonitorGuard&) = delete;
    TMonitorGuard& operator=(const TMonitorGuard&) = delete;

private:
    const void* FObject;
};

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// A signal threads can wait for. A manual-reset event stays signalled until reset; an
// auto-reset one releases a single waiter and resets itself.
class TEvent {
public:
    explicit TEvent(bool manualReset = true, bool initialState = false)
        : FManualReset(manualReset), FSignaled(initialState)
    {
    }
    void SetEvent();
    void ResetEvent();
    // Waits at most `timeoutMs` milliseconds; INFINITE (the default) waits for ever, a wait of
    // the lock order (Fmx.LockOrder.h).
    TWaitResult WaitFor(std::uint32_t timeoutMs = 0xFFFFFFFFu);

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FManualReset;
    bool FSignaled;
};

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;

// Atomic operations on plain integer variables. Add, Increment and Decrement answer the new
// value; Exchange and CompareExchange answer the old one.
struct TInterlocked {
    template <typename T>
    static T Add(T& target, T increment)
    {
        return std::atomic_ref<T>(target).fetch_add(increment) + increment;
    }
    template <typename T>
    static T Increment(T& target)
    {
        return Add(target, T(1));
    }
    template <typename T>
    static T Decrement(T& target)
    {
        return Add(target, T(-1));
    }
    template <typename T>
    static T Exchange(T& target, T value)
    {
        return std::atomic_ref<T>(target).exchange(value);
    }
    // Stores `value` when the target equals `comparand`.
    template <typename T>
    static T CompareExchange(T& target, T value, T comparand)
    {
        std::atomic_ref<T>(target).compare_exchange_strong(comparand, value);
        return comparand;
    }
    template <typename T>
    static T Read(T& target)
    {
        return std::atomic_ref<T>(target).load();
    }
};

} // namespace fmx
