#include "Zorvane.Controller.Passes.GlobalIllumBlur.h"

namespace zorvane {

FMX_IMPLEMENT_CLASS(TGlobalIllumBlurMaterialSource, "Zorvane.Controller.Passes.GlobalIllumBlur") {}

std::unique_ptr<fmx::TMaterial> TGlobalIllumBlurMaterialSource::CreateMaterial()
{
    FHasMaterial = true;
    return MakeMaterial<TGlobalIllumBlurMaterial>();
}

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassGlobalIllumBlur, "Zorvane.Controller.Passes.GlobalIllumBlur") {}

TBlurMaterialSource* TZorvaneRenderPassGlobalIllumBlur::NewBlurSource()
{
    return fmx::Create<TGlobalIllumBlurMaterialSource>(this);
}

void TZorvaneRenderPassGlobalIllumBlur::InitDefaults()
{
    TZorvaneRenderPassBlur::InitDefaults();
    Material()->SetBlurAmount(1.0f);
}

void TZorvaneRenderPassGlobalIllumBlur::SetGlobalIllumPass(TZorvaneRenderPassController* AValue)
{
    FGlobalIllumPass = AValue;
    RefreshInput();
}

void TZorvaneRenderPassGlobalIllumBlur::RefreshInput()
{
    FDoUpdateTexture = false;
    TBlurMaterial* material = Material();
    if (!material || !FGlobalIllumPass)
        return;
    // An illumination pass that has not run yet has no output: it is read when the blur runs.
    if (FGlobalIllumPass->RendererOnDemand() && !FGlobalIllumPass->Renderer()) {
        FDoUpdateTexture = true;
        return;
    }
    FBaseTexture = nullptr;
    material->SetInputTexture(FGlobalIllumPass->GetOutputTexture());
}

fmx::TTexture* TZorvaneRenderPassGlobalIllumBlur::BaseTexture(TBlurMaterial& AMaterial, TZorvaneContext*)
{
    if (FGlobalIllumPass)
        return FGlobalIllumPass->GetOutputTexture();
    return HandedBaseTexture(AMaterial);
}

bool TZorvaneRenderPassGlobalIllumBlur::DoOnBeginSetup(std::int32_t ACount, TRenderPass* APass)
{
    // Before the iteration chooses its input, so that an odd iteration still reads the one
    // before it.
    if (FDoUpdateTexture)
        RefreshInput();
    return TZorvaneRenderPassBlur::DoOnBeginSetup(ACount, APass);
}

} // namespace zorvane
