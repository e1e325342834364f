#include "AssetTestSupport.h"

#include "Zorvane.Assets.Startup.h"
#include "Zorvane.Formats.Startup.h"
#include "Zorvane.Materials.Startup.h"
#include "Zorvane.Scene.Startup.h"

namespace zvtest {

FMX_IMPLEMENT_CLASS(TAssetTestForm, "AssetTestSupport") {}

void RegisterModelLayers()
{
    zorvane::RegisterSceneLayer();
    zorvane::RegisterMaterialsLayer();
    zorvane::RegisterFormatsLayer();
    zorvane::RegisterAssetsLayer();
    fmx::RegisterClass(TAssetTestForm::StaticClass());
}

} // namespace zvtest
