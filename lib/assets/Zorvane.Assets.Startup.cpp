#include "Zorvane.Assets.Startup.h"

#include "Fmx.Classes.h"
#include "Fmx.Rtti.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.Model.h"

namespace zorvane {

void RegisterAssetsLayer()
{
    fmx::RegisterClasses({TZorvaneAsset::StaticClass(), TZorvaneTextureAsset::StaticClass(),
                          TZorvaneAssetsGroup::StaticClass(), TZorvaneAssetsPackage::StaticClass(),
                          TZorvaneModel::StaticClass()});
    RegisterModelComponentClass(
        [](fmx::TComponent* AOwner) -> IZorvaneModelComponent* { return fmx::Create<TZorvaneModel>(AOwner); });
    RegisterTextureAssetClass([]() -> IZorvaneTextureAsset* { return fmx::Create<TZorvaneTextureAsset>(nullptr); });
}

} // namespace zorvane
