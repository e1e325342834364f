/*
 * Makes the classes of this layer known to the framework's registry and hands the definition layer
 * two factories, through which it can create models and texture assets while knowing just their
 * interfaces. It has to run before a package is loaded, since packages name their classes and the
 * registry must find them.
 */
#include "Zorvane.Assets.Startup.h"

#include "Fmx.Classes.h"
#include "Fmx.Rtti.h"
#include "Zorvane.Animation.h"
#include "Zorvane.Armature.h"
#include "Zorvane.AssetsManager.h"
#include "Zorvane.Joint.h"
#include "Zorvane.DefTypes.Assets.h"
#include "Zorvane.DefTypes.Cache.h"
#include "Zorvane.Model.h"

namespace zorvane {

void RegisterAssetsLayer()
{
    fmx::RegisterClasses(
        {TZorvaneAsset::StaticClass(), TZorvaneTextureAsset::StaticClass(), TZorvaneModelAsset::StaticClass(),
         TZorvaneStreamAsset::StaticClass(), TZorvaneAudioAsset::StaticClass(), TZorvaneVideoAsset::StaticClass(),
         TZorvaneMiscAsset::StaticClass(), TZorvaneDialogueAsset::StaticClass(), TZorvaneInventoryAsset::StaticClass(),
         TZorvaneScriptAsset::StaticClass(), TZorvanePrefabAsset::StaticClass(), TZorvaneSkillsAsset::StaticClass(),
         TZorvaneAssetsGroup::StaticClass(), TZorvaneAssetsPackage::StaticClass(), TZorvaneAssetsManager::StaticClass(),
         TZorvaneModel::StaticClass()});
    // The animation classes are registered next to the joint and armature, in a second call to the
    // same registry.
    fmx::RegisterClasses({TZorvaneJoint::StaticClass(), TZorvaneArmature::StaticClass(),
                          TZorvaneAnimation::StaticClass(), TPropertyKeyAnimation::StaticClass(),
                          TPoint3DKeyAnimation::StaticClass(), TVector3DKeyAnimation::StaticClass(),
                          TQuaternion3DKeyAnimation::StaticClass(), TCoordinateKeyAnimation::StaticClass(),
                          TSkeletonKeyAnimation::StaticClass(), TTransformationKeyAnimation::StaticClass(),
                          TPoint3DAnimation::StaticClass()});
    RegisterModelComponentClass(
        [](fmx::TComponent* AOwner) -> IZorvaneModelComponent* { return fmx::Create<TZorvaneModel>(AOwner); });
    // Created without an owner, unlike the model above, which gets the owner its caller passes.
    RegisterTextureAssetClass([]() -> IZorvaneTextureAsset* { return fmx::Create<TZorvaneTextureAsset>(nullptr); });
}

} // namespace zorvane
