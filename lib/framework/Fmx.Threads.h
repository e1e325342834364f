#pragma once
// Threads and the main-thread queue.
//
// TThread runs its Execute on a thread of its own. It is always created suspended (a C++ base
// constructor cannot start a thread that calls the subclass) and started with Start; it can be suspended and resumed (suspension is cooperative: it takes effect when the thread
// next calls Yield, Sleep or CheckSuspended, never in the middle of a lock), told to terminate
// and waited for.
//
// Work for the main thread: Synchronize runs a procedure on the main thread and waits for it
// (an exception inside is raised again in the caller); Queue hands it over and returns. Both
// run the procedure at once when called on the main thread. The main thread services the queue
// with CheckSynchronize (the message loop calls it with a timeout to wait for work).
// RemoveQueuedEvents drops the calls queued for an object that goes away.
//
// A thread met inside a call it synchronised, one rule in every build. The call has ended
// before its Synchronize returns, whatever it does: the worker's stack, which the call may use
// (a capture by reference), stays as it is until then. So the thread cannot end while the call
// runs on the main thread, and there:
// - a thread freed through delete (a unique_ptr, a shared_ptr made from new) is told to
//   terminate, and freed, its end waited for, once the call has returned (operator delete
//   below defers it);
// - WaitFor and TerminateAndWait would wait for ever: they end the program at once, with a
//   message naming the call and the thread (Name()). So does freeing the thread in place there
//   (a member, a local, std::make_shared: its destructor waits), and a thread waiting for
//   itself.
// So an owner that may be freed inside its worker's call (a window freed by the procedure its
// worker handed over, a viewport freed from its frame timer's tick) frees the worker through
// delete without waiting for it, and the worker touches nothing of the owner once its
// Synchronize has returned. A subclass whose Execute uses its own members stops the thread
// before they are destroyed: TerminateAndWait() first thing in its destructor (freed through
// delete inside its own call, the destructor runs once the call has returned).
//
// Waits and the lock order: Synchronize off the main thread and WaitFor are waits of the order
// in Fmx.LockOrder.h; checked builds end the program when one is taken while holding a lock that
// may not be held across it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <typeinfo>

#include "Fmx.LockOrder.h"

namespace fmx {

using TThreadProcedure = std::function<void()>;

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
    TThread();
    virtual ~TThread();
    // delete: inside a call the thread synchronised (on the main thread), the thread is told to
    // terminate and the object is freed once that call has returned; else at once.
    // Destroyed in place inside that call, the object's wait ends the program (above).
    void operator delete(TThread* AThread, std::destroying_delete_t);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread that has not been started yet (raises EThread otherwise).
    void Start();
    // Starts the thread when it has not been started, else lets a suspended thread go on.
    void Resume();
    // Asks the thread to stop at its next Yield, Sleep or CheckSuspended.
    void Suspend();
    bool Suspended() const;
    void SetSuspended(bool value);
    bool Started() const;
    bool Finished() const;

    void Terminate();
    bool Terminated() const { return FTerminated.load(); }
    // Waits until Execute has returned; on the main thread, services the main-thread queue
    // meanwhile (so a worker's Synchronize cannot deadlock). Answers ReturnValue. A thread
    // that was never started is not waited for. When a queued call serviced meanwhile raises,
    // the wait still lasts until the thread has ended; then the first such error is raised.
    // Inside a call the thread synchronised, or on the thread itself, it ends the program.
    int WaitFor();
    // Terminate, let a suspended thread go on, and wait. Meant for destructors: an error of a
    // queued call serviced while waiting goes to the debug log. Inside a call the thread
    // synchronised, or on the thread itself, it ends the program.
    void TerminateAndWait();

    // The first rank of the lock order (Fmx.LockOrder.h) the thread takes: waiting for its end
    // may hold the locks ranked before it. By default the first of all (it may take any lock).
    // Set before the thread starts; checked builds end the program when it takes an earlier one.
    TLockRank LocksFrom() const noexcept { return FLocksFrom; }
    void SetLocksFrom(TLockRank ARank) noexcept { FLocksFrom = ARank; }

    // Stored only: the scheduler of an unprivileged process cannot raise priorities.
    TThreadPriority Priority() const { return FPriority; }
    void SetPriority(TThreadPriority value) { FPriority = value; }

    int ReturnValue() const { return FReturnValue; }
    // The exception that ended Execute, if any.
    std::exception_ptr FatalException() const { return FFatalException; }
    // Runs on the main thread after Execute has returned (synchronised).
    std::function<void(TThread*)> OnTerminate;

    // A thread that runs the procedure (created suspended), named after the place that made it
    // ("anonymous thread made at Worker.cpp:42": the caller's file and line, by default) unless
    // given a name.
    static std::unique_ptr<TThread> CreateAnonymousThread(std::function<void()> procedure,
                                                          const char* file = __builtin_FILE(),
                                                          int line = __builtin_LINE());

    // What the thread's messages call it: the name given (SetName, before it starts), else its
    // class's ("TWorker").
    std::string Name() const;
    void SetName(std::string AName) { FName = std::move(AName); }

    // Main-thread identity: the thread that loaded the program.
    static bool IsMainThread();
    static std::thread::id MainThreadID();

    // Run on the main thread and wait; the owner identifies the call for RemoveQueuedEvents.
    static void Synchronize(const void* owner, const TThreadProcedure& procedure);
    // Run later on the main thread, in queue order; at once when called on the main thread.
    static void Queue(const void* owner, TThreadProcedure procedure);
    // Queue even when called on the main thread.
    static void ForceQueue(const void* owner, TThreadProcedure procedure);
    // Drops the queued (not yet running) calls of an owner. A Synchronize caller of that owner
    // is released without its procedure having run.
    static void RemoveQueuedEvents(const void* owner);
    // Services the main-thread queue: runs the calls queued so far. With a timeout, first waits
    // up to that many milliseconds for a call when there is none. Answers whether any ran. On
    // other threads it does nothing. A queued call that raises leaves the rest queued.
    static bool CheckSynchronize(int timeoutMs = 0);
    // Wakes a CheckSynchronize that waits for work (and runs the wake-up hook).
    static void WakeMainThread();
    // Called (on the queuing thread) whenever work is queued for the main thread, so that a
    // message loop blocked elsewhere can wake up.
    static void SetWakeMainThreadHook(std::function<void()> hook);

    // Takes a lock that a thread may hold while it synchronises (Fmx.LockOrder.h): on the main
    // thread by trying it and serving the queue between tries, so that such a thread's call
    // runs; elsewhere by waiting for it. For std::unique_lock and the ranked locks.
    template <class TLock>
    static void LockServingQueue(TLock& ALock)
    {
        if (!IsMainThread()) {
            ALock.lock();
            return;
        }
        while (!ALock.try_lock())
            CheckSynchronize(1);
    }

    // Gives up the rest of the time slice; a suspended thread parks here.
    static void Yield();
    static void Sleep(int milliseconds);
    // The TThread running the calling code, or null for other threads.
    static TThread* CurrentThread();

protected:
    virtual void Execute() = 0;
    void Synchronize(const TThreadProcedure& procedure) { Synchronize(this, procedure); }
    void Queue(TThreadProcedure procedure) { Queue(this, std::move(procedure)); }
    // Parks while the thread is suspended; answers !Terminated().
    bool CheckSuspended();
    void SetReturnValue(int value) { FReturnValue = value; }

private:
    void Run();
    // Ends the program when a wait for the thread, the call ACall, cannot end: it is made on the
    // thread itself, or inside a call the thread synchronised.
    void EndIfWaitingForTheWaiter(const char* ACall) const;
    // Destroys and frees the object (the part of delete that may be deferred).
    static void Free(TThread* AThread) noexcept;

    std::thread FThread;
    mutable TRankedMutex FStateLock{TLockRank::ThreadState};
    std::condition_variable_any FStateChanged;
    bool FStarted = false;
    // The class started, for the messages of waits that cannot end (set by Start).
    const std::type_info* FClass = nullptr;
    bool FSuspendRequested = false;
    bool FFinished = false;
    std::atomic<bool> FTerminated{false};
    TThreadPriority FPriority = TThreadPriority::tpNormal;
    TLockRank FLocksFrom = TLockRank::AnimationDefinition;
    std::string FName;
    int FReturnValue = 0;
    std::exception_ptr FFatalException;
};

} // namespace fmx
