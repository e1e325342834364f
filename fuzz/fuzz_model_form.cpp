// Form text holding model components: their embedded Z3D bytes ("BinaryData", read through the
// Z3D reader as the model restores itself) and their texture cache, written back.
#include "Fmx.Controls3D.h"
#include "Fmx.Dialogs.h"
#include "FormFuzzing.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Scene.Startup.h"
#include "Zorvane.Utils.Dialogs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = [] {
        zorvane::RegisterSceneLayer();
        zorvane::RegisterMaterialsLayer();
        zorvane::RegisterFormatsLayer();
        zorvane::RegisterAssetsLayer();
        fmx::RegisterClasses({fmx::TDummy::StaticClass()});
        // Nothing waits for a person here.
        fmx::SetMessageBoxHandler([](const std::string&) {});
        zorvane::TProgressForm::SetStartDelay(0);
        return true;
    }();
    (void)registered;
    ReadAndWriteForm(data, size);
    return 0;
}
