#pragma once
// What a viewport needs around it in a benchmark: a form without a window (its canvas is a
// bitmap of the form's size), a clock for the frame timer, and the viewport on them.

#include "Fmx.Controls.h"
#include "Fmx.Graphics.h"
#include "Fmx.Log.h"
#include "Fmx.Platform.h"
#include "Zorvane.Startup.h"
#include "Zorvane.Viewport.h"

#include <chrono>
#include <memory>
#include <string_view>

namespace zvbench {

class TSteadyClock : public fmx::IFMXTimerService {
public:
    double GetTick() override
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

class TBenchScene : public fmx::TFmxObject, public fmx::IScene {
public:
    TBenchScene(int AWidth, int AHeight) : fmx::TFmxObject(nullptr), FBitmap(AWidth, AHeight) {}
    fmx::TFmxObject* GetObject() override { return this; }
    fmx::TCanvas* GetCanvas() override { return &FBitmap.Canvas(); }
    float GetSceneScale() override { return 1.0f; }
    void AddUpdateRect(const fmx::TRectF&) override {}
    fmx::TSizeF GetClientSize() override
    {
        return {static_cast<float>(FBitmap.Width()), static_cast<float>(FBitmap.Height())};
    }

private:
    fmx::TBitmap FBitmap;
};

// A viewport of the given size and background on a bench scene, its GL context made (before
// anything puts its buffers on it) and its frames drawn whenever asked, not at a fixed rate.
struct TBenchViewport {
    fmx::TObjectPtr<TBenchScene> Scene;
    zorvane::TZorvaneViewport* Viewport = nullptr;

    TBenchViewport(int AWidth, int AHeight, fmx::TAlphaColor AColor)
    {
        // The driver's information lines would bury the results.
        fmx::Log::SetSink([](std::string_view) {});
        zorvane::InitializeZorvane3D();
        fmx::TPlatformServices::SetTimerService(std::make_shared<TSteadyClock>());
        Scene.reset(fmx::Create<TBenchScene>(AWidth, AHeight));
        Viewport = fmx::Create<zorvane::TZorvaneViewport>(Scene.get());
        Viewport->SetUseFixedFrameRate(false);
        Viewport->SetColor(AColor);
        Viewport->ForceUpdateEffects();
    }
};

} // namespace zvbench
