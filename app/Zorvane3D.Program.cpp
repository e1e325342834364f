#include "Zorvane3D.Program.h"

#include "Unit1.h"

#include "Fmx.Ani.h"
#include "Fmx.Exceptions.h"
#include "Fmx.Format.h"
#include "Fmx.Forms.h"
#include "Fmx.Numbers.h"
#include "Zorvane.Startup.h"
#include "Zorvane.Viewport.h"

#include <charconv>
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
    if (!frame)
        throw fmx::Exception("no frame to write");
    frame->SaveToFile(AFileName);
    std::printf("screenshot written to %s\n", AFileName.c_str());
}

} // namespace

int Run(const TProgramOptions& AOptions)
{
    InitializeUnits();
    fmx::TApplication& application = fmx::Application();
    application.Initialize();
    application.CreateForm(Form1);

    zorvane::TZorvaneViewport& viewport = *Form1->ZorvaneViewport1;
    bool written = false;
    if (AOptions.Frames > 0) {
        // Each tick of the frame timer renders one frame: the N-th ends the program.
        int frames = 0;
        viewport.FrameTimer()->SetOnTimer([&, frames](zorvane::TZorvaneTimer* ASender) mutable {
            viewport.DoOnFixedInterval(ASender);
            if (++frames != AOptions.Frames)
                return;
            if (!AOptions.Screenshot.empty() && !written) {
                WriteScreenshot(viewport, AOptions.Screenshot);
                written = true;
            }
            application.Terminate();
        });
    }
    application.Run();
    if (!AOptions.Screenshot.empty() && !written)
        WriteScreenshot(viewport, AOptions.Screenshot);
    fmx::DoneApplication();
    Form1 = nullptr;
    FinalizeUnits();
    return 0;
}

} // namespace demo
