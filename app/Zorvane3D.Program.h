#pragma once
// The program's start-up, main loop and end, and its options (SHelp describes them):
//
//   zorvane3d [--frames N] [--screenshot FILE] [--check-options] [--help]
//
// Without options the program runs until its window is closed. Two hooks of the tests and
// benchmarks that the help leaves out: --report-shown prints "shown at S" once the N-th frame of
// --frames is on the window (S: the monotonic clock in seconds); --report-resizes prints "view
// resized to WxH" each time the view takes a new size (and rebuilds what it renders into) and
// "closing at S" when the window is asked to close (its close button, Escape, a signal).

#include <functional>
#include <string>
#include <vector>

#include "Fmx.Exceptions.h"

namespace fmx {
class TApplication;
}
namespace zorvane {
class TZorvaneViewport;
}

namespace demo {

struct TProgramOptions {
    int Frames = 0; // 0: until the window closes
    std::string Screenshot;
    bool ReportShown = false;
    bool ReportResizes = false;
    // Check the options (the screenshot's file among them) and end, starting nothing.
    bool CheckOptions = false;
    bool Help = false;
};

inline constexpr const char* SUsage = "usage: zorvane3d [--frames N] [--screenshot FILE] [--check-options] [--help]";
// What --help prints.
extern const char* const SHelp;

// Takes "--option value" and "--option=value"; an option given twice keeps its last value.
// Raises fmx::EArgumentException with a message for the first option it does not know or bad
// value (a --frames that is not a whole number above 0, a --screenshot name without one of the
// extensions TBitmap::SSaveExtensions lists), unless --help (or -h) stands among the options:
// Help then answers, whatever else.
TProgramOptions ParseOptions(const std::vector<std::string>& AArguments);

// The heap policy the program runs under (Run sets it first). A view's render targets are made
// anew for each size its window takes, tens of megabytes at a desktop's size, which the GL
// driver allocates and clears: glibc, by default, hands blocks of that size back to the system
// as they are freed, so that each new size faults all of its memory in afresh (on a busy virtual
// machine the most of a layout's time, several frames' worth for a maximize). Under this policy
// the heap keeps what the last targets freed for the next ones: a layout at a size no larger
// than the largest before faults nothing in, and the program keeps the memory of its largest
// size. Answers whether glibc took the policy.
bool KeepFreedFrameMemory();

// Unit initialisation: the engine's start-up (every class the form's text names but the
// form's own) and the form class.
void InitializeUnits();
void FinalizeUnits();

// A screenshot that could not be written: the program ends with this message.
FMX_DECLARE_EXCEPTION(EScreenshotError, fmx::Exception);

// Raises EScreenshotError, with the reason, when a screenshot could not be written to the file:
// it names a folder or something else than a regular file, its folder is missing or takes no
// new file, or an existing file cannot be written. Run checks before anything else, so that a
// long run is not spent on a picture that cannot be kept. (A name without an extension an
// encoder writes is a mistaken value, refused by ParseOptions.)
void CheckScreenshotFile(const std::string& AFileName);

// No window can be shown: the program ends with this message.
FMX_DECLARE_EXCEPTION(EDisplayError, fmx::Exception);

// Raises EDisplayError, with the reason, when no connection to an X display opens ($DISPLAY
// unset, or no server answers at the display it names): the program shows one window, and a
// run without it would show nothing and, without --frames, never end.
void CheckDisplay();

// The program's main loop rendering AFrames frames (above 0) on the frame timer's ticks, each
// painted onto the window by the loop as it comes; AAfterLast runs after the last frame. A
// frame that fails ends the loop, and its exception is raised again once the loop has ended.
// The timer's own handler is back in place when it returns.
void RunFrames(fmx::TApplication& AApplication, zorvane::TZorvaneViewport& AViewport, int AFrames,
               const std::function<void()>& AAfterLast = {});

// Runs the program; answers the process's exit code: 0, or 128 + the signal that closed it
// (SIGHUP 129, SIGINT 130, SIGTERM 143). Escape closes the window as the window manager's close
// does. A screenshot that cannot be written, a display that cannot be opened (both checked
// before anything starts), a window that cannot be made (EDisplayError, "cannot show the
// window: ..."), a display whose connection breaks while it runs (EDisplayError, "the window
// is gone: ..."), or a frame that fails while frames are counted, ends it with the exception
// (after the program has closed).
int Run(const TProgramOptions& AOptions);

} // namespace demo
