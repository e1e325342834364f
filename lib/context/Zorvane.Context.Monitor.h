#pragma once
// The recursive lock behind the monitors of mesh buffer objects and of a program's uniform
// buffers. The thread that draws takes them once or more on every draw and almost never finds
// another thread there, so the uncontended path is what counts: taking the lock is one atomic
// instruction, entering it again while holding it is none, and leaving it is a plain store
// unless a thread waits. A thread that finds the lock held sleeps until it is left.
//
// It is a Lockable type: std::lock_guard, std::unique_lock and std::scoped_lock take it. Its
// rank in the lock order (Fmx.LockOrder.h) is that of the objects it guards.

#include <atomic>
#include <cstdint>

#include "Fmx.LockOrder.h"

namespace zorvane {

class TObjectMonitor {
public:
    explicit TObjectMonitor(fmx::TLockRank ARank) noexcept : FRank(ARank) {}
    TObjectMonitor(const TObjectMonitor&) = delete;
    TObjectMonitor& operator=(const TObjectMonitor&) = delete;

    void lock()
    {
        const std::uintptr_t self = ThreadTag();
        if ((FState.load(std::memory_order_relaxed) & ~Waiting) == self) {
            fmx::lockorder::Entered(FRank, this);
            ++FDepth;
            return;
        }
        fmx::lockorder::Enter(FRank, this);
        std::uintptr_t expected = 0;
        if (!FState.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
            WaitAndLock(self);
        FDepth = 1;
    }

    bool try_lock() noexcept
    {
        const std::uintptr_t self = ThreadTag();
        std::uintptr_t expected = FState.load(std::memory_order_relaxed);
        if ((expected & ~Waiting) == self) {
            fmx::lockorder::Entered(FRank, this);
            ++FDepth;
            return true;
        }
        if (expected != 0)
            return false;
        if (!FState.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        fmx::lockorder::Entered(FRank, this);
        FDepth = 1;
        return true;
    }

    // Only the holding thread calls this, as often as it entered.
    void unlock() noexcept
    {
        fmx::lockorder::Leave(this);
        if (--FDepth > 0)
            return;
        if (FState.load(std::memory_order_relaxed) & Waiting)
            LeaveAndWake();
        else
            FState.store(0, std::memory_order_release);
    }

    // True when the calling thread holds the lock.
    bool HeldByCurrentThread() const noexcept
    {
        return (FState.load(std::memory_order_relaxed) & ~Waiting) == ThreadTag();
    }

private:
    static constexpr std::uintptr_t Waiting = 1;

    // A value per live thread, never 0 and even (the waiting flag is the low bit).
    static std::uintptr_t ThreadTag() noexcept
    {
        alignas(8) static thread_local char tag;
        return reinterpret_cast<std::uintptr_t>(&tag);
    }

    void WaitAndLock(std::uintptr_t ASelf);
    void LeaveAndWake() noexcept;

    // The holder's tag, or 0 when free; the low bit is set while a thread waits.
    std::atomic<std::uintptr_t> FState{0};
    // How often the holder entered; only the holder touches it.
    std::uint32_t FDepth = 0;
    fmx::TLockRank FRank;
};

} // namespace zorvane
