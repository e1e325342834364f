/*
 * Makes a material that runs the default initialisation first and then starts Blinn-Phong at
 * shininess 50, plus the source whose CreateMaterial builds that material.
 */
#include "Zorvane.Material.Blinn.h"

namespace zorvane {

void TZorvaneBlinnMaterial::DoInitialize()
{
    TZorvaneDefaultMaterial::DoInitialize();
    StartShadingModel(TZorvaneShadingModel::smBlinnPhong, 50, true);
}

FMX_IMPLEMENT_CLASS(TZorvaneBlinnMaterialSource, "Zorvane.Material.Blinn")
{
    PublishShadingSwitches(b, true);
}

std::unique_ptr<fmx::TMaterial> TZorvaneBlinnMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvaneBlinnMaterial>(this);
}

} // namespace zorvane
