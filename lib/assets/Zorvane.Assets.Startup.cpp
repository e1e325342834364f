#include "Zorvane.Assets.Startup.h"

#include "Fmx.Classes.h"
#include "Fmx.Rtti.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.DefTypes.Assets.h"

namespace zorvane {

void RegisterAssetsLayer()
{
    fmx::RegisterClasses(
        {TZorvaneAsset::StaticClass(), TZorvaneTextureAsset::StaticClass(), TZorvaneModelAsset::StaticClass(),
         TZorvaneStreamAsset::StaticClass(), TZorvaneAudioAsset::StaticClass(), TZorvaneVideoAsset::StaticClass(),
         TZorvaneMiscAsset::StaticClass(), TZorvaneDialogueAsset::StaticClass(), TZorvaneInventoryAsset::StaticClass(),
         TZorvaneScriptAsset::StaticClass(), TZorvanePrefabAsset::StaticClass(), TZorvaneSkillsAsset::StaticClass(),
         TZorvaneAssetsGroup::StaticClass(), TZorvaneAssetsPackage::StaticClass(),
         TZorvaneAssetsManager::StaticClass()});
    RegisterTextureAssetClass([]() -> IZorvaneTextureAsset* { return fmx::Create<TZorvaneTextureAsset>(nullptr); });
}

} // namespace zorvane
