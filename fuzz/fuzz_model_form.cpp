// Form text holding model components: their embedded Z3D bytes ("BinaryData", read through the
// Z3D reader as the model restores itself) and their texture cache, and components naming the
// nodes a model builds; every armature a model built from them skins its meshes once, then the
// form is written back.
#include "Fmx.Controls3D.h"
#include "Fmx.Dialogs.h"
#include "FormFuzzing.h"
#include "Zorvane.Armature.h"
#include "Zorvane.Assets.Startup.h"
#include "Zorvane.DefTypes.ReadBudget.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Model.h"
#include "Zorvane.Scene.Startup.h"
#include "Zorvane.Utils.Dialogs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool registered = [] {
        zorvane::RegisterSceneLayer();
        zorvane::RegisterMaterialsLayer();
        zorvane::RegisterFormatsLayer();
        zorvane::RegisterAssetsLayer();
        // A model's read may take up to the process's limit: below the fuzzer's.
        zorvane::TReadBudget::SetProcessLimit(std::int64_t(512) << 20);
        fmx::RegisterClasses({fmx::TDummy::StaticClass(), fmx::TProxyObject::StaticClass()});
        // Nothing waits for a person here.
        fmx::SetMessageBoxHandler([](const std::string&) {});
        zorvane::TProgressForm::SetStartDelay(0);
        return true;
    }();
    (void)registered;
    ReadAndWriteForm(data, size, [](fmx::TComponent& ARoot) {
        std::vector<fmx::TComponent*> pending{&ARoot};
        while (!pending.empty()) {
            fmx::TComponent* component = pending.back();
            pending.pop_back();
            if (auto* model = dynamic_cast<zorvane::TZorvaneModel*>(component))
                for (zorvane::TZorvaneArmature* armature : model->Armatures())
                    armature->AnimateSkin(nullptr);
            pending.insert(pending.end(), component->Components().begin(), component->Components().end());
        }
    });
    return 0;
}
