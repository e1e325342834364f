/*
 * Lets the default material finish its own set-up, then starts it in Phong shading, and publishes
 * the shading switches on the source that creates it.
 */
#include "Zorvane.Material.Phong.h"

namespace zorvane {

void TZorvanePhongMaterial::DoInitialize()
{
    TZorvaneDefaultMaterial::DoInitialize();
    StartShadingModel(TZorvaneShadingModel::smPhong, 50, true);
}

FMX_IMPLEMENT_CLASS(TZorvanePhongMaterialSource, "Zorvane.Material.Phong")
{
    PublishShadingSwitches(b, true);
}

std::unique_ptr<fmx::TMaterial> TZorvanePhongMaterialSource::CreateMaterial()
{
    return fmx::TMaterial::Create<TZorvanePhongMaterial>(this);
}

} // namespace zorvane
