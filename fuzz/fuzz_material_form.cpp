// Form text of material sources: every published setting of the scene's sources (switches
// that add and remove slots, colours, passes by name, user code lines, slots with their
// formats and pixels) read into components, which rebuild their programs' texts, and written
// back.
#include "FormFuzzing.h"
#include "MaterialSceneForm.h"
#include "Zorvane.Materials.Startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = [] {
        zorvane::RegisterMaterialsLayer();
        zvtest::RegisterSceneFormClasses(true);
        return true;
    }();
    (void)registered;
    ReadAndWriteForm(data, size);
    return 0;
}
