/*
 * Turns the general blur pass into one for shadow-map moments by replacing three things: the
 * defaults, the material source and the texture drawn into.
 */
#include "Zorvane.Controller.Passes.VSMBlur.h"

#include "Zorvane.Controller.Passes.CustomDepth.h"

namespace zorvane {

FMX_IMPLEMENT_CLASS(TVSMBlurMaterialSource, "Zorvane.Controller.Passes.VSMBlur") {}

std::unique_ptr<fmx::TMaterial> TVSMBlurMaterialSource::CreateMaterial()
{
    // Unlike every other pass source, this factory makes the material without setting
    // HasMaterial.
    return MakeMaterial<TVSMBlurMaterial>();
}

FMX_IMPLEMENT_CLASS(TZorvaneRenderPassVSMBlur, "Zorvane.Controller.Passes.VSMBlur")
{
    b.Property("VSMStoreDepth", &TZorvaneRenderPassVSMBlur::VSMStoreDepth,
               &TZorvaneRenderPassVSMBlur::SetVSMStoreDepth);
    // Blurs the shadow map twice before the frame, at the shadow map's size.
    b.Default("_Type", TRenderPassType::Pre);
    b.Default("Iterations", std::int32_t(2));
    b.Default("OverwriteViewportSize", true);
    b.Default("ViewportWidth", std::int32_t(1024));
    b.Default("ViewportHeight", std::int32_t(1024));
}

TBlurMaterialSource* TZorvaneRenderPassVSMBlur::NewBlurSource()
{
    return fmx::Create<TVSMBlurMaterialSource>(this);
}

void TZorvaneRenderPassVSMBlur::InitDefaults()
{
    // The base defaults run first because the values below replace theirs, and because Material()
    // is used here without a null test, so it must exist by then.
    TZorvaneRenderPassBlur::InitDefaults();
    FType = TRenderPassType::Pre;
    Material()->SetBlurAmount(5.0f);
    FViewportSize = fmx::TPoint(1024, 1024);
    FOverwriteViewportSize = true;
    SetBlurType(TPassBlurType::GaussianBlur);
}

void TZorvaneRenderPassVSMBlur::CreateCompositeTexture(TRenderer*, const fmx::TPoint& ASize, float AScale,
                                                       std::unique_ptr<TZorvaneTextureBitmap>& ATexture)
{
    // Both moments need more than the 256 steps of an eight-bit channel: the variance is a small
    // difference between them, and coarse steps would swamp it. The format matches the one the
    // variance pass creates.
    ATexture = CreateDepthMapTexture(TPixelFormatEx::RG16F, TPixelFormatEx::RG, ASize, AScale);
}

} // namespace zorvane
