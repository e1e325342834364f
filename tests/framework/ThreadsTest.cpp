#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Fmx.Exceptions.h"
#include "ChildProcess.h"
#include "Fmx.Threads.h"
#include "HangWatch.h"
#include "LogCapture.h"
#include "ScopedState.h"

using fmx::TThread;

namespace {

// Services the main-thread queue until the condition holds (bounded, so a broken queue fails
// the test instead of hanging it).
template <typename F>
bool PumpUntil(F condition)
{
    const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        TThread::CheckSynchronize(10);
    }
    return true;
}

TEST(Threads, SynchronizeRunsOnMainThreadAndRaisesInTheCaller)
{
    std::atomic<bool> ranOnMain{false};
    std::string caught;
    auto worker = TThread::CreateAnonymousThread([&] {
        TThread::Synchronize(nullptr, [&] { ranOnMain = TThread::IsMainThread(); });
        try {
            TThread::Synchronize(nullptr, [] { throw fmx::EConvertError("bad value"); });
        } catch (const fmx::EConvertError& e) {
            caught = std::string(e.ClassName()) + ": " + e.Message();
        }
    });
    EXPECT_TRUE(worker->Suspended());
    worker->Start();
    worker->WaitFor(); // services the queue while it waits
    EXPECT_TRUE(ranOnMain);
    EXPECT_EQ(caught, "EConvertError: bad value");
    EXPECT_EQ(worker->FatalException(), nullptr);
}

TEST(Threads, QueuedCallsRunLaterInOrder)
{
    std::vector<int> order;
    auto worker = TThread::CreateAnonymousThread([&] {
        for (int i = 0; i < 100; ++i)
            TThread::Queue(nullptr, [&order, i] { order.push_back(i); });
    });
    worker->Start();
    // Not waited for through WaitFor, which would service the queue.
    while (!worker->Finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(order.empty());
    while (TThread::CheckSynchronize()) {}
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(Threads, CallsFromTheMainThreadRunAtOnce)
{
    int step = 0;
    TThread::Queue(nullptr, [&] { step = 1; });
    EXPECT_EQ(step, 1);
    TThread::Synchronize(nullptr, [&] { step = 2; });
    EXPECT_EQ(step, 2);
    EXPECT_THROW(TThread::Synchronize(nullptr, [] { throw fmx::EAbort(); }), fmx::EAbort);
    TThread::ForceQueue(nullptr, [&] { step = 3; });
    EXPECT_EQ(step, 2);
    EXPECT_TRUE(TThread::CheckSynchronize());
    EXPECT_EQ(step, 3);
}

TEST(Threads, RemoveQueuedEventsDropsTheCallsOfAnOwner)
{
    int goneOwner = 0, keptOwner = 0;
    std::vector<std::string> ran;
    std::atomic<bool> syncReturned{false};
    auto worker = TThread::CreateAnonymousThread([&] {
        TThread::Queue(&goneOwner, [&] { ran.push_back("gone"); });
        TThread::Queue(&keptOwner, [&] { ran.push_back("kept"); });
        TThread::Synchronize(&goneOwner, [&] { ran.push_back("gone sync"); });
        syncReturned = true;
    });
    worker->Start();
    // Wait until the Synchronize call is queued behind the two queued calls.
    const auto deadline = std::chrono::steady_clock::now() + zvtest::AnswerLimit();
    for (;;) {
        TThread::RemoveQueuedEvents(&goneOwner);
        if (syncReturned || std::chrono::steady_clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(syncReturned); // the waiting thread was released
    worker->WaitFor();
    while (TThread::CheckSynchronize()) {}
    EXPECT_EQ(ran, std::vector<std::string>{"kept"});
}

TEST(Threads, CheckSynchronizeWaitsForWork)
{
    bool ran = false;
    auto worker = TThread::CreateAnonymousThread([&] {
        TThread::Sleep(20);
        TThread::Queue(nullptr, [&] { ran = true; });
    });
    worker->Start();
    EXPECT_TRUE(PumpUntil([&] { return ran; }));
    worker->WaitFor();
}

class TCountingThread : public TThread {
public:
    ~TCountingThread() override { TerminateAndWait(); }
    std::atomic<long> Count{0};

protected:
    void Execute() override
    {
        while (!Terminated()) {
            ++Count;
            Yield();
        }
        SetReturnValue(7);
    }
};

long SettledCount(const std::atomic<long>& count)
{
    long last = count;
    for (int i = 0; i < 500; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const long now = count;
        if (now == last)
            return now;
        last = now;
    }
    return -1;
}

TEST(Threads, SuspendResumeTerminateAndWait)
{
    TCountingThread thread;
    EXPECT_FALSE(thread.Started());
    thread.Resume(); // starts a thread that was never started
    EXPECT_TRUE(thread.Started());
    EXPECT_THROW(thread.Start(), fmx::EThread);
    while (thread.Count < 10)
        std::this_thread::yield();

    thread.SetSuspended(true);
    EXPECT_TRUE(thread.Suspended());
    const long parked = SettledCount(thread.Count);
    ASSERT_GE(parked, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(thread.Count, parked);

    thread.SetSuspended(false);
    while (thread.Count <= parked)
        std::this_thread::yield();

    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_TRUE(thread.Finished());
}

TEST(Threads, ExceptionInExecuteIsKeptAndDestroyingAnUnstartedThreadIsSafe)
{
    auto failing = TThread::CreateAnonymousThread([] { throw fmx::EOSError(5, "io"); });
    failing->Start();
    failing->WaitFor();
    ASSERT_NE(failing->FatalException(), nullptr);
    EXPECT_THROW(std::rethrow_exception(failing->FatalException()), fmx::EOSError);

    auto never = TThread::CreateAnonymousThread([] { FAIL() << "never started"; });
    EXPECT_EQ(never->WaitFor(), 0);
    never.reset();
}

TEST(Threads, OnTerminateRunsOnTheMainThread)
{
    auto worker = TThread::CreateAnonymousThread([] {});
    bool onMain = false;
    worker->OnTerminate = [&](TThread*) { onMain = TThread::IsMainThread(); };
    worker->Start();
    worker->WaitFor();
    EXPECT_TRUE(onMain);
}

// A queued call of someone else that raises while the main thread waits for a thread: the
// wait goes on until the thread has ended (it is blocked behind that call), then the error
// reaches the waiter; a waiting destructor logs it instead of ending the process.
TEST(Threads, WaitingOnlyEndsWhenTheThreadHasEndedAlthoughAQueuedCallRaises)
{
    std::atomic<bool> running{false};
    const auto makeWorker = [&running] {
        running = false;
        auto worker = TThread::CreateAnonymousThread([&running] {
            running = true;
            TThread::Queue(nullptr, [] { throw fmx::EConvertError("queued call failed"); });
            TThread::Synchronize(nullptr, [] {}); // queued behind the failing call
        });
        worker->Start();
        while (!running)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return worker;
    };
    auto waited = makeWorker();
    EXPECT_THROW(waited->WaitFor(), fmx::EConvertError);
    EXPECT_TRUE(waited->Finished());

    zvtest::TLogCapture log;
    auto destroyed = makeWorker();
    destroyed.reset(); // terminates and waits in the destructor
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].find("queued call failed"), std::string::npos);
}

// Synchronize returns only once its call has ended, whatever the call does to the thread: one
// that frees the thread's object (and raises after), tells it to end, or waits for it finds the
// thread still waiting, and may write into the thread's locals, which it captured by reference.
// A freed object is freed once the call has returned, the thread having ended. Under the address
// sanitizer this runs with use-after-return detection on, so that a write into the stack of a
// thread that went on before the call ended is reported.
TEST(Threads, ASynchronisedCallEndsBeforeItsThreadGoesOnWhateverItDoesToTheThread)
{
    zvtest::TScopedEnvironment options("ASAN_OPTIONS", zvtest::WithUseAfterReturnDetection());
    const zvtest::THangWatch watch("a call that frees or waits for the thread that synchronised it",
                                   zvtest::AnswerLimit());
    zvtest::RunInOwnProcess([] {
        struct TRow {
            const char* Name;
            std::function<void(std::unique_ptr<TThread>&)> Act;
            bool Frees;
            bool Raises;
        };
        const std::vector<TRow> rows = {
            {"frees the thread", [](std::unique_ptr<TThread>& AThread) { AThread.reset(); }, true, false},
            {"frees the thread and raises", [](std::unique_ptr<TThread>& AThread) { AThread.reset(); }, true, true},
            {"deletes the thread", [](std::unique_ptr<TThread>& AThread) { delete AThread.release(); }, true, false},
            {"tells it to end", [](std::unique_ptr<TThread>& AThread) { AThread->TerminateAndWait(); }, false, false},
            {"waits for it", [](std::unique_ptr<TThread>& AThread) { EXPECT_THROW(AThread->WaitFor(), fmx::EThread); },
             false, false},
        };
        for (const TRow& row : rows) {
            SCOPED_TRACE(row.Name);
            zvtest::TLogCapture log;
            std::unique_ptr<TThread> worker;
            bool ran = false;
            std::atomic<int> seen{0};
            std::atomic<bool> ended{false};
            std::string caught;
            worker = TThread::CreateAnonymousThread([&] {
                int local = 0; // on this thread's stack
                try {
                    TThread::Synchronize(nullptr, [&] {
                        ran = true;
                        row.Act(worker);
                        local = 1;
                        // Time for a thread let go too early to return from its Synchronize.
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        local = 2;
                        if (row.Raises)
                            throw fmx::EConvertError("late");
                    });
                } catch (const fmx::EConvertError& e) {
                    caught = e.Message();
                }
                seen = local;
                ended = true;
            });
            worker->Start();
            ASSERT_TRUE(PumpUntil([&] { return ran; }));
            if (row.Frees) {
                EXPECT_EQ(worker, nullptr);
                EXPECT_TRUE(ended) << "freed after the call, the thread having ended";
            } else {
                EXPECT_EQ(worker->WaitFor(), 0);
                EXPECT_EQ(worker->Terminated(), std::string(row.Name) == "tells it to end");
            }
            EXPECT_EQ(seen, 2);
            EXPECT_EQ(caught, row.Raises ? "late" : "");
            EXPECT_TRUE(log.Lines().empty());
        }
    });
}

// A thread object can only be freed later through delete: one freed inside its own call in any
// other way (a member, a local) ends the program at once, naming the fault, where its thread
// would return into freed memory.
class TSynchronizingThread : public TThread {
public:
    explicit TSynchronizingThread(std::function<void()> ACall) : FCall(std::move(ACall)) {}
    ~TSynchronizingThread() override { TerminateAndWait(); }

protected:
    void Execute() override { Synchronize(FCall); }

private:
    std::function<void()> FCall;
};

TEST(Threads, AThreadFreedInsideItsOwnCallOtherThanThroughDeleteEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::optional<TSynchronizingThread> thread;
            thread.emplace([&] { thread.reset(); });
            thread->Start();
            PumpUntil([] { return false; });
        },
        "TThread: a thread freed inside a call it synchronised other than through delete");
}

} // namespace
