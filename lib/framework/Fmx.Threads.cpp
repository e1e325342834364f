#include "Fmx.Threads.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <deque>
#include <string>
#include <typeinfo>
#include <vector>

#include "Fmx.Exceptions.h"
#include "Fmx.Log.h"

namespace fmx {

namespace {

// The program's loading thread: static initialisation runs there.
const std::thread::id GMainThreadID = std::this_thread::get_id();

thread_local TThread* GCurrentThread = nullptr;

struct TSyncRequest {
    bool Done = false;
    std::exception_ptr Error;
    std::condition_variable_any Finished;
    // The thread that waits for the call (none for threads of no TThread), and whether its
    // object was freed inside the call: it is freed once the call has returned (main thread
    // only).
    TThread* Requester = nullptr;
    bool FreeRequester = false;
};

struct TQueueEntry {
    const void* Owner = nullptr;
    TThreadProcedure Procedure;
    std::shared_ptr<TSyncRequest> Sync; // set for Synchronize
};

struct TMainQueue {
    TRankedMutex Lock{TLockRank::MainQueue};
    std::deque<TQueueEntry> Entries;
    // The synchronised calls running on the main thread right now, the innermost last: a call
    // may service the queue again and run another inside it. Changed on the main thread alone.
    std::vector<std::shared_ptr<TSyncRequest>> Running;
    std::condition_variable_any Work;
    bool WakeRequested = false;
    std::function<void()> WakeHook;
};

// Never freed: a thread may outlive main (the frame timer of a viewport a program leaves alive
// when it returns) and post while the program's statics are destroyed. Still reachable through
// the pointer, so the leak check does not count it.
TMainQueue& MainQueue()
{
    static TMainQueue* const queue = new TMainQueue;
    return *queue;
}

void CallWakeHook()
{
    TMainQueue& q = MainQueue();
    std::function<void()> hook;
    {
        std::lock_guard guard(q.Lock);
        hook = q.WakeHook;
    }
    if (hook)
        hook();
}

void Post(TQueueEntry entry)
{
    TMainQueue& q = MainQueue();
    {
        std::lock_guard guard(q.Lock);
        q.Entries.push_back(std::move(entry));
    }
    q.Work.notify_all();
    CallWakeHook();
}

// The synchronised call of the thread that runs on the main thread's stack right now, if any:
// a call that cannot return before the code running inside it does, so the thread cannot end
// meanwhile. Main thread only: the running calls change there alone, so it takes no lock (a
// thread may be freed, and waited for, under locks ranked after the queue's).
std::shared_ptr<TSyncRequest> RunningCallOf(const TThread* AThread)
{
    const TMainQueue& q = MainQueue();
    for (const std::shared_ptr<TSyncRequest>& request : q.Running)
        if (request->Requester == AThread && !request->Done)
            return request;
    return nullptr;
}

// The class's name without its namespaces ("TWorker"), as the compiler keeps it.
std::string ClassNameOf(const std::type_info& AType)
{
    int status = 0;
    char* const demangled = abi::__cxa_demangle(AType.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : AType.name();
    std::free(demangled);
    // The last part before any template arguments.
    const std::size_t end = name.find('<');
    const std::size_t start = name.rfind("::", end);
    return start == std::string::npos ? name : name.substr(start + 2);
}

class TAnonymousThread : public TThread {
public:
    TAnonymousThread(std::function<void()> procedure, std::string name) : FProcedure(std::move(procedure))
    {
        SetName(std::move(name));
    }
    ~TAnonymousThread() override { TerminateAndWait(); }

protected:
    void Execute() override
    {
        if (FProcedure)
            FProcedure();
    }

private:
    std::function<void()> FProcedure;
};

} // namespace

TThread::TThread() = default;

TThread::~TThread()
{
    // Freed in place inside a call it synchronised (a member, std::make_shared), the wait ends the
    // program: the thread cannot end before the call, which the object would outlive no longer.
    TerminateAndWait();
    RemoveQueuedEvents(this);
}

void TThread::operator delete(TThread* AThread, std::destroying_delete_t)
{
    if (IsMainThread())
        if (const std::shared_ptr<TSyncRequest> call = RunningCallOf(AThread)) {
            call->FreeRequester = true; // the main thread's alone, as the running call is
            AThread->Terminate();
            return;
        }
    Free(AThread);
}

void TThread::Free(TThread* AThread) noexcept
{
    // The block as allocated: a subclass may not start with its TThread part.
    void* const block = dynamic_cast<void*>(AThread);
    AThread->~TThread();
    ::operator delete(block);
}

std::unique_ptr<TThread> TThread::CreateAnonymousThread(std::function<void()> procedure, const char* file, int line)
{
    const std::string_view path = file != nullptr ? file : "";
    const std::size_t slash = path.rfind('/');
    std::string name = "anonymous thread made at " +
                       std::string(slash == std::string_view::npos ? path : path.substr(slash + 1)) + ":" +
                       std::to_string(line);
    // Named before it is made: nothing can throw between the allocation and the hand-over (gcc
    // pairs the unwinding delete, the class's own, with the global new and warns).
    return std::unique_ptr<TThread>(new TAnonymousThread(std::move(procedure), std::move(name)));
}

std::string TThread::Name() const
{
    if (!FName.empty())
        return FName;
    return ClassNameOf(FClass != nullptr ? *FClass : typeid(*this));
}

void TThread::Start()
{
    std::lock_guard guard(FStateLock);
    if (FStarted)
        throw EThread("Cannot call Start on a running or suspended thread");
    FStarted = true;
    FClass = &typeid(*this);
    FSuspendRequested = false;
    FThread = std::thread(&TThread::Run, this);
}

void TThread::Resume()
{
    {
        std::lock_guard guard(FStateLock);
        if (FStarted) {
            FSuspendRequested = false;
            FStateChanged.notify_all();
            return;
        }
    }
    Start();
}

void TThread::Suspend()
{
    std::lock_guard guard(FStateLock);
    if (FStarted && !FFinished)
        FSuspendRequested = true;
}

bool TThread::Suspended() const
{
    std::lock_guard guard(FStateLock);
    return !FStarted || FSuspendRequested;
}

void TThread::SetSuspended(bool value)
{
    if (value)
        Suspend();
    else
        Resume();
}

bool TThread::Started() const
{
    std::lock_guard guard(FStateLock);
    return FStarted;
}

bool TThread::Finished() const
{
    std::lock_guard guard(FStateLock);
    return FFinished;
}

void TThread::Terminate()
{
    FTerminated = true;
    std::lock_guard guard(FStateLock);
    FStateChanged.notify_all(); // a parked thread sees it
}

int TThread::WaitFor()
{
    bool joined;
    {
        std::lock_guard guard(FStateLock);
        if (!FStarted)
            return FReturnValue;
        joined = !FThread.joinable();
    }
    EndIfWaitingForTheWaiter("TThread.WaitFor");
    // A wait until the thread has been joined, whether it has ended by now or not.
    if (!joined)
        lockorder::Wait(TWait::ThreadWaitFor, FLocksFrom);
    if (!IsMainThread()) {
        std::unique_lock guard(FStateLock);
        FStateChanged.wait(guard, [this] { return FFinished; });
    }
    // Keep servicing the queue: the thread may be waiting in Synchronize. A queued call of
    // someone else that raises must not end the wait early (the thread would be left running
    // and unjoined); the first such error reaches the caller once the thread has ended.
    std::exception_ptr queuedError;
    if (IsMainThread()) {
        while (!Finished()) {
            try {
                CheckSynchronize(100);
            } catch (...) {
                if (!queuedError)
                    queuedError = std::current_exception();
            }
        }
    }
    {
        std::lock_guard guard(FStateLock);
        if (FThread.joinable())
            FThread.join();
    }
    if (queuedError)
        std::rethrow_exception(queuedError);
    return FReturnValue;
}

void TThread::TerminateAndWait()
{
    Terminate();
    if (!Started())
        return;
    EndIfWaitingForTheWaiter("TThread.TerminateAndWait");
    Resume();
    // Runs in destructors: an error of a queued call serviced meanwhile is reported, not raised.
    try {
        WaitFor();
    } catch (const std::exception& e) {
        Log::d("<ERROR> TThread.WaitFor: a queued call raised: %s", e.what());
    }
}

void TThread::EndIfWaitingForTheWaiter(const char* ACall) const
{
    const bool itself = CurrentThread() == this;
    if (!itself && !(IsMainThread() && RunningCallOf(this)))
        return;
    const std::string name = Name();
    if (itself)
        std::fprintf(stderr, "%s: the thread \"%s\" waits for itself (Fmx.Threads.h)\n", ACall, name.c_str());
    else
        std::fprintf(stderr,
                     "%s: waiting for the thread \"%s\" inside a call it synchronised, whose end the thread waits "
                     "for: neither can end (Fmx.Threads.h)\n",
                     ACall, name.c_str());
    std::fflush(stderr);
    std::abort();
}

void TThread::Run()
{
    GCurrentThread = this;
    lockorder::TakeLocksFrom(FLocksFrom);
    try {
        if (CheckSuspended())
            Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    if (OnTerminate) {
        try {
            Synchronize(this, [this] { OnTerminate(this); });
        } catch (const std::exception& e) {
            Log::d("TThread.OnTerminate raised: %s", e.what());
        }
    }
    {
        std::lock_guard guard(FStateLock);
        FFinished = true;
        FSuspendRequested = false;
        FStateChanged.notify_all();
    }
    GCurrentThread = nullptr;
    WakeMainThread();
}

bool TThread::CheckSuspended()
{
    std::unique_lock guard(FStateLock);
    FStateChanged.wait(guard, [this] { return !FSuspendRequested || FTerminated.load(); });
    return !FTerminated.load();
}

bool TThread::IsMainThread()
{
    return std::this_thread::get_id() == GMainThreadID;
}

std::thread::id TThread::MainThreadID()
{
    return GMainThreadID;
}

void TThread::Synchronize(const void* owner, const TThreadProcedure& procedure)
{
    if (IsMainThread()) {
        procedure();
        return;
    }
    lockorder::Wait(TWait::Synchronize);
    auto request = std::make_shared<TSyncRequest>();
    request->Requester = GCurrentThread;
    Post({owner, procedure, request});
    TMainQueue& q = MainQueue();
    {
        std::unique_lock guard(q.Lock);
        request->Finished.wait(guard, [&] { return request->Done; });
    }
    if (request->Error)
        std::rethrow_exception(request->Error);
}

void TThread::Queue(const void* owner, TThreadProcedure procedure)
{
    if (IsMainThread()) {
        procedure();
        return;
    }
    Post({owner, std::move(procedure), nullptr});
}

void TThread::ForceQueue(const void* owner, TThreadProcedure procedure)
{
    Post({owner, std::move(procedure), nullptr});
}

void TThread::RemoveQueuedEvents(const void* owner)
{
    TMainQueue& q = MainQueue();
    std::lock_guard guard(q.Lock);
    for (auto it = q.Entries.begin(); it != q.Entries.end();) {
        if (it->Owner != owner) {
            ++it;
            continue;
        }
        if (it->Sync) {
            it->Sync->Done = true;
            it->Sync->Finished.notify_all();
        }
        it = q.Entries.erase(it);
    }
}

bool TThread::CheckSynchronize(int timeoutMs)
{
    if (!IsMainThread())
        return false;
    TMainQueue& q = MainQueue();
    std::unique_lock guard(q.Lock);
    if (q.Entries.empty() && timeoutMs > 0)
        q.Work.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                        [&] { return !q.Entries.empty() || q.WakeRequested; });
    q.WakeRequested = false;
    // Only the calls queued so far: calls they queue themselves wait for the next round.
    std::size_t count = q.Entries.size();
    bool ran = false;
    while (count-- > 0 && !q.Entries.empty()) {
        TQueueEntry entry = std::move(q.Entries.front());
        q.Entries.pop_front();
        if (entry.Sync)
            q.Running.push_back(entry.Sync);
        guard.unlock();
        ran = true;
        if (entry.Sync) {
            std::exception_ptr error;
            try {
                entry.Procedure();
            } catch (...) {
                error = std::current_exception();
            }
            guard.lock();
            std::erase(q.Running, entry.Sync);
            entry.Sync->Error = error;
            entry.Sync->Done = true;
            entry.Sync->Finished.notify_all();
            if (entry.Sync->FreeRequester) {
                // Its object was freed inside the call: the thread goes on from its Synchronize
                // now, sees that it was told to terminate, and the object's end waits for it.
                guard.unlock();
                Free(entry.Sync->Requester);
                guard.lock();
            }
        } else {
            entry.Procedure(); // an exception leaves the rest queued
            guard.lock();
        }
    }
    return ran;
}

void TThread::WakeMainThread()
{
    TMainQueue& q = MainQueue();
    {
        std::lock_guard guard(q.Lock);
        q.WakeRequested = true;
    }
    q.Work.notify_all();
    CallWakeHook();
}

void TThread::SetWakeMainThreadHook(std::function<void()> hook)
{
    TMainQueue& q = MainQueue();
    std::lock_guard guard(q.Lock);
    q.WakeHook = std::move(hook);
}

void TThread::Yield()
{
    if (TThread* self = GCurrentThread) {
        bool parked;
        {
            std::lock_guard guard(self->FStateLock);
            parked = self->FSuspendRequested;
        }
        if (parked) {
            self->CheckSuspended();
            return;
        }
    }
    std::this_thread::yield();
}

void TThread::Sleep(int milliseconds)
{
    if (TThread* self = GCurrentThread)
        self->CheckSuspended();
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    else
        std::this_thread::yield();
}

TThread* TThread::CurrentThread()
{
    return GCurrentThread;
}

} // namespace fmx
