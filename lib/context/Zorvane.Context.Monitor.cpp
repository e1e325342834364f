#include "Zorvane.Context.Monitor.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorvane {

namespace {

// Threads rarely wait for a monitor, so every monitor of the process shares one place to sleep.
std::mutex& SleepLock()
{
    static std::mutex lock;
    return lock;
}

std::condition_variable& Woken()
{
    static std::condition_variable woken;
    return woken;
}

} // namespace

void TObjectMonitor::WaitAndLock(std::uintptr_t ASelf)
{
    using namespace std::chrono_literals;
    for (;;) {
        std::uintptr_t state = FState.load(std::memory_order_relaxed);
        if (state == 0) {
            if (FState.compare_exchange_weak(state, ASelf, std::memory_order_acquire, std::memory_order_relaxed))
                return;
            continue;
        }
        // Announce the wait, so that the holder wakes the sleepers when it leaves.
        if (!(state & Waiting)) {
            if (!FState.compare_exchange_weak(state, state | Waiting, std::memory_order_relaxed))
                continue;
            state |= Waiting;
        }
        std::unique_lock sleep(SleepLock());
        // A holder that looked for the flag just before it was set leaves by a plain store and
        // wakes nobody: the sleep is bounded, so such a waiter looks again soon after.
        Woken().wait_for(sleep, 1ms, [&] { return FState.load(std::memory_order_relaxed) != state; });
    }
}

void TObjectMonitor::LeaveAndWake() noexcept
{
    // Waiters change the state only while it is free or lacks the flag: this store loses nothing.
    FState.store(0, std::memory_order_release);
    {
        // Taken and left, so that no waiter is between its look at the state and its sleep.
        std::lock_guard sleep(SleepLock());
    }
    Woken().notify_all();
}

} // namespace zorvane
