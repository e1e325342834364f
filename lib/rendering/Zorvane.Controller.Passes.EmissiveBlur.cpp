/*
 * Plugs its own material source into the inherited blur and keeps the input texture in the blur
 * material, so reading it gives null while there is no material.
 */
#include "Zorvane.Controller.Passes.EmissiveBlur.h"

namespace zorvane {

FMX_IMPLEMENT_CLASS(TEmissiveBlurMaterialSource, "Zorvane.Controller.Passes.EmissiveBlur") {}

std::unique_ptr<fmx::TMaterial> TEmissiveBlurMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TEmissiveBlurMaterial>();
}

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassEmissiveBlur, "Zorvane.Controller.Passes.EmissiveBlur") {}

TBlurMaterialSource* TZorvaneRenderPassEmissiveBlur::NewBlurSource()
{
    return fmx::Create<TEmissiveBlurMaterialSource>(this);
}

fmx::TTexture* TZorvaneRenderPassEmissiveBlur::EmissiveTexture() const
{
    const TBlurMaterial* material = Material();
    return material ? material->InputTexture() : nullptr;
}

void TZorvaneRenderPassEmissiveBlur::SetEmissiveTexture(fmx::TTexture* AValue)
{
    // Cleared before the material is looked up, so the base texture remembered from the former
    // input goes even when no material is there to take the new one.
    FBaseTexture = nullptr;
    if (TBlurMaterial* material = Material())
        material->SetInputTexture(AValue);
}

fmx::TTexture* TZorvaneRenderPassEmissiveBlur::BaseTexture(TBlurMaterial& AMaterial, TZorvaneContext*)
{
    return HandedBaseTexture(AMaterial);
}

} // namespace zorvane
