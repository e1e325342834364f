#include "Zorvane3D.Program.h"

#include "Unit1.h"

#include "Fmx.Ani.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Forms.h"
#include "Fmx.Numbers.h"
#include "Fmx.ScopeGuard.h"
#include "Zorvane.Startup.h"
#include "Zorvane.Viewport.h"

#include <charconv>
#include <chrono>
#include <exception>
#include <cstdio>

namespace demo {

TProgramOptions ParseOptions(const std::vector<std::string>& AArguments)
{
    TProgramOptions options;
    for (std::size_t i = 0; i < AArguments.size(); ++i) {
        const std::string& argument = AArguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= AArguments.size())
                throw fmx::EArgumentException(fmx::Format("%s needs a value", argument));
            return AArguments[++i];
        };
        if (argument == "--frames") {
            const std::string& text = value();
            int frames = 0;
            const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), frames);
            if (error != std::errc() || end != text.data() + text.size() || frames < 1)
                throw fmx::EArgumentException(fmx::Format("--frames needs a whole number above 0, not \"%s\"", text));
            options.Frames = frames;
        } else if (argument == "--screenshot") {
            options.Screenshot = value();
        } else if (argument == "--report-shown") {
            options.ReportShown = true;
        } else if (argument == "--help" || argument == "-h") {
            options.Help = true;
        } else {
            throw fmx::EArgumentException(fmx::Format("unknown option \"%s\"", argument));
        }
    }
    return options;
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
    // Before anything that takes long: a SIGINT or SIGTERM during start-up closes the program
    // as soon as its loop runs.
    fmx::Application().CloseOnTerminationSignals();
    InitializeUnits();
    TProgramEnd end;
    fmx::TApplication& application = fmx::Application();
    application.Initialize();
    application.CreateForm(Form1);

    zorvane::TZorvaneViewport& viewport = *Form1->ZorvaneViewport1;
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
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            std::printf("shown at %.6f\n", std::chrono::duration<double>(now).count());
            std::fflush(stdout);
        }
    } else
        application.Run();
    if (!AOptions.Screenshot.empty() && !written)
        WriteScreenshot(viewport, AOptions.Screenshot);
    const int signal = application.TerminationSignal();
    return signal != 0 ? 128 + signal : 0;
}

} // namespace demo
