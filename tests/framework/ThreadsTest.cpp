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
bool PumpUntil(const std::function<bool()>& ACondition)
{
    return zvtest::StepUntil(ACondition, [] { TThread::CheckSynchronize(10); });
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

// The count once it has stopped changing for a pause (-1 when it still changes after the answer
// limit).
long SettledCount(const std::atomic<long>& count)
{
    long last = -1;
    bool settled = false;
    const auto look = [&] {
        const long before = count;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        last = count;
        settled = last == before;
    };
    return zvtest::StepUntil([&] { return settled; }, look) ? last : -1;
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
// that frees the thread's object (and raises after) or tells it to end finds the thread still
// waiting, and may write into the thread's locals, which it captured by reference (one that
// waits for it ends the program: Threads.AThreadMetInsideItsOwnCall...).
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
            {"tells it to end", [](std::unique_ptr<TThread>& AThread) { AThread->Terminate(); }, false, false},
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
        "TThread.TerminateAndWait: waiting for the thread .TSynchronizingThread. inside a call it synchronised, "
        "whose end the thread waits for: neither can end");
}

// What a thread's call, or the worker's own code, does to the thread, in the order it happens.
class TSteps {
public:
    void Add(const std::string& AStep)
    {
        const std::lock_guard guard(FLock);
        FSteps.push_back(AStep);
    }
    std::vector<std::string> Taken() const
    {
        const std::lock_guard guard(FLock);
        return FSteps;
    }

private:
    mutable std::mutex FLock;
    std::vector<std::string> FSteps;
};

// A worker that hands its call to the main thread and, once its Synchronize has returned, goes
// on with its own members and, when given one, reads its owner's; it stops the thread first thing
// in its destructor, as the header advises.
class TStepper : public TThread {
public:
    TStepper(TSteps& ASteps, const int* AOwnerSteps = nullptr) : FSteps(ASteps), FOwnerSteps(AOwnerSteps) {}
    ~TStepper() override
    {
        TerminateAndWait();
        FSteps.Add("the thread's object goes");
    }
    std::function<void()> Call;
    int Steps = 0;

protected:
    void Execute() override
    {
        Synchronize([this] {
            Call();
            FSteps.Add("the call ends");
        });
        ++Steps;
        if (FOwnerSteps != nullptr)
            Steps += *FOwnerSteps;
        FSteps.Add("the thread goes on");
    }

private:
    TSteps& FSteps;
    const int* FOwnerSteps;
};

// An owner of a worker, freed by the worker's call: it lets the worker go in its destructor
// the way the row says, and the worker reads the owner's steps after its call unless the owner
// frees it through delete without a wait (what the header advises such an owner).
enum class TOwnerEnd { DeleteOnly, TerminateAndWait, TerminateThenWaitFor, WaitFor };

struct TOwner {
    TOwner(TSteps& ASteps, TOwnerEnd AEnd)
        : End(AEnd), Worker(std::make_unique<TStepper>(ASteps, AEnd == TOwnerEnd::DeleteOnly ? nullptr : &Steps))
    {
    }
    ~TOwner()
    {
        switch (End) {
        case TOwnerEnd::DeleteOnly: break;
        case TOwnerEnd::TerminateAndWait: Worker->TerminateAndWait(); break;
        case TOwnerEnd::TerminateThenWaitFor:
            Worker->Terminate();
            Worker->WaitFor();
            break;
        case TOwnerEnd::WaitFor: Worker->WaitFor(); break;
        }
    }
    TOwnerEnd End;
    int Steps = 7;
    std::unique_ptr<TStepper> Worker;
};

struct TMemberOwner {
    explicit TMemberOwner(TSteps& ASteps) : Worker(ASteps) {}
    TStepper Worker;
};

// A thread freed or waited for inside a call it synchronised, by every holder: freed through
// delete (a plain delete, a unique_ptr, a shared_ptr made from new, an owner that frees it so)
// the call ends, then the thread goes on and then its object goes; a wait there (an owner's
// destructor that waits, an object destroyed in place: std::make_shared, a member), and a thread
// that frees itself, end the program at once with a message naming the call and the thread,
// where they returned as if they had waited (the worker then read its freed owner), left a
// destructor raising, or said less. The sanitizers watch the rows that go on.
TEST(Threads, AThreadMetInsideItsOwnCallIsFreedThroughDeleteOrEndsTheProgram)
{
    struct TRow {
        const char* Name;
        // Makes the worker and what its call (or its own code) does to it, and starts it.
        std::function<void(TSteps&)> Start;
        // The message the program ends with; none: it goes on.
        const char* Ends;
    };
    const std::string inside = " inside a call it synchronised, whose end the thread waits for: neither can end";
    const std::string andWait = "TThread.TerminateAndWait: waiting for the thread .TStepper." + inside;
    const std::string waitFor = "TThread.WaitFor: waiting for the thread .TStepper." + inside;
    const auto owned = [](TOwnerEnd AEnd) {
        return [AEnd](TSteps& ASteps) {
            auto* owner = new TOwner(ASteps, AEnd);
            owner->Worker->Call = [owner] { delete owner; };
            owner->Worker->Start();
        };
    };
    const std::vector<TRow> rows = {
        {"delete",
         [](TSteps& ASteps) {
             auto* worker = new TStepper(ASteps);
             worker->Call = [worker] { delete worker; };
             worker->Start();
         },
         nullptr},
        {"a unique_ptr",
         [](TSteps& ASteps) {
             auto holder = std::make_shared<std::unique_ptr<TStepper>>(std::make_unique<TStepper>(ASteps));
             (*holder)->Call = [holder] { holder->reset(); };
             (*holder)->Start();
         },
         nullptr},
        {"a shared_ptr made from new",
         [](TSteps& ASteps) {
             auto holder = std::make_shared<std::shared_ptr<TStepper>>(new TStepper(ASteps));
             (*holder)->Call = [holder] { holder->reset(); };
             (*holder)->Start();
         },
         nullptr},
        {"an owner that frees it through delete without a wait", owned(TOwnerEnd::DeleteOnly), nullptr},
        {"a shared_ptr made by std::make_shared",
         [](TSteps& ASteps) {
             auto holder = std::make_shared<std::shared_ptr<TStepper>>(std::make_shared<TStepper>(ASteps));
             (*holder)->Call = [holder] { holder->reset(); };
             (*holder)->Start();
         },
         andWait.c_str()},
        {"a member",
         [](TSteps& ASteps) {
             auto* owner = new TMemberOwner(ASteps);
             owner->Worker.Call = [owner] { delete owner; };
             owner->Worker.Start();
         },
         andWait.c_str()},
        {"an owner's destructor with TerminateAndWait", owned(TOwnerEnd::TerminateAndWait), andWait.c_str()},
        {"an owner's destructor with Terminate and WaitFor", owned(TOwnerEnd::TerminateThenWaitFor), waitFor.c_str()},
        {"an owner's destructor with WaitFor", owned(TOwnerEnd::WaitFor), waitFor.c_str()},
    };
    const zvtest::THangWatch watch("a thread freed or waited for inside its own call", zvtest::AnswerLimit());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        if (row.Ends != nullptr) {
            EXPECT_DEATH(
                {
                    TSteps steps;
                    row.Start(steps);
                    PumpUntil([] { return false; });
                },
                row.Ends);
            continue;
        }
        TSteps steps;
        row.Start(steps);
        EXPECT_TRUE(PumpUntil([&] { return steps.Taken().size() == 3; }));
        EXPECT_EQ(steps.Taken(),
                  (std::vector<std::string>{"the call ends", "the thread goes on", "the thread's object goes"}));
    }
}

// A thread that waits for itself (WaitFor on its own thread, or freeing its own object, whose
// destructor waits) ends the program at once, naming the call and the thread, where WaitFor
// raised and the destructor logged that as a failed queued call and went on into its freed object.
TEST(Threads, AThreadWaitingForItselfEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto onItsThread = [](std::function<void(TThread*)> AWait) {
        std::atomic<TThread*> self{nullptr};
        auto* thread = TThread::CreateAnonymousThread([&self, AWait] {
                           while (self == nullptr)
                               std::this_thread::yield();
                           AWait(self);
                       }).release();
        thread->Start();
        self = thread;
        PumpUntil([] { return false; });
    };
    EXPECT_DEATH(onItsThread([](TThread* ASelf) { ASelf->WaitFor(); }),
                 "TThread.WaitFor: the thread .anonymous thread made at ThreadsTest.cpp:[0-9]+. waits for itself");
    EXPECT_DEATH(onItsThread([](TThread* ASelf) { delete ASelf; }),
                 "TThread.TerminateAndWait: the thread .anonymous thread made at ThreadsTest.cpp:[0-9]+. waits for "
                 "itself");
}

// The messages name a thread by what the program knows of it: an anonymous one by where it was
// made (not by a class the program never wrote), one given a name by that name, a class of the
// program's by the class.
TEST(Threads, AThreadIsNamedByWhatTheProgramKnowsOfIt)
{
    const int line = __LINE__ + 1;
    const std::unique_ptr<TThread> anonymous = TThread::CreateAnonymousThread([] {});
    EXPECT_EQ(anonymous->Name(), "anonymous thread made at ThreadsTest.cpp:" + std::to_string(line));
    const std::unique_ptr<TThread> named = TThread::CreateAnonymousThread([] {});
    named->SetName("the loader");
    EXPECT_EQ(named->Name(), "the loader");
    TSteps steps;
    EXPECT_EQ(TStepper(steps).Name(), "TStepper");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto* thread = TThread::CreateAnonymousThread([] {}).release();
            thread->SetName("the loader");
            thread->OnTerminate = [](TThread* AThread) { AThread->WaitFor(); };
            thread->Start();
            PumpUntil([] { return false; });
        },
        "TThread.WaitFor: waiting for the thread .the loader. inside a call it synchronised");
}

} // namespace
