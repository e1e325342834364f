// The engine's start-up for a benchmark that draws: every GPU unit, the process's GL context
// and an engine context on a render-target texture of the given side, with the driver's
// start-up lines kept out of the results. Worlds derive from it, so it comes before their
// members.
#pragma once

#include "Fmx.Context3D.h"
#include "Fmx.Log.h"
#include "Fmx.Textures.h"
#include "Zorvane.Context.GLES.Windows.h"
#include "Zorvane.Context.Startup.h"

#include <string_view>

namespace zvbench {

struct TEngineTarget {
    fmx::TTexture Target;
    fmx::TContext3DPtr Context;

    explicit TEngineTarget(int ASide)
    {
        fmx::Log::SetSink([](std::string_view) {});
        zorvane::RegisterContextLayer();
        Target.SetSize(ASide, ASide);
        Target.SetStyle({fmx::TTextureStyle::RenderTarget});
        Context = fmx::TContextManager::CreateFromTexture(&Target, fmx::TMultisample::None, true);
    }
};

} // namespace zvbench
