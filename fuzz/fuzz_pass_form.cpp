// Form text of the light and mirror passes: every published setting, the stream-only point
// texts of the mirror and the surface, references to lights, cameras and targets, and the
// controls the passes allow and ignore, read into passes without a viewport (nothing touches
// the GPU), then written back.
#include "Fmx.Controls3D.h"
#include "FormFuzzing.h"
#include "Zorvane.Rendering.Startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = [] {
        zorvane::RegisterRenderingLayer();
        fmx::RegisterClasses({fmx::TDummy::StaticClass(), fmx::TCamera::StaticClass(), fmx::TLight::StaticClass()});
        return true;
    }();
    (void)registered;
    ReadAndWriteForm(data, size);
    return 0;
}
