#pragma once
// The program's start-up, main loop and end, and its options:
//
//   zorvane3d [--frames N] [--screenshot FILE.png] [--report-shown]
//
// --frames N ends the program after N frames; --screenshot writes the last frame as a PNG
// file (after the N-th frame, or when the window closes); --report-shown prints, once the N-th
// frame is on the window, "shown at S" with S the system's monotonic clock in seconds (what a
// start-up measurement needs: the moment the frames were shown, the program's end left out).
// Without options the program runs until its window is closed.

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
    bool Help = false;
};

inline constexpr const char* SUsage = "usage: zorvane3d [--frames N] [--screenshot FILE.png] [--report-shown]";

// Raises fmx::EArgumentException with a message for an option it does not know or a bad value.
TProgramOptions ParseOptions(const std::vector<std::string>& AArguments);

// Unit initialisation: the engine's start-up (every class the form's text names but the
// form's own) and the form class.
void InitializeUnits();
void FinalizeUnits();

// A screenshot that could not be written: the program ends with this message.
FMX_DECLARE_EXCEPTION(EScreenshotError, fmx::Exception);

// The program's main loop rendering AFrames frames (above 0) on the frame timer's ticks, each
// painted onto the window by the loop as it comes; AAfterLast runs after the last frame. A
// frame that fails ends the loop, and its exception is raised again once the loop has ended.
// The timer's own handler is back in place when it returns.
void RunFrames(fmx::TApplication& AApplication, zorvane::TZorvaneViewport& AViewport, int AFrames,
               const std::function<void()>& AAfterLast = {});

// Runs the program; answers the process's exit code: 0, or 128 + the signal that closed it
// (SIGINT 130, SIGTERM 143). A screenshot that cannot be written, or a frame that fails
// while frames are counted, ends it with the exception (after the program has closed).
int Run(const TProgramOptions& AOptions);

} // namespace demo
