#include "Platform.Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

volatile sig_atomic_t gSignal = 0;
int gPipe[2] = {-1, -1};

// Only async-signal-safe work: a flag and a write (the pipe never blocks; a full pipe already
// says what the byte would).
void NoteSignal(int signal)
{
    const int savedErrno = errno;
    if (gSignal == 0)
        gSignal = signal;
    [[maybe_unused]] const ssize_t written = write(gPipe[1], "!", 1);
    errno = savedErrno;
}

} // namespace

int WatchTerminationSignals()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        if (pipe2(gPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
            gPipe[0] = gPipe[1] = -1;
            return;
        }
        struct sigaction action = {};
        action.sa_handler = NoteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGHUP, &action, nullptr);
    });
    return gPipe[0];
}

int TerminationSignal() noexcept
{
    return gSignal;
}

void DrainTerminationSignals() noexcept
{
    if (gPipe[0] < 0)
        return;
    char bytes[64];
    while (read(gPipe[0], bytes, sizeof bytes) > 0) {}
}

} // namespace platform
