#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Fmx.LockOrder.h"
#include "Fmx.Sync.h"
#include "Fmx.Threads.h"
#include "Fmx.Time.h"
#include "HangWatch.h"

using namespace fmx;

namespace {

// A way to break the lock order, and the message that ends the program at once.
struct TOrderFault {
    const char* Name;
    std::function<void()> Breaks;
    const char* Message;
};

void ExpectEachEndsTheProgram(const std::vector<TOrderFault>& AFaults)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const TOrderFault& fault : AFaults) {
        SCOPED_TRACE(fault.Name);
        EXPECT_DEATH(fault.Breaks(), fault.Message);
    }
}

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
    const auto answerMs = unsigned(std::chrono::milliseconds(zvtest::AnswerLimit()).count());
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                if ((t + i) % 2 == 0) {
                    if (!TMonitor::TryEnter(&object, TLockRank::Registry, answerMs))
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
    ExpectEachEndsTheProgram({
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
        {"a second viewport's section after a later lock, inside the canvas",
         [] {
             TRankedRecursiveMutex canvas(TLockRank::Canvas);
             TCriticalSection first(TLockRank::Viewport), second(TLockRank::Viewport);
             int timer = 0;
             const std::lock_guard a(canvas);
             const std::lock_guard b(first);
             const TMonitorGuard c(&timer, TLockRank::FrameTimer);
             const std::lock_guard d(second);
         },
         "Lock order: taking .Viewport. while holding .FrameTimer."},
        {"a package's archive inside a frame, with why",
         [] {
             TRankedRecursiveMutex canvas(TLockRank::Canvas);
             TCriticalSection viewport(TLockRank::Viewport);
             int archive = 0;
             const std::lock_guard a(canvas);
             const std::lock_guard b(viewport);
             const TMonitorGuard c(&archive, TLockRank::ArchiveReference);
         },
         "Lock order: taking .ArchiveReference. while holding .Viewport. \\(Fmx.LockOrder.h\\): a package's "
         "handlers run while its archive is held and may draw, open a window or read another package, so no "
         "package is read or saved inside a frame, a canvas scene or such a handler"},
        {"an animation definition taken on a worker inside a canvas scene, with why",
         [] {
             std::thread([] {
                 TRankedRecursiveMutex canvas(TLockRank::Canvas), animation(TLockRank::AnimationDefinition);
                 const std::lock_guard a(canvas);
                 const std::lock_guard b(animation);
             }).join();
         },
         "Lock order: taking .AnimationDefinition. while holding .Canvas. \\(Fmx.LockOrder.h\\): a bake's handlers "
         "run while it is held and may take any later lock"},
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
    });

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
    // Viewports' sections, each taken inside the canvas lock as a viewport takes its own: one of
    // them while holding another (a screenshot of one viewport in another's frame), for no other
    // thread holds one meanwhile. (Taken the other way round as well, ThreadSanitizer, which does
    // not count the canvas lock that guards them both, would report the two as a cycle.)
    {
        TCriticalSection first(TLockRank::Viewport), second(TLockRank::Viewport);
        const std::lock_guard a(canvas);
        const std::lock_guard b(first);
        const std::lock_guard c(canvas);
        const std::lock_guard d(second);
        EXPECT_EQ(lockorder::HeldCount(), 4);
    }
    EXPECT_EQ(lockorder::HeldCount(), 0);
}

// Waits have their place in the order: a wait taken while holding a lock the other side may need
// ends the program at once, naming the lock and the wait, whether or not it would have blocked
// this time. Every kind of wait, each with a lock it may not hold across it; then what the order
// lets a wait hold lives.
TEST(Sync, WaitsHoldingALockTheOtherSideMayNeedFailAtOnce)
{
    if (!lockorder::Checked)
        GTEST_SKIP() << "this build does not check the lock order";
    // On a thread of its own, while the main thread serves its queue with nothing held (so that
    // a wait that is let through ends, and the case with it).
    const auto onWorker = [](const std::function<void()>& ABody) {
        std::atomic<bool> done{false};
        std::thread worker([&] {
            ABody();
            done = true;
        });
        while (!done)
            TThread::CheckSynchronize(10);
        worker.join();
    };
    ExpectEachEndsTheProgram({
        {"a worker synchronises holding a mesh definition's sources",
         [&] {
             onWorker([] {
                 TRankedRecursiveMutex sources(TLockRank::MeshSources);
                 const std::lock_guard a(sources);
                 TThread::Synchronize(nullptr, [] {});
             });
         },
         "Lock order: waiting in .TThread.Synchronize. while holding .MeshSources."},
        {"a worker synchronises holding an archive",
         [&] {
             onWorker([] {
                 int archive = 0;
                 const TMonitorGuard a(&archive, TLockRank::ArchiveReference);
                 TThread::Synchronize(nullptr, [] {});
             });
         },
         "Lock order: waiting in .TThread.Synchronize. while holding .ArchiveReference."},
        {"a thread waited for holding the canvas",
         [] {
             auto thread = TThread::CreateAnonymousThread([] {});
             thread->Start();
             TRankedRecursiveMutex canvas(TLockRank::Canvas);
             const std::lock_guard a(canvas);
             thread->WaitFor();
         },
         "Lock order: waiting in .TThread.WaitFor. while holding .Canvas."},
        {"a thread that takes locks from the frame timer's on waited for holding that rank",
         [] {
             auto thread = TThread::CreateAnonymousThread([] {});
             thread->SetLocksFrom(TLockRank::FrameTimer);
             thread->Start();
             int timer = 0;
             const TMonitorGuard a(&timer, TLockRank::FrameTimer);
             thread->WaitFor();
         },
         "Lock order: waiting in .TThread.WaitFor. while holding .FrameTimer."},
        {"a thread that takes locks from the frame timer's on takes the canvas",
         [] {
             auto thread = TThread::CreateAnonymousThread([] {
                 TRankedRecursiveMutex canvas(TLockRank::Canvas);
                 const std::lock_guard a(canvas);
             });
             thread->SetLocksFrom(TLockRank::FrameTimer);
             thread->Start();
             thread->WaitFor();
         },
         "Lock order: taking .Canvas. on a thread that takes locks from .FrameTimer. on"},
        {"a thread that has ended freed holding the viewport",
         [] {
             auto thread = TThread::CreateAnonymousThread([] {});
             thread->Start();
             while (!thread->Finished())
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             TCriticalSection viewport(TLockRank::Viewport);
             const std::lock_guard a(viewport);
             thread.reset();
         },
         "Lock order: waiting in .TThread.WaitFor. while holding .Viewport."},
        {"an event set already waited for without a limit holding the log",
         [] {
             TEvent event(true, true);
             TRankedMutex log(TLockRank::Log);
             const std::lock_guard a(log);
             event.WaitFor();
         },
         "Lock order: waiting in .TEvent.WaitFor. while holding .Log."},
        {"a package file's lock holding the canvas",
         [] {
             TRankedRecursiveMutex canvas(TLockRank::Canvas);
             const std::lock_guard a(canvas);
             lockorder::Wait(TWait::FileLock);
         },
         "Lock order: waiting in .flock. while holding .Canvas."},
        {"a one-time set-up that takes a lock",
         [] {
             std::once_flag once;
             CallOnce(once, TLockRank::OnceCall, [] {
                 TRankedMutex registry(TLockRank::Registry);
                 const std::lock_guard a(registry);
             });
         },
         "Lock order: taking .Registry. while holding .OnceCall."},
        {"a one-time set-up that runs itself",
         [] {
             std::once_flag once;
             CallOnce(once, TLockRank::OnceCall, [&once] { CallOnce(once, TLockRank::OnceCall, [] {}); });
         },
         "Lock order: taking .OnceCall. again while its thread holds it"},
        {"the main thread waits for an animation definition",
         [] {
             TRankedRecursiveMutex animation(TLockRank::AnimationDefinition);
             const std::lock_guard a(animation);
         },
         "Lock order: the main thread waits for .AnimationDefinition., which a thread may hold while it "
         "synchronises"},
    });

    // A worker synchronises holding an animation definition (a bake's frame) while the main
    // thread takes that definition by serving its queue between tries.
    TRankedRecursiveMutex animation(TLockRank::AnimationDefinition);
    std::atomic<bool> holding{false};
    bool ran = false;
    std::thread baker([&] {
        const std::lock_guard a(animation);
        holding = true;
        TThread::Synchronize(nullptr, [&] { ran = true; });
    });
    while (!holding)
        std::this_thread::yield();
    TThread::LockServingQueue(animation);
    EXPECT_TRUE(ran);
    animation.unlock();
    baker.join();

    // A package file's lock under the archives and the animation definition; a thread that takes
    // no earlier lock, a wait with a time limit, a one-time set-up and a thread joined already
    // under a lock.
    onWorker([] {
        TRankedRecursiveMutex animation(TLockRank::AnimationDefinition), archives(TLockRank::ArchiveReferences);
        int archive = 0;
        const std::lock_guard a(animation), b(archives);
        const TMonitorGuard c(&archive, TLockRank::ArchiveReference);
        lockorder::Wait(TWait::FileLock);
    });
    auto ended = TThread::CreateAnonymousThread([] {});
    ended->Start();
    ended->WaitFor();
    TRankedRecursiveMutex canvas(TLockRank::Canvas);
    {
        const std::lock_guard a(canvas);
        // A thread that takes its locks from the frame timer's on, waited for under the canvas.
        auto timer = TThread::CreateAnonymousThread([] {
            int monitor = 0;
            TMonitor::Enter(&monitor, TLockRank::FrameTimer);
            TMonitor::Exit(&monitor);
            TThread::Synchronize(nullptr, [] {});
        });
        timer->SetLocksFrom(TLockRank::FrameTimer);
        timer->Start();
        timer.reset();
        TEvent event(true, true);
        EXPECT_EQ(event.WaitFor(1000), TWaitResult::wrSignaled);
        std::once_flag once;
        int runs = 0;
        CallOnce(once, TLockRank::OnceCall, [&] { ++runs; });
        CallOnce(once, TLockRank::OnceCall, [&] { ++runs; });
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(ended->WaitFor(), 0);
        ended.reset();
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
