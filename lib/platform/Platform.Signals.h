#pragma once
// The requests to end that reach a process as signals (SIGINT from the terminal, SIGTERM from
// the system or a service manager, SIGHUP when the terminal closes), turned into something the
// main loop can wait for. The handler only notes the signal and writes a byte to a pipe the loop
// watches; whatever closing follows runs on the main thread, outside the handler.

namespace platform {

// Installs the handlers of SIGINT, SIGTERM and SIGHUP once (later calls answer the same
// descriptor) and answers the pipe's reading end, readable once a signal came. Each handler
// serves one signal only: a second one of the same kind ends the process as usual, should the
// closing hang. A signal the process was started with ignored (nohup's SIGHUP, the SIGINT of a
// shell's background job) is left ignored. Answers -1 when the pipe cannot be made (no handler
// is installed then).
int WatchTerminationSignals();

// The first of the three signals that came since the handlers were installed; 0 if none.
int TerminationSignal() noexcept;

// Empties the pipe, so that a loop's wait sleeps again.
void DrainTerminationSignals() noexcept;

} // namespace platform
