/*
 * Gives the default material a Lambert start: the base initialization runs first, then the model
 * is set with the current shininess and specular off.
 */
#include "Zorvane.Material.Lambert.h"

namespace zorvane {

void TZorvaneLambertMaterial::DoInitialize()
{
    TZorvaneDefaultMaterial::DoInitialize();
    StartShadingModel(TZorvaneShadingModel::smLambert, Shininess(), false);
}

FMX_IMPLEMENT_CLASS(TZorvaneLambertMaterialSource, "Zorvane.Material.Lambert")
{
    PublishShadingSwitches(b, true);
}

std::unique_ptr<fmx::TMaterial> TZorvaneLambertMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvaneLambertMaterial>(this);
}

} // namespace zorvane
