#include "Zorvane.Assets.Startup.h"

#include "Fmx.Classes.h"
#include "Fmx.Rtti.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Assets.h"

namespace zorvane {

void RegisterAssetsLayer()
{
    fmx::RegisterClasses({TZorvaneAsset::StaticClass(), TZorvaneTextureAsset::StaticClass(),
                          TZorvaneAssetsGroup::StaticClass(), TZorvaneAssetsPackage::StaticClass()});
    RegisterTextureAssetClass([]() -> IZorvaneTextureAsset* { return fmx::Create<TZorvaneTextureAsset>(nullptr); });
}

} // namespace zorvane
