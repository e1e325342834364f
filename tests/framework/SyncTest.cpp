#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Fmx.LockOrder.h"
#include "Fmx.Sync.h"
#include "Fmx.Time.h"

using namespace fmx;

namespace {

TEST(Sync, MonitorIsRecursivePerObjectAndOwned)
{
    int a = 0, b = 0;
    TMonitor::Enter(&a, TLockRank::Registry);
    TMonitor::Enter(&a, TLockRank::Registry); // recursive
    bool otherGotA = true, otherGotB = false, otherCouldExitA = true;
    std::thread other([&] {
        otherGotA = TMonitor::TryEnter(&a, TLockRank::Registry, 0);
        otherGotB = TMonitor::TryEnter(&b, TLockRank::Registry, 0); // another object's monitor is free
        if (otherGotB)
            TMonitor::Exit(&b);
        try {
            TMonitor::Exit(&a);
        } catch (const EInvalidOperation&) {
            otherCouldExitA = false;
        }
    });
    other.join();
    EXPECT_FALSE(otherGotA);
    EXPECT_TRUE(otherGotB);
    EXPECT_FALSE(otherCouldExitA);
    TMonitor::Exit(&a);
    TMonitor::Exit(&a);
    std::thread again([&] {
        otherGotA = TMonitor::TryEnter(&a, TLockRank::Registry, 0);
        if (otherGotA)
            TMonitor::Exit(&a);
    });
    again.join();
    EXPECT_TRUE(otherGotA);
}

// An object owned by a static and freed while the process exits still locks its monitor, even
// when the first lock was taken after the owner was made (statics end in reverse order).
struct TLocksWhenFreed {
    ~TLocksWhenFreed() { TMonitorGuard guard(this, TLockRank::Registry); }
};

void ExitWithStaticOwnerThatLocks()
{
    static TLocksWhenFreed owner;
    int other = 0;
    TMonitorGuard guard(&other, TLockRank::Canvas);
    std::exit(0);
}

TEST(Sync, MonitorWorksWhileTheProcessExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ExitWithStaticOwnerThatLocks(), ::testing::ExitedWithCode(0), "");
}

TEST(Sync, InterlockedAndCriticalSectionCountExactly)
{
    std::int32_t counter32 = 0;
    std::int64_t counter64 = 0;
    long guarded = 0;
    TCriticalSection section(TLockRank::Registry);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                TInterlocked::Increment(counter32);
                TInterlocked::Add(counter64, std::int64_t(2));
                std::lock_guard guard(section);
                std::lock_guard again(section); // recursive
                ++guarded;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter32, 40000);
    EXPECT_EQ(counter64, 80000);
    EXPECT_EQ(guarded, 40000);
    EXPECT_EQ(TInterlocked::Exchange(counter32, 5), 40000);
    EXPECT_EQ(TInterlocked::CompareExchange(counter32, 9, 4), 5);
    EXPECT_EQ(counter32, 5);
}

// Threads that enter a monitor with a time limit, or without one, take turns: a plain counter
// changed only while holding it ends exact, and a thread that holds it keeps the others out.
TEST(Sync, MonitorEnteredWithATimeLimitExcludesOtherHolders)
{
    int object = 0;
    long guarded = 0;
    std::atomic<int> holders{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((t + i) % 2 == 0) {
                    if (!TMonitor::TryEnter(&object, TLockRank::Registry, 10000))
                        continue;
                } else {
                    TMonitor::Enter(&object, TLockRank::Registry);
                }
                if (holders.fetch_add(1) != 0)
                    overlapped = true;
                ++guarded;
                holders.fetch_sub(1);
                TMonitor::Exit(&object);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(guarded, 8000);
}

// The lock order: a thread takes a lock only after those it holds; entering a recursive lock it
// holds again, and a try, wait for nothing and may come in any order. Every other take ends the
// program at once, naming both locks.
TEST(Sync, LocksOutOfOrderFailAtOnceNamingBoth)
{
    if (!lockorder::Checked)
        GTEST_SKIP() << "this build does not check the lock order";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct TCase {
        const char* Name;
        std::function<void()> Takes;
        const char* Message;
    };
    const std::vector<TCase> cases = {
        {"recursive locks entered again after later ones, then an earlier rank",
         [] {
             TRankedRecursiveMutex canvas(TLockRank::Canvas), sources(TLockRank::MeshSources);
             TRankedMutex log(TLockRank::Log);
             TCriticalSection viewport(TLockRank::Viewport);
             const std::lock_guard a(canvas);
             const std::lock_guard b(viewport);
             const std::lock_guard c(sources), d(canvas);
             const std::lock_guard e(viewport);
             const std::lock_guard f(log);
             int object = 0;
             TMonitor::Enter(&object, TLockRank::Messages); // taken before the log, so out of order
         },
         "Lock order: taking .Messages. while holding .Log."},
        {"a later lock, then an earlier one",
         [] {
             TRankedRecursiveMutex sources(TLockRank::MeshSources), canvas(TLockRank::Canvas);
             const std::lock_guard a(sources), b(canvas);
         },
         "Lock order: taking .Canvas. while holding .MeshSources."},
        {"two locks of one rank",
         [] {
             TCriticalSection first(TLockRank::Viewport), second(TLockRank::Viewport);
             const std::lock_guard a(first), b(second);
         },
         "Lock order: taking .Viewport. while holding another .Viewport."},
        {"a plain lock taken again by its holder",
         [] {
             TRankedMutex queue(TLockRank::MainQueue);
             queue.lock();
             queue.lock();
         },
         "Lock order: taking .MainQueue. again while its thread holds it"},
        {"a monitor entered after a later lock",
         [] {
             TRankedMutex log(TLockRank::Log);
             int object = 0;
             const std::lock_guard a(log);
             const TMonitorGuard b(&object, TLockRank::ArchiveReference);
         },
         "Lock order: taking .ArchiveReference. while holding .Log."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_DEATH(c.Takes(), c.Message);
    }

    // What keeps the order lives: tries out of order, locks left out of order, and a lock taken
    // again after the later ones were left.
    TRankedRecursiveMutex canvas(TLockRank::Canvas), sources(TLockRank::MeshSources);
    TRankedMutex queue(TLockRank::MainQueue);
    int object = 0;
    {
        const std::lock_guard a(sources);
        std::unique_lock b(canvas, std::try_to_lock);
        EXPECT_TRUE(b.owns_lock());
        EXPECT_TRUE(TMonitor::TryEnter(&object, TLockRank::Canvas));
        TMonitor::Exit(&object);
        const std::lock_guard c(queue);
        EXPECT_EQ(lockorder::HeldCount(), 3);
    }
    canvas.lock();
    sources.lock();
    canvas.unlock(); // left before the later one
    sources.unlock();
    {
        const std::lock_guard a(canvas), b(sources);
    }
    EXPECT_EQ(lockorder::HeldCount(), 0);
}

TEST(Sync, EventsSignalAndTimeOut)
{
    TEvent manual(true, false);
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
    std::thread setter([&] { manual.SetEvent(); });
    EXPECT_EQ(manual.WaitFor(), TWaitResult::wrSignaled);
    setter.join();
    EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled); // stays set
    TEvent automatic(false, true);
    EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrSignaled);
    EXPECT_EQ(automatic.WaitFor(0), TWaitResult::wrTimeout); // reset itself
}

TEST(Time, StopwatchAccumulatesOnlyWhileRunning)
{
    const std::int64_t stampBefore = TStopwatch::GetTimeStamp();
    TStopwatch watch = TStopwatch::StartNew();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    watch.Stop();
    const std::int64_t stopped = watch.ElapsedTicks();
    // Ticks are 100 ns: callers turn stamps and ticks into seconds by dividing by 10,000,000.
    EXPECT_GE(stopped, 50'000);
    EXPECT_GE(double(TStopwatch::GetTimeStamp() - stampBefore) / 10'000'000.0, 0.005);
    EXPECT_GE(watch.ElapsedMilliseconds(), 5);
    EXPECT_EQ(watch.ElapsedMilliseconds(), stopped / 10'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(watch.ElapsedTicks(), stopped);
    watch.Start();
    EXPECT_GE(watch.ElapsedTicks(), stopped);
    watch.Reset();
    EXPECT_FALSE(watch.IsRunning());
    EXPECT_EQ(watch.ElapsedTicks(), 0);
}

} // namespace
