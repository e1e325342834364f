#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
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
        // Packages: what the take was for, which package, why and what to do instead.
        {"a package read inside another package's handler, which holds its archive",
         [] {
             const std::string others = "/data/others.pkg", models = "/data/models.pkg";
             int held = 0, archive = 0;
             const TMonitorGuard a(&held, TLockRank::ArchiveReference, {"reading the package", &others});
             const TMonitorGuard b(&archive, TLockRank::ArchiveReference, {"reading the package", &models});
         },
         "Lock order: reading the package \"/data/models.pkg\": taking .ArchiveReference. while holding another "
         ".ArchiveReference. \\(reading the package \"/data/others.pkg\"\\) \\(Fmx.LockOrder.h\\): a package's "
         "handlers run while its archive is held and may read another package, and two packages whose handlers "
         "read each other's, on two threads, would wait for each other. Read or save it outside the handler, or "
         "hand it to a later round of the loop with TThread::ForceQueue"},
        {"a package saved inside a canvas scene on a thread other than the main one",
         [] {
             std::thread([] {
                 const std::string models = "/data/models.pkg";
                 TRankedRecursiveMutex canvas(TLockRank::Canvas);
                 int archive = 0;
                 const std::lock_guard a(canvas);
                 const TMonitorGuard b(&archive, TLockRank::ArchiveReference, {"saving the package", &models});
             }).join();
         },
         "Lock order: saving the package \"/data/models.pkg\": taking .ArchiveReference. while holding .Canvas. "
         "\\(Fmx.LockOrder.h\\): on the main thread a package's handlers may draw while its archive is held, so no "
         "other thread reads or saves a package inside a canvas scene. Read or save it outside the scene, or hand "
         "it to the main thread with TThread::Queue"},
        {"a package's handler drawing on a thread other than the main one",
         [] {
             std::thread([] {
                 const std::string models = "/data/models.pkg";
                 TRankedRecursiveMutex canvas(TLockRank::Canvas);
                 int archive = 0;
                 const TMonitorGuard a(&archive, TLockRank::ArchiveReference, {"reading the package", &models});
                 const std::lock_guard b(canvas);
             }).join();
         },
         "Lock order: taking .Canvas. while holding .ArchiveReference. \\(reading the package "
         "\"/data/models.pkg\"\\) \\(Fmx.LockOrder.h\\): a frame on the main thread may be waiting for that "
         "archive, so no thread but the main one draws while it holds a package's archive. Hand the drawing to the "
         "main thread with TThread::Queue"},
        {"a viewport's section taken on the main thread holding an archive and a later lock",
         [] {
             TRankedRecursiveMutex canvas(TLockRank::Canvas);
             TCriticalSection viewport(TLockRank::Viewport);
             int archive = 0, timer = 0;
             const std::lock_guard a(canvas);
             const TMonitorGuard b(&archive, TLockRank::ArchiveReference);
             const TMonitorGuard c(&timer, TLockRank::FrameTimer);
             const std::lock_guard d(viewport);
         },
         "Lock order: taking .Viewport. while holding .FrameTimer."},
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
    // them while holding another, in both orders (a screenshot of each viewport in the other's
    // frame), for no other thread holds one meanwhile. ThreadSanitizer, which does not count the
    // canvas lock that guards them both, is told through the guarded take (run under it, this
    // test fails on a report of a cycle).
    {
        TCriticalSection first(TLockRank::Viewport), second(TLockRank::Viewport);
        const auto oneInsideTheOther = [&](TCriticalSection& AOuter, TCriticalSection& AInner) {
            const std::lock_guard a(canvas);
            AOuter.EnterGuarded();
            const std::lock_guard c(canvas);
            AInner.EnterGuarded();
            EXPECT_EQ(lockorder::HeldCount(), 4);
            AInner.Leave();
            AOuter.Leave();
        };
        oneInsideTheOther(first, second);
        oneInsideTheOther(second, first);
    }
    // Packages on the main thread: read inside a frame (the canvas, a viewport's section, then
    // the archive and the manager's table), and a package's handler drawing while its archive is
    // held (the canvas, a viewport's section and another's), the table taken and left inside.
    {
        TCriticalSection viewport(TLockRank::Viewport), other(TLockRank::Viewport);
        TCriticalSection table(TLockRank::ArchiveReferences);
        int archive = 0;
        {
            const std::lock_guard a(canvas);
            const std::lock_guard b(viewport);
            const TMonitorGuard c(&archive, TLockRank::ArchiveReference);
            const std::lock_guard d(table);
        }
        {
            const TMonitorGuard a(&archive, TLockRank::ArchiveReference);
            const std::lock_guard b(canvas);
            const std::lock_guard c(viewport);
            other.EnterGuarded();
            other.Leave();
            const std::lock_guard d(table);
            EXPECT_EQ(lockorder::HeldCount(), 4);
        }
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
                 const std::string models = "/data/models.pkg";
                 int archive = 0;
                 const TMonitorGuard a(&archive, TLockRank::ArchiveReference, {"saving the package", &models});
                 TThread::Synchronize(nullptr, [] {});
             });
         },
         "Lock order: waiting in .TThread.Synchronize. while holding .ArchiveReference. \\(saving the package "
         "\"/data/models.pkg\"\\) \\(Fmx.LockOrder.h\\): a frame on the main thread may be waiting for that "
         "archive. Hand the call to the main thread with TThread::Queue, which does not wait"},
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
        {"a package file's lock holding a mesh definition's sources",
         [] {
             TRankedRecursiveMutex sources(TLockRank::MeshSources);
             const std::lock_guard a(sources);
             lockorder::Wait(TWait::FileLock);
         },
         "Lock order: waiting in .flock. while holding .MeshSources."},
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

    // A package file's lock under its archive and the animation definition, and on the main
    // thread inside a frame; a thread that takes no earlier lock, a wait with a time limit, a
    // one-time set-up and a thread joined already under a lock.
    onWorker([] {
        TRankedRecursiveMutex animation(TLockRank::AnimationDefinition);
        int archive = 0;
        const std::lock_guard a(animation);
        const TMonitorGuard b(&archive, TLockRank::ArchiveReference);
        lockorder::Wait(TWait::FileLock);
    });
    {
        TRankedRecursiveMutex canvas(TLockRank::Canvas);
        TCriticalSection viewport(TLockRank::Viewport);
        int archive = 0;
        const std::lock_guard a(canvas);
        const std::lock_guard b(viewport);
        const TMonitorGuard c(&archive, TLockRank::ArchiveReference);
        lockorder::Wait(TWait::FileLock);
    }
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
