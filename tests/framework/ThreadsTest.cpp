#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Fmx.Threads.h"
#include "LogCapture.h"

using fmx::TThread;

namespace {

// Services the main-thread queue until the condition holds (bounded, so a broken queue fails
// the test instead of hanging it).
template <typename F>
bool PumpUntil(F condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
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

// A thread freed inside a call it synchronised (a worker whose object a handler frees): the
// wait in its destructor cannot wait for that call, which returns only after it. The thread
// is let go at once and joined; the call runs to its end, and its error, which no thread
// hears of any more, is logged.
TEST(Threads, AThreadFreedInsideACallItSynchronisedIsLetGoAndJoined)
{
    for (const bool raises : {false, true}) {
        SCOPED_TRACE(raises ? "the call raises after" : "the call returns");
        zvtest::TLogCapture log;
        std::unique_ptr<TThread> worker;
        std::atomic<bool> after{false};
        bool ran = false;
        worker = TThread::CreateAnonymousThread([&] {
            TThread::Synchronize(nullptr, [&] {
                ran = true;
                worker.reset();
                if (raises)
                    throw fmx::EConvertError("late");
            });
            after = true;
        });
        worker->Start();
        EXPECT_TRUE(PumpUntil([&] { return ran; }));
        EXPECT_EQ(worker, nullptr);
        EXPECT_TRUE(after);
        EXPECT_EQ(log.Lines(),
                  raises ? std::vector<std::string>{"<ERROR> TThread.Synchronize: a call whose thread no longer waits "
                                                    "raised: late"}
                         : std::vector<std::string>{});
    }
}

} // namespace
