#include "Zorvane.Material.Lambert.h"

namespace zorvane {

void TZorvaneLambertMaterial::DoInitialize()
{
    TZorvaneDefaultMaterial::DoInitialize();
    FShaderData.ShadingModel = static_cast<std::int32_t>(TZorvaneShadingModel::smLambert);
    SetUseLighting(true);
    SetUseSpecular(false);
    SetUseTexturing(true);
    SetUseTexture0(true);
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
