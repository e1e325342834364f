#include "Zorvane.Material.Blinn.h"

namespace zorvane {

void TZorvaneBlinnMaterial::DoInitialize()
{
    TZorvaneDefaultMaterial::DoInitialize();
    FShaderData.ShadingModel = static_cast<std::int32_t>(TZorvaneShadingModel::smBlinnPhong);
    SetShininess(50);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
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
