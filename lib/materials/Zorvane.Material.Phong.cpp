#include "Zorvane.Material.Phong.h"

namespace zorvane {

void TZorvanePhongMaterial::DoInitialize()
{
    TZorvaneDefaultMaterial::DoInitialize();
    FShaderData.ShadingModel = static_cast<std::int32_t>(TZorvaneShadingModel::smPhong);
    SetShininess(50);
    SetUseLighting(true);
    SetUseSpecular(true);
    SetUseTexturing(true);
    SetUseTexture0(true);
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
