#include "Zorvane.Context.Monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace zorvane;

namespace {

// Whether another thread could take the monitor now.
bool FreeForOthers(TObjectMonitor& AMonitor)
{
    bool free = false;
    std::thread([&] {
        std::unique_lock lock(AMonitor, std::try_to_lock);
        free = lock.owns_lock();
    }).join();
    return free;
}

TEST(ObjectMonitorTest, IsRecursiveAndFreeOnlyAfterTheLastLeave)
{
    TObjectMonitor monitor{fmx::TLockRank::MeshBufferObject};
    EXPECT_FALSE(monitor.HeldByCurrentThread());
    monitor.lock();
    ASSERT_TRUE(monitor.try_lock()) << "the holder enters again";
    monitor.lock();
    EXPECT_TRUE(monitor.HeldByCurrentThread());
    EXPECT_FALSE(FreeForOthers(monitor));
    monitor.unlock();
    monitor.unlock();
    EXPECT_FALSE(FreeForOthers(monitor)) << "entered three times, left twice";
    monitor.unlock();
    EXPECT_FALSE(monitor.HeldByCurrentThread());
    EXPECT_TRUE(FreeForOthers(monitor));
}

// Threads that find the monitor held sleep and get it when it is left; none is ever inside
// together with another. The counter is plain on purpose: only the monitor orders its updates.
TEST(ObjectMonitorTest, ExcludesOtherThreadsAndWakesThemWhenLeft)
{
    TObjectMonitor monitor{fmx::TLockRank::MeshBufferObject};
    long counter = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    constexpr int Threads = 4;
    constexpr int Rounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < Rounds; ++i) {
                std::lock_guard outer(monitor);
                std::lock_guard inner(monitor);
                if (inside.fetch_add(1) != 0)
                    overlapped = true;
                ++counter;
                inside.fetch_sub(1);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(counter, static_cast<long>(Threads) * Rounds);
    EXPECT_TRUE(FreeForOthers(monitor));
}

TEST(ObjectMonitorTest, AWaiterGetsTheMonitorAfterAHolderThatKeepsItLong)
{
    TObjectMonitor monitor{fmx::TLockRank::MeshBufferObject};
    std::atomic<bool> left{false};
    std::atomic<bool> waiterStarted{false};
    bool waiterSawLeave = false;
    monitor.lock();
    std::thread waiter([&] {
        waiterStarted = true;
        std::lock_guard lock(monitor);
        waiterSawLeave = left.load();
    });
    while (!waiterStarted)
        std::this_thread::yield();
    // Long enough for the waiter to go to sleep in most runs; the result does not depend on it.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    left = true;
    monitor.unlock();
    waiter.join();
    EXPECT_TRUE(waiterSawLeave);
}

} // namespace
