#include "Zorvane3D.Program.h"

#include "Unit1.h"

#include "Fmx.Ani.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Forms.h"
#include "Fmx.Graphics.h"
#include "Fmx.Keys.h"
#include "Fmx.Numbers.h"
#include "Fmx.ScopeGuard.h"
#include "Platform.Window.h"
#include "Zorvane.Startup.h"
#include "Zorvane.Viewport.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

namespace demo {

const char* const SHelp = R"(usage: zorvane3d [--frames N] [--screenshot FILE] [--check-options] [--help]

Shows the demo's animated scene in a window of 1280 x 720 until the window is closed, Escape
is pressed or a signal (SIGINT, SIGTERM, SIGHUP) asks it to end; a signal it was started with
ignored (nohup's SIGHUP, a background job's SIGINT) stays ignored. It needs an X display: when
DISPLAY is not set, or no X server answers at the display it names, it says so and ends with
status 1 (scripts/demo runs it under a virtual X server when DISPLAY is not set).

  --frames N        end after N frames (N from 1); the frames come from the 60 Hz timer
  --screenshot FILE write the last frame to FILE: after the N-th frame, or when the window
                    closes. FILE ends in .png, .jpg, .jpeg, .bmp or .tga; it is checked
                    before the first frame (its folder must exist and take the file)
  --check-options   check the options given with it, the screenshot's file among them, and
                    end (status 0 when they are sound) without starting anything
  --help, -h        print this text and end (status 0), whatever else is given

Options also take the form --frames=N; an option given twice keeps its last value.

The engine's debug log goes to standard error (scripts/demo keeps it in build/demo.log).

Environment:
  DISPLAY                the X display to show the window on
  ZORVANE_PROGRAM_CACHE  linked GL programs are kept in $XDG_CACHE_HOME/zorvane3d/programs
                         (else ~/.cache/zorvane3d/programs); "off" turns that off, an
                         absolute path names another folder
  XDG_CACHE_HOME, HOME   where the program cache lies (above)
  XDG_STATE_HOME         where a GL failure's report is written (else ~/.local/state)
  RESOURCE_NAME          the name desktop tools know the window by (else the program's)

Exit status: 0; 1 with a message when something failed (no display, a window that cannot be
made, a display that goes away while it runs, a screenshot's file that cannot be written among
them); 2 for a bad option or value (a FILE without one of those extensions among them); 128 +
the signal that closed it (SIGHUP 129, SIGINT 130, SIGTERM 143).
)";

TProgramOptions ParseOptions(const std::vector<std::string>& AArguments)
{
    TProgramOptions options;
    // --help is answered whatever else is given: the first mistake is raised only without it.
    std::exception_ptr mistake;
    for (std::size_t i = 0; i < AArguments.size(); ++i) {
        try {
            // "--option=value" or "--option value".
            const std::string& argument = AArguments[i];
            const std::size_t equals = argument.starts_with("--") ? argument.find('=') : std::string::npos;
            const std::string name = argument.substr(0, equals);
            const auto value = [&]() -> std::string {
                if (equals != std::string::npos)
                    return argument.substr(equals + 1);
                if (i + 1 >= AArguments.size())
                    throw fmx::EArgumentException(fmx::Format("%s needs a value", name));
                return AArguments[++i];
            };
            const auto flag = [&] {
                if (equals != std::string::npos)
                    throw fmx::EArgumentException(fmx::Format("%s takes no value", name));
                return true;
            };
            if (name == "--frames") {
                const std::string text = value();
                int frames = 0;
                const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frames);
                if (error != std::errc() || end != text.data() + text.size() || frames < 1)
                    throw fmx::EArgumentException(
                        fmx::Format("--frames needs a whole number above 0, not \"%s\"", text));
                options.Frames = frames;
            } else if (name == "--screenshot") {
                options.Screenshot = value();
                if (options.Screenshot.empty())
                    throw fmx::EArgumentException("--screenshot needs a file name, not \"\"");
                // The extension chooses the picture's format: a name without one of them is a
                // mistaken value, like a --frames that is not a number.
                if (!fmx::TBitmap::CanSaveToFile(options.Screenshot))
                    throw fmx::EArgumentException(fmx::Format("--screenshot needs a file name ending in %s, not \"%s\"",
                                                              fmx::TBitmap::SSaveExtensions, options.Screenshot));
            } else if (name == "--report-shown") {
                options.ReportShown = flag();
            } else if (name == "--report-resizes") {
                options.ReportResizes = flag();
            } else if (name == "--check-options") {
                options.CheckOptions = flag();
            } else if (name == "--help" || name == "-h") {
                options.Help = flag();
            } else {
                throw fmx::EArgumentException(fmx::Format("unknown option \"%s\"", argument));
            }
        } catch (const fmx::EArgumentException&) {
            if (!mistake)
                mistake = std::current_exception();
        }
    }
    if (mistake && !options.Help)
        std::rethrow_exception(mistake);
    return options;
}

void CheckScreenshotFile(const std::string& AFileName)
{
    const auto refuse = [&](const std::string& AReason) {
        throw EScreenshotError(fmx::Format("cannot write the screenshot to \"%s\": %s", AFileName, AReason));
    };
    struct stat status {};
    if (::stat(AFileName.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            refuse("it is a folder");
        if (!S_ISREG(status.st_mode))
            refuse("it is not a regular file");
    } else if (errno != ENOENT) {
        refuse(std::strerror(errno));
    }
    if (::access(AFileName.c_str(), F_OK) == 0) {
        // An existing file is opened for writing as the screenshot will be, and left as it is.
        const int file = ::open(AFileName.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (file < 0)
            refuse(std::strerror(errno));
        ::close(file);
        return;
    }
    // A new file: the folder must exist and take one, which a file made there and removed
    // again shows (permission bits do not tell all: a file system may refuse what they allow).
    std::string folder = std::filesystem::path(AFileName).parent_path().string();
    if (folder.empty())
        folder = ".";
    std::string probe = folder + "/.zorvane3d-XXXXXX";
    const int file = ::mkstemp(probe.data());
    if (file < 0) {
        const int code = errno;
        // A folder that exists but makes no files (a kernel's file system, /proc) answers "no
        // such file" for the file it would not make.
        struct stat folderStatus {};
        if (code == ENOENT && ::stat(folder.c_str(), &folderStatus) == 0 && S_ISDIR(folderStatus.st_mode))
            refuse(fmx::Format("the folder \"%s\" takes no new files", folder));
        refuse(fmx::Format("the folder \"%s\": %s", folder, std::strerror(code)));
    }
    ::close(file);
    ::unlink(probe.c_str());
}

bool KeepFreedFrameMemory()
{
    // Blocks below the mmap threshold come from the heap (render targets up to a desktop of
    // 7680 x 4320 at 8 bytes a pixel), and free memory at the heap's top goes back to the system
    // only beyond the trim threshold. Setting either ends glibc's own moving of both.
    constexpr int mmapThreshold = 256 * 1024 * 1024;
    constexpr int trimThreshold = 1024 * 1024 * 1024;
    return mallopt(M_MMAP_THRESHOLD, mmapThreshold) == 1 && mallopt(M_TRIM_THRESHOLD, trimThreshold) == 1;
}

void CheckDisplay()
{
    if (const std::string problem = platform::DisplayProblem(); !problem.empty())
        throw EDisplayError(fmx::Format("cannot show the window: %s", problem));
}

void InitializeUnits()
{
    zorvane::InitializeZorvane3D();
    fmx::RegisterClass(TForm1::StaticClass());
}

void FinalizeUnits()
{
    zorvane::FinalizeZorvane3D();
}

namespace {

void WriteScreenshot(zorvane::TZorvaneViewport& AViewport, const std::string& AFileName)
{
    fmx::TBitmap* frame = AViewport.FrameBitmap();
    try {
        if (!frame)
            throw fmx::Exception("no frame to write");
        frame->SaveToFile(AFileName);
    } catch (const fmx::Exception& error) {
        throw EScreenshotError(fmx::Format("cannot write the screenshot to \"%s\": %s", AFileName, error.Message()));
    }
    std::printf("screenshot written to %s\n", AFileName.c_str());
}

// The monotonic clock in seconds, as the tests' hooks print it.
double MonotonicNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The program's end, on every way out of Run: the form and its viewport freed, then the
// units finalised (the log's unregister lines).
struct TProgramEnd {
    ~TProgramEnd()
    {
        try {
            fmx::DoneApplication();
            Form1 = nullptr;
            FinalizeUnits();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "zorvane3d: while ending: %s\n", error.what());
        }
    }
};

} // namespace

void RunFrames(fmx::TApplication& AApplication, zorvane::TZorvaneViewport& AViewport, int AFrames,
               const std::function<void()>& AAfterLast)
{
    zorvane::TZorvaneTimer& timer = *AViewport.FrameTimer();
    const zorvane::TOnTimerEvent previous = timer.OnTimer();
    // What ended the frames early; raised again once the loop has ended.
    std::exception_ptr failure;
    // Each tick of the frame timer renders one frame: the N-th ends the loop, and so does a
    // failure (the timer stops on it, and nothing else would end the loop).
    int frames = 0;
    timer.SetOnTimer([&](zorvane::TZorvaneTimer* ASender) {
        try {
            AViewport.DoOnFixedInterval(ASender);
            if (++frames != AFrames)
                return;
            if (AAfterLast)
                AAfterLast();
            AApplication.Terminate();
        } catch (...) {
            failure = std::current_exception();
            AApplication.Terminate();
            throw;
        }
    });
    {
        const fmx::TFinally restore([&] { timer.SetOnTimer(previous); });
        AApplication.Run();
    }
    if (failure)
        std::rethrow_exception(failure);
}

int Run(const TProgramOptions& AOptions)
{
    KeepFreedFrameMemory();
    if (!AOptions.Screenshot.empty())
        CheckScreenshotFile(AOptions.Screenshot);
    CheckDisplay();
    // Before anything that takes long: a SIGINT, SIGTERM or SIGHUP during start-up closes the
    // program as soon as its loop runs.
    fmx::Application().CloseOnTerminationSignals();
    InitializeUnits();
    TProgramEnd end;
    fmx::TApplication& application = fmx::Application();
    application.Initialize();
    application.CreateForm(Form1);
    // The display answered at start, but the window is made later: a server that went away
    // meanwhile leaves a form without one, whose frames nobody would see.
    if (Form1->Handle()->Window() == nullptr) {
        std::string problem = platform::DisplayProblem();
        if (problem.empty())
            problem = "the X display took no connection for it";
        throw EDisplayError(fmx::Format("cannot show the window: %s", problem));
    }
    // Escape closes the window, as the window manager's close does.
    Form1->SetOnKeyDown([](fmx::TObject*, fmx::TKeyCode& AKey, char32_t&, fmx::TShiftState) {
        if (AKey != fmx::vkEscape)
            return;
        AKey = 0;
        Form1->Close();
    });

    zorvane::TZorvaneViewport& viewport = *Form1->ZorvaneViewport1;
    if (AOptions.ReportResizes) {
        // Each layout of the view rebuilds what it renders into for its new size.
        viewport.SetOnResize([&viewport](fmx::TObject*) {
            std::printf("view resized to %ldx%ld\n", std::lround(viewport.Width()), std::lround(viewport.Height()));
            std::fflush(stdout);
        });
        Form1->SetOnClose([](fmx::TObject*, fmx::TCloseAction&) {
            std::printf("closing at %.6f\n", MonotonicNow());
            std::fflush(stdout);
        });
    }
    bool written = false;
    if (AOptions.Frames > 0) {
        RunFrames(application, viewport, AOptions.Frames, [&] {
            if (!AOptions.Screenshot.empty() && !written) {
                written = true;
                WriteScreenshot(viewport, AOptions.Screenshot);
            }
        });
        // The loop's last pass painted the last frame onto the window.
        if (AOptions.ReportShown) {
            std::printf("shown at %.6f\n", MonotonicNow());
            std::fflush(stdout);
        }
    } else
        application.Run();
    // The display's connection broke: the window went with it, which ended the loop.
    if (const std::string loss = Form1->Handle()->Window()->DisplayLoss(); !loss.empty())
        throw EDisplayError(fmx::Format("the window is gone: %s", loss));
    if (!AOptions.Screenshot.empty() && !written)
        WriteScreenshot(viewport, AOptions.Screenshot);
    const int signal = application.TerminationSignal();
    return signal != 0 ? 128 + signal : 0;
}

} // namespace demo
