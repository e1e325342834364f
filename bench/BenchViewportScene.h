#pragma once
// What a viewport needs around it in a benchmark: a form without a window (its canvas is a
// bitmap of the form's size) and a clock for the frame timer.

#include "Fmx.Controls.h"
#include "Fmx.Graphics.h"
#include "Fmx.Platform.h"

#include <chrono>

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

} // namespace zvbench
