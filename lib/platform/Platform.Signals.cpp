#include "Platform.Signals.h"
#include "Fmx.LockOrder.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

// A signal lands on whichever thread the kernel picks (the frame timer, a worker, a rasteriser
// thread) and the loop reads the flag on the main thread: both are atomics, which a handler may
// touch only when they never fall back to a lock.
std::atomic<int> gSignal{0};
std::atomic<int> gPipeWrite{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
int gPipe[2] = {-1, -1};

// Only async-signal-safe work: a flag and a write (the pipe never blocks; a full pipe already
// says what the byte would). The first signal is kept.
void NoteSignal(int signal)
{
    const int savedErrno = errno;
    int none = 0;
    gSignal.compare_exchange_strong(none, signal);
    [[maybe_unused]] const ssize_t written = write(gPipeWrite.load(), "!", 1);
    errno = savedErrno;
}

// A signal the process was started with ignored stays ignored, as whoever started it expects:
// nohup ignores SIGHUP, a shell ignores SIGINT for its background jobs (the terminal's Ctrl+C is
// meant for the shell), a service manager whatever it chose.
void WatchUnlessIgnored(int ASignal, const struct sigaction& AAction)
{
    struct sigaction current = {};
    if (sigaction(ASignal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
        return;
    sigaction(ASignal, &AAction, nullptr);
}

} // namespace

int WatchTerminationSignals()
{
    static std::once_flag installed;
    fmx::CallOnce(installed, fmx::TLockRank::OnceCall, [] {
        if (pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            gPipe[0] = gPipe[1] = -1;
            return;
        }
        gPipeWrite.store(gPipe[1]);
        struct sigaction action = {};
        action.sa_handler = NoteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            WatchUnlessIgnored(signal, action);
    });
    return gPipe[0];
}

int TerminationSignal() noexcept
{
    return gSignal.load();
}

void DrainTerminationSignals() noexcept
{
    if (gPipe[0] < 0)
        return;
    char bytes[64];
    while (read(gPipe[0], bytes, sizeof bytes) > 0) {}
}

} // namespace platform
